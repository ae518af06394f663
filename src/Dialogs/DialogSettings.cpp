/*
 * Builds a settings window with one tabbed page above a row of OK and Cancel. The tab widget is
 * made before the token page, which takes it as parent, and the page's Init runs once the page is
 * in its tab.
 */
#include "Dialogs/DialogSettings.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

TFrameSettingsToken::TFrameSettingsToken(QWidget* owner) : QWidget(owner) {
  setObjectName(QStringLiteral("FrameSettingsToken"));
}

TDialogSettings::TDialogSettings(QWidget* owner)
    : QDialog(owner), FPageControl(new QTabWidget(this)), FFrameToken(new TFrameSettingsToken(FPageControl)) {
  setObjectName(QStringLiteral("DialogSettings"));
  setWindowTitle(QStringLiteral("Dialog Settings"));
  resize(520, 380);
  FPageControl->setObjectName(QStringLiteral("PageControl"));
  FPageControl->addTab(FFrameToken, QStringLiteral("Token"));
  FFrameToken->Init();
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("ButtonOk"));
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("ButtonCancel"));
  // Both buttons go straight to QDialog's slots, so they differ just in the result the caller
  // gets.
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* column = new QVBoxLayout(this);
  column->addWidget(FPageControl, 1);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  row->addWidget(ok);
  row->addWidget(cancel);
  column->addLayout(row);
}

// The licence notice.
#include "Dialogs/DialogLicence.h"

#include "Core/Error.h"
#include "Model/Licence.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {
const char Source[] = "Dialogs\\DialogLicence";
}

TDialogLicence::TDialogLicence(QWidget* owner, int seconds, TLicence& licence) : QDialog(owner), FLicence(licence) {
  setObjectName(QStringLiteral("DialogLicence"));
  setWindowTitle(QStringLiteral("vela Licence"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  auto* layout = new QVBoxLayout(this);
  FLabel = new QLabel(this);
  FLabel->setObjectName(QStringLiteral("HTMLabel"));
  FLabel->setTextFormat(Qt::RichText);
  FLabel->setWordWrap(true);
  FLabel->setText(
      QStringLiteral("<b>vela</b> is free software: you can redistribute it and/or modify it under the terms of the "
                     "GNU General Public License as published by the Free Software Foundation, either version 3 "
                     "of the License, or (at your option) any later version (GPL-3.0-or-later).<br><br>"
                     "vela is distributed in the hope that it will be useful, but WITHOUT ANY WARRANTY; without "
                     "even the implied warranty of MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE. See the "
                     "<a href=\"https://www.gnu.org/licenses/gpl-3.0.html\">GNU General Public License</a> for "
                     "more details.<br><br>User level: ") +
      TLicence::LevelName(FLicence.GetLevel()).toHtmlEscaped());
  connect(FLabel, &QLabel::linkActivated, this, &TDialogLicence::HTMLabelAnchorClick);
  layout->addWidget(FLabel, 1);
  auto* bar = new QHBoxLayout;
  bar->addStretch(1);
  FButtonClose = new QPushButton(QStringLiteral("&Close"), this);
  FButtonClose->setObjectName(QStringLiteral("ButtonClose"));
  connect(FButtonClose, &QPushButton::clicked, this, &QDialog::accept);
  bar->addWidget(FButtonClose);
  layout->addLayout(bar);
  resize(820, 338);
  if (seconds > 0) {
    FButtonClose->setEnabled(false);
    QTimer::singleShot(seconds * 1000, FButtonClose, [this] { FButtonClose->setEnabled(true); });
  }
}

void TDialogLicence::HTMLabelAnchorClick(const QString& anchor) {
  if (!QDesktopServices::openUrl(QUrl(anchor)))
    TError::Show(TError(Source, __LINE__, "The desktop could not open the link\nTry to open '" +
                                              anchor.toStdString() + "'"));
}

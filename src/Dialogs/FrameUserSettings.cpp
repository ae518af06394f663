#include "Dialogs/FrameUserSettings.h"

#include "Dialogs/DialogMemoEdit.h"
#include "Model/Project.h"
#include "Shell/Base/MiniHtml.h"
#include "Shell/Base/ModalAnswerer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TFrameUserSettings::TFrameUserSettings(QWidget* owner)
    : QWidget(owner),
      FHint(new QLabel(this)),
      FButtonDefault(new QPushButton(QStringLiteral("Default"), this)),
      FButtonApply(new QPushButton(QStringLiteral("Apply"), this)),
      FButtonEditScript(new QPushButton(QStringLiteral("Edit script"), this)) {
  FHint->setObjectName(QStringLiteral("HTMLabelHint"));
  FHint->setTextFormat(Qt::RichText);
  FHint->setAlignment(Qt::AlignCenter);
  FHint->setWordWrap(true);
  FButtonDefault->setObjectName(QStringLiteral("ButtonDefault"));
  FButtonDefault->setToolTip(QStringLiteral("Reset to default parameters"));
  FButtonApply->setObjectName(QStringLiteral("ButtonApply"));
  FButtonEditScript->setObjectName(QStringLiteral("ButtonEditScript"));
  connect(FButtonEditScript, &QPushButton::clicked, this, &TFrameUserSettings::ButtonEditScriptClick);
  auto* column = new QVBoxLayout(this);
  column->addWidget(FHint, 1);
  auto* row = new QHBoxLayout();
  row->addWidget(FButtonDefault);
  row->addStretch(1);
  row->addWidget(FButtonApply);
  row->addWidget(FButtonEditScript);
  column->addLayout(row);
  UpdateControls();
}

void TFrameUserSettings::SetUserSettings(ProjectSettings::TUserSettings& settings) {
  FSettings = &settings;
  FSource = settings.FSource;
  FParameter = settings.FParameter;
  UpdateControls();
}

void TFrameUserSettings::Apply() {
  if (!FSettings) return;
  FSettings->FSource = FSource;
  FSettings->FParameter = FParameter;
}

void TFrameUserSettings::ButtonEditScriptClick() {
  TDialogMemoEdit editor(this);
  editor.setWindowTitle(QStringLiteral("User settings script"));
  editor.SetText(QString::fromUtf8(FSource));
  ExecModal(editor);
  FSource = QByteArray::fromStdString(editor.GetSource());
  UpdateControls();
}

void TFrameUserSettings::UpdateControls() {
  if (FSource.isEmpty())
    FHint->setText(MiniHtmlToRichText(QStringLiteral(
        "<u>Simulation user settings</u><br><br>Use <i>Edit script</i> button to create a GUI for user settings")));
  else
    FHint->setText(MiniHtmlToRichText(QStringLiteral(
        "<u>Simulation user settings</u><br><br>The script-built user settings GUI is not available in this "
        "build.<br>The script and its stored values are kept.")));
  // Without a Lua state there is nothing to apply or reset.
  FButtonApply->setEnabled(false);
  FButtonDefault->setEnabled(false);
}

/*
 * Runs the settings panel that a target's script builds inside FFrameGUI and stores the result
 * when OK is pressed. The constructor passes the parameter text kept for the current target to
 * Open and holds the returned Lua state in FLua; ButtonOkClick later gives that same state to
 * Apply. FLua stays null when there is no remote, when no target is named or when opening threw,
 * and OK then simply closes the dialog.
 */
#include "Targets/DialogTargetSettings.h"

#include "Core/Error.h"
#include "Frames/GUI/GUIFrm.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Model/Project.h"
#include "Targets/TargetTree.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>

TDialogTargetSettings::TDialogTargetSettings(QWidget* owner, TProject& project)
    : QDialog(owner), FProject(project), FFrameGUI(new TFrameGUI(this)), FButtonOk(new QPushButton(QStringLiteral("&Ok"))) {
  setObjectName(QStringLiteral("DialogTargetSettings"));
  setWindowTitle(QStringLiteral("Target settings"));
  FFrameGUI->setObjectName(QStringLiteral("FrameGUI"));
  FButtonOk->setObjectName(QStringLiteral("ButtonOk"));
  FButtonOk->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("&Cancel"));
  cancel->setObjectName(QStringLiteral("ButtonCancel"));
  connect(FButtonOk, &QPushButton::clicked, this, &TDialogTargetSettings::ButtonOkClick);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* column = new QVBoxLayout(this);
  column->addWidget(FFrameGUI, 1);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(FButtonOk);
  row->addWidget(cancel);
  column->addLayout(row);

  const ProjectSettings::TRemote* remote = project.GetSettings().Remote.get();
  const std::string target = remote ? remote->FTarget.toStdString() : std::string();
  try {
    if (!target.empty()) FLua = TargetSettings::Open(target, remote->GetParameter(target), FFrameGUI);
  } catch (const TLuaError& e) {
    ShowLuaError(e);
  } catch (const TError& e) {
    TError::Show(e);
    FFrameGUI->Clear();
    FLua.reset();
  }
  // The dialog fits the script's GUI.
  layout()->activate();
  FFrameGUI->SetResizeParent(true);
  FFrameGUI->SetSize(0, 0);
}

// The panel is emptied while its Lua state still exists. Members are destroyed before the QWidget
// base deletes child widgets, so without this the state would go first.
TDialogTargetSettings::~TDialogTargetSettings() {
  FFrameGUI->Clear();
  FLua.reset();
}

void TDialogTargetSettings::ButtonOkClick() {
  if (FLua) {
    ProjectSettings::TRemote* remote = FProject.GetSettings().Remote.get();
    try {
      const std::string target = remote->FTarget.toStdString();
      remote->SetParameter(target, TargetSettings::Apply(*FLua, remote->GetParameter(target)));
    } catch (const TLuaError& e) {
      // A Lua error drops panel and state, so the next OK closes without storing. A TError keeps
      // both for another try.
      ShowLuaError(e);
      FFrameGUI->Clear();
      FLua.reset();
      return;
    } catch (const TError& e) {
      TError::Show(e);
      return;
    }
  }
  accept();
}

#pragma once
// TFrameTarget: the page "Remote target" of the simulation settings. The check box
// "Enable remote target", the group "Common settings" with "Clear consol before
// upload", and the group "Remote torget settings" with the tree of target scripts
// (double click selects a target), the target script's own settings GUI and the
// buttons "Default", "Apply" and "Edit script".
//
// Showing the page never runs a script: the tree comes from the folder listing, and a
// target's settings GUI is built (target:init, target:open in a restricted state) only
// when the user double-clicks a target or presses "Default" or "Edit script".
//
// The page works on a copy of the remote settings; Apply (the dialog's OK) writes the
// check boxes, the selected target and the parameters of every target back.
//
// GUI thread only.

#include <QWidget>

#include <memory>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TFrameGUI;
class TLua;
namespace ProjectSettings {
class TRemote;
}

class TFrameTarget : public QWidget {
  Q_OBJECT

public:
  explicit TFrameTarget(QWidget* owner);
  ~TFrameTarget() override;

  // Binds the settings and shows them; "Edit script" only at user level 3 or 4.
  void SetRemote(ProjectSettings::TRemote& remote, int userLevel);
  // The dialog's OK: the target's settings (target:apply) and the copy into the settings.
  void Apply();

  // Loads the target's settings GUI, with the stored parameters or the script's
  // defaults. Nothing happens for an empty name or a missing script.
  void LoadTarget(const std::string& name, bool withStored);
  void FillTree();
  // A double click on the node: keeps the settings of the target being left, loads the
  // new one and makes it the target.
  void SelectNode(QTreeWidgetItem* node);
  void ButtonDefaultClick();
  void ButtonApplyClick();
  void ButtonEditScriptClick();
  void UpdateControls();

  const std::string& Target() const { return FTarget; }
  // The parameter text of a target in the page's copy.
  std::string Parameter(const std::string& target) const;
  bool HasState() const { return FLua != nullptr; }

  QCheckBox* CheckBoxEnable() const { return FEnable; }
  QCheckBox* CheckBoxClearConsole() const { return FClearConsole; }
  QTreeWidget* Tree() const { return FTree; }
  TFrameGUI* FrameGUI() const { return FFrameGUI; }

private:
  void CloseLua();
  // target:apply into the copy; false when it failed (the state is then gone).
  bool ApplyTarget();

  ProjectSettings::TRemote* FRemote = nullptr;
  std::unique_ptr<ProjectSettings::TRemote> FCopy;
  std::string FTarget;
  std::unique_ptr<TLua> FLua;
  QCheckBox* FEnable;
  QCheckBox* FClearConsole;
  QTreeWidget* FTree;
  TFrameGUI* FFrameGUI;
  QLabel* FHint;
  QLabel* FLoadHint;
  QPushButton* FButtonDefault;
  QPushButton* FButtonApply;
  QPushButton* FButtonEditScript;
  QTimer* FIdle;
};

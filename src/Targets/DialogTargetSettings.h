#pragma once
// TDialogTargetSettings ("Target settings"): the settings GUI of the project's current
// target just before an upload (Upload with Alt held). The constructor runs the target
// script's init and open with the stored parameters in a restricted state; "&Ok" runs
// target:apply and stores target.parameter as Lua text under the target's name in the
// project's remote parameters, then closes with OK; "&Cancel" changes nothing.
//
// GUI thread only.

#include <QDialog>

#include <memory>

class QPushButton;
class TFrameGUI;
class TLua;
class TProject;

class TDialogTargetSettings : public QDialog {
  Q_OBJECT

public:
  TDialogTargetSettings(QWidget* owner, TProject& project);
  ~TDialogTargetSettings() override;

  void ButtonOkClick();
  bool HasState() const { return FLua != nullptr; }
  TFrameGUI* FrameGUI() const { return FFrameGUI; }
  QPushButton* ButtonOk() const { return FButtonOk; }

private:
  TProject& FProject;
  std::unique_ptr<TLua> FLua;
  TFrameGUI* FFrameGUI;
  QPushButton* FButtonOk;
};

#pragma once
// TDialogUserLevel: asks which of the four user levels (Starter 1, Basic 2,
// Professional 3, Enterprise 4) the interface shows. Clicking a level previews it on the
// main window at once; closing the dialog in any way ("&Apply", Escape, the window
// frame) stores the chosen level, 1 when none was chosen, so a stored level is never 0
// again. A developer level (9 and more, set in the settings file by hand) shows no level
// selected and is stored back unchanged when the user closes without a click.
//
// GUI thread only.

#include <QDialog>

#include <functional>

class QButtonGroup;
class QPushButton;
class QRadioButton;
class TLicence;

class TDialogUserLevel : public QDialog {
  Q_OBJECT

public:
  // Called with a level to show the main window's interface of that level (a preview
  // while choosing) and, after the level was stored, to apply the stored level.
  using TApplyLevel = std::function<void(int level)>;

  TDialogUserLevel(QWidget* owner, TLicence& licence, TApplyLevel preview, TApplyLevel applyStored);

  // The level being chosen.
  int ChosenLevel() const { return FChosen; }
  // The radio button of level 1..4 (tests).
  QRadioButton* LevelButton(int level) const;
  QPushButton* ButtonClose() const { return FButtonClose; }

  // Every way of closing stores the chosen level.
  void done(int result) override;

private:
  void SetRadioButtons();
  void RadioButtonClick(int level);

  TLicence& FLicence;
  TApplyLevel FPreview;
  TApplyLevel FApplyStored;
  int FChosen;
  bool FUpdating = false;
  bool FStored = false;
  QRadioButton* FButtons[4] = {};
  QPushButton* FButtonClose;
};

// Shows the dialog modally over owner and returns the stored level.
int ShowUserLevelDialog(QWidget* owner, TLicence& licence, TDialogUserLevel::TApplyLevel preview,
                        TDialogUserLevel::TApplyLevel applyStored);

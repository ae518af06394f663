#pragma once
// TDialogCANMonitorFilter: the editor of a CAN monitor's acceptance filter. The pattern
// shows as 29 three-state boxes, one per identifier bit (checked: the bit must be 1,
// unchecked: 0, grayed: it does not matter), over the four identifier fields drawn as
// bands; five edits set runs of boxes from a number (Id, Vendor, Device, Register,
// Priority); "All bits" sets all boxes; a list holds ignored identifiers; three boxes
// choose the frame classes. Named filters are loaded from and saved to
// "Misc\CANFilter.cfg" of the resources folder. A test field shows whether a typed
// identifier would pass (lime), fail (red) or is no identifier (gray).
//
// Created for one modal use by the monitor's Filter button. GUI thread only.

#include "Hardware/CANRecord.h"

#include <QDialog>

#include <memory>

class QCheckBox;
class QColor;
class QComboBox;
class QFrame;
class QLineEdit;
class QListWidget;
class QPushButton;
class TIniFile;

class TDialogCANMonitorFilter : public QDialog {
  Q_OBJECT

public:
  // resourcesFolder: empty for the program's resources folder.
  explicit TDialogCANMonitorFilter(QWidget* owner, const QString& resourcesFolder = QString());
  ~TDialogCANMonitorFilter() override;

  void FilterToControls(const TCANAcceptanceFilter& filter);
  // Code, mask, select, capture flags, and the ignore list refilled from the list box
  // (entries that are no number or negative are skipped).
  void ControlsToFilter(TCANAcceptanceFilter& filter) const;

  // The formula field, the list buttons and the test result; run on a short timer.
  void IdleUpdate();
  void ButtonAddClick();
  void ButtonEditClick();
  void ButtonDeleteClick();
  void ButtonLoadClick();
  void ButtonSaveClick();
  // The named filters of the file (names beginning with "." left out), as the drop-down
  // lists them.
  void FillNames();
  // Sets all 29 boxes: 0 unchecked, 1 grayed, 2 checked.
  void SetAllBits(int state);

  QCheckBox* BitBox(int bit) const { return FBits[bit]; }
  QLineEdit* FieldEdit(int field) const { return FFields[field]; }  // 0 Id .. 4 Priority
  QCheckBox* SelectBox() const { return FSelect; }
  QCheckBox* CaptureBox(int bit) const { return FCapture[bit]; }
  QListWidget* IgnoreList() const { return FIgnore; }
  QPushButton* EditButton() const { return FEdit; }
  QPushButton* DeleteButton() const { return FDelete; }
  QLineEdit* FormulaEdit() const { return FFormula; }
  QLineEdit* TestEdit() const { return FTest; }
  // The test result's colour.
  QColor TestColour() const;
  QComboBox* NameBox() const { return FName; }
  TIniFile& File() const { return *FFile; }

private:
  void FieldEdited(int field);

  std::unique_ptr<TIniFile> FFile;
  QString FFileName;
  QCheckBox* FBits[29] = {};
  QLineEdit* FFields[5] = {};
  QCheckBox* FSelect = nullptr;
  QCheckBox* FCapture[3] = {};
  QListWidget* FIgnore = nullptr;
  QPushButton* FEdit = nullptr;
  QPushButton* FDelete = nullptr;
  QLineEdit* FFormula = nullptr;
  QLineEdit* FTest = nullptr;
  QFrame* FTestShape = nullptr;
  QComboBox* FName = nullptr;
};

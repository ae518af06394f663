#pragma once
// TDialogSelectCOM: picks one of the available COM ports when a script's port is not set
// or missing. The ports whose device path the mask selects are listed as radio entries
// "COM<n> (<device path>)"; the first is selected; "&Ok" is enabled while an entry is
// selected. "&Cancel" and Escape leave with the cancel result.

#include <QDialog>

#include <vector>

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QPushButton;
class QRadioButton;
class TCOMPool;

class TDialogSelectCOM : public QDialog {
  Q_OBJECT

public:
  // pool: null for the program's pool.
  TDialogSelectCOM(QWidget* owner, const QString& mask, TCOMPool* pool = nullptr);

  // -1 when no entry is selected, else the port number of the selected entry.
  int SelectedPort() const;
  // The number in an entry's text: the digits from its first decimal digit on (at most
  // 16 characters looked at); -1 when there is no digit or the number is too large.
  static int PortOfEntryText(const QString& text);

  // The parts of the window (tests).
  QGroupBox* Group() const { return FGroup; }
  std::vector<QRadioButton*> Entries() const;
  QPushButton* OkButton() const { return FOk; }
  QPushButton* CancelButton() const { return FCancel; }

private:
  void UpdateOk();

  QGroupBox* FGroup;
  QButtonGroup* FButtons;
  QPushButton* FOk;
  QPushButton* FCancel;
};

// Replaces the items of a COM-port drop-down with "COM<n>" for each port the mask selects
// (rising order; the device path as the item's hint); the edit text is kept.
void FillCOMComboBox(QComboBox& box, const QString& mask, const TCOMPool& pool);

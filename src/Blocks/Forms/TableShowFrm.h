#pragma once
// TFormTableShow: the window of a table-show block. It shows the rows the block collected
// in a run in a grid (one column per matrix column of the checked inputs, a header row
// with the input names) whose row-header column a Lua formula may compute, and exports
// the selected cells (a single cell: the whole grid) as CSV.
//
// The row header formula runs in a restricted state (no io, os or debug) with an
// instruction limit per call. GUI thread only.

#include "Blocks/Forms/FormBase.h"

#include <string>

class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTimer;
class TBlockTableShow;
class TFramePinEdit;

class TFormTableShow : public TFormBase {
  Q_OBJECT

public:
  TFormTableShow(QWidget* owner, TBlockTableShow* block);

  void SysMenuSave() override;
  void Save() override;

  // Fills the grid with every collected row (nothing without values), then the row
  // headers.
  void RefreshClick();
  // Column 0 from the block's row header formula: row numbers without one. Errors of the
  // formula are shown; rows already converted keep their texts.
  void ApplyRowHeader();
  // The header format menu: default, "dd hh date", or a formula of the user's.
  void SetRowHeaderFormula(const std::string& formula);
  // The selected cells (a single cell: the whole grid), cells joined by ";", rows ended
  // by CR LF.
  std::string ExportText() const;
  // Writes ExportText to the file; raises TError when it cannot be written.
  void Export(const QString& fileName);

  QTableWidget* Grid() const { return FGrid; }
  TFramePinEdit* PinFrame() const { return FFramePins; }

private:
  void TimerTimer();
  void UpdateControls() override;
  void ShowGridMenu(const QPoint& position);

  TBlockTableShow* FBlock;
  TFramePinEdit* FFramePins = nullptr;
  QTableWidget* FGrid = nullptr;
  QPushButton* FButtonSave = nullptr;
  QPushButton* FButtonRefresh = nullptr;
  QLabel* FLabelDatapoints = nullptr;
  QProgressBar* FProgressBar = nullptr;
  QTimer* FTimer = nullptr;
};

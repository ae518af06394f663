#pragma once
// TFormTableRead: the window of a table-read block. It chooses the CSV file (with a
// history of browsed paths), the separator, the header handling, a value format per
// column, the row range and the output shape; "Reload file" reads the table into the
// block, shows its size and keeps the output pins in line with its columns.
//
// A file that cannot be read is reported with a hint about the column formats; the
// block keeps the table it had. GUI thread only.

#include "Blocks/Forms/FormBase.h"

#include <QString>
#include <QStringList>

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPushButton;
class TBlockTableRead;
class TFormChartShow;
class TFramePinEdit;

class TFormTableRead : public TFormBase {
  Q_OBJECT

public:
  TFormTableRead(QWidget* owner, TBlockTableRead* block);

  void SysMenuSave() override;
  // Takes every setting of the window into the block and stores it; an error (a row
  // edit that gives no number) is shown and nothing is stored.
  void Save() override;

  // Reads the block's file with the window's separator, header mode and formats;
  // errors are shown with a hint, the table stays as it was.
  void ReloadFile();
  // What "Browse folder" does after its dialog: the file becomes the block's, joins the
  // history, the rows go back to 1 and 0, and the table is reloaded.
  void BrowseTo(const QString& file);
  // Return in a row edit: the edit's expression becomes the block's start (at least 1)
  // or end row (at least 0).
  void ApplyStartRow();
  void ApplyEndRow();
  // "Show as Chart": a modal chart window, captioned with the path, showing every
  // column of the table as a line series. The window is owned by this one.
  TFormChartShow* ShowChart();

  const QString& Header() const { return FHeader; }
  const QStringList& ProcessorList() const { return FProcessors; }
  TFramePinEdit* PinFrame() const { return FFramePins; }

private:
  void UpdateControls() override;
  // Size labels and output pins after a reload or a new output type.
  void UpdateTableView();
  char WindowSeparator() const;
  void FillColumnNumbers();
  void ColumnChosen(int column);
  std::int64_t RowValue(QLineEdit* edit, const QString& label, std::int64_t minimum) const;

  TBlockTableRead* FBlock;
  QString FHeader;
  QStringList FProcessors;
  QPushButton* FButtonSave = nullptr;
  QPushButton* FButtonReload = nullptr;
  QPushButton* FButtonChart = nullptr;
  QComboBox* FPath = nullptr;
  QLineEdit* FCols = nullptr;
  QLineEdit* FRows = nullptr;
  QComboBox* FSeparator = nullptr;
  QComboBox* FColumn = nullptr;
  QComboBox* FFormat = nullptr;
  QComboBox* FHeaderMode = nullptr;
  QLineEdit* FStartRow = nullptr;
  QLineEdit* FEndRow = nullptr;
  QButtonGroup* FOutput = nullptr;
  TFramePinEdit* FFramePins = nullptr;
};

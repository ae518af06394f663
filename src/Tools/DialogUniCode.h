#pragma once
// The Unicode table: every character the code font offers, 40 to a row, coloured by
// Unicode block. Double-clicking a character appends it to the composed text, which
// leaves the window as UTF-8 byte escapes ("\xC3\xA4", or "\\xC3\\xA4" in source form).
//
// GUI thread only.

#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

class QLineEdit;
class QTableView;
class TUniCodeModel;

namespace UniCode {
// The text's UTF-8 bytes, each written \xHH (upper case); in source form \\xHH.
std::string Escape(const QString& text, bool sourceForm);
// The pale cell colour of a group (0xBBGGRR order as the six colours are given).
std::uint32_t GroupColor(int group);
}  // namespace UniCode

class TDialogUniCode : public QDialog {
  Q_OBJECT

public:
  explicit TDialogUniCode(QWidget* owner);
  ~TDialogUniCode() override;

  std::string GetText(bool sourceForm) const;
  // The table: code | group << 16 per entry, -1 for empty ones; 40 per row.
  const std::vector<std::int32_t>& Table() const;
  // A double click on the cell (appends its character unless it is empty).
  void CellDoubleClicked(int column, int row);
  void CellEntered(int column, int row);
  QString EditText() const;
  void SetEditText(const QString& text);
  QString CodeText() const;
  QString GroupText() const;
  QTableView* Grid() const { return FGrid; }

private:
  TUniCodeModel* FModel;
  QTableView* FGrid;
  QLineEdit* FEdit;
  QLineEdit* FCode;
  QLineEdit* FGroup;
};

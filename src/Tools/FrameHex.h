#pragma once
// The hex view: a byte string as a classic hex dump (address, sixteen hexadecimal
// columns, sixteen character columns), the selected byte's address and a field that
// moves to an absolute or relative byte index.
//
// GUI thread only.

#include <QByteArray>
#include <QDialog>
#include <QWidget>

class QCheckBox;
class QLineEdit;
class QTableView;
class THexModel;

// The text of one cell: row 0 is the header row; column 0 the address, 1 to 16 the
// bytes in hexadecimal, 17 to 32 the bytes as characters. Empty past the end.
QString HexCellText(const QByteArray& bytes, int column, int row);
// Integers in decimal, or hexadecimal after "$" or "0x"; ok false when not one.
long long HexReadInteger(const QString& text, bool& ok);

class TFrameHex : public QWidget {
  Q_OBJECT

public:
  explicit TFrameHex(QWidget* parent = nullptr);
  ~TFrameHex() override;

  void SetData(const QByteArray& bytes);
  const QByteArray& Data() const;
  // Grid rows: one header row plus one per started group of 16 bytes.
  int RowCount() const;
  // The byte of the selected cell (a character cell and its hexadecimal cell alike).
  int CurrentIndex() const;
  void SelectCell(int column, int row);
  void MoveTo(long long index);
  void MoveBy(long long delta);
  QTableView* Grid() const { return FGrid; }

private:
  QTableView* FGrid;
  THexModel* FModel;
};

class TDialogHex : public QDialog {
  Q_OBJECT

public:
  explicit TDialogHex(QWidget* owner);
  void SetData(const QByteArray& bytes);
  TFrameHex* Frame() const { return FFrame; }
  // The "Address" display (what the idle update shows).
  QString AddressText() const;
  void UpdateAddress();
  // "Move to" with Enter.
  void MoveToText(const QString& text);
  QCheckBox* HexValues() const { return FHexValues; }

private:
  TFrameHex* FFrame;
  QCheckBox* FHexValues;
  QLineEdit* FAddress;
  QLineEdit* FMoveTo;
};

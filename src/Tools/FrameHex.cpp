/*
 * Shows bytes in a read-only grid whose cell texts are computed on demand by HexCellText, so
 * nothing is formatted ahead. Cell and byte index are converted by the same arithmetic in
 * HexCellText, CurrentIndex and MoveTo, and these must change together. In the dialog, typed text
 * is parsed and moves the current cell; the change of current cell then refreshes the address
 * field. New data resets the model and with it the current cell.
 */
#include "Tools/FrameHex.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

QString HexCellText(const QByteArray& bytes, int column, int row) {
  if (column < 0 || column > 32 || row < 0) return {};
  if (row == 0) {
    if (column == 0) return {};
    // The hexadecimal columns are headed 00 to 0F and the character columns 0 to F.
    if (column <= 16) return QStringLiteral("%1").arg(column - 1, 2, 16, QLatin1Char('0')).toUpper();
    return QString::number(column - 17, 16).toUpper();
  }
  // The product is formed as long long, so a large row number cannot overflow int. Row 3 starts at
  // byte 32 and shows the address 00000020.
  const long long first = (long long)(row - 1) * 16;
  if (column == 0) return QStringLiteral("%1").arg(first, 8, 16, QLatin1Char('0')).toUpper();
  // Both halves of a row map to the same bytes: in row 3, columns 6 and 22 both give 32 + 5 = 37.
  const long long index = first + (column - 1) % 16;
  if (index >= bytes.size()) return {};
  // Where char is signed, a byte such as 0xFF would otherwise become -1 and be shown as a long
  // negative number's digits.
  const auto byte = static_cast<unsigned char>(bytes[qsizetype(index)]);
  if (column <= 16) return QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
  // The byte as a character (Latin-1: every byte one character); control bytes as a dot.
  return byte < 32 || byte == 127 ? QStringLiteral(".") : QString(QChar(byte));
}

// Spaces around the number are ignored. "$1F", "0x1f" and "31" all give 31. When the text is empty
// or not a number, ok becomes false and the result is 0.
long long HexReadInteger(const QString& text, bool& ok) {
  const QString t = text.trimmed();
  if (t.startsWith(QLatin1Char('$'))) return t.mid(1).toLongLong(&ok, 16);
  if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) return t.mid(2).toLongLong(&ok, 16);
  return t.toLongLong(&ok, 10);
}

class THexModel : public QAbstractTableModel {
public:
  using QAbstractTableModel::QAbstractTableModel;
  QByteArray Bytes;
  void Set(const QByteArray& bytes) {
    // The row count changes with the data, so the views must be told through a reset; they then
    // drop the indexes they held into the old bytes.
    beginResetModel();
    Bytes = bytes;
    endResetModel();
  }
  int rowCount(const QModelIndex& parent = {}) const override {
    // Adding 15 rounds up to whole rows: 0 bytes give the header row alone, 16 bytes give 2 rows
    // and 17 give 3. A valid parent has no children, as this is a table and not a tree.
    return parent.isValid() ? 0 : int(1 + (Bytes.size() + 15) / 16);
  }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 33; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::DisplayRole) return HexCellText(Bytes, index.column(), index.row());
    if (role == Qt::BackgroundRole && (index.row() == 0 || index.column() == 0)) return QColor(0xF0, 0xF0, 0xF0);
    if (role == Qt::ForegroundRole) return QColor(Qt::black);
    return {};
  }
};

TFrameHex::TFrameHex(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FrameHex"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  FModel = new THexModel(this);
  FGrid = new QTableView(this);
  FGrid->setObjectName(QStringLiteral("Grid"));
  FGrid->setModel(FModel);
  FGrid->horizontalHeader()->hide();
  FGrid->verticalHeader()->hide();
  FGrid->setSelectionMode(QAbstractItemView::ContiguousSelection);
  FGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  QFont font(QStringLiteral("Hack"));
  font.setStyleHint(QFont::Monospace);
  font.setPointSize(12);
  FGrid->setFont(font);
  FGrid->verticalHeader()->setDefaultSectionSize(19);
  const int w = QFontMetrics(font).horizontalAdvance(QLatin1Char('0'));
  // The minimum is lowered before the widths are set, because the header widens any section below
  // it and the character columns are only two digits wide.
  FGrid->horizontalHeader()->setMinimumSectionSize(2 * w);
  int total = 0;
  for (int c = 0; c < 33; ++c) {
    FGrid->setColumnWidth(c, c == 0 ? 9 * w + 6 : c <= 16 ? 3 * w : 2 * w);
    // The width is read back rather than computed, so the total counts what the header really
    // granted.
    total += FGrid->columnWidth(c);
  }
  // Every column in view: the grid never hides the character columns.
  FGrid->setMinimumWidth(total + FGrid->verticalScrollBar()->sizeHint().width() + 2 * FGrid->frameWidth() + 2);
  layout->addWidget(FGrid);
}

TFrameHex::~TFrameHex() = default;

void TFrameHex::SetData(const QByteArray& bytes) { FModel->Set(bytes); }
const QByteArray& TFrameHex::Data() const { return FModel->Bytes; }
int TFrameHex::RowCount() const { return FModel->rowCount(); }

// Returns 0 when no cell is current and also for the header row and the address column, so 0 does
// not prove that the first byte is selected. Empty cells after the last byte still give their
// computed index, which can exceed the data.
int TFrameHex::CurrentIndex() const {
  const QModelIndex current = FGrid->currentIndex();
  if (!current.isValid() || current.row() < 1 || current.column() < 1) return 0;
  return (current.row() - 1) * 16 + (current.column() - 1) % 16;
}

void TFrameHex::SelectCell(int column, int row) {
  // The model takes the row first, while this method takes the column first, as HexCellText does.
  const QModelIndex index = FModel->index(row, column);
  FGrid->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  FGrid->scrollTo(index);
}

void TFrameHex::MoveTo(long long index) {
  // Without bytes the upper bound below would be -1, less than the lower one, which std::clamp
  // does not allow.
  if (FModel->Bytes.isEmpty()) return;
  index = std::clamp<long long>(index, 0, FModel->Bytes.size() - 1);
  // The cell chosen is in the hexadecimal half. Byte 37 is column 37 % 16 + 1 = 6, row 37 / 16 + 1
  // = 3.
  SelectCell(int(index % 16 + 1), int(index / 16 + 1));
}

void TFrameHex::MoveBy(long long delta) { MoveTo(CurrentIndex() + delta); }

TDialogHex::TDialogHex(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("DialogHex"));
  setWindowTitle(QStringLiteral("Hex"));
  resize(886, 591);
  auto* layout = new QHBoxLayout(this);
  FFrame = new TFrameHex(this);
  layout->addWidget(FFrame, 1);
  auto* side = new QVBoxLayout;
  FHexValues = new QCheckBox(QStringLiteral("Hex values"), this);
  FHexValues->setObjectName(QStringLiteral("CheckBoxHexValues"));
  FAddress = new QLineEdit(this);
  FAddress->setObjectName(QStringLiteral("EditAddress"));
  FAddress->setReadOnly(true);
  FMoveTo = new QLineEdit(this);
  FMoveTo->setObjectName(QStringLiteral("EditMoveTo"));
  auto* close = new QPushButton(QStringLiteral("&Close"), this);
  close->setObjectName(QStringLiteral("ButtonClose"));
  // Push buttons in a dialog react to Enter by default, so Enter in the "Move to" field would also
  // close the window.
  close->setAutoDefault(false);
  side->addWidget(FHexValues);
  side->addWidget(new QLabel(QStringLiteral("Address"), this));
  side->addWidget(FAddress);
  side->addWidget(new QLabel(QStringLiteral("Move to"), this));
  side->addWidget(FMoveTo);
  side->addStretch(1);
  side->addWidget(close);
  layout->addLayout(side);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  connect(FMoveTo, &QLineEdit::returnPressed, this, [this] { MoveToText(FMoveTo->text()); });
  connect(FHexValues, &QCheckBox::toggled, this, [this] { UpdateAddress(); });
  // The selection model exists only once the grid has its model, which the frame's constructor
  // sets.
  connect(FFrame->Grid()->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { UpdateAddress(); });
}

void TDialogHex::SetData(const QByteArray& bytes) {
  FFrame->SetData(bytes);
  connect(FFrame->Grid()->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { UpdateAddress(); },
          Qt::UniqueConnection);
  // A model reset clears the current cell without a currentChanged signal, so the address has to
  // be refreshed by hand.
  UpdateAddress();
}

QString TDialogHex::AddressText() const { return FAddress->text(); }

void TDialogHex::UpdateAddress() {
  // While the user is in the field its text is left alone, as setText would drop a selection made
  // there.
  if (FAddress->hasFocus()) return;
  const int index = FFrame->CurrentIndex();
  // toUpper also changes the prefix, so "0X" is turned back into "0x": index 171 is shown as
  // 0x000000AB.
  FAddress->setText(FHexValues->isChecked() ? QStringLiteral("0x%1").arg(index, 8, 16, QLatin1Char('0')).toUpper().replace(QLatin1String("0X"), QLatin1String("0x"))
                                            : QString::number(index));
}

// A leading sign means a move relative to the current byte, so "-5" goes five bytes back and
// "+$10" sixteen forward. A sign without a readable number moves by one byte; other unreadable
// text goes to byte 0. MoveTo clamps the target to the data in both cases.
void TDialogHex::MoveToText(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return;
  bool ok = false;
  if (t.startsWith(QLatin1Char('+')) || t.startsWith(QLatin1Char('-'))) {
    long long n = HexReadInteger(t.mid(1), ok);
    if (!ok) n = 1;
    FFrame->MoveBy(t.startsWith(QLatin1Char('-')) ? -n : n);
  } else {
    long long n = HexReadInteger(t, ok);
    if (!ok) n = 0;
    FFrame->MoveTo(n);
  }
  UpdateAddress();
}

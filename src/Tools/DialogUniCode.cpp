/*
 * Shows the characters of a fixed list of Unicode blocks in a grid and collects the chosen ones in
 * a text field. The model builds its table once, packing code and block number into one integer
 * per cell, and the grid, the hover fields and the double click all look cells up through the same
 * bounds-checked Entry. The collected text is turned into byte escapes only when it is asked for,
 * so edits made by hand in the field count too.
 */
#include "Tools/DialogUniCode.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRawFont>
#include <QTableView>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// The table is padded to a multiple of this, so the row count divides without a remainder.
constexpr int Columns = 40;

// The Unicode blocks the table offers, in code order; a block's index is its group.
struct TRange {
  // Both ends belong to the block. Being 16-bit, they guarantee that a code fits the low half of a
  // table entry.
  char16_t First, Last;
};
// The position in this list is stored in each entry and picks the cell colour, so inserting a
// block renumbers and recolours those after it.
const TRange Ranges[] = {
    {0x0020, 0x007E}, {0x00A0, 0x00FF}, {0x0100, 0x017F}, {0x0180, 0x024F}, {0x0250, 0x02AF}, {0x02B0, 0x02FF},
    {0x0300, 0x036F}, {0x0370, 0x03FF}, {0x0400, 0x04FF}, {0x0500, 0x052F}, {0x0590, 0x05FF}, {0x0600, 0x06FF},
    {0x0E00, 0x0E7F}, {0x1E00, 0x1EFF}, {0x1F00, 0x1FFF}, {0x2000, 0x206F}, {0x2070, 0x209F}, {0x20A0, 0x20CF},
    {0x2100, 0x214F}, {0x2150, 0x218F}, {0x2190, 0x21FF}, {0x2200, 0x22FF}, {0x2300, 0x23FF}, {0x2400, 0x243F},
    {0x2460, 0x24FF}, {0x2500, 0x257F}, {0x2580, 0x259F}, {0x25A0, 0x25FF}, {0x2600, 0x26FF}, {0x2700, 0x27BF},
    {0x27C0, 0x27EF}, {0x27F0, 0x27FF}, {0x2800, 0x28FF}, {0x2900, 0x297F}, {0x2980, 0x29FF}, {0x2A00, 0x2AFF},
    {0x2B00, 0x2BFF}, {0x2E00, 0x2E7F}, {0xFB00, 0xFB4F}, {0xFE70, 0xFEFF}, {0xFF00, 0xFFEF}, {0xFFF0, 0xFFFD},
};

QFont CodeFont(int size) {
  QFont font(QStringLiteral("Hack"));
  font.setStyleHint(QFont::Monospace);
  font.setPointSize(size);
  return font;
}

}  // namespace

namespace UniCode {

// Works on bytes, not characters, and escapes plain ASCII too: "A" becomes \x41. An empty text
// gives an empty string.
std::string Escape(const QString& text, bool sourceForm) {
  std::string out;
  for (const char c : text.toUtf8()) {
    char hex[8];
    // Where char is signed, a byte such as 0xC3 is negative; without the cast to unsigned char it
    // would widen to FFFFFFC3 and overflow the two digits.
    std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(static_cast<unsigned char>(c)));
    // The format already writes one backslash; source form puts a second one before it.
    if (sourceForm) out += '\\';
    out += hex;
  }
  return out;
}

std::uint32_t GroupColor(int group) {
  static const std::uint32_t colors[] = {0xE0FFFF, 0xFFE0FF, 0xFFFFE0, 0xE0E0FF, 0xE0FFE0, 0xFFE0E0};
  // Repeats the six colours, so group 7 gets the colour of group 1. The second modulo keeps the
  // index in range for negative groups: -1 gives 5.
  return colors[((group % 6) + 6) % 6];
}

}  // namespace UniCode

// Read-only table model over a flat list, row after row. The list is filled in the constructor,
// before a view is attached, and no change signals are sent, so it must not be altered later.
class TUniCodeModel : public QAbstractTableModel {
public:
  explicit TUniCodeModel(QObject* parent) : QAbstractTableModel(parent) {
    // Asks the font itself which characters it has, in the same font the grid uses. If no valid
    // raw font is available, every character of the blocks is kept.
    const QRawFont font = QRawFont::fromFont(CodeFont(16));
    const int count = int(sizeof Ranges / sizeof Ranges[0]);
    for (int i = 0; i < count; ++i) {
      if (Ranges[i].First < 32) continue;
      // The counter is wider than the block ends, so it could step past 0xFFFF and end the loop
      // where a 16-bit one would wrap to 0.
      for (char32_t c = Ranges[i].First; c <= Ranges[i].Last; ++c)
        if (!font.isValid() || font.supportsCharacter(QChar(char16_t(c))))
          Table.push_back(std::int32_t(c) | (i << 16));
    }
    while (Table.size() % Columns) Table.push_back(-1);
  }
  // Code in the low 16 bits, block index above: 0xE4 in block 1 is 0x100E4. Real entries are
  // positive, so -1 can mark the padding in the last row.
  std::vector<std::int32_t> Table;
  // Takes the column first, then the row: column 3, row 2 is entry 2 * 40 + 3 = 83. Anything
  // outside the table gives -1, the same as an empty cell, so callers need one test only.
  std::int32_t Entry(int column, int row) const {
    const std::size_t i = std::size_t(row) * Columns + std::size_t(column);
    return column >= 0 && column < Columns && row >= 0 && i < Table.size() ? Table[i] : -1;
  }
  // A valid parent means a cell, and cells of a table have no children.
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(Table.size() / Columns); }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : Columns; }
  QVariant data(const QModelIndex& index, int role) const override {
    const std::int32_t e = Entry(index.column(), index.row());
    // Padding cells show neither text nor a block colour.
    if (e < 0) return {};
    if (role == Qt::DisplayRole) return QString(QChar(char16_t(e & 0xFFFF)));
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
    if (role == Qt::BackgroundRole) {
      const std::uint32_t bgr = UniCode::GroupColor(e >> 16);
      // The colours keep red in the lowest byte, so they are taken apart here: 0xE0FFFF gives red
      // 255, green 255, blue 224, a pale yellow.
      return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
    }
    // The cell colours are fixed and pale, so the text colour is fixed too and does not follow a
    // dark palette.
    if (role == Qt::ForegroundRole) return QColor(Qt::black);
    return {};
  }
};

TDialogUniCode::TDialogUniCode(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("DialogUniCode"));
  setWindowTitle(QStringLiteral("Unicode"));
  resize(1362, 770);
  auto* layout = new QVBoxLayout(this);
  // The dialog is the parent of the model and deletes it; the view does not own its model.
  FModel = new TUniCodeModel(this);
  FGrid = new QTableView(this);
  FGrid->setObjectName(QStringLiteral("Grid"));
  FGrid->setModel(FModel);
  FGrid->horizontalHeader()->hide();
  FGrid->verticalHeader()->hide();
  FGrid->horizontalHeader()->setMinimumSectionSize(32);
  // Forty columns of 32 pixels take 1280, which fits the window's initial width.
  FGrid->horizontalHeader()->setDefaultSectionSize(32);
  FGrid->verticalHeader()->setDefaultSectionSize(32);
  FGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  FGrid->setFont(CodeFont(16));
  // Without mouse tracking the entered signal would come only while a button is held down.
  FGrid->setMouseTracking(true);
  layout->addWidget(FGrid, 1);
  FEdit = new QLineEdit(this);
  FEdit->setObjectName(QStringLiteral("Edit"));
  FEdit->setFont(CodeFont(16));
  layout->addWidget(FEdit);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("Code"), this));
  FCode = new QLineEdit(this);
  FCode->setObjectName(QStringLiteral("EditCode"));
  FCode->setReadOnly(true);
  FCode->setMaximumWidth(100);
  row->addWidget(FCode);
  row->addWidget(new QLabel(QStringLiteral("Group"), this));
  FGroup = new QLineEdit(this);
  FGroup->setObjectName(QStringLiteral("EditGroup"));
  FGroup->setReadOnly(true);
  FGroup->setMaximumWidth(100);
  row->addWidget(FGroup);
  row->addStretch(1);
  const auto button = [this, row](const char* name, const QString& text) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QString::fromLatin1(name));
    // Keeps Enter in the text field from pressing one of these buttons.
    b->setAutoDefault(false);
    row->addWidget(b);
    return b;
  };
  auto* plain = button("ButtonUTF8String", QStringLiteral("UTF8 string (\\xx)"));
  auto* source = button("ButtonUTF8Source", QStringLiteral("UTF8 source (\\\\xx)"));
  auto* insert = button("ButtonInsert", QStringLiteral("Insert"));
  auto* close = button("ButtonClose", QStringLiteral("Close"));
  layout->addLayout(row);
  connect(FGrid, &QTableView::doubleClicked, this,
          [this](const QModelIndex& i) { CellDoubleClicked(i.column(), i.row()); });
  connect(FGrid, &QTableView::entered, this, [this](const QModelIndex& i) { CellEntered(i.column(), i.row()); });
  // The two copy buttons leave the window open, so more characters can be added afterwards.
  connect(plain, &QPushButton::clicked, this,
          [this] { QApplication::clipboard()->setText(QString::fromStdString(GetText(false))); });
  connect(source, &QPushButton::clicked, this,
          [this] { QApplication::clipboard()->setText(QString::fromStdString(GetText(true))); });
  connect(insert, &QPushButton::clicked, this, &QDialog::accept);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

TDialogUniCode::~TDialogUniCode() = default;

std::string TDialogUniCode::GetText(bool sourceForm) const { return UniCode::Escape(FEdit->text(), sourceForm); }
// A reference into the model, valid only as long as this window exists.
const std::vector<std::int32_t>& TDialogUniCode::Table() const { return FModel->Table; }

void TDialogUniCode::CellDoubleClicked(int column, int row) {
  const std::int32_t e = FModel->Entry(column, row);
  if (e < 0) return;
  // Appends at the end of the text, wherever the cursor stands.
  FEdit->setText(FEdit->text() + QChar(char16_t(e & 0xFFFF)));
}

// Shows code and block index in decimal: 0xE4 in block 1 reads 228 and 1. An empty cell clears
// both fields, so no values of the previous cell remain.
void TDialogUniCode::CellEntered(int column, int row) {
  const std::int32_t e = FModel->Entry(column, row);
  FCode->setText(e < 0 ? QString() : QString::number(e & 0xFFFF));
  FGroup->setText(e < 0 ? QString() : QString::number(e >> 16));
}

QString TDialogUniCode::EditText() const { return FEdit->text(); }
void TDialogUniCode::SetEditText(const QString& text) { FEdit->setText(text); }
QString TDialogUniCode::CodeText() const { return FCode->text(); }
QString TDialogUniCode::GroupText() const { return FGroup->text(); }

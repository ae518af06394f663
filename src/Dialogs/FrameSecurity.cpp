/*
 * Shows a row for each Lua library with a Yes or No for local and for target simulation, and lets
 * the user switch the editable cells. Init copies the masks and builds the rows, a click lays one
 * shared combo box over the cell, and the choice made there changes the mask bit, the text and the
 * colours. Row number, bit number and place in LibraryNames are the same number, so the rows must
 * keep that order. The bound settings object is written only by Apply and must still exist then.
 */
#include "Dialogs/FrameSecurity.h"

#include "Model/Project.h"
#include "Base/MiniHtml.h"
#include "Base/Theme.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The standard libraries in the bit order of the Lua state's library mask.
const char* const LibraryNames[] = {"_G", "package", "coroutine", "table", "io", "os",
                                    "string", "math", "utf8", "debug", "bit32"};
// Init reads LibraryNames up to this count, so the two must change together.
constexpr int LibraryCount = 11;
// Name, local, target and the last column without caption.
constexpr int ColumnCount = 4;

QColor RiskColour(int riskClass) {
  const TTheme& theme = TTheme::Get();
  switch (riskClass) {
    case 1: return ToQColor(theme.LightGreen);
    case 2: return ToQColor(theme.LightYellow);
    case 3: return ToQColor(theme.LightRed);
    default: return QColor(128, 128, 128);
  }
}

}  // namespace

// Bits 4, 5 and 9 are "io", "os" and "debug" in LibraryNames; if a name moves there, these numbers
// must follow.
int TFrameSecurity::RiskClass(int bit) {
  if (bit == 4 || bit == 5) return 3;
  if (bit == 9) return 2;
  return 1;
}

// The combo box is a child of the tree's viewport, so CellClicked can place it in viewport
// coordinates. This needs FTreeList to be initialised first.
TFrameSecurity::TFrameSecurity(QWidget* owner)
    : QWidget(owner), FTreeList(new QTreeWidget(this)), FComboBox(new QComboBox(FTreeList->viewport())) {
  auto* info = new QLabel(this);
  info->setObjectName(QStringLiteral("HTMLabelInfo"));
  info->setWordWrap(true);
  info->setTextFormat(Qt::RichText);
  info->setOpenExternalLinks(true);
  info->setText(MiniHtmlToRichText(QStringLiteral(
      "Lua is a powerfull language, so Lua scripts can harm your system.<br>For security reasons three librarys are "
      "disabled by default for local simlations: <ul><li><b>io</b> Risk: writing, reading and deleting files on you "
      "local computer</li><li><b>os</b> Risk: function os.execute()</li><li><b>debug</b></li></ul>"
      "<a href=\"https://www.lua.org/manual/5.3/manual.html#6\">Security risks of Lua scripts</a>")));
  FTreeList->setObjectName(QStringLiteral("TreeList"));
  FTreeList->setColumnCount(ColumnCount);
  FTreeList->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Local simulation"),
                              QStringLiteral("Target simulation"), QString()});
  FTreeList->setColumnWidth(0, 200);
  // Wider than the classic 100 pixels: the captions must fit in the list's font.
  FTreeList->setColumnWidth(1, 140);
  FTreeList->setColumnWidth(2, 140);
  FTreeList->setColumnWidth(3, 50);
  FTreeList->setRootIsDecorated(false);
  FTreeList->setSelectionMode(QAbstractItemView::NoSelection);
  FTreeList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  QFont font(QStringLiteral("Hack"));
  font.setStyleHint(QFont::Monospace);
  FTreeList->setFont(font);
  FComboBox->setObjectName(QStringLiteral("ComboBox"));
  // The item index doubles as the bit value, 0 for "No" and 1 for "Yes"; PaintCell also compares
  // with the text "Yes".
  FComboBox->addItems({QStringLiteral("No"), QStringLiteral("Yes")});
  FComboBox->hide();
  connect(FTreeList, &QTreeWidget::itemClicked, this, &TFrameSecurity::CellClicked);
  // The signal activated comes only from a user's choice, so setCurrentIndex in CellClicked does
  // not run Choose.
  connect(FComboBox, &QComboBox::activated, this, &TFrameSecurity::Choose);
  auto* column = new QVBoxLayout(this);
  column->addWidget(info);
  column->addWidget(FTreeList, 1);
}

void TFrameSecurity::Init(ProjectSettings::TSecurity& security, int userLevel) {
  FSecurity = &security;
  // One bit for each column: 65534 has bit 0 clear, which keeps the name column read-only. At
  // level 2 or below bit 2 goes too, leaving 65530, and the target column is painted grey.
  FEditable = 65534;
  if (userLevel <= 2) FEditable &= ~std::uint16_t(1u << 2);
  FMasks[1] = std::uint16_t(security.FLocalSimulation);
  FMasks[2] = std::uint16_t(security.FTargetSimulation);
  FTreeList->clear();
  for (int bit = 0; bit < LibraryCount; ++bit) {
    auto* item = new QTreeWidgetItem(FTreeList, QStringList(QString::fromUtf8(LibraryNames[bit])));
    for (int c = 1; c <= ColumnCount - 2; ++c) {
      // A mask of 16 gives "Yes" in row 4 only. The text is set before PaintCell, which reads it.
      item->setText(c, FComboBox->itemText((FMasks[c] >> bit) & 1));
      PaintCell(item, c);
    }
    PaintCell(item, 0);
  }
}

void TFrameSecurity::Apply() {
  if (!FSecurity) return;
  FSecurity->FLocalSimulation = FMasks[1];
  FSecurity->FTargetSimulation = FMasks[2];
}

// An editable "Yes" takes the library's risk colour in bold, a "No" the harmless one, so "io"
// turns from red to green when forbidden.
void TFrameSecurity::PaintCell(QTreeWidgetItem* item, int column) {
  const int bit = FTreeList->indexOfTopLevelItem(item);
  QFont font = FTreeList->font();
  font.setBold(false);
  QColor text(Qt::black);
  QColor fill;
  if (column == 0) {
    fill = RiskColour(RiskClass(bit));
  } else if (IsColumnEditable(column)) {
    const bool yes = item->text(column) == QStringLiteral("Yes");
    fill = RiskColour(yes ? RiskClass(bit) : 1);
    font.setBold(yes);
  } else {
    fill = QColor(Qt::lightGray);
    text = QColor(Qt::gray);
  }
  item->setBackground(column, fill);
  item->setForeground(column, text);
  item->setFont(column, font);
}

void TFrameSecurity::CellClicked(QTreeWidgetItem* item, int column) {
  FComboBox->hide();
  FChooserItem = nullptr;
  if (!item || column < 1 || column > ColumnCount - 2 || !IsColumnEditable(column)) return;
  const int bit = FTreeList->indexOfTopLevelItem(item);
  const QRect cell = FTreeList->visualItemRect(item);
  const int left = FTreeList->header()->sectionViewportPosition(column);
  FComboBox->setGeometry(left, cell.top(), FTreeList->columnWidth(column) + 1, std::max(cell.height(), 20));
  FComboBox->setCurrentIndex((FMasks[column] >> bit) & 1);
  FComboBox->show();
  FChooserItem = item;
  FChooserColumn = column;
}

void TFrameSecurity::Choose(int index) {
  if (!FChooserItem || index < 0) return;
  const int bit = FTreeList->indexOfTopLevelItem(FChooserItem);
  // For bit 4, "Yes" sets 16, and "No" masks with 65519, which keeps the other fifteen bits.
  if (index == 1)
    FMasks[FChooserColumn] |= std::uint16_t(1u << bit);
  else
    FMasks[FChooserColumn] &= std::uint16_t(~(1u << bit));
  FChooserItem->setText(FChooserColumn, FComboBox->itemText(index));
  PaintCell(FChooserItem, FChooserColumn);
}

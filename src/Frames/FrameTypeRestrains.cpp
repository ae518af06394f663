/*
 * Edits a set of Lua types as a checked list in which the row number is the bit number. SetTypes
 * builds the nine rows and ticks them from the flags, the buttons rewrite the ticks, and GetTypes
 * writes them back. The ticks are the only store of the word: Types collects it from them, and
 * SetWord spreads it over them. SetTypes must therefore come first, as without rows there is
 * nothing to tick and Types gives 0.
 */
#include "Frames/FrameTypeRestrains.h"

#include "Core/Flags.h"
#include "Base/Theme.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

// The order is fixed by the bit numbers and must match the colours below.
const char* const TypeRestrainsName[TypeRestrainsCount] = {"nil",   "boolean",  "lightuserdata", "number", "string",
                                                           "table", "function", "userdata",      "thread"};

// clGray, clOlive, clFuchsia, clGreen, clMaroon, clTeal, clNavy, clPurple, clBlue.
const std::uint32_t TypeRestrainsColor[TypeRestrainsCount] = {0x808080, 0x008080, 0xFF00FF, 0x008000, 0x000080,
                                                              0x808000, 0x800000, 0x800080, 0xFF0000};

std::uint32_t LightenColor(std::uint32_t color) {
  std::uint32_t result = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    // The division drops the fraction: 0x80 is 128, and 128 * 100 / 80 = 160, so 0x808080 becomes
    // 0xA0A0A0. From 204 up a channel ends at 255; without the limit it would spill into the next
    // channel.
    const std::uint32_t channel = std::min<std::uint32_t>(((color >> shift) & 0xFF) * 100 / 80, 255);
    result |= channel << shift;
  }
  return result;
}

namespace {

QPixmap TypeImage(int bit) {
  QPixmap image(16, 16);
  image.fill(Qt::white);
  QPainter painter(&image);
  // A QRect made from two points includes both, so the patch is 11 wide and 12 high, with white
  // left, above and below.
  painter.fillRect(QRect(QPoint(5, 2), QPoint(15, 13)), ToQColor(TypeRestrainsColor[bit]));
  return image;
}

}  // namespace

TFrameTypeRestrains::TFrameTypeRestrains(QWidget* parent) : QWidget(parent), FTree(new QTreeWidget(this)) {
  setObjectName(QStringLiteral("FrameTypeRestrains"));
  FTree->setObjectName(QStringLiteral("CheckTree"));
  FTree->setHeaderHidden(true);
  FTree->setRootIsDecorated(false);
  FTree->setIndentation(19);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(FTree, 1);
  auto* row = new QHBoxLayout();
  const auto add = [&](const char* caption, void (TFrameTypeRestrains::*handler)()) {
    auto* button = new QPushButton(QString::fromUtf8(caption), this);
    button->setObjectName(QStringLiteral("Button") + QString::fromUtf8(caption));
    // Keeps Enter in a surrounding dialog from pressing one of these buttons.
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, handler);
    row->addWidget(button);
  };
  add("All", &TFrameTypeRestrains::CheckAll);
  add("None", &TFrameTypeRestrains::CheckNone);
  add("Inverse", &TFrameTypeRestrains::Inverse);
  row->addStretch(1);
  column->addLayout(row);
}

void TFrameTypeRestrains::SetTypes(const TFlags& flags) {
  FTree->clear();
  for (int bit = 0; bit < TypeRestrainsCount; ++bit) {
    // Rows are added in bit order and the tree is not sorted; sorting it would tie the ticks to
    // the wrong types.
    auto* item = new QTreeWidgetItem(FTree, QStringList(QString::fromUtf8(TypeRestrainsName[bit])));
    item->setIcon(0, QIcon(TypeImage(bit)));
    // The flags are set before SetWord gives each row its check state, which makes the box appear.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  }
  SetWord(flags.GetWord());
}

void TFrameTypeRestrains::SetWord(std::uint32_t word) {
  for (int bit = 0; bit < FTree->topLevelItemCount(); ++bit)
    FTree->topLevelItem(bit)->setCheckState(0, (word >> bit) & 1 ? Qt::Checked : Qt::Unchecked);
}

std::uint32_t TFrameTypeRestrains::Types() const {
  std::uint32_t word = 0;
  for (int bit = 0; bit < FTree->topLevelItemCount(); ++bit)
    if (FTree->topLevelItem(bit)->checkState(0) == Qt::Checked) word |= 1u << bit;
  return word;
}

void TFrameTypeRestrains::GetTypes(TFlags& flags) const { flags.SetWord(Types()); }

// 8 is 1 << 3, the bit of "number".
void TFrameTypeRestrains::Reset() { SetWord(8); }
// 511 is 2^9 - 1, the nine type bits.
void TFrameTypeRestrains::CheckAll() { SetWord(511); }
void TFrameTypeRestrains::CheckNone() { SetWord(0); }
// The mask removes the higher bits that ~ turns on: with only number ticked, 8 becomes 503.
void TFrameTypeRestrains::Inverse() { SetWord(~Types() & 511); }

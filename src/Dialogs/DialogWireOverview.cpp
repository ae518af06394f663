/*
 * Lists the signals of one sub-system level in a tree with a single root. Fill gathers the names
 * from the blocks' pins and from the sub-system's own pins, sorts them, removes duplicates and
 * adds one row per name with its role, type picture and wire look. A double click passes the
 * signal to the diagram frame's wire dialog and, if that reports success, runs Fill again. The
 * pools and the frame are used through plain pointers, so they must outlive the dialog.
 */
#include "Dialogs/DialogWireOverview.h"

#include "Blocks/Block.h"
#include "Blocks/BlockPool.h"
#include "Core/Color.h"
#include "Core/Flags.h"
#include "Frames/Diagram/FrameDiagram.h"
#include "Frames/FrameTypeRestrains.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "Base/ModalAnswerer.h"
#include "Wires/WireAttribute.h"
#include "Wires/WireAttributePool.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

// The mask is kept as data beside the icon, since it could not be read back from the picture.
constexpr int MaskRole = Qt::UserRole + 1;

// ColumnCount is 6 although five columns are named: the last one has an empty header and no text.
enum { ColumnSignal, ColumnSpecial, ColumnType, ColumnColor, ColumnWidth, ColumnCount = 6 };

// Sorted without regard to case; names equal apart from case both stay, in byte order.
bool SignalLess(const std::string& a, const std::string& b) {
  // Folds ASCII letters only; the bytes of other UTF-8 characters stay as they are.
  const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); };
  const auto mismatch = std::mismatch(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char x, char y) { return lower(x) == lower(y); });
  // One name is the start of the other, apart from case: the shorter goes first, so "in" precedes
  // "Input". At equal length only case differs, and byte order puts "U" before "u".
  if (mismatch.first == a.end() || mismatch.second == b.end()) {
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
  }
  // Compared as unsigned, because char may be signed and bytes above 127 would then sort before
  // the ASCII letters.
  return static_cast<unsigned char>(lower(*mismatch.first)) < static_cast<unsigned char>(lower(*mismatch.second));
}

// Appends the non-empty signals of one slot. A signal on several pins is added several times; Fill
// removes the repeats.
void Collect(const TPinPool& pins, int slot, std::vector<std::string>& names) {
  for (int i = 0; i < pins.Count(); ++i) {
    const std::string& signal = pins.GetPin(i)->GetSignal(slot);
    if (!signal.empty()) names.push_back(signal);
  }
}

}  // namespace

TDialogWireOverview::TDialogWireOverview(QWidget* owner, TWireAttributePool* wireAttributes, TPinPool* outputs,
                                         TPinPool* inputs, TBlockPool* blocks, TFrameDiagram* frame)
    : QDialog(owner), FWireAttributes(wireAttributes), FOutputs(outputs), FInputs(inputs), FBlocks(blocks),
      FFrame(frame), FTreeList(new QTreeWidget(this)), FButtonClose(new QPushButton(QStringLiteral("&Close"), this)) {
  setObjectName(QStringLiteral("DialogWireOverview"));
  setWindowTitle(QStringLiteral("Wire Overview"));
  resize(722, 443);
  auto* column = new QVBoxLayout(this);
  FTreeList->setObjectName(QStringLiteral("TreeList"));
  FTreeList->setColumnCount(ColumnCount);
  FTreeList->setHeaderLabels(
      {QStringLiteral("Signal name"), QStringLiteral("Special"), QStringLiteral("Type"), QStringLiteral("Color"),
       QStringLiteral("Width"), QString()});
  const int widths[ColumnCount] = {200, 200, 80, 80, 50, 50};
  for (int i = 0; i < ColumnCount; ++i) FTreeList->setColumnWidth(i, widths[i]);
  FTreeList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FTreeList->setSelectionBehavior(QAbstractItemView::SelectRows);
  FTreeList->setIconSize(QSize(14, 14));
  FTreeList->setRootIsDecorated(false);
  connect(FTreeList, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { TreeListDblClick(item); });
  column->addWidget(FTreeList, 1);
  auto* bottom = new QHBoxLayout();
  bottom->addStretch(1);
  FButtonClose->setObjectName(QStringLiteral("ButtonClose"));
  bottom->addWidget(FButtonClose);
  column->addLayout(bottom);
  // The result 2 is neither Accepted (1) nor Rejected (0); ShowWireOverview does not use it.
  connect(FButtonClose, &QPushButton::clicked, this, [this] { done(2); });
  Fill();
}

QIcon TDialogWireOverview::TypeImage(std::uint32_t mask) {
  QPixmap image(14, 14);
  image.fill(Qt::black);
  QPainter painter(&image);
  for (int j = 0; j < TypeRestrainsCount; ++j) {
    QColor colour(Qt::white);
    if ((mask >> j) & 1) {
      // The colour holds red in the lowest byte, then green, then blue: 0x0000FF is pure red.
      const std::uint32_t c = LightenColor(TypeRestrainsColor[j]);
      colour = QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
    }
    // The bits run down the columns, three to each: bit 5 lies in column 1, row 2, at x 5, y 9.
    // Nine squares cover pixels 1 to 12 and leave a black border one pixel wide.
    painter.fillRect((j / 3) * 4 + 1, (j % 3) * 4 + 1, 4, 4, colour);
  }
  return QIcon(image);
}

int TDialogWireOverview::RowMask(const QTreeWidgetItem* item) {
  const QVariant mask = item->data(ColumnSignal, MaskRole);
  // The root row is given no mask and so yields -1.
  return mask.isValid() ? mask.toInt() : -1;
}

void TDialogWireOverview::Fill() {
  std::vector<std::string> names;
  if (FBlocks)
    for (int b = 0; b < FBlocks->Count(); ++b) {
      const TBlock* block = FBlocks->Get(b);
      if (!block) continue;
      Collect(block->Inputs(), TPin::SlotSignal, names);
      Collect(block->Outputs(), TPin::SlotSignal, names);
    }
  // Inside the level the sub-system's own pins carry their inner signals.
  if (FInputs) Collect(*FInputs, TPin::SlotInner, names);
  if (FOutputs) Collect(*FOutputs, TPin::SlotInner, names);
  std::sort(names.begin(), names.end(), SignalLess);
  // unique compares exactly and only removes neighbours. SignalLess puts identical names side by
  // side, so "U", "U", "u" becomes "U", "u".
  names.erase(std::unique(names.begin(), names.end()), names.end());

  FTreeList->setUpdatesEnabled(false);
  // This deletes the old rows, so item pointers taken before a call of Fill are no longer valid
  // after it.
  FTreeList->clear();
  auto* root = new QTreeWidgetItem(FTreeList, QStringList(QStringLiteral("Sub system")));
  for (const std::string& signal : names) {
    auto* row = new QTreeWidgetItem(root);
    row->setText(ColumnSignal, QString::fromStdString(signal));
    // 511 has all nine type bits set; a signal that is no sub-system pin keeps it.
    int mask = 511;
    // Inputs are looked up first: a signal on both an input and an output pin is shown as the
    // input.
    if (const TPin* pin = FInputs ? FInputs->FindBySignal(signal, TPin::SlotInner) : nullptr) {
      row->setText(ColumnSpecial, QStringLiteral("Subsytem input pin ") + QString::fromStdString(pin->GetName()));
      mask = int(pin->TypeRestraints().GetWord() & 511);
    } else if (const TPin* out = FOutputs ? FOutputs->FindBySignal(signal, TPin::SlotInner) : nullptr) {
      row->setText(ColumnSpecial, QStringLiteral("Subsytem output pin ") + QString::fromStdString(out->GetName()));
      mask = int(out->TypeRestraints().GetWord() & 511);
    }
    row->setIcon(ColumnSignal, TypeImage(std::uint32_t(mask)));
    row->setData(ColumnSignal, MaskRole, mask);
    // Without an attribute for the signal, the type, colour and width cells stay empty.
    if (const TWireAttribute* attribute = FWireAttributes ? FWireAttributes->Find(signal) : nullptr) {
      row->setText(ColumnType, QString::fromStdString(TWireAttribute::TypeName(attribute->GetType())));
      row->setText(ColumnColor, QString::fromStdString(ColorToString(TColor(attribute->GetColor()))));
      row->setText(ColumnWidth, QString::number(attribute->GetWidth()));
    }
  }
  FTreeList->expandAll();
  FTreeList->setUpdatesEnabled(true);
}

void TDialogWireOverview::TreeListDblClick(QTreeWidgetItem* item) {
  // The root has no parent and stands for no signal.
  if (!item || !item->parent() || !FFrame) return;
  if (!item->text(ColumnSpecial).isEmpty()) return;  // sub-system pins are edited elsewhere
  // The name is copied out of the row before Fill deletes the row.
  const std::string signal = item->text(ColumnSignal).toStdString();
  if (signal.empty()) return;
  if (FFrame->EditWire(signal)) Fill();
}

void ShowWireOverview(QWidget* owner, TWireAttributePool* wireAttributes, TPinPool* outputs, TPinPool* inputs,
                      TBlockPool* blocks, TFrameDiagram* frame) {
  // The dialog lives on the stack, so it is gone when the modal call has returned.
  TDialogWireOverview dialog(owner, wireAttributes, outputs, inputs, blocks, frame);
  ExecModal(dialog);
}

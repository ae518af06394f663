/*
 * Measures and places wrapped rows through one routine, DoLayout: heightForWidth runs it without
 * moving anything and setGeometry runs it to place, so the height announced agrees with the rows
 * set. Items that report themselves empty are passed over in every size and in placing, so they
 * leave no gap.
 */
#include "Base/FlowLayout.h"

#include <QWidget>

#include <algorithm>

TFlowLayout::TFlowLayout(QWidget* parent, int spacing) : QLayout(parent) { setSpacing(spacing); }

// takeAt gives null once the list is empty, which ends the loop. The layout owns its items.
TFlowLayout::~TFlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void TFlowLayout::addItem(QLayoutItem* item) { FItems.append(item); }
int TFlowLayout::count() const { return int(FItems.size()); }
QLayoutItem* TFlowLayout::itemAt(int index) const { return index >= 0 && index < FItems.size() ? FItems[index] : nullptr; }
QLayoutItem* TFlowLayout::takeAt(int index) { return index >= 0 && index < FItems.size() ? FItems.takeAt(index) : nullptr; }

Qt::Orientations TFlowLayout::expandingDirections() const { return {}; }
bool TFlowLayout::hasHeightForWidth() const { return true; }
int TFlowLayout::heightForWidth(int width) const { return DoLayout(QRect(0, 0, width, 0), false); }

QSize TFlowLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : FItems)
    if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
  return size.grownBy(contentsMargins());
}

// All items in one row.
QSize TFlowLayout::sizeHint() const {
  int width = 0, height = 0, shown = 0;
  for (const QLayoutItem* item : FItems) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    width += hint.width();
    height = std::max(height, hint.height());
    ++shown;
  }
  if (shown > 1) width += (shown - 1) * spacing();
  return QSize(width, height).grownBy(contentsMargins());
}

void TFlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  DoLayout(rect, true);
}

int TFlowLayout::DoLayout(const QRect& rect, bool place) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  int x = area.x(), y = area.y(), rowHeight = 0;
  bool rowEmpty = true;
  for (QLayoutItem* item : FItems) {
    if (item->isEmpty()) continue;
    // An item gets at most the row's width but never less than its minimum: hint 150, minimum 120,
    // area 100 gives 120, which sticks out.
    const QSize hint = item->sizeHint().boundedTo(QSize(std::max(area.width(), item->minimumSize().width()), QWIDGETSIZE_MAX));
    // With width 100 and spacing 3, an item of 60 leaves x at 63, so 37 still fits and 38 wraps.
    // The first item never wraps, or a too wide one would leave a blank row above it.
    if (!rowEmpty && x + hint.width() > area.x() + area.width()) {
      // On to the next row.
      x = area.x();
      y += rowHeight + spacing();
      rowHeight = 0;
    }
    if (place) item->setGeometry(QRect(QPoint(x, y), hint));
    x += hint.width() + spacing();
    rowHeight = std::max(rowHeight, hint.height());
    rowEmpty = false;
  }
  const QMargins m = contentsMargins();
  // y already holds the top margin, so only the bottom one is added.
  return y + rowHeight - rect.y() + m.bottom();
}

/*
 * Draws the round icon of a status-code category, one fixed colour each with a darker rim.
 */
#include "Dialogs/StatusCodeCategories.h"

#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>

namespace {

// Indexed by category, in the order of Picture in StatusCodeRanges: 0 is blue for "Parameter", 3
// red for "Error".
const QColor CategoryColours[5] = {QColor(0x30, 0x80, 0xE0), QColor(0x30, 0xA0, 0x30), QColor(0xE0, 0xA0, 0x00),
                                   QColor(0xE0, 0x30, 0x30), QColor(0x80, 0x00, 0x80)};

}  // namespace

QIcon StatusCodeCategoryIcon(int category) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  if (category >= 0 && category < 5) {
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(CategoryColours[category]);
    painter.setPen(CategoryColours[category].darker());
    painter.drawEllipse(2, 2, 12, 12);
  }
  return QIcon(pixmap);
}

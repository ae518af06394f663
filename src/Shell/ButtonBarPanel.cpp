// A captioned panel of the button bar.
#include "Shell/ButtonBarPanel.h"
#include "Base/StandardIcons.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVariant>

namespace {
constexpr int IconSize = 24;
}

TButtonBarPanel::TButtonBarPanel(const QString& name, const QString& statusBarText, QWidget* page)
    : QFrame(page) {
  setObjectName(name);
  if (!statusBarText.isEmpty()) {
    setProperty("statusBarText", statusBarText);
    // A panel without a label gets no frame either, and paintEvent then draws no strip.
    setFrameShape(QFrame::StyledPanel);
  }
  FRow = new QHBoxLayout(this);
  FRow->setSpacing(2);
  // The label's line under the buttons.
  const int label = statusBarText.isEmpty() ? 2 : fontMetrics().height() + 4;
  // The bottom margin keeps the row clear of the painted label: with a font height of 16 it is 20,
  // while paintEvent draws a strip 18 high that ends 1 pixel above the edge.
  FRow->setContentsMargins(3, 3, 3, label);
}

QString TButtonBarPanel::StatusBarText() const { return property("statusBarText").toString(); }

QPushButton* TButtonBarPanel::AddButton(const char* name, const QString& caption, const QString& hint,
                                        int standardIcon) {
  auto* button = new QPushButton(caption, this);
  button->setObjectName(QString::fromUtf8(name));
  button->setToolTip(hint);
  // Zero is a valid icon number; a negative one means no icon.
  if (standardIcon >= 0) button->setIcon(CachedStandardIcon(style(), standardIcon));
  button->setIconSize(QSize(IconSize, IconSize));
  // The buttons may shrink to their captions, so that a row does not widen the window.
  const int icon = standardIcon >= 0 ? IconSize + 6 : 0;
  // A caption 60 wide needs 60 + 30 + 16 = 106 pixels with an icon and 76 without.
  button->setMinimumWidth(button->fontMetrics().horizontalAdvance(caption) + icon + 16);
  FRow->addWidget(button);
  return button;
}

// A handler replaces the base class's treatment of the double click instead of adding to it.
void TButtonBarPanel::mouseDoubleClickEvent(QMouseEvent* event) {
  if (FDoubleClick)
    FDoubleClick();
  else
    QFrame::mouseDoubleClickEvent(event);
}

void TButtonBarPanel::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  // The text is read at each paint, but the room for it was fixed in the constructor, from the
  // text given there.
  const QString text = StatusBarText();
  if (text.isEmpty()) return;
  QPainter painter(this);
  const int height = fontMetrics().height() + 2;
  const QRect strip(1, this->height() - height - 1, width() - 2, height);
  QColor shade = palette().color(QPalette::Mid);
  shade.setAlpha(60);
  painter.fillRect(strip, shade);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(strip, Qt::AlignCenter, text);
}

#include "common/ControlImage.h"

#include "Base/WindowPlacement.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

std::string Name(const QWidget& widget) {
  const QString name = widget.objectName().isEmpty() ? QString::fromLatin1(widget.metaObject()->className())
                                                     : widget.objectName();
  return name.toStdString();
}

std::string Text(const QRect& r) {
  return "(" + std::to_string(r.x()) + ", " + std::to_string(r.y()) + ") " + std::to_string(r.width()) + " x " +
         std::to_string(r.height());
}

// A window the user works with: no menus, tool tips, pop-ups or splash screens.
bool IsUserWindow(const QWidget& widget) {
  if (!widget.isWindow() || !widget.isVisible()) return false;
  const Qt::WindowType type = widget.windowType();
  return type == Qt::Window || type == Qt::Dialog || type == Qt::Tool || type == Qt::Sheet;
}

// The part of the widget that its ancestors up to its window leave in sight, in window
// coordinates; whether a scroll area's viewport lies on the way (then the part out of
// sight is reached by scrolling).
QRect InSight(const QWidget& widget, bool& scrolled) {
  scrolled = false;
  const QWidget* window = widget.window();
  QRect sight(widget.mapTo(window, QPoint(0, 0)), widget.size());
  for (const QWidget* up = widget.parentWidget(); up && up != window; up = up->parentWidget()) {
    if (const auto* area = qobject_cast<const QAbstractScrollArea*>(up->parentWidget()))
      if (area->viewport() == up) scrolled = true;
    sight &= QRect(up->mapTo(window, QPoint(0, 0)), up->size());
  }
  return sight & window->rect();
}

}  // namespace

void ExpectFitsScreen(const QWidget& window) {
  const QScreen* screen = window.screen();
  ASSERT_NE(screen, nullptr) << Name(window);
  const QRect available = screen->availableGeometry();
  const QRect frame = window.frameGeometry();
  if (screen->geometry().width() < 1280 || screen->geometry().height() < 1024) {
    // A screen smaller than the windows are made for (a test of placement on a small
    // screen): the window only starts on it.
    EXPECT_TRUE(available.contains(frame.topLeft())) << Name(window) << ": its frame " << Text(frame)
                                                     << " starts off the screen " << Text(available);
    return;
  }
  EXPECT_TRUE(available.contains(frame)) << Name(window) << ": its frame " << Text(frame)
                                         << " leaves the screen's available area " << Text(available);
  // The least size the user can make the window, frame included.
  const QMargins margins = window.windowHandle() ? window.windowHandle()->frameMargins() : QMargins();
  const QSize least = window.minimumSize().expandedTo(window.minimumSizeHint()).grownBy(margins);
  EXPECT_TRUE(least.width() <= available.width() && least.height() <= available.height())
      << Name(window) << ": its least size " << least.width() << " x " << least.height()
      << " (frame included) is larger than the screen's available area " << Text(available);
  // Each button in sight: whole inside the window and its panels, or in a scroll area.
  for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
    if (!button->isVisible() || button->width() <= 0 || button->height() <= 0 || button->window() != &window)
      continue;
    bool scrolled = false;
    const QRect sight = InSight(*button, scrolled);
    const QRect whole(button->mapTo(&window, QPoint(0, 0)), button->size());
    if (scrolled) continue;  // reached by scrolling
    EXPECT_EQ(sight, whole) << Name(window) << ": its button " << Name(*button) << " \""
                            << button->text().toStdString() << "\" at " << Text(whole)
                            << " is cut off; in sight: " << Text(sight);
    const QRect global(button->mapToGlobal(QPoint(0, 0)), button->size());
    EXPECT_TRUE(available.contains(global))
        << Name(window) << ": its button " << Name(*button) << " \"" << button->text().toStdString() << "\" at "
        << Text(global) << " lies off the screen's available area " << Text(available);
  }
}

void SaveControlImage(const QImage& image) {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (IsUserWindow(*window)) ExpectFitsScreen(*window);
  const QString target = qEnvironmentVariable("VELA_SCREENSHOT");
  if (target.isEmpty()) return;
  QDir().mkpath(QFileInfo(target).path());
  EXPECT_TRUE(image.save(target)) << target.toStdString();
}

void SaveControlImageOf(QWidget& window) {
  // As the program does before a window's first show (a window it placed already stays).
  if (window.isWindow()) PlaceOnFirstShow(window, window.parentWidget());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QTest::qWait(50);  // a short settle for late paints before the picture
  const QImage image = window.grab().toImage();
  ASSERT_FALSE(image.isNull());
  SaveControlImage(image);
}

void SetFrameGeometry(QWidget& window, const QRect& frame) {
  window.winId();  // the platform window, which knows the frame's margins
  const QMargins margins = window.windowHandle() ? window.windowHandle()->frameMargins() : QMargins();
  window.setGeometry(frame.marginsRemoved(margins));
}

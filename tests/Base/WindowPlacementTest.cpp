// Where windows open and who owns a dialog (offscreen: one screen).
#include "Base/ModalAnswerer.h"
#include "Base/WindowPlacement.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QRect Available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

struct TPlacementCase {
  const char* Name;
  QPoint Position;  // (-1, -1): never moved
  QSize Size;
};

}  // namespace

// Guards that a window opens fully on its screen, never partly below or beside it.
TEST(WindowPlacement, AWindowOpensFullyOnTheScreenAtItsSizeOrSmaller) {
  const QRect screen = Available();
  const TPlacementCase cases[] = {
      {"fits, not moved", {-1, -1}, {300, 200}},
      {"fits, below the bottom", {100, screen.bottom() - 50}, {300, 200}},
      {"fits, beyond the right", {screen.right() - 20, 10}, {300, 200}},
      {"fits, above and left", {-400, -300}, {300, 200}},
      {"taller than the screen", {0, screen.height() / 2}, {300, screen.height() + 300}},
      {"wider than the screen", {screen.width() / 3, 0}, {screen.width() * 2, 200}},
  };
  for (const TPlacementCase& c : cases) {
    SCOPED_TRACE(c.Name);
    QWidget window;
    window.resize(c.Size);
    if (c.Position != QPoint(-1, -1)) window.move(c.Position);
    ASSERT_TRUE(PlaceOnScreen(window));
    EXPECT_TRUE(screen.contains(window.frameGeometry())) << window.frameGeometry().x() << ","
                                                         << window.frameGeometry().y();
    EXPECT_LE(window.width(), c.Size.width());
    EXPECT_LE(window.height(), c.Size.height());
    if (c.Size.width() <= screen.width()) {
      EXPECT_EQ(window.width(), c.Size.width());
    }
    if (c.Size.height() <= screen.height()) {
      EXPECT_EQ(window.height(), c.Size.height());
    }
  }
}

TEST(WindowPlacement, AWindowWithoutAPositionOpensCentredOnItsOwner) {
  QMainWindow owner;
  owner.setGeometry(100, 80, 400, 300);
  owner.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
  QWidget window(&owner, Qt::Window);
  window.resize(200, 100);
  PlaceOnFirstShow(window, &owner);
  EXPECT_LE(std::abs(window.frameGeometry().center().x() - owner.frameGeometry().center().x()), 3);
  EXPECT_LE(std::abs(window.frameGeometry().center().y() - owner.frameGeometry().center().y()), 3);
  // Shown again, it stays where the user put it.
  window.move(5, 6);
  PlaceOnFirstShow(window, &owner);
  EXPECT_EQ(window.pos(), QPoint(5, 6));
}

TEST(WindowPlacement, AModalDialogOpensOnTheScreen) {
  QDialog dialog;
  dialog.resize(300, 200);
  dialog.move(Available().right() - 10, Available().bottom() - 10);
  QRect seen;
  TScopedModalAnswerer answerer([&seen](QDialog& shown) {
    seen = shown.frameGeometry();
    return true;
  });
  ExecModal(dialog);
  EXPECT_TRUE(Available().contains(seen));
}

// Guards that a dialog belongs to the window the user works in, not to the main window.
TEST(WindowPlacement, ADialogBelongsToTheActiveWindow) {
  QMainWindow main;
  main.resize(300, 200);
  main.show();
  QMainWindow block(&main);
  block.setWindowFlag(Qt::Window);
  block.resize(300, 200);
  block.show();
  block.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&block));
  EXPECT_EQ(DialogOwner(), &block);
  QWidget child(&block);
  EXPECT_EQ(DialogOwner(&child), &block);
  // With no window active, the main window.
  block.hide();
  main.hide();
  EXPECT_EQ(DialogOwner(), &main);
}

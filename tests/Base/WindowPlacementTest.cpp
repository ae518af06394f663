// Where windows open and who owns a dialog (offscreen: one screen).
#include "Base/ModalAnswerer.h"
#include "Base/WindowPlacement.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QHash>
#include <QMainWindow>
#include <QScreen>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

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

// Guards that a window shown without a placement of its own (a plain show()) still opens
// on the screen at its size or smaller, once: placed windows, windows shown again, and
// maximised windows and pop-ups are left where they are.
TEST(WindowPlacement, EveryWindowShownPlainlyOpensOnTheScreenOnce) {
  PlaceEveryWindowOnFirstShow();  // as at start-up (a second call changes nothing)
  PlaceEveryWindowOnFirstShow();
  const QRect screen = Available();
  {
    SCOPED_TRACE("larger than the screen, past its right edge");
    QDialog dialog;
    dialog.resize(screen.width() + 300, 200);
    dialog.move(screen.right() - 100, 40);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_TRUE(screen.contains(dialog.frameGeometry())) << dialog.frameGeometry().x();
    EXPECT_EQ(dialog.height(), 200);
    // Hidden, moved by the user and shown again, it stays where the user put it.
    dialog.hide();
    dialog.move(screen.right() - 50, 40);
    dialog.show();
    EXPECT_EQ(dialog.pos(), QPoint(screen.right() - 50, 40));
  }
  {
    SCOPED_TRACE("placed before its show");
    QWidget window;
    window.resize(300, 200);
    PlaceOnFirstShow(window);
    window.move(screen.right() - 100, 40);  // partly past the edge: not pulled in again
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_GT(window.frameGeometry().right(), screen.right());
  }
  {
    SCOPED_TRACE("a pop-up");
    QWidget popup(nullptr, Qt::Popup);
    popup.resize(100, 50);
    popup.move(screen.right() - 20, 40);
    popup.show();
    EXPECT_GT(popup.frameGeometry().right(), screen.right());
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

namespace {

// A main window over the whole available area with a console in its lower middle, as
// the program's main window has it.
class WindowsOfAKind : public ::testing::Test {
protected:
  void SetUp() override {
    const QRect screen = Available();
    Main.setGeometry(screen);
    auto* central = new QWidget(&Main);
    Main.setCentralWidget(central);
    Console = new QWidget(central);
    Console->setGeometry(screen.width() / 5, screen.height() * 2 / 5, screen.width() * 3 / 5, screen.height() / 2);
    Console->show();
    Main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Main));
    SetPlacementKeepClear(Console);
  }
  void TearDown() override {
    SetPlacementKeepClear(nullptr);
    SetPlacementStore({}, {});
  }
  static QString Kind(const char* name) {
    // Each test its own kinds: the places are remembered for the program's run.
    return QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "." + name;
  }
  QRect ConsoleArea() const { return QRect(Console->mapToGlobal(QPoint(0, 0)), Console->size()); }

  QMainWindow Main;
  QWidget* Console = nullptr;
};

struct TKindCase {
  const char* Kind;
  double Width, Height;  // parts of the available area
};

// The program's window kinds, at sizes in proportion to the screen: the sub-system
// window, the chart window, a status-code window, the wiki, a report window.
const TKindCase Kinds[] = {
    {"FormShowSubSystem", 0.94, 0.57}, {"FormChartShow", 0.9, 0.55}, {"DialogStatusCode", 0.56, 0.47},
    {"DialogWiki", 0.87, 0.5},         {"DialogReport", 0.42, 0.32},
};

}  // namespace

// Guards that a window opens on the screen at its own size and never over the lower
// part of the console, which shows a run's newest output: the sub-system window opened
// over the console and hid what a run printed.
TEST_F(WindowsOfAKind, EachKindOpensOnTheScreenAtItsSizeAndClearOfTheConsole) {
  const QRect screen = Available();
  ASSERT_FALSE(PlacementKeepClearArea().isEmpty());
  EXPECT_TRUE(ConsoleArea().contains(PlacementKeepClearArea()));
  for (const TKindCase& c : Kinds) {
    SCOPED_TRACE(c.Kind);
    QWidget window(&Main, Qt::Window);
    const QSize size(int(screen.width() * c.Width), int(screen.height() * c.Height));
    window.resize(size);
    ASSERT_TRUE(PlaceWindowOfKind(window, Kind(c.Kind), &Main));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The size the window has is kept where a place at that size leaves the console in
    // sight; else the window may be smaller, by at most half, to stand clear of it.
    const QRect console = ConsoleArea();
    const bool fits = size.height() <= std::max(console.top() - screen.top(), screen.bottom() - console.bottom()) ||
                      size.width() <= std::max(console.left() - screen.left(), screen.right() - console.right());
    if (fits) {
      EXPECT_EQ(window.size(), size) << "the size the window has is kept";
    } else {
      EXPECT_TRUE(window.width() <= size.width() && window.height() <= size.height());
      EXPECT_GE(window.width() * 2, size.width());
      EXPECT_GE(window.height() * 2, size.height());
    }
    EXPECT_TRUE(screen.contains(window.frameGeometry()));
    EXPECT_FALSE(window.frameGeometry().intersects(PlacementKeepClearArea()))
        << window.frameGeometry().y() << " " << window.frameGeometry().height();
  }
}

// A window taller than the room above the console opens smaller in that room instead of
// over the console, while the room keeps at least half of its height; a window of fixed
// size, or one for which the room is too small, keeps its size.
TEST_F(WindowsOfAKind, AWindowTallerThanTheRoomAboveTheConsoleOpensSmallerInIt) {
  const QRect screen = Available();
  Console->setGeometry(0, screen.height() * 6 / 10, screen.width(), screen.height() * 3 / 10);
  const QRect console = ConsoleArea();
  const int above = console.top() - screen.top();
  {
    QWidget window(&Main, Qt::Window);
    window.resize(screen.width() * 9 / 10, above * 5 / 4);
    ASSERT_TRUE(PlaceWindowOfKind(window, Kind("Chart"), &Main));
    EXPECT_FALSE(window.frameGeometry().intersects(console)) << window.frameGeometry().bottom() << " " << console.top();
    EXPECT_TRUE(screen.contains(window.frameGeometry()));
    EXPECT_EQ(window.width(), screen.width() * 9 / 10) << "the width fits and is kept";
    EXPECT_LT(window.height(), above * 5 / 4);
  }
  {
    QWidget fixed(&Main, Qt::Window);
    fixed.setFixedSize(screen.width() * 9 / 10, above * 5 / 4);
    ASSERT_TRUE(PlaceWindowOfKind(fixed, Kind("Fixed"), &Main));
    EXPECT_EQ(fixed.size(), QSize(screen.width() * 9 / 10, above * 5 / 4));
  }
  {
    // The room above the console's lower part is less than the window's least height.
    const int room = PlacementKeepClearArea().top() - screen.top();
    QWidget tall(&Main, Qt::Window);
    tall.setMinimumHeight(room + 20);
    tall.resize(screen.width() * 9 / 10, room + 40);
    ASSERT_TRUE(PlaceWindowOfKind(tall, Kind("Tall"), &Main));
    EXPECT_EQ(tall.height(), room + 40) << "the room is less than the least height";
    EXPECT_EQ(tall.width(), screen.width() * 9 / 10);
  }
}

// Where there is room beside the console, a window leaves all of it in sight.
TEST_F(WindowsOfAKind, WithRoomBesideTheConsoleAWindowLeavesAllOfItInSight) {
  const QRect screen = Available();
  Main.setGeometry(screen.left(), screen.top(), screen.width() / 2, screen.height());
  Console->setGeometry(0, screen.height() / 4, screen.width() / 2, screen.height() / 2);
  QWidget window(&Main, Qt::Window);
  window.resize(screen.width() / 3, screen.height() / 2);
  ASSERT_TRUE(PlaceWindowOfKind(window, Kind("Chart"), &Main));
  EXPECT_TRUE(screen.contains(window.frameGeometry()));
  EXPECT_FALSE(window.frameGeometry().intersects(ConsoleArea()));
}

// A second and third window of a kind cascade from the first instead of covering it
// exactly; another kind is not affected.
TEST_F(WindowsOfAKind, RepeatedWindowsOfAKindCascade) {
  const QRect screen = Available();
  std::vector<std::unique_ptr<QWidget>> windows;
  for (int i = 0; i < 3; ++i) {
    auto window = std::make_unique<QWidget>(&Main, Qt::Window);
    window->resize(screen.width() / 2, screen.height() / 3);
    ASSERT_TRUE(PlaceWindowOfKind(*window, Kind("DialogStatusCode"), &Main));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(screen.contains(window->frameGeometry()));
    EXPECT_FALSE(window->frameGeometry().intersects(PlacementKeepClearArea()));
    windows.push_back(std::move(window));
  }
  for (size_t i = 1; i < windows.size(); ++i)
    for (size_t k = 0; k < i; ++k) EXPECT_NE(windows[i]->pos(), windows[k]->pos()) << i << " over " << k;
  EXPECT_EQ(windows[1]->pos() - windows[0]->pos(), windows[2]->pos() - windows[1]->pos()) << "one step each";
  // Placed once: showing it again keeps where it is.
  const QPoint before = windows[0]->pos();
  EXPECT_TRUE(PlaceWindowOfKind(*windows[0], Kind("DialogStatusCode"), &Main));
  EXPECT_EQ(windows[0]->pos(), before);
}

// A kind remembers where the user left its last window, in the store as well.
TEST_F(WindowsOfAKind, AKindOpensWhereItsLastWindowWasLeft) {
  const QRect screen = Available();
  QHash<QString, QString> store;
  SetPlacementStore([&store](const QString& kind) { return store.value(kind); },
                    [&store](const QString& kind, const QString& place) { store.insert(kind, place); });
  const QSize size(screen.width() / 4, screen.height() / 4);
  const QPoint left(screen.left() + 10, screen.top() + 20);
  {
    QWidget window(&Main, Qt::Window);
    window.resize(size);
    PlaceWindowOfKind(window, Kind("DialogWiki"), &Main);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.move(left);
    window.close();
  }
  EXPECT_EQ(store.value(Kind("DialogWiki")), QString("%1,%2").arg(left.x()).arg(left.y()));
  QWidget again(&Main, Qt::Window);
  again.resize(size);
  PlaceWindowOfKind(again, Kind("DialogWiki"), &Main);
  EXPECT_EQ(again.frameGeometry().topLeft(), left);
  // A damaged stored place is ignored: the window still opens on the screen.
  store.insert(Kind("DialogReport"), "12,x");
  QWidget report(&Main, Qt::Window);
  report.resize(size);
  PlaceWindowOfKind(report, Kind("DialogReport"), &Main);
  EXPECT_TRUE(screen.contains(report.frameGeometry()));
}

// The main window's button bar (Start, Stop) stays in sight too where the screen has the
// room between it and the console's lower part.
TEST_F(WindowsOfAKind, TheButtonBarStaysInSightWhereThereIsRoom) {
  const QRect screen = Available();
  auto* buttons = new QWidget(Main.centralWidget());
  buttons->setGeometry(0, 0, screen.width(), screen.height() / 8);
  buttons->show();
  SetPlacementKeepVisible(buttons);
  QWidget window(&Main, Qt::Window);
  window.resize(screen.width() * 9 / 10, screen.height() / 2);
  ASSERT_TRUE(PlaceWindowOfKind(window, Kind("FormShowSubSystem"), &Main));
  SetPlacementKeepVisible(nullptr);
  const QRect bar(buttons->mapToGlobal(QPoint(0, 0)), buttons->size());
  EXPECT_TRUE(screen.contains(window.frameGeometry()));
  EXPECT_FALSE(window.frameGeometry().intersects(PlacementKeepClearArea()));
  EXPECT_FALSE(window.frameGeometry().intersects(bar)) << window.frameGeometry().y() << " " << bar.bottom();
}

namespace {

// A main window, a block window of it that stays, and a window of it that closes and
// frees itself (as the progress window and the block windows do), all shown.
struct TOwnerWindows {
  TOwnerWindows() {
    Main.resize(300, 200);
    Main.show();
    Block.setWindowFlag(Qt::Window);
    Block.resize(300, 200);
    Block.show();
    Going = new QWidget(&Main, Qt::Dialog);
    Going->setAttribute(Qt::WA_DeleteOnClose);
    Going->resize(200, 100);
    Going->show();
  }
  ~TOwnerWindows() { delete Going.data(); }

  QMainWindow Main;
  QWidget Block{&Main};
  QPointer<QWidget> Going;
};

}  // namespace

// Guards that a dialog stands over the window the user works in but never takes as its
// parent a window that closes and frees itself, nor a window inside one: such a window
// would take the open dialog along.
TEST(WindowPlacement, ADialogNeverBelongsToAWindowThatGoesAwayByItself) {
  TOwnerWindows windows;
  QDialog inside(windows.Going);  // a window inside the one that goes
  const struct {
    const char* Name;
    QWidget* Active;
    QWidget* Front;
    QWidget* Owner;
  } cases[] = {
      {"a window that stays", &windows.Block, &windows.Block, &windows.Block},
      {"a window that goes away by itself", windows.Going, windows.Going, &windows.Main},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Active->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(c.Active));
    // The application follows the window system's activation on its next turn.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == c.Active; }, 10000));
    EXPECT_EQ(DialogFront(), c.Front);
    EXPECT_EQ(DialogOwner(), c.Owner);
  }
  EXPECT_EQ(DialogFront(&inside), &inside);
  EXPECT_EQ(DialogOwner(&inside), &windows.Main);
  EXPECT_EQ(DialogOwner(&windows.Block), &windows.Block);
}

// Guards that a modal dialog made as a child of a window that closes and frees itself
// while the dialog is open (the progress window at the end of its countdown) outlives
// that window: it moves to a window that stays and stands over its window; the answer
// of a dialog whose asking window went is Rejected, so that the code that asked goes no
// further. A dialog that asked from a window that stays keeps its answer.
TEST(WindowPlacement, AModalDialogOutlivesItsWindowThatClosesItself) {
  for (const bool goes : {true, false}) {
    SCOPED_TRACE(goes ? "its window goes" : "its window stays");
    TOwnerWindows windows;
    QWidget* asker = goes ? windows.Going.data() : &windows.Block;
    auto dialog = std::make_unique<QDialog>(asker);
    QPointer<QDialog> alive(dialog.get());
    bool sawOwner = false, sawFront = false, stillOpen = false;
    TScopedModalAnswerer answerer([&](QDialog& shown) {
      sawOwner = shown.parentWidget() == (goes ? static_cast<QWidget*>(&windows.Main) : asker);
      QTimer::singleShot(0, &shown, [&] {
        sawFront = PlacementOwner(*alive) == asker;
        if (goes) {
          windows.Going->close();
          QTest::qWaitFor([&] { return windows.Going.isNull(); }, 5000);
        }
        stillOpen = alive && alive->isVisible();
        if (alive) alive->accept();
      });
      return false;  // runs modally
    });
    const int result = ExecModal(*dialog);
    EXPECT_TRUE(sawOwner);
    EXPECT_TRUE(sawFront) << "it stands over the window it was made for";
    EXPECT_TRUE(stillOpen);
    ASSERT_FALSE(alive.isNull());
    EXPECT_EQ(windows.Going.isNull(), goes);
    EXPECT_EQ(result, goes ? int(QDialog::Rejected) : int(QDialog::Accepted));
  }
}

// The pools of block and report windows.
#include "Shell/FormPool.h"

#include <QAction>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include "Blocks/Forms/FormBase.h"

#include <gtest/gtest.h>

namespace {

// A window that may refuse to close and that can save itself like a block window.
class TTestWindow : public TFormBase {
  Q_OBJECT

public:
  explicit TTestWindow(QString title, bool refuse = false) : TFormBase(nullptr, nullptr), FRefuse(refuse) {
    setWindowTitle(title);
  }
  void Save() override { ++Saves; }
  int Saves = 0;

protected:
  void closeEvent(QCloseEvent* event) override {
    if (FRefuse) event->ignore();
    else event->accept();
  }

private:
  bool FRefuse;
};

TEST(FormPool, ListOperations) {
  TFormPool pool;
  auto* a = new TTestWindow("a");
  auto* b = new TTestWindow("b");
  EXPECT_EQ(pool.Add(a), 0);
  EXPECT_EQ(pool.Add(b), 1);
  EXPECT_EQ(pool.Add(a), 0);  // once only
  EXPECT_EQ(pool.Count(), 2);
  EXPECT_EQ(pool.Get(1), b);
  EXPECT_EQ(pool.Get(-1), nullptr);
  EXPECT_EQ(pool.Get(2), nullptr);
  EXPECT_EQ(pool.Remove(a), 0);
  EXPECT_EQ(pool.Remove(a), -1);
  delete a;
  delete b;  // a destroyed window leaves the pool by itself
  EXPECT_EQ(pool.Count(), 0);
}

TEST(FormPool, WindowsOutliveThePool) {
  auto* a = new TTestWindow("a");
  {
    TFormPool pool;
    pool.Add(a);
  }
  delete a;  // no call into the pool that is gone
  SUCCEED();
}

TEST(FormPool, SaveAllSkipsWindowsThatCannotSave) {
  TFormPool pool;
  TTestWindow a("a"), b("b");
  QWidget other;
  pool.Add(&a);
  pool.Add(&other);
  pool.Add(&b);
  pool.SaveAll();
  EXPECT_EQ(a.Saves, 1);
  EXPECT_EQ(b.Saves, 1);
}

TEST(FormPool, CloseAllStopsAtTheFirstRefusal) {
  TFormPool pool;
  QPointer<QWidget> a = new TTestWindow("a");
  QPointer<QWidget> b = new TTestWindow("b", true);
  QPointer<QWidget> c = new TTestWindow("c");
  for (QWidget* w : {a.data(), b.data(), c.data()}) {
    w->show();
    pool.Add(w);
  }
  EXPECT_FALSE(pool.CloseAll());
  EXPECT_TRUE(a.isNull());
  ASSERT_FALSE(b.isNull());
  ASSERT_FALSE(c.isNull());
  EXPECT_TRUE(c->isVisible());
  EXPECT_EQ(pool.Count(), 2);
  EXPECT_EQ(pool.Get(0), b.data());

  pool.Remove(b);
  delete b.data();
  QPointer<QWidget> d = new TTestWindow("deletes itself on close");
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->show();
  pool.Add(d);
  EXPECT_TRUE(pool.CloseAll());
  EXPECT_TRUE(c.isNull());
  EXPECT_TRUE(d.isNull());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // its own deletion finds nothing left
  EXPECT_EQ(pool.Count(), 0);
  EXPECT_TRUE(pool.CloseAll());
}

// A block window with the base class's close query.
class TPlainWindow : public TFormBase {
  Q_OBJECT

public:
  explicit TPlainWindow(QString title) : TFormBase(nullptr, nullptr) { setWindowTitle(title); }
  void Save() override {}
};

// Guards: the locked window (the top-level block's at user level 1) only minimizes when
// the user closes it, but closing the project closes it; after a refusal it is locked
// again, and the refusing window's title is kept for the message.
TEST(FormPool, CloseAllClosesLockedWindowsAndNamesTheOneThatRefuses) {
  TFormPool pool;
  QPointer<TPlainWindow> locked = new TPlainWindow("ShowSubSystem--top");
  locked->Lock();
  locked->show();
  EXPECT_FALSE(locked->close());
  ASSERT_FALSE(locked.isNull());
  pool.Add(locked);
  QPointer<QWidget> refusing = new TTestWindow("Lua--stays", true);
  pool.Add(refusing);
  EXPECT_FALSE(pool.CloseAll());
  EXPECT_TRUE(locked.isNull());
  EXPECT_EQ(pool.RefusedTitle(), "Lua--stays");
  pool.Remove(refusing);
  delete refusing.data();

  QPointer<TPlainWindow> kept = new TPlainWindow("ShowSubSystem--kept");
  kept->Lock();
  QPointer<QWidget> first = new TTestWindow("Lua--first", true);
  pool.Add(first);
  pool.Add(kept);
  EXPECT_FALSE(pool.CloseAll());
  ASSERT_FALSE(kept.isNull());
  EXPECT_FALSE(kept->IsClosable()) << "locked again after the refusal";
  pool.Remove(first);
  delete first.data();
  EXPECT_TRUE(pool.CloseAll());
  EXPECT_TRUE(kept.isNull());
  EXPECT_TRUE(pool.RefusedTitle().isEmpty());
}

TEST(FormPool, FillMenu) {
  TFormPool pool;
  QMenu menu;
  menu.addAction("stale");
  pool.FillMenu(&menu);
  EXPECT_FALSE(menu.isEnabled());
  EXPECT_TRUE(menu.actions().isEmpty());

  TTestWindow a("Gain--g1"), b("Chart--c");
  pool.Add(&a);
  pool.Add(&b);
  pool.FillMenu(&menu);
  EXPECT_TRUE(menu.isEnabled());
  ASSERT_EQ(menu.actions().size(), 2);
  EXPECT_EQ(menu.actions()[0]->text(), "Gain--g1");
  EXPECT_EQ(menu.actions()[1]->text(), "Chart--c");
  EXPECT_FALSE(b.isVisible());
  menu.actions()[1]->trigger();
  EXPECT_TRUE(b.isVisible());
  EXPECT_FALSE(a.isVisible());
}

}  // namespace

#include "FormPoolTest.moc"

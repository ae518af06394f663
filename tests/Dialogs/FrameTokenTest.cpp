// The token page: the list and the tree of the token store with and without hidden
// tokens, the automatic refresh while tokens change, the copy commands and the decoders.
#include "Dialogs/FrameToken.h"
#include "Frames/EditToolsService.h"

#include "Core/CANMonitorService.h"

#include "Core/Tokens.h"
#include "Dialogs/DialogListBrowser.h"
#include "DialogsTestSupport.h"
#include "Frames/FrameListBrowser.h"
#include "Base/ModalAnswerer.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QScrollBar>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// Collects the top-level rows in the order shown, so comparing the result with a QStringList
// checks the order and the number of rows as well as their texts.
QStringList Column(const QTreeWidget* list, int column) {
  QStringList texts;
  for (int i = 0; i < list->topLevelItemCount(); ++i) texts << list->topLevelItem(i)->text(column);
  return texts;
}

// Every node of the tree as "path|flags|value", depth first.
void Walk(const QTreeWidgetItem* node, const QString& path, QStringList& out) {
  // The path is empty only for a top-level node, which therefore gets no leading slash. Its
  // children carry the whole way down, as in "Token/sim/finish/block".
  const QString here = path.isEmpty() ? node->text(0) : path + '/' + node->text(0);
  QString line = here;
  // An empty column still adds its bar, so positions stay fixed: a node with a value but no flags
  // reads "Token/banner||vela by us". The column count comes from the node's tree, so the node
  // must already belong to one.
  for (int column = 1; column < node->treeWidget()->columnCount(); ++column) line += '|' + node->text(column);
  out << line;
  for (int i = 0; i < node->childCount(); ++i) Walk(node->child(i), here, out);
}

QStringList TreeNodes(const QTreeWidget* tree) {
  QStringList out;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) Walk(tree->topLevelItem(i), QString(), out);
  return out;
}

// Matches the caption as shown, so a volatile token is found as "a (V)" and not as "a". FAIL
// returns from this helper only: the failure is recorded, but the calling test goes on with
// whatever selection it had.
void SelectRow(TFrameToken& frame, const QString& caption) {
  QTreeWidget* list = frame.ListViewToken();
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(0) == caption) {
      list->setCurrentItem(list->topLevelItem(i));
      return;
    }
  FAIL() << "no row " << caption.toStdString();
}

// Fills the store before each test with one token for each case of display: plain names, names
// with a leading point, which count as hidden, and a volatile one. The frames under test are
// locals that get a pointer to Tokens, so they are gone before the fixture destroys the store.
class FrameToken : public ::testing::Test {
protected:
  void SetUp() override {
    Tokens.Set("banner", "vela by us");
    Tokens.Set(".version", "2, 0, 'a'");
    Tokens.Set("a", "1", true);
    Tokens.Set("sim.finish.block", "gain");
    // Holds points on both sides of a colon, which shows which separator wins when the tree splits
    // the name.
    Tokens.Set(".statusCodes.string:10.0.0.1", "ok");
  }
  TTokens Tokens;
  TRecordingErrors Errors;
};

TEST_F(FrameToken, ListsTokensInStoreOrderAndHidesPointNamesUnlessAsked) {
  TFrameToken frame(&Tokens);
  EXPECT_EQ(frame.ListViewToken()->topLevelItemCount(), 0) << "nothing before the first refresh";
  EXPECT_FALSE(frame.CheckBoxAutoRefresh()->isChecked());
  EXPECT_FALSE(frame.Timer()->isActive());
  EXPECT_EQ(frame.Timer()->interval(), 250);
  EXPECT_EQ(frame.ListViewToken()->headerItem()->text(0), "Name");
  EXPECT_EQ(frame.ListViewToken()->headerItem()->text(1), "Value");

  frame.ButtonRefresh()->click();
  // The rows follow the order of the Set calls in SetUp, not the alphabet: "banner" stands before
  // "a".
  EXPECT_EQ(Column(frame.ListViewToken(), 0), (QStringList{"banner", "a (V)", "sim.finish.block"}));
  EXPECT_EQ(Column(frame.ListViewToken(), 1), (QStringList{"vela by us", "1", "gain"}));
  // The box refreshes by itself.
  frame.CheckBoxShowHidden()->setChecked(true);
  // The hidden names appear at their own places between the others and are not appended at the
  // end.
  EXPECT_EQ(Column(frame.ListViewToken(), 0), (QStringList{"banner", ".version", "a (V)", "sim.finish.block",
                                                           ".statusCodes.string:10.0.0.1"}));
}

TEST_F(FrameToken, TheTreeSplitsNamesAtColonOrPointUnderTheRootToken) {
  TFrameToken frame(&Tokens);
  frame.CheckBoxShowHidden()->setChecked(true);
  const QStringList nodes = TreeNodes(frame.TreeListToken());
  ASSERT_FALSE(nodes.isEmpty());
  EXPECT_EQ(nodes.first(), "Token||");
  // Looks for single nodes instead of comparing the whole list, because the nodes in between, such
  // as "Token/sim", are there too and the order of the nodes is not part of this test.
  for (const char* expected : {"Token/banner||vela by us", "Token/a|V|1", "Token/sim/finish/block||gain",
                               "Token/statusCodes.string/10.0.0.1|H|ok", "Token/version|H|2, 0, 'a'"})
    EXPECT_TRUE(nodes.contains(QString::fromUtf8(expected))) << expected << "\n" << nodes.join('\n').toStdString();
  EXPECT_TRUE(frame.TreeListToken()->topLevelItem(0)->isExpanded());

  frame.CheckBoxShowHidden()->setChecked(false);
  EXPECT_FALSE(TreeNodes(frame.TreeListToken()).join('\n').contains("version"));
}

// The list follows tokens that another thread keeps changing, and a selected row stays
// selected across the automatic refreshes.
TEST_F(FrameToken, AutoRefreshFollowsTokensThatAnotherThreadChanges) {
  TFrameToken frame(&Tokens);
  frame.ButtonRefresh()->click();
  SelectRow(frame, "banner");
  frame.CheckBoxAutoRefresh()->setChecked(true);
  ASSERT_TRUE(frame.Timer()->isActive());

  std::atomic<bool> stop{false};
  std::atomic<long long> written{0};
  // Writes without a pause while the page reads the same store on the GUI thread. Besides the
  // counter it sets x0 to x49, so the set of names grows during the first 50 steps and afterwards
  // only values change.
  std::thread writer([&] {
    for (long long step = 1; !stop; ++step) {
      Tokens.SetInteger("sim.step", step);
      Tokens.Set("x" + std::to_string(step % 50), "v");
      written = step;
    }
  });
  QStringList seen;
  QDeadlineTimer deadline(10000);
  // Three different values prove repeated refreshes, where one value would only prove the first.
  // At 250 ms between refreshes this takes about a second; the deadline of 10 s keeps a page that
  // never refreshes from hanging the test.
  while (seen.size() < 3 && !deadline.hasExpired()) {
    // Runs the event loop, without which the refresh timer could not fire. The wait is shorter
    // than the timer's interval, so several looks may meet the same value, and seen takes each
    // value once.
    QTest::qWait(60);
    const QStringList names = Column(frame.ListViewToken(), 0);
    const int row = int(names.indexOf("sim.step"));
    // The row is missing until the first refresh after the writer has set the token.
    if (row < 0) continue;
    const QString value = frame.ListViewToken()->topLevelItem(row)->text(1);
    if (!seen.contains(value)) seen << value;
  }
  // The writer must be joined before the first ASSERT below: a failed ASSERT leaves the test at
  // once, and destroying a thread that is still joinable ends the whole program.
  stop = true;
  writer.join();
  EXPECT_GE(seen.size(), 3) << "the step token was seen with changing values";
  ASSERT_FALSE(frame.ListViewToken()->selectedItems().isEmpty());
  EXPECT_EQ(frame.ListViewToken()->selectedItems().first()->text(0), "banner");

  frame.CheckBoxAutoRefresh()->setChecked(false);
  EXPECT_FALSE(frame.Timer()->isActive());
  Tokens.Set("late", "1");
  // Longer than the interval of 250 ms, so a timer that still ran would have fired at least once.
  QTest::qWait(300);  // nothing must happen: without the timer no refresh comes
  EXPECT_FALSE(Column(frame.ListViewToken(), 0).contains("late")) << "no refresh without the timer";
}

// With auto refresh four times a second, a refresh that scrolled back to the top would
// make a long list unreadable.
TEST_F(FrameToken, ARefreshKeepsTheScrollPositionsOfListAndTree) {
  // Spreads 300 names over group0 to group6, which makes the list and the tree far longer than the
  // small window below.
  for (int i = 0; i < 300; ++i) Tokens.Set("group" + std::to_string(i % 7) + ".t" + std::to_string(i), "v");
  TFrameToken frame(&Tokens);
  frame.resize(400, 300);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  frame.ButtonRefresh()->click();
  QCoreApplication::processEvents();
  for (QTreeWidget* view : {frame.ListViewToken(), frame.TreeListToken()}) {
    // Brings the view to the front first, since the scroll range is only dependable once a visible
    // view has been laid out. The processEvents calls let that delayed layout happen before the
    // bar is read.
    frame.PageControlTopen()->setCurrentWidget(view);
    QCoreApplication::processEvents();
    QScrollBar* bar = view->verticalScrollBar();
    // Guards the comparison below: with nothing to scroll, the position would be 0 before and
    // after, and the test would pass without having checked anything.
    ASSERT_GT(bar->maximum(), 100) << view->objectName().toStdString();
    bar->setValue(bar->maximum() / 2);
    const int before = bar->value();
    frame.ButtonRefresh()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), before) << view->objectName().toStdString();
  }
  // A selected row far down does not pull the list to itself either.
  frame.PageControlTopen()->setCurrentIndex(0);
  // This is the tenth row, after the three visible tokens of SetUp and t0 to t5, while the bar is
  // moved to the very end. A refresh that scrolled to the selected row would be noticed as a jump
  // towards the top.
  SelectRow(frame, "group6.t6");
  QScrollBar* bar = frame.ListViewToken()->verticalScrollBar();
  bar->setValue(bar->maximum());
  frame.ButtonRefresh()->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(frame.SelectedToken(), "group6.t6");
}

// The menu items follow the selection at once, in both directions, without a refresh in between.
// Refresh itself needs no row, and MenuItemMessagePackInBASE64 stays disabled even with one.
TEST_F(FrameToken, CopyAndDecodeAreEnabledOnlyWithASelectedRow) {
  TFrameToken frame(&Tokens);
  frame.ButtonRefresh()->click();
  ASSERT_NE(frame.MenuItem("MenuItemCopy"), nullptr);
  ASSERT_NE(frame.MenuItem("MenuItemDecodeAs"), nullptr);
  EXPECT_FALSE(frame.MenuItem("MenuItemCopy")->isEnabled());
  EXPECT_FALSE(frame.MenuItem("MenuItemDecodeAs")->isEnabled());
  EXPECT_TRUE(frame.MenuItem("MenuItemRefresh")->isEnabled());
  SelectRow(frame, "banner");
  EXPECT_TRUE(frame.MenuItem("MenuItemCopy")->isEnabled());
  EXPECT_TRUE(frame.MenuItem("MenuItemDecodeAs")->isEnabled());
  EXPECT_FALSE(frame.MenuItem("MenuItemMessagePackInBASE64")->isEnabled());
  frame.ListViewToken()->clearSelection();
  EXPECT_FALSE(frame.MenuItem("MenuItemCopy")->isEnabled());
}

TEST_F(FrameToken, CopyPutsTheRowAsShownOnTheClipboard) {
  TFrameToken frame(&Tokens);
  frame.ButtonRefresh()->click();
  SelectRow(frame, "a (V)");
  EXPECT_EQ(frame.SelectedToken(), "a") << "the token of a volatile row is named without its mark";
  const struct {
    const char* Item;
    const char* Expected;
  } cases[] = {{"MenuItemCopyName", "a (V)"}, {"MenuItemCopyValue", "1"}, {"MenuItemCopyBoth", "a (V) 1"}};
  for (const auto& c : cases) {
    // A fresh text for each case, so that a command that copies nothing cannot pass with what an
    // earlier case left behind.
    QGuiApplication::clipboard()->setText("before");
    frame.MenuItem(c.Item)->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), c.Expected) << c.Item;
  }
}

TEST_F(FrameToken, MessagePackShowsTheDecodedValuesInTheValueBrowser) {
  // The length is given because packed values are bytes, not text; a value with a zero byte would
  // otherwise end there. The single byte 0x05 is the MessagePack number 5.
  Tokens.Set("packed", std::string("\x05", 1));
  // {1, "x"} as an array of two. The browser lists the decoded values under "Top".
  Tokens.Set("list", std::string("\x92\x01\xa1x", 4), true);
  TFrameToken frame(&Tokens);
  frame.ButtonRefresh()->click();
  const struct {
    const char* Row;
    // Decoded values are numbered from 1. The array is itself value 1, so its elements are
    // expected at Top/1/1 and Top/1/2, while the lone number stands directly at Top/1.
    const char* Shown;
  } cases[] = {{"packed", "Top/1|number||5"}, {"list (V)", "Top/1/1|number||1\nTop/1/2|string|"}};
  for (const auto& c : cases) {
    SelectRow(frame, c.Row);
    QString title;
    QStringList shown;
    // Reads the browser while it is open and then rejects it, so the title and the nodes are ready
    // when the trigger below returns. It lives for one case only, and its results start empty each
    // time.
    TScopedModalAnswerer answerer([&](QDialog& dialog) {
      title = dialog.windowTitle();
      if (auto* browser = qobject_cast<TDialogListBrowser*>(&dialog)) {
        QTreeWidget* tree = browser->FrameListBrowser()->TreeList();
        tree->expandAll();
        QStringList nodes = TreeNodes(tree);
        shown = nodes;
      }
      dialog.reject();
      return true;
    });
    frame.MenuItem("MenuItemMessagePack")->trigger();
    EXPECT_TRUE(Errors.Messages.empty()) << c.Row << ": " << (Errors.Messages.empty() ? "" : Errors.Messages[0]);
    EXPECT_EQ(title, "TFrameToken::MenuItemAsMessagePackClick") << c.Row;
    EXPECT_TRUE(shown.join('\n').contains(QString::fromUtf8(c.Shown))) << c.Row << "\n"
                                                                       << shown.join('\n').toStdString();
  }
  EXPECT_EQ(Tokens.Get("packed"), std::string("\x05", 1)) << "the value stays in the store";
}

TEST_F(FrameToken, DecodingErrorsAndMissingToolsAreShownAsErrors) {
  // 0x92 announces an array of two, but only the element 1 follows, so the decoder runs out of
  // bytes.
  Tokens.Set("cut", std::string("\x92\x01", 2));
  // 0x91 announces an array of one. Its element starts with 0xC1, which MessagePack leaves unused,
  // at position 1 counted from 0.
  Tokens.Set("bad", std::string("\x91\xc1", 2));
  // Four characters that decode well, so this case gets as far as the hex view and fails only
  // because no edit tools are set. The three characters of "nob64" fail before that, on their
  // length.
  Tokens.Set("b64", "QUJD");
  Tokens.Set("nob64", "QUJ");
  TFrameToken frame(&Tokens);
  frame.ButtonRefresh()->click();
  bool browsed = false;
  // No dialog is expected here. If one opens, it is closed so that the test does not hang, and
  // browsed makes the test fail.
  TScopedModalAnswerer answerer([&](QDialog& dialog) {
    browsed = true;
    dialog.reject();
    return true;
  });
  const struct {
    const char* Row;
    const char* Item;
    const char* Message;  // the start of the error's text
  } cases[] = {{"cut", "MenuItemMessagePack", "MessagePacke error: Try to read over the end of the buffer"},
               {"bad", "MenuItemMessagePack", "MessagePacke error: Unknown format 0xC1 at position 1"},
               {"nob64", "MenuItemBASE64", "Wrong length, must be multiple of four"},
               {"b64", "MenuItemBASE64", "The hex view is not available here"},
               {"banner", "MenuItemCAN", "The CAN monitor is not available here"}};
  for (const auto& c : cases) {
    // Cleared for each case, so the size of 1 below means that this command reported exactly one
    // error.
    Errors.Messages.clear();
    SelectRow(frame, c.Row);
    frame.MenuItem(c.Item)->trigger();
    ASSERT_EQ(Errors.Messages.size(), 1u) << c.Row;
    // rfind with position 0 can match only at the start, so this checks how the text begins and
    // leaves the rest open.
    EXPECT_EQ(Errors.Messages[0].rfind(c.Message, 0), 0u) << c.Row << ": " << Errors.Messages[0];
  }
  EXPECT_FALSE(browsed);
}

TEST_F(FrameToken, Base64DecodingShowsTheBytesInTheHexView) {
  // Only HexView matters here and keeps the bytes it is given; the other tools are overridden just
  // to make the type complete.
  struct TTools : TEditToolsService {
    std::vector<QByteArray> Shown;
    bool DefaultAvatarWizard(QWidget*, std::string&) override { return false; }
    bool PatternWizard(QWidget*, std::string&) override { return false; }
    bool MiniHTMLWizard(QWidget*, QString&) override { return false; }
    bool UniCode(QWidget*, std::string&) override { return false; }
    void MiniDraw(QWidget*) override {}
    void HexView(QWidget*, const QByteArray& bytes) override { Shown.push_back(bytes); }
    void ShowWiki(QWidget*, const QString&) override {}
  } tools;
  FramesServices::SetEditTools(&tools);
  // "QUJD" gives the three bytes ABC and "AA==" one zero byte, four in all. The zero at the end
  // shows that the bytes are not cut like a C string.
  Tokens.Set("b64", "QUJDAA==");
  TFrameToken frame(&Tokens);
  frame.ButtonRefresh()->click();
  SelectRow(frame, "b64");
  frame.MenuItem("MenuItemBASE64")->trigger();
  // The service points to a local of this test, so it is taken back before the ASSERT below, which
  // could leave the test early.
  FramesServices::SetEditTools(nullptr);
  EXPECT_TRUE(Errors.Messages.empty());
  ASSERT_EQ(tools.Shown.size(), 1u);
  EXPECT_EQ(tools.Shown[0], QByteArray("ABC\0", 4));
}

// The monitor gets the name of the token and not its bytes, so the expected entry is "frames".
TEST_F(FrameToken, CANDecodingOpensAMonitorOnTheSelectedToken) {
  struct TMonitors : TCANMonitorService {
    std::vector<std::string> Opened;
    void OpenToken(QWidget*, const std::string& token) override { Opened.push_back(token); }
  } monitors;
  Services::SetCANMonitor(&monitors);
  Tokens.Set("frames", std::string("\x23\x01\x00\x00\x00", 5));
  TFrameToken frame(&Tokens);
  frame.ButtonRefresh()->click();
  SelectRow(frame, "frames");
  frame.MenuItem("MenuItemCAN")->trigger();
  Services::SetCANMonitor(nullptr);
  EXPECT_TRUE(Errors.Messages.empty());
  EXPECT_EQ(monitors.Opened, std::vector<std::string>{"frames"});
}

}  // namespace

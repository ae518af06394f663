// The quick-start tree: projects and their stations from folder names, the station files
// read into the tree, what can be selected and collapsed, and opening a project.
#include "Frames/FrameQuickStart.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// An empty Project.vela is enough to make a folder count as a project. A failed ASSERT here
// returns from this helper alone, so the calling test records the failure and still runs on.
void MakeProject(const QString& quick, const QString& name) {
  ASSERT_TRUE(QDir().mkpath(quick + "/" + name));
  QFile file(quick + "/" + name + "/Project.vela");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// WriteOnly truncates, so each call replaces the whole file. The QFile closes when the helper
// returns, which puts the text on disk before the frame reads it.
void WriteFile(const QString& path, const QByteArray& text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
}

// Looks at direct children and compares the whole text. The result is nullptr when nothing
// matches, and the tests use it unchecked, so the folder must have been made first.
QTreeWidgetItem* Child(QTreeWidgetItem* parent, const QString& text) {
  for (int i = 0; i < parent->childCount(); ++i)
    if (parent->child(i)->text(0) == text) return parent->child(i);
  return nullptr;
}

TEST(FrameQuickStartTest, FolderNamesGiveTheirStations) {
  struct TCase {
    const char* Name;
    std::vector<int> Stations;
  };
  // A range includes both ends, so "3-5" gives 3, 4, 5. In "1-3-5" the range 1-3 is taken and the
  // "-5" adds nothing. A zero, a falling range and a range without its end all give no stations.
  const TCase cases[] = {
      {"3-5 Motor", {3, 4, 5}}, {"7_Pump", {7}},         {"Demo", {}},        {"1-3-5 Line", {1, 2, 3}},
      {"12", {12}},             {"0 Zero", {}},         {"5-3 Back", {}},     {"2-4 6-7 x", {2, 3, 4, 6, 7}},
      {"9-", {}},               {"4 Cell", {4}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(TFrameQuickStart::StationNumbers(c.Name), c.Stations);
  }
}

TEST(FrameQuickStartTest, TheStationHashFollowsItsRule) {
  // With no bytes to mix in, the result is the starting value 37, which comes back in the one-byte
  // cases below as 37 * 54059.
  EXPECT_EQ(TFrameQuickStart::StationHash(""), 37u);
  // 's' = 115: 115 * 76963 ^ 37 * 54059
  EXPECT_EQ(TFrameQuickStart::StationHash("s"), (115u * 76963u) ^ (37u * 54059u));
  // Bytes above 127 count as negative.
  const std::uint32_t c = static_cast<std::uint32_t>(-61);
  // The byte 0xC3 is 195, and as a signed char 195 - 256 = -61. Cast to 32 bits it wraps to
  // 4294967235, and the product wraps in the same way.
  EXPECT_EQ(TFrameQuickStart::StationHash(QByteArray("\xc3")), (c * 76963u) ^ (37u * 54059u));
  EXPECT_NE(TFrameQuickStart::StationHash("speed"), TFrameQuickStart::StationHash("state"));
}

TEST(FrameQuickStartTest, TheTreeShowsProjectsWithStationsAndReadsTheStationFiles) {
  QTemporaryDir temp;
  const QString quick = temp.path();
  MakeProject(quick, "3 Cell");
  MakeProject(quick, "12 Cell");
  MakeProject(quick, "Demo");
  // A folder without a project file must stay out of the tree, and so must the dotted folder made
  // next, although that one has a project file.
  ASSERT_TRUE(QDir().mkpath(quick + "/NoProject"));
  MakeProject(quick, ".hidden");
  TFrameQuickStart frame;
  frame.Fill(quick);
  QTreeWidget* tree = frame.TreeView();
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  QTreeWidgetItem* root = tree->topLevelItem(0);
  EXPECT_EQ(root->text(0), quick);
  QStringList projects;
  for (int i = 0; i < root->childCount(); ++i) projects << root->child(i)->text(0);
  // Text order compares characters, not numbers: '1' sorts before '3', so 12 comes ahead of 3.
  EXPECT_EQ(projects, (QStringList{"12 Cell", "3 Cell", "Demo"})) << "in the order of their text";
  QTreeWidgetItem* cell = Child(root, "3 Cell");
  ASSERT_EQ(cell->childCount(), 1);
  QTreeWidgetItem* station = cell->child(0);
  EXPECT_EQ(station->text(0), "3");
  EXPECT_EQ(TFrameQuickStart::ImageIndex(station), 3);
  EXPECT_EQ(TFrameQuickStart::StateIndex(station), 0);

  WriteFile(quick + "/3.json", R"({"state": 2, "speed": 10})");
  // The timer handler is called directly, so the test need not wait for a tick before the file is
  // read.
  frame.TimerTimer();
  // The state index is one above the number in the file: state 2 gives 3, and state 1 further down
  // gives 2. Index 0 stands for no usable state. The "state" key itself gets no value node, hence
  // a single child.
  EXPECT_EQ(TFrameQuickStart::StateIndex(station), 3);
  ASSERT_EQ(station->childCount(), 1);
  EXPECT_EQ(station->child(0)->text(0), "speed = 10");
  // A state that is not a number clears the index, while the other values of the same file are
  // still taken over.
  WriteFile(quick + "/3.json", R"({"state": "x", "speed": 11})");
  frame.TimerTimer();
  ASSERT_EQ(station->childCount(), 1) << "the same node";
  EXPECT_EQ(station->child(0)->text(0), "speed = 11");
  EXPECT_EQ(TFrameQuickStart::StateIndex(station), 0);
  WriteFile(quick + "/3.json", R"({"state": 1)");  // broken: no crash, a cleared state
  frame.TimerTimer();
  EXPECT_EQ(TFrameQuickStart::StateIndex(station), 0);
  EXPECT_FALSE(station->toolTip(0).isEmpty());
  // A readable file after a broken one takes effect on the next tick. It no longer holds "speed",
  // yet the node made for that key must survive.
  WriteFile(quick + "/3.json", R"({"state": 1})");
  frame.TimerTimer();
  EXPECT_EQ(TFrameQuickStart::StateIndex(station), 2);
  QFile::remove(quick + "/3.json");
  frame.TimerTimer();
  EXPECT_EQ(TFrameQuickStart::StateIndex(station), 0);
  EXPECT_EQ(station->childCount(), 1) << "value nodes stay";

  // Only projects can be selected; the root and projects stay expanded.
  EXPECT_FALSE(root->flags() & Qt::ItemIsSelectable);
  EXPECT_FALSE(station->flags() & Qt::ItemIsSelectable);
  EXPECT_TRUE(cell->flags() & Qt::ItemIsSelectable);
  // The collapse has to be undone within this call, because no events are processed before the
  // next check.
  tree->collapseItem(cell);
  EXPECT_TRUE(cell->isExpanded());
  EXPECT_EQ(frame.NodePath(cell), quick + "/3 Cell");
}

TEST(FrameQuickStartTest, ADoubleClickOnAProjectStopsTheRunOpensItAndSelectsItNextTime) {
  QTemporaryDir temp;
  const QString quick = temp.path();
  MakeProject(quick, "1 First");
  MakeProject(quick, "2 Second");
  TFrameQuickStartTabbedGUI frame;
  QStringList calls;
  QString current = quick + "/2 Second";
  TFrameQuickStartTabbedGUI::THost host;
  host.StopSimulation = [&] { calls << "stop"; };
  host.OpenProject = [&](const QString& folder) {
    calls << "open " + folder;
    // The fake host moves its current folder as it opens a project, so ProjectDirectory answers
    // with the new one from then on.
    current = folder;
    return true;
  };
  host.Rebuild = [&] { calls << "rebuild"; };
  host.ProjectDirectory = [&] { return current; };
  // The host callbacks must be filled in before Init, which selects the node of the folder that
  // ProjectDirectory returns.
  frame.Init(host, quick);
  QTreeWidgetItem* root = frame.TreeView()->topLevelItem(0);
  ASSERT_NE(frame.TreeView()->currentItem(), nullptr);
  EXPECT_EQ(frame.TreeView()->currentItem()->text(0), "2 Second") << "the open project is selected";
  frame.TreeView()->setCurrentItem(Child(root, "1 First"));
  frame.TreeViewDblClick();
  // The order matters: the run is stopped before the project changes, and the rebuild follows the
  // opening.
  EXPECT_EQ(calls, (QStringList{"stop", "open " + quick + "/1 First", "rebuild"}));
  // The root is not a project: nothing opens.
  calls.clear();
  frame.TreeView()->setCurrentItem(root);
  frame.TreeViewDblClick();
  EXPECT_TRUE(calls.isEmpty());
}

}  // namespace

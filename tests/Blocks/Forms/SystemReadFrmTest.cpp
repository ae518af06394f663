// The constant-table window: a new block's trees and pin, loading and saving the trees,
// the drop rules and copies, renumbering, column names and moves, deleting, and the
// control image.
#include "Blocks/Forms/SystemReadFrm.h"
#include "Blocks/SystemRead.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include "FormsTestSupport.h"
#include "common/ControlImage.h"

#include "Base/ModalAnswerer.h"

#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// The block belongs to the fixture and the windows to the test bodies, so a window is gone before
// its block, and a second window can open on what the first one saved. The recorders are declared
// before the block and therefore outlive it.
class SystemReadFrmTest : public ::testing::Test {
protected:
  // The iterator goes depth first with parents before their children, so the flat list also pins
  // down the order of the nodes: a second root comes after the whole subtree of the first.
  static QStringList Ids(QTreeWidget* tree) {
    QStringList ids;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) ids << (*it)->text(0) + "=" + (*it)->text(1);
    return ids;
  }
  // Returns the first match in the same depth-first order, or null when no node has exactly this
  // name.
  static QTreeWidgetItem* Find(QTreeWidget* tree, const QString& name) {
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
      if ((*it)->text(0) == name) return *it;
    return nullptr;
  }

  TRecordingErrors errors;
  TRecordingHost host;
  TRecordingMessageBox box;
  TBlockSystemRead block{"Plant"};
};

}  // namespace

TEST_F(SystemReadFrmTest, ANewBlockShowsTheDefaultTreesGetsItsPinAndIsNotModified) {
  TFormSystemRead window(nullptr, &block);
  window.LoadFromBlock();
  QStringList library;
  for (int i = 0; i < window.Library()->topLevelItemCount(); ++i) library << window.Library()->topLevelItem(i)->text(0);
  EXPECT_EQ(library, QStringList({"System", "CCU", "MPP", "String", "SubString", "Modul"}));
  EXPECT_EQ(Ids(window.Implementation()), QStringList({"System=1"}));
  ASSERT_EQ(block.Outputs().Count(), 1);
  EXPECT_EQ(block.Outputs().GetPin(0)->GetName(), "q");
  EXPECT_FALSE(window.IsModified());
  // Columns 0 and 1 hold the name and the id, so the property columns start at 2. With one letter
  // each, "a" is column 2 and "t", the twentieth letter, is column 21.
  EXPECT_EQ(window.ColumnHeader(2), "a");
  EXPECT_EQ(window.ColumnHeader(21), "t");
  // The header of the id column reads "commend", although its cells hold ids such as 1.1.
  EXPECT_EQ(window.Implementation()->headerItem()->text(1), "commend");
}

TEST_F(SystemReadFrmTest, DropsFollowTheLevelsAndTheImplementationIsRenumbered) {
  TFormSystemRead window(nullptr, &block);
  window.LoadFromBlock();
  QTreeWidget* a = window.Library();
  QTreeWidget* b = window.Implementation();
  // These item pointers are used again after several drops, so the test also relies on renumbering
  // to change the texts of the items and not to rebuild them.
  QTreeWidgetItem* system = b->topLevelItem(0);
  QTreeWidgetItem* ccu = a->topLevelItem(1);
  QTreeWidgetItem* modul = a->topLevelItem(5);
  // A Modul does not go below a System; a CCU does, and gets the id 1.1.
  EXPECT_FALSE(window.DropNode(b, modul, system, 1));
  // A drop from the library copies: the same ccu item serves as the source again further down.
  EXPECT_TRUE(window.DropNode(b, ccu, system, 1));
  EXPECT_EQ(Ids(b), QStringList({"System=1", "CCU=1.1"}));
  EXPECT_TRUE(window.IsModified());
  // A System onto empty space is a new root "2"; a CCU onto empty space is refused.
  EXPECT_TRUE(window.DropNode(b, a->topLevelItem(0), nullptr, 1));
  EXPECT_FALSE(window.DropNode(b, ccu, nullptr, 1));
  EXPECT_EQ(b->topLevelItem(1)->text(1), "2");
  // Three copies at once are numbered in order.
  EXPECT_TRUE(window.DropNode(b, a->topLevelItem(2), b->topLevelItem(0)->child(0), 3));
  // The second System was added before the MPPs but is listed last, because the first root's
  // subtree is walked to its end first.
  EXPECT_EQ(Ids(b), QStringList({"System=1", "CCU=1.1", "MPP=1.1.1", "MPP=1.1.2", "MPP=1.1.3", "System=2"}));
  // The library takes children only below its own added nodes (not the six roots).
  EXPECT_FALSE(window.CanDrop(a, a->topLevelItem(2), a->topLevelItem(1)));
  // Dropping the CCU onto the library's empty space adds a seventh root at index 6, and that one
  // accepts an MPP where the built-in CCU at index 1 did not.
  EXPECT_TRUE(window.DropNode(a, b->topLevelItem(0)->child(0), nullptr, 1));
  EXPECT_EQ(a->topLevelItemCount(), 7);
  EXPECT_TRUE(window.CanDrop(a, a->topLevelItem(2), a->topLevelItem(6)));
  // A copy count of 0 copies nothing.
  EXPECT_TRUE(window.DropNode(b, ccu, system, 0));
  // A drop with zero copies still returns true, so the child count is what shows that nothing was
  // added.
  EXPECT_EQ(system->childCount(), 1);
}

TEST_F(SystemReadFrmTest, SavingAndOpeningAgainKeepsTreesCellsAndColumnNames) {
  {
    // The inner scope destroys this window before the next one opens, so the second can only show
    // what Save put into the block.
    TFormSystemRead window(nullptr, &block);
    window.LoadFromBlock();
    QTreeWidget* b = window.Implementation();
    ASSERT_TRUE(window.DropNode(b, window.Library()->topLevelItem(1), b->topLevelItem(0), 1));
    window.RenameColumn(2, "power");
    // The blanks around the name are dropped: it is stored as "label".
    window.RenameColumn(3, " label ");
    QTreeWidgetItem* ccu = b->topLevelItem(0)->child(0);
    // A decimal comma is accepted in a cell. "1,5" is saved as the number 1.5 and comes back with
    // a point, while "abc" is saved as a quoted string.
    ccu->setText(2, "1,5");
    ccu->setText(3, "abc");
    window.Save();
    EXPECT_FALSE(window.IsModified());
  }
  // Fifteen characters cover exactly "power;label;c;d": the two new names and the first two that
  // kept their letters.
  EXPECT_EQ(block.ColumneNames().substr(0, 15), "power;label;c;d");
  EXPECT_NE(block.Implementation().find("power = 1.5,"), std::string::npos) << block.Implementation();
  EXPECT_NE(block.Implementation().find("label = 'abc',"), std::string::npos);

  TFormSystemRead again(nullptr, &block);
  again.LoadFromBlock();
  EXPECT_EQ(again.ColumnHeader(2), "power");
  QTreeWidgetItem* ccu = Find(again.Implementation(), "CCU");
  ASSERT_NE(ccu, nullptr);
  EXPECT_EQ(ccu->text(1), "1.1");
  EXPECT_EQ(ccu->text(2), "1.5");
  EXPECT_EQ(ccu->text(3), "abc");
  EXPECT_FALSE(again.IsModified());
}

TEST_F(SystemReadFrmTest, ColumnNamesMustBeNewLuaNames) {
  TFormSystemRead window(nullptr, &block);
  window.LoadFromBlock();
  // A column name becomes a key in the stored Lua text, as in "power = 1.5,", so it must be a
  // valid Lua name and unique. "b" is refused because column 3 already has it by default.
  const struct {
    const char* Name;
    const char* Error;
  } refused[] = {{"name", "Columne name already exists"},
                 {"commend", "Columne name already exists"},
                 {"b", "Columne name already exists"},
                 {"a b", "Columne name is not a valid Lua variable name"},
                 {"1x", "Columne name is not a valid Lua variable name"},
                 {"x']=os.exit()--", "Columne name is not a valid Lua variable name"}};
  for (const auto& c : refused) {
    // A refusal arrives as a thrown TError, so ADD_FAILURE is reached only when a bad name was
    // accepted.
    try {
      window.RenameColumn(2, c.Name);
      ADD_FAILURE() << c.Name;
    } catch (const TError& e) {
      EXPECT_EQ(e.Lines()[0], c.Error) << c.Name;
    }
    // A refused name must leave the old header in place, which also gives the next entry of the
    // table the same start.
    EXPECT_EQ(window.ColumnHeader(2), "a");
  }
  window.RenameColumn(2, "volt");
  // Both trees share their columns, so the library's header follows the rename as well.
  EXPECT_EQ(window.Library()->headerItem()->text(2), "volt");
  // A blank name is no error but brings back the column's default letter.
  window.RenameColumn(2, "  ");
  EXPECT_EQ(window.ColumnHeader(2), "a");
}

TEST_F(SystemReadFrmTest, MovingAColumnTakesItsHeaderAndCellsAlong) {
  TFormSystemRead window(nullptr, &block);
  window.LoadFromBlock();
  window.RenameColumn(2, "power");
  QTreeWidgetItem* system = window.Implementation()->topLevelItem(0);
  system->setText(2, "7");
  // This is a move and not a swap: power, b, c in columns 2 to 4 become b, c, power. A swap would
  // leave "c" in column 2.
  window.MoveColumn(2, 4);
  EXPECT_EQ(window.ColumnHeader(2), "b");
  EXPECT_EQ(window.ColumnHeader(4), "power");
  EXPECT_EQ(system->text(4), "7");
  EXPECT_TRUE(system->text(2).isEmpty());
}

TEST_F(SystemReadFrmTest, DeletingANodeWithChildrenAsksFirst) {
  TFormSystemRead window(nullptr, &block);
  window.LoadFromBlock();
  QTreeWidget* b = window.Implementation();
  // The second root is there to survive the deletion, so that its new number can be checked.
  ASSERT_TRUE(window.DropNode(b, window.Library()->topLevelItem(0), nullptr, 1));
  ASSERT_TRUE(window.DropNode(b, window.Library()->topLevelItem(1), b->topLevelItem(0), 1));
  b->setCurrentItem(b->topLevelItem(0));
  // The recording message box returns Answer as it stands at the moment of the question, so it is
  // set before each DeleteSelected.
  box.Answer = 7;  // No
  window.DeleteSelected(b);
  EXPECT_EQ(b->topLevelItemCount(), 2);
  EXPECT_EQ(box.Texts.back(), "Delete this node and all child nodes?");
  box.Answer = 6;  // Yes
  window.DeleteSelected(b);
  // The remaining System had the id 2 and moves up to 1, so deleting renumbers too.
  EXPECT_EQ(Ids(b), QStringList({"System=1"}));
  // A node without children goes without a question.
  const std::size_t asked = box.Texts.size();
  b->setCurrentItem(b->topLevelItem(0));
  window.DeleteSelected(b);
  EXPECT_EQ(box.Texts.size(), asked);
}

TEST_F(SystemReadFrmTest, ABadStoredTreeIsReportedAndTheWindowStillOpens) {
  // The closing brace is missing, so this text is no complete Lua table. The error has to reach
  // the recorder while the library still gets its six default roots.
  block.SetImplementation("[1] = { name = 'S' ");
  TFormSystemRead window(nullptr, &block);
  window.LoadFromBlock();
  EXPECT_FALSE(errors.Messages.empty());
  EXPECT_EQ(window.Library()->topLevelItemCount(), 6);
}

// The control image: a small plant with named property columns.
TEST_F(SystemReadFrmTest, ControlImageOfASmallPlant) {
  block.SetColumneNames("power;volt;label");
  // Numbered keys are child nodes and named keys are cells. The __expanded flags open the parents,
  // so that the MPP rows can be seen in the picture.
  block.SetImplementation(
      "[1] = { __expanded = true, name = 'Plant A', id = '1',"
      "  [1] = { __expanded = true, name = 'CCU 1', id = '1.1', power = 12.5, volt = 400,"
      "    [1] = { name = 'MPP 1', id = '1.1.1', label = 'north' },"
      "    [2] = { name = 'MPP 2', id = '1.1.2', label = 'south' }, },"
      "  [2] = { name = 'CCU 2', id = '1.2', power = 8 }, },");
  TFormSystemRead window(nullptr, &block);
  window.LoadFromBlock();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  SaveControlImageOf(window);
}

TEST_F(SystemReadFrmTest, TheImplementationGoesToAContentFileAndComesBackAndIsBrowsed) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath("plant.txt");
  QStringList titles;
  // One answerer serves saving, loading and browsing: a file dialog gets plant.txt and is
  // accepted, any other dialog is rejected. Without it each modal dialog would block the test.
  TScopedModalAnswerer answerer([&](QDialog& dialog) {
    titles << dialog.windowTitle();
    if (auto* files = qobject_cast<QFileDialog*>(&dialog)) {
      files->selectFile(file);
      dialog.accept();
    } else {
      dialog.reject();
    }
    return true;
  });
  TFormSystemRead window(nullptr, &block);
  window.LoadFromBlock();
  QTreeWidget* b = window.Implementation();
  ASSERT_TRUE(window.DropNode(b, window.Library()->topLevelItem(1), b->topLevelItem(0), 2));
  window.SysMenuSaveAs();
  ASSERT_TRUE(QFileInfo(file).isFile());
  // This second System comes after the save, so the list checked below shows that loading replaces
  // the tree and does not add to it.
  window.DropNode(b, window.Library()->topLevelItem(0), nullptr, 1);
  window.SysMenuLoad();
  EXPECT_EQ(Ids(b), QStringList({"System=1", "CCU=1.1", "CCU=1.2"}));
  window.Browse();
  // Three calls open one dialog each, which shows that none of them skipped its question.
  EXPECT_EQ(titles.size(), 3);
  EXPECT_TRUE(errors.Messages.empty());
}

// The block versions comparison: each status of a level's generic blocks with its
// colours and ticks, rows that refuse ticks, "Show only issues", updating a block from a
// changed library file with its parameters kept or reset, the link commands, the bulk
// rename preset, the first-idle check, and its control image.
#include "Libraries/BlockVersionsDlg.h"

#include "Blocks/BlockPool.h"
#include "Blocks/Generic.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Core/Error.h"
#include "Core/IniFile.h"
#include "LibraryTestSupport.h"
#include "Base/ModalAnswerer.h"
#include "common/ControlImage.h"

#include <QCheckBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Builds a block source with one parameter k. The note is appended after the code, so two sources
// can differ in their text and still have the same parameter.
std::string Source(const char* k, const char* note = "") {
  return std::string("generic = { parameter = { k = ") + k + " } }\nfunction generic:init() end\n" + note;
}

// A level of generic blocks in a temporary folder, linked to files of a test library.
struct TLevel {
  // The comma expression creates the project's directory before the pool is bound. It can use
  // Folder and Project because members are initialized in the order of their declaration, so Pool
  // must stay the last of the three.
  TLevel() : Pool((Project.CreateDirectory(Folder.filePath("Level")), *Project.GetModel()->GetBlockPool())) {}
  // Every block gets the class name "Gain", which decides the library files offered as links
  // later. The pool takes over the block, and the returned pointer is valid as long as the pool
  // keeps it.
  TBlockGeneric* Add(const std::string& name, const QString& link, const std::string& source) {
    auto block = std::make_unique<TBlockGeneric>("Gain", name, link, source);
    return static_cast<TBlockGeneric*>(Pool.Get(Pool.Add(std::move(block))));
  }
  QTemporaryDir Folder;
  TProject Project;
  TBlockPool& Pool;
};

// Looks for the exact text in the first column and gives null when the row is not shown. The tests
// look rows up again after each command instead of keeping pointers that a refilled list would
// leave dangling.
QTreeWidgetItem* Row(TDialogBlockVersionsCompare& dialog, const QString& name) {
  const auto found = dialog.ListView()->findItems(name, Qt::MatchExactly);
  return found.isEmpty() ? nullptr : found.front();
}

// One block for each status: the same source as its library file, a different one, a link to a
// shared object, and no link at all.
struct TFixture {
  TFixture() {
    Library.Add("Math/Gain", QByteArray::fromStdString(Source("2.0")));
    Library.Add("Math/Old", QByteArray::fromStdString(Source("2.0", "-- new version\n")));
    Library.Add("Native/Block.so", "ELF");
    Same = Level.Add("same", Library.Path() + "/Math/Gain", Source("2.0"));
    // Differs from its file in two ways: k is 5.0 instead of 2.0, and the note is missing. This
    // lets the update test tell kept parameters from reset ones.
    Changed = Level.Add("changed", Library.Path() + "/Math/Old", Source("5.0"));
    Native = Level.Add("native", Library.Path() + "/Native/Block.so", Source("1.0"));
    Unlinked = Level.Add("unlinked", QString(), Source("1.0"));
  }
  TTestLibrary Library;
  TLevel Level;
  TBlockGeneric *Same, *Changed, *Native, *Unlinked;
};

TEST(BlockVersionsCompare, EveryBlockGetsItsStatusColourAndTick) {
  TFixture f;
  TDialogBlockVersionsCompare dialog(nullptr, f.Level.Pool, f.Library.Path());
  struct TCase {
    const char* Name;
    const char* Status;
    unsigned State;
    bool Ticked;
  };
  const TCase cases[] = {{"same", "Up to date", 1, false},
                         {"changed", "Different", 3, true},
                         {"native", "No update possible", 0x8002, false},
                         {"unlinked", "Library file not found", 0x8402, false}};
  ASSERT_EQ(dialog.ListView()->topLevelItemCount(), 4);
  for (const TCase& c : cases) {
    QTreeWidgetItem* row = Row(dialog, c.Name);
    ASSERT_NE(row, nullptr) << c.Name;
    EXPECT_EQ(row->text(1), c.Status) << c.Name;
    EXPECT_EQ(TDialogBlockVersionsCompare::StateOf(row), c.State) << c.Name;
    // A new dialog ticks just the block that differs, so an update without further clicks touches
    // nothing else.
    EXPECT_EQ(row->checkState(0) == Qt::Checked, c.Ticked) << c.Name;
  }
  EXPECT_EQ(Row(dialog, "same")->foreground(1).color(), QColor(0, 0x80, 0));
  EXPECT_EQ(Row(dialog, "changed")->foreground(1).color(), QColor(0xFF, 0, 0));
  EXPECT_EQ(Row(dialog, "native")->foreground(0).color(), QColor(0x80, 0x80, 0x80));
  EXPECT_EQ(Row(dialog, "unlinked")->foreground(3).color(), QColor(0x80, 0x80, 0x80));
  EXPECT_FALSE(Row(dialog, "same")->text(2).isEmpty());
  EXPECT_EQ(dialog.UpdateButton()->text(), "Update 1 block");
  EXPECT_TRUE(TDialogBlockVersionsCompare::LibraryBlocksDiffer(f.Level.Pool));

  // A row that cannot be updated refuses ticks from All, Invert and the box itself.
  dialog.ButtonAllClick();
  EXPECT_EQ(Row(dialog, "native")->checkState(0), Qt::Unchecked);
  // All also ticks the block that is up to date, so the two are "same" and "changed".
  EXPECT_EQ(dialog.UpdateButton()->text(), "Update 2 blocks");
  dialog.ButtonInvertClick();
  EXPECT_EQ(Row(dialog, "native")->checkState(0), Qt::Unchecked);
  // Invert clears those two ticks, and the rows that refuse ticks don't gain any, so nothing is
  // left to update.
  EXPECT_FALSE(dialog.UpdateButton()->isEnabled());
  EXPECT_EQ(dialog.UpdateButton()->text(), "Update 0 blocks");
  // Sets the tick on the item itself, past the buttons, so the refusal can't depend on the button
  // code alone.
  Row(dialog, "native")->setCheckState(0, Qt::Checked);
  EXPECT_EQ(Row(dialog, "native")->checkState(0), Qt::Unchecked);

  dialog.ShowOnlyIssues()->setChecked(true);
  // Of the four rows, the one that is up to date disappears.
  EXPECT_EQ(dialog.ListView()->topLevelItemCount(), 3);
  EXPECT_EQ(Row(dialog, "same"), nullptr);
}

TEST(BlockVersionsCompare, UpdatingKeepsTheParametersUnlessTheyAreReset) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset);
    TFixture f;
    TDialogBlockVersionsCompare dialog(nullptr, f.Level.Pool, f.Library.Path());
    dialog.ResetParameters()->setChecked(reset);
    // Checks the starting point: without the 5 here, the test for kept parameters below would
    // prove nothing.
    EXPECT_NE(f.Changed->GetParameterText().find("5"), std::string::npos);
    // The dialog has already ticked "changed", so no row has to be chosen first.
    dialog.ButtonUpdateSelectedBlocksClick();
    EXPECT_TRUE(dialog.Modified());
    EXPECT_EQ(f.Changed->GetSource(), Source("2.0", "-- new version\n"));
    EXPECT_EQ(Row(dialog, "changed")->text(1), "Up to date");
    const std::string parameters = f.Changed->GetParameterText();
    // The block had k = 5.0 and the library file has 2.0. Kept parameters therefore show a 5 and
    // no 2, and reset ones a 2 and no 5, while the source is the library's in both rounds.
    EXPECT_EQ(parameters.find('5') != std::string::npos, !reset) << parameters;
    EXPECT_EQ(parameters.find('2') != std::string::npos, reset) << parameters;
    // The check knows no extensions: the block linked to the shared object differs too.
    EXPECT_TRUE(TDialogBlockVersionsCompare::LibraryBlocksDiffer(f.Level.Pool));
    // With this link gone no difference is left: "same" and "changed" match their files, and the
    // other two have no link.
    f.Native->SetLibraryPath(QString());
    EXPECT_FALSE(TDialogBlockVersionsCompare::LibraryBlocksDiffer(f.Level.Pool));
  }
}

TEST(BlockVersionsCompare, LinksAreClearedEditedAndSetToALibraryFileOfTheClass) {
  TFixture f;
  TDialogBlockVersionsCompare dialog(nullptr, f.Level.Pool, f.Library.Path());
  // The link commands work on the current row, so it has to be set before each of them.
  dialog.ListView()->setCurrentItem(Row(dialog, "changed"));
  dialog.MenuItemLibraryPathClearClick();
  EXPECT_TRUE(f.Changed->GetLibraryPath().isEmpty());
  EXPECT_EQ(Row(dialog, "changed")->text(1), "Library file not found");
  EXPECT_TRUE(dialog.Modified());

  // The matching files are those named like the block's class, below the Library folder.
  dialog.ListView()->setCurrentItem(Row(dialog, "changed"));
  dialog.PopupMenuPopup();
  QList<QAction*> actions = dialog.LinkMenu()->actions();
  // Four entries come before the matching files, so the file is at index 4. There is a single one,
  // as Math/Old is not named like the class "Gain".
  ASSERT_EQ(actions.size(), 5);
  EXPECT_EQ(actions[4]->text(), f.Library.Path() + "/Math/Gain");
  actions[4]->trigger();
  // The block still has its own source with k = 5.0, and Math/Gain has 2.0. A new link changes the
  // status, not the block.
  EXPECT_EQ(Row(dialog, "changed")->text(1), "Different");
  EXPECT_EQ(Row(dialog, "changed")->text(3), f.Library.Path() + "/Math/Gain");

  dialog.ListView()->setCurrentItem(Row(dialog, "unlinked"));
  // Has to be in place before the click, since the modal box blocks the call until it is answered.
  // Other boxes are left alone by returning false.
  TScopedModalAnswerer answer([&](QDialog& box) {
    auto* input = dynamic_cast<QInputDialog*>(&box);
    if (!input) return false;
    EXPECT_EQ(input->windowTitle(), "Edit library link");
    input->setTextValue(f.Library.Path() + "/Math/Gain");
    box.accept();
    return true;
  });
  dialog.MenuItemLibraryPathEditClick();
  // The block's k is 1.0 and the linked file has 2.0.
  EXPECT_EQ(Row(dialog, "unlinked")->text(1), "Different");
}

TEST(BlockVersionsCompare, TheBulkRenameBoxPresetsTheCommonPrefixAndChangesNothing) {
  TFixture f;
  TDialogBlockVersionsCompare dialog(nullptr, f.Level.Pool, f.Library.Path());
  // The unlinked row shows no path; the others share the Library folder.
  EXPECT_EQ(dialog.CommonLinkPrefix(), f.Library.Path() + "/");
  QString preset;
  // Types a replacement and accepts the box, so the unchanged links below are not due to a
  // cancelled dialog.
  TScopedModalAnswerer answer([&](QDialog& box) {
    EXPECT_EQ(box.windowTitle(), "Add property");
    preset = box.findChild<QLineEdit*>("EditOriginal")->text();
    box.findChild<QLineEdit*>("EditReplace")->setText("/elsewhere/");
    box.accept();
    return true;
  });
  dialog.ButtonBulkRenamePathesClick();
  EXPECT_EQ(preset, f.Library.Path() + "/");
  EXPECT_EQ(f.Same->GetLibraryPath(), f.Library.Path() + "/Math/Gain");
  EXPECT_FALSE(dialog.Modified());

  // With no linked block at all there is nothing to compare, and the prefix is empty.
  TLevel empty;
  empty.Add("unlinked", QString(), Source("1.0"));
  TDialogBlockVersionsCompare none(nullptr, empty.Pool, f.Library.Path());
  EXPECT_EQ(none.CommonLinkPrefix(), "");
}

TEST(BlockVersionsCompare, TheComparisonToolGetsTheBlockAndItsLibraryFile) {
  TFixture f;
  TRecordingErrors errors;
  TDialogBlockVersionsCompare dialog(nullptr, f.Level.Pool, f.Library.Path());
  dialog.ListView()->setCurrentItem(Row(dialog, "changed"));
  // An empty entry stands for no tool, so the command has to report an error instead of starting a
  // program.
  GetUsul().SettingsFile().WriteString("Tool", "Diff", "");
  dialog.MenuItemDiffToolClick();
  ASSERT_EQ(errors.Texts.size(), 1u);
  // rfind with position 0 matches at the start of the text alone, so the rest of the message is
  // free to change.
  EXPECT_EQ(errors.Texts[0].rfind("No Diff tool defined.", 0), 0u);
  dialog.ListView()->setCurrentItem(Row(dialog, "unlinked"));
  dialog.MenuItemDiffToolClick();
  ASSERT_EQ(errors.Texts.size(), 2u);
  // The tool is still not set, yet the error is about the file: the library file is checked first.
  // The quotes are empty because the block has no path.
  EXPECT_EQ(errors.Texts[1], "Can't find ''");
}

TEST(BlockVersionsCompareScreenshot, ALevelWithEveryStatus) {
  TFixture f;
  TDialogBlockVersionsCompare dialog(nullptr, f.Level.Pool, f.Library.Path());
  // Saves the image of a freshly opened dialog, before any click changes ticks or statuses.
  SaveControlImageOf(dialog);
}

}  // namespace

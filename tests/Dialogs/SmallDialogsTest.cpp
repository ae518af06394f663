// The small shell dialogs: the check list's buttons and results, the tree window's
// result, the about box's caption and closing clicks, the licence notice's closing
// ways and its source-position lookup.
#include "Dialogs/DialogAbout.h"
#include "Dialogs/DialogCheckListBox.h"
#include "Dialogs/DialogLicence.h"
#include "Dialogs/DialogTreeView.h"

#include "Core/IniFile.h"
#include "DialogsTestSupport.h"
#include "Model/Licence.h"
#include "Base/ModalAnswerer.h"
#include "common/ControlImage.h"

#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <vector>

namespace {

// A named function the lookup can find by its address.
__attribute__((noinline)) int SomeCodeToFind(int x) { return x * 3 + 1; }

// Reads the ticks back in row order through Count and Checked, so a whole list compares with one
// expected vector. A dialog without items gives an empty vector, which the last case of the table
// below relies on.
std::vector<bool> Ticks(const TDialogCheckListBox& dialog) {
  std::vector<bool> ticks;
  for (int i = 0; i < dialog.Count(); ++i) ticks.push_back(dialog.Checked(i));
  return ticks;
}

TEST(DialogCheckListBox, AllNoneAndInverseSetTheTicks) {
  // The starts are mixed so that the buttons can be told apart: Inverse has to turn {true, false,
  // false} into {false, true, true}, which neither All nor None could produce. The last row
  // presses Inverse on an empty list, which has to stay empty.
  const struct {
    std::vector<bool> Start;
    const char* Button;
    std::vector<bool> Expected;
  } cases[] = {
      {{true, false, false}, "ButtonInverse", {false, true, true}},
      {{true, false, true}, "ButtonAll", {true, true, true}},
      {{true, false, true}, "ButtonNone", {false, false, false}},
      {{false, false, false, false, false}, "ButtonInverse", {true, true, true, true, true}},
      {{}, "ButtonInverse", {}},
  };
  for (const auto& c : cases) {
    TDialogCheckListBox dialog(nullptr);
    for (size_t i = 0; i < c.Start.size(); ++i) dialog.AddItem(QString("item %1").arg(i), c.Start[i]);
    QPushButton* button = dialog.Button(c.Button);
    // Fatal on purpose, because the next statement dereferences the pointer.
    ASSERT_NE(button, nullptr) << c.Button;
    button->click();
    EXPECT_EQ(Ticks(dialog), c.Expected) << c.Button;
    EXPECT_FALSE(dialog.isVisible()) << "the buttons do not close";
  }
}

TEST(DialogCheckListBox, EnterGivesOkWithTheTickedItemsAndEscapeCancel) {
  {
    TDialogCheckListBox dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Check List");
    // These items are added without a tick, so the two SetChecked calls alone account for the
    // result: rows 0 and 2 come back, in list order.
    for (const char* text : {"Generic--a", "Generic--b", "Chart--c"}) dialog.AddItem(text);
    dialog.SetChecked(0, true);
    dialog.SetChecked(2, true);
    EXPECT_TRUE(dialog.Button("ButtonOk")->isDefault());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The key goes to the list and not to the dialog, so Enter has to get from the focused list to
    // the default button. Row 1 is current but unticked and must not appear among the checked
    // items.
    dialog.CheckListBox()->setFocus();
    dialog.CheckListBox()->setCurrentRow(1);
    QTest::keyClick(dialog.CheckListBox(), Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.CheckedItems(), (QStringList{"Generic--a", "Chart--c"}));
  }
  {
    TDialogCheckListBox dialog(nullptr);
    dialog.AddItem("x", true);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
  }
  {
    TDialogCheckListBox dialog(nullptr);
    dialog.show();
    dialog.Button("ButtonCancel")->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // The same dialog is shown again after a cancel. The OK click has to replace the Rejected left
    // by the first round, so the Accepted below cannot be a leftover.
    dialog.show();
    dialog.Button("ButtonOk")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
}

TEST(DialogTreeView, CloseAndEscapeGiveCancelAndEnterDoesNotClose) {
  TDialogTreeView dialog(nullptr);
  EXPECT_EQ(dialog.TreeView()->indentation(), 19);
  // The tree owns the root and the root owns its child, so nothing here is deleted by hand.
  auto* root = new QTreeWidgetItem(dialog.TreeView(), {"0:/"});
  new QTreeWidgetItem(root, {"BOOT.BIN"});
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  dialog.TreeView()->setFocus();
  dialog.TreeView()->setCurrentItem(root);
  // Enter must leave the window open, and the visibility check after it also gives the Escape
  // check its meaning: the window is still there to be closed.
  QTest::keyClick(dialog.TreeView(), Qt::Key_Return);
  EXPECT_TRUE(dialog.isVisible());
  QTest::keyClick(dialog.TreeView(), Qt::Key_Escape);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  // Escape has already left Rejected behind. Overwriting it makes the last check depend on what
  // the close button stores.
  dialog.setResult(QDialog::Accepted);
  dialog.show();
  dialog.ButtonClose()->click();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST(DialogAbout, ShowsTheCaptionForVersionAndAClickAnywhereClosesWithOk) {
  const QString caption = "vela by the vela developers  V2.0a Jan 15 2025 09:22:44";
  // Text builds the wording from a caption without a dialog, so the content is checked apart from
  // the ways of closing.
  EXPECT_FALSE(TDialogAbout::Text(caption).contains("VERSION"));
  // This caption has no character that needs escaping, so it can be searched for as it stands.
  EXPECT_TRUE(TDialogAbout::Text(caption).contains(caption));
  EXPECT_TRUE(TDialogAbout::Text(caption).contains("Using Lua"));
  // The maker is named once: the caption names it, so its own line is left out.
  EXPECT_EQ(TDialogAbout::Text("vela by the vela developers  V2.0a").count("vela developers"), 1);
  // Here the caption does not name the maker, so the single match has to come from the text's own
  // line.
  EXPECT_EQ(TDialogAbout::Text("V2.0a").count("vela developers"), 1);
  // The caption is text, not markup.
  EXPECT_TRUE(TDialogAbout::Text("a <b>").contains("a &lt;b&gt;"));
  for (const char* target : {"window", "picture", "text"}) {
    TDialogAbout dialog(nullptr, caption);
    EXPECT_EQ(dialog.windowTitle(), "DialogAbout");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The branches have different pointer types, and the conditional operator needs a common one,
    // hence the casts to QWidget*.
    QWidget* widget = QString(target) == "window" ? static_cast<QWidget*>(&dialog)
                      : QString(target) == "picture" ? static_cast<QWidget*>(dialog.Image())
                                                     : static_cast<QWidget*>(dialog.Label());
    // The point is in the coordinates of the chosen widget, and QTest hands the click to that
    // widget directly. Each of the three targets therefore has to close the box by its own path.
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_FALSE(dialog.isVisible()) << target;
    EXPECT_EQ(dialog.result(), QDialog::Accepted) << target;
  }
}

TEST(DialogAbout, NamesTheMakerOnceWhetherOrNotTheCaptionNamesIt) {
  // With the first caption the one match comes from the caption, with the second from the text's
  // own line; a count of 0 or 2 would mean that the choice between them went wrong.
  for (const QString& caption : {QStringLiteral("vela by the vela developers  V2.0a Jan 15 2025 09:22:44"),
                                QStringLiteral("vela V2.0a")}) {
    EXPECT_EQ(TDialogAbout::Text(caption).count("by the vela developers"), 1) << caption.toStdString();
    EXPECT_TRUE(TDialogAbout::Text(caption).contains("Using Lua"));
  }
}

// Gives each test a licence object built on a settings file in a temporary directory, so that no
// test reads or changes the user's settings.
class DialogLicence : public ::testing::Test {
protected:
  void SetUp() override {
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
    // without its directory.
    ASSERT_TRUE(Temp.isValid());
    Settings = std::make_unique<TIniFile>(Temp.filePath("settings.ini"));
    Licence = std::make_unique<TLicence>(*Settings);
  }
  // Members are destroyed in reverse order of declaration: the licence goes before the settings it
  // was built on, and the directory goes after both. Keep this order when adding members.
  QTemporaryDir Temp;
  std::unique_ptr<TIniFile> Settings;
  std::unique_ptr<TLicence> Licence;
  TRecordingErrors Errors;
};

// Escape presses the cancel button "&Close", which closes with OK.
TEST_F(DialogLicence, CloseEscapeTextAndSidePanelCloseWithOk) {
  for (const char* way : {"close", "escape", "text", "side"}) {
    TDialogLicence dialog(nullptr, 0, *Licence);
    EXPECT_EQ(dialog.windowTitle(), "vela Licence");
    EXPECT_EQ(dialog.ButtonClose()->text(), "&Close");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QString w = way;
    if (w == "close") dialog.ButtonClose()->click();
    if (w == "escape") QTest::keyClick(&dialog, Qt::Key_Escape);
    // The point is counted back from the label's size, 4 pixels in from the right and bottom
    // edges. That size is settled by the layout, so the click has to come after the window is
    // shown.
    if (w == "text") QTest::mouseClick(dialog.Label(), Qt::LeftButton, {}, QPoint(dialog.Label()->width() - 4, dialog.Label()->height() - 4));
    if (w == "side") QTest::mouseClick(dialog.PanelSide(), Qt::LeftButton, {}, QPoint(2, dialog.PanelSide()->height() - 3));
    EXPECT_FALSE(dialog.isVisible()) << way;
    EXPECT_EQ(dialog.result(), QDialog::Accepted) << way;
  }
}

TEST_F(DialogLicence, TheSourcePositionOfACodeAddressNamesFileAndProcedure) {
  // The address is taken at run time, because where the program is loaded can differ from run to
  // run. It is written in hexadecimal with the 0x prefix.
  const QString address = "0x" + QString::number(quintptr(&SomeCodeToFind), 16);
  const QString text = TDialogLicence::SourcePositionText(address);
  // The source file with debug information, the program without.
  EXPECT_TRUE(text.startsWith("SmallDialogsTest.cpp: ") || text.startsWith("test_Dialogs: ")) << text.toStdString();
  EXPECT_TRUE(text.contains("SomeCodeToFind")) << text.toStdString();
  // 1 * 3 + 1 = 4.
  EXPECT_EQ(SomeCodeToFind(1), 4);
  // Hexadecimal with a prefix, plain decimal and surrounding spaces are accepted. Zero is a valid
  // address, so the check asks has_value and not whether the number is nonzero.
  const struct {
    const char* Text;
    bool Valid;
  } cases[] = {{"0x00000000", true}, {"4096", true}, {" 0x1f ", true}, {"", false}, {"0xZZ", false},
               {"address", false}, {"-", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(TDialogLicence::ParseAddress(c.Text).has_value(), c.Valid) << c.Text;
    if (!c.Valid) {
      // A refused text has to end in a TError. ADD_FAILURE is reached only when the call returns
      // normally.
      try {
        TDialogLicence::SourcePositionText(c.Text);
        ADD_FAILURE() << c.Text;
      } catch (const TError& e) {
        EXPECT_NE(e.Message().find("is not a valid integer value"), std::string::npos) << e.Message();
      }
    }
  }
}

// The double click on the picture asks for the address, then shows what it names; a
// text that is no number is shown as an error and nothing else.
TEST_F(DialogLicence, ADoubleClickOnThePictureAsksForAnAddressAndShowsItsProcedure) {
  const QString address = "0x" + QString::number(quintptr(&SomeCodeToFind), 16);
  for (const QString& typed : {address, QString("0xno")}) {
    // The recorder lives for the whole test, so the messages of the previous round have to go
    // first.
    Errors.Messages.clear();
    QStringList titles;
    QString prompt, preset, shown;
    // The double click does not return while a modal dialog is open, so the answerer has to exist
    // beforehand. Both dialogs carry the same title and are told apart by type: the input dialog
    // gets the typed text, and the other one is read and accepted.
    TScopedModalAnswerer answerer([&](QDialog& dialog) {
      titles << dialog.windowTitle();
      if (auto* box = qobject_cast<QInputDialog*>(&dialog)) {
        prompt = box->labelText();
        preset = box->textValue();
        box->setTextValue(typed);
        box->accept();
      } else {
        // The texts of all labels are joined, so the check does not depend on which label holds
        // the procedure's name.
        for (QLabel* label : dialog.findChildren<QLabel*>()) shown += label->text();
        dialog.accept();
      }
      return true;
    });
    TDialogLicence dialog(nullptr, 0, *Licence);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseDClick(dialog.Image(), Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible()) << "the lookup leaves the notice open";
    EXPECT_EQ(prompt, "Address");
    EXPECT_EQ(preset, "0x00000000");
    if (typed == address) {
      // Two equal titles stand for the question and the answer that followed it. In the other
      // branch a single title shows that no answer dialog was opened.
      EXPECT_EQ(titles, (QStringList{"Find source position", "Find source position"}));
      EXPECT_TRUE(shown.contains("SomeCodeToFind")) << shown.toStdString();
      EXPECT_TRUE(Errors.Messages.empty());
    } else {
      EXPECT_EQ(titles, (QStringList{"Find source position"}));
      ASSERT_EQ(Errors.Messages.size(), 1u);
      EXPECT_EQ(Errors.Messages[0], "'0xno' is not a valid integer value");
    }
  }
}

class SmallDialogsScreenshot : public ::testing::Test {};

TEST_F(SmallDialogsScreenshot, TheCheckListDialog) {
  TDialogCheckListBox dialog(nullptr);
  dialog.setWindowTitle("Add blocks to diagram");
  const char* names[] = {"Generic--gain", "Generic--integrator", "Generic--source", "Generic--sink",
                         "ChartShow--chart", "TableShow--table", "Generic--limit", "Generic--delay",
                         "Generic--pid", "Generic--switch", "Generic--mux", "Generic--demux"};
  int i = 0;
  // Ticks every third row from the first: rows 0, 3, 6 and 9 of the twelve.
  for (const char* name : names) dialog.AddItem(name, i++ % 3 == 0);
  SaveControlImageOf(dialog);
}

TEST_F(SmallDialogsScreenshot, TheTreeViewDialog) {
  TDialogTreeView dialog(nullptr);
  dialog.setWindowTitle("Content of FatFs image");
  auto* root = new QTreeWidgetItem(dialog.TreeView(), {"0:/"});
  auto* boot = new QTreeWidgetItem(root, {"BOOT"});
  new QTreeWidgetItem(boot, {"BOOT.BIN 1024"});
  auto* lua = new QTreeWidgetItem(root, {"LUA"});
  new QTreeWidgetItem(lua, {"startup.lua 2311"});
  new QTreeWidgetItem(lua, {"gain.lua 512"});
  // Has to follow the insertion of the items, because it expands the ones that exist at the time
  // of the call.
  dialog.TreeView()->expandAll();
  SaveControlImageOf(dialog);
}

TEST_F(SmallDialogsScreenshot, TheAboutBox) {
  TDialogAbout dialog(nullptr, "vela by the vela developers  V2.0a Jan 15 2025 09:22:44");
  SaveControlImageOf(dialog);
}

TEST_F(DialogLicence, ScreenshotOfTheLicenceNotice) {
  TDialogLicence dialog(nullptr, 0, *Licence);
  SaveControlImageOf(dialog);
}

}  // namespace

// The GUI code wizard: the parts it writes for a template, the variable that names the
// control, ticked and flagged properties, the insertion into a code editor at its GUI
// bookmarks and at the cursor, and its control image; the bar test window's counters.
#include "Frames/GUI/DialogGUIWizard.h"

#include "Base/ModalAnswerer.h"
#include "Frames/FrameAdvMemo.h"
#include "Frames/FrameBar.h"
#include "Frames/GUI/DialogBarTest.h"
#include "Frames/GUIWizardService.h"
#include "common/ControlImage.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// The names come in the order the list shows at this moment, so a sort changes the result; the
// tests below use that to check positions.
QStringList Names(QTreeWidget* list) {
  QStringList names;
  for (int i = 0; i < list->topLevelItemCount(); ++i) names << list->topLevelItem(i)->text(0);
  return names;
}

QTreeWidgetItem* Row(QTreeWidget* list, const QString& name) {
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(0) == name) return list->topLevelItem(i);
  return nullptr;
}

TEST(DialogGUIWizard, AButtonGivesItsAddSetAndGetLines) {
  // The second argument is the code editor to insert into. Without one the wizard still generates
  // and previews.
  TDialogGUIWizard wizard(nullptr, nullptr);
  EXPECT_EQ(wizard.windowTitle(), "GUI Wizard");
  // Enabled states are refreshed in the idle handler. No event loop runs here, so the test calls
  // it after each step whose effect it wants to see.
  wizard.ApplicationEventsIdle();
  EXPECT_FALSE(wizard.EditVariable()->isEnabled());
  EXPECT_FALSE(wizard.ButtonInsert()->isEnabled()) << "without an editor the wizard only previews";
  ASSERT_TRUE(wizard.SelectTemplate("Button('NAME', 'CAPTION')"));
  wizard.ApplicationEventsIdle();
  EXPECT_TRUE(wizard.EditVariable()->isEnabled());
  EXPECT_FALSE(wizard.EditName()->isEnabled()) << "auto fill is on";
  EXPECT_EQ(wizard.EditName()->text(), "Button");
  // Only the prefix is there and no variable name yet, so the control is called plain "Button" and
  // the lines below carry the bare prefix.
  EXPECT_EQ(wizard.EditVariable()->text(), "self.parameter.");
  const TDialogGUIWizard::TParts parts = wizard.Generate();
  EXPECT_EQ(parts.Add, "gui.add('Button', 'Button', '')");
  EXPECT_EQ(parts.Set, "gui.set('Button', 'Caption', self.parameter.)");
  EXPECT_EQ(parts.Get, "self.parameter. = gui.get('Button', 'Caption')");
  EXPECT_EQ(parts.Event, "");
  EXPECT_EQ(wizard.Preview()->Text(), "\ngui.add('Button', 'Button', '')\n\ngui.set('Button', 'Caption', self.parameter.)\n\n"
                                      "self.parameter. = gui.get('Button', 'Caption')");
  EXPECT_EQ(wizard.Preview()->FindBookmarkLine(6), 2);
  EXPECT_EQ(wizard.Preview()->FindBookmarkLine(7), 4);
  EXPECT_EQ(wizard.Preview()->FindBookmarkLine(8), 6);
  // Names the wizard never lists.
  const QStringList names = Names(wizard.ListViewPropertys());
  EXPECT_TRUE(names.contains("Caption"));
  for (const char* hidden : {"Name", "Tag", "DragCursor", "objectName"}) EXPECT_FALSE(names.contains(hidden)) << hidden;
}

TEST(DialogGUIWizard, TheVariableNamesTheControlAndTypingTakesOnlyNameCharacters) {
  TDialogGUIWizard wizard(nullptr, nullptr);
  ASSERT_TRUE(wizard.SelectTemplate("Edit('NAME', 'CAPTION') NumberMode"));
  wizard.EditVariable()->setFocus();
  // Moves the cursor to the end without selecting, so the typed keys are added after the prefix
  // and do not replace it.
  wizard.EditVariable()->end(false);
  QTest::keyClicks(wizard.EditVariable(), "speed-Max");
  QTest::keyClick(wizard.EditVariable(), Qt::Key_Backspace);
  // The hyphen is not a name character and is dropped. Backspace takes nothing away either: the
  // text still ends in the full "speedMax".
  EXPECT_EQ(wizard.EditVariable()->text(), "self.parameter.speedMax");
  // The control name is the template's type plus the last part of the variable with a capital
  // first letter. The caption splits that part at its capitals: "speedMax" becomes "Speed max".
  EXPECT_EQ(wizard.EditName()->text(), "EditSpeedMax");
  EXPECT_EQ(wizard.EditCaption()->text(), "Speed max");
  const TDialogGUIWizard::TParts parts = wizard.Generate();
  // The template's NumberMode is always set.
  EXPECT_EQ(parts.Add, "gui.add('Edit', 'EditSpeedMax', 'Speed max', {NumberMode = true})");
  // In number mode the value passes through the property 'Number', in the set line and the get
  // line alike.
  EXPECT_EQ(parts.Set, "gui.set('EditSpeedMax', 'Number', self.parameter.speedMax)");
  EXPECT_EQ(parts.Get, "self.parameter.speedMax = gui.get('EditSpeedMax', 'Number')");
  // The event part is opt-in. It lists one empty handler for each event of the control, and Key is
  // the one that takes a further argument, the key code.
  wizard.CheckBoxGenerateEventCode()->setChecked(true);
  EXPECT_EQ(wizard.Generate().Event,
            "gui.setEventHandler(\n  self,\n  'EditSpeedMax',\n  {\n    Click = function(self)\n    end,\n"
            "    Change = function(self)\n    end,\n    Enter = function(self)\n    end,\n    Exit = function(self)\n"
            "    end,\n    Key = function(self, code)\n    end,\n  }\n)");
}

TEST(DialogGUIWizard, TickedRowsFollowInListOrderAndTemplatesWithoutValueOrArgumentsStayValid) {
  TDialogGUIWizard wizard(nullptr, nullptr);
  ASSERT_TRUE(wizard.SelectTemplate("CheckBox('NAME', 'CAPTION')"));
  // Hint is ticked before Left, while the options must follow the list and not the order of
  // ticking.
  ASSERT_TRUE(wizard.TickProperty("Hint", true));
  ASSERT_TRUE(wizard.TickProperty("Left", true));
  const QStringList names = Names(wizard.ListViewPropertys());
  // The order of the list before sorting is not fixed by this test, so it is read first and either
  // result is accepted.
  const bool leftFirst = names.indexOf("Left") < names.indexOf("Hint");
  EXPECT_EQ(wizard.Generate().Add, leftFirst ? "gui.add('CheckBox', 'CheckBox', '', {Left = 0, Hint = ''})"
                                             : "gui.add('CheckBox', 'CheckBox', '', {Hint = '', Left = 0})");
  // Sorting by name puts the rows in order; a second click reverses it.
  wizard.ListViewPropertysColumnClick(0);
  QStringList sorted = Names(wizard.ListViewPropertys());
  QStringList expected = sorted;
  // The expected order ignores case, as the list does; a plain comparison would put all capitals
  // ahead of the small letters.
  std::sort(expected.begin(), expected.end(), [](const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) < 0;
  });
  EXPECT_EQ(sorted, expected);
  wizard.ListViewPropertysColumnClick(0);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(Names(wizard.ListViewPropertys()), expected);

  ASSERT_TRUE(wizard.SelectTemplate("Chart('NAME')"));
  // A chart has no single value to write or read, so both parts are empty while the add line is
  // still generated.
  EXPECT_EQ(wizard.Generate().Set, "");
  EXPECT_EQ(wizard.Generate().Get, "");
  ASSERT_TRUE(wizard.SelectTemplate("Line()"));
  // A template without NAME gives an add call with the type alone, without empty quotes or a
  // trailing comma.
  EXPECT_EQ(wizard.Generate().Add, "gui.add('Line')");
  ASSERT_TRUE(wizard.SelectTemplate("PinEditor('NAME', 'CAPTION', options, typerestrains)"));
  // rfind with position 0 tests for a prefix. The closing bracket is left out, so options may
  // follow. The type written differs from the template's name, and the extra arguments are passed
  // on by name, unquoted.
  EXPECT_EQ(wizard.Generate().Add.rfind("gui.add('InputPinEditor', 'PinEditor', '', options, typerestrains", 0), 0u);
  // A flagged row (a kind the wizard cannot write) cannot be ticked.
  for (int i = 0; i < wizard.ListBoxComponents()->count(); ++i) {
    // Selecting a template refills the property list, so the row count is read again for each one
    // and no row pointer is kept beyond the inner loop.
    wizard.SelectTemplate(wizard.ListBoxComponents()->item(i)->text());
    for (int r = 0; r < wizard.ListViewPropertys()->topLevelItemCount(); ++r) {
      QTreeWidgetItem* row = wizard.ListViewPropertys()->topLevelItem(r);
      // For a property it cannot write, the second column shows the kind, a name starting with
      // "tk", in place of a value.
      if (row->text(1).startsWith("tk")) {
        EXPECT_FALSE(row->flags() & Qt::ItemIsUserCheckable);
        // The refusal must also hold when the tick is set from code, where the missing checkbox
        // flag would not stop it.
        EXPECT_FALSE(wizard.TickProperty(row->text(0), true));
      }
    }
  }
}

TEST(DialogGUIWizard, InsertWritesAtTheBookmarksAndTheRestAtTheCursor) {
  TFrameAdvMemo editor(nullptr);
  editor.SetText("generic = {\n  open = function(self)\n    gui.add('Info', 'i', 'Info', 'x')\n  end,\n"
                 "  apply = function(self)\n  end,\n}\n");
  editor.SetGUIBookmarks();
  ASSERT_EQ(editor.FindBookmarkLine(6), 3);
  // The text has no gui.set line, so bookmark 7 is not set and the answer is 0. Found lines count
  // from 1, which keeps 0 free for this.
  EXPECT_EQ(editor.FindBookmarkLine(7), 0);
  // SetCursor counts lines from 0 while FindBookmarkLine counts from 1, so 5 is the sixth line,
  // the "end," of apply.
  editor.SetCursor(5, 0);  // the line after "apply = function(self)"
  TDialogGUIWizard wizard(nullptr, &editor);
  wizard.ApplicationEventsIdle();
  EXPECT_TRUE(wizard.ButtonInsert()->isEnabled());
  ASSERT_TRUE(wizard.SelectTemplate("CheckBox('NAME', 'CAPTION')"));
  wizard.EditVariable()->setText("self.parameter.on");
  // Called by hand after setText, so that name and caption are derived from the new variable
  // before the insertion.
  wizard.EditVariableChange();
  // Clears the mark left by preparing the text, so that the check after the click sees the
  // insertion alone.
  editor.SetModified(false);
  wizard.ButtonInsert()->click();
  EXPECT_TRUE(editor.IsModified());
  // The add line goes below bookmark 6, indented by two blanks. Set and get have no bookmark and
  // go in at the cursor in column 0. The add line is inserted above the cursor and pushes its line
  // down, yet both still land inside apply, so the cursor has to move along with the text.
  EXPECT_EQ(editor.Text().toStdString(),
            "generic = {\n  open = function(self)\n    gui.add('Info', 'i', 'Info', 'x')\n"
            "  gui.add('CheckBox', 'CheckBoxOn', 'On')\n  end,\n  apply = function(self)\n"
            "gui.set('CheckBoxOn', 'Checked', self.parameter.on)\n"
            "self.parameter.on = gui.get('CheckBoxOn', 'Checked')\n  end,\n}\n");
}

TEST(DialogGUIWizard, TheCodeEditorsCommandOpensTheRegisteredWizard) {
  TFrameAdvMemo editor(nullptr);
  TDialogGUIWizard::Register();
  QStringList seen;
  {
    // The wizard opens as a modal dialog, which would block the test if nothing answered it. The
    // answerer notes the class and closes it with 8, an arbitrary result that must come back
    // through ShowGUIWizard.
    TScopedModalAnswerer answer([&](QDialog& dialog) {
      seen << dialog.metaObject()->className();
      dialog.done(8);
      return true;
    });
    EXPECT_EQ(editor.ShowGUIWizard(), 8);
  }
  // The registration outlives the editor and the dialog, so it is taken back before later tests
  // run.
  TDialogGUIWizard::Unregister();
  EXPECT_EQ(seen, QStringList{"TDialogGUIWizard"});
}

TEST(DialogGUIWizard, ControlImage) {
  TFrameAdvMemo editor(nullptr);
  TDialogGUIWizard wizard(nullptr, &editor);
  ASSERT_TRUE(wizard.SelectTemplate("Edit('NAME', 'CAPTION')"));
  wizard.EditVariable()->setText("self.parameter.speed");
  wizard.EditVariableChange();
  wizard.TickProperty("Hint", true);
  wizard.CheckBoxGenerateEventCode()->setChecked(true);
  // Brings the preview up to date with the changes made from code, so the picture shows the
  // generated lines. Nothing is compared here; the picture is just saved.
  wizard.UpdatePreview();
  SaveControlImageOf(wizard);
}

TEST(DialogBarTest, TheHtmlBarsNumberThemselvesAcrossWindows) {
  // The counters belong to the class and not to a window, so the starting number is read and the
  // expected texts are built from it.
  const int first = TDialogBarTest::Counter(0);
  {
    TDialogBarTest window(nullptr);
    EXPECT_EQ(window.windowTitle(), "DialogBarTest");
    window.Button(1)->click();
    window.Button(1)->click();
    window.Button(2)->click();
    const QList<TFrameBarBase*> bars = window.FrameBarContainer()->Bars();
    ASSERT_EQ(bars.size(), 3);
    // Html() exists only in the HTML bar, hence the cast. It is unchecked, so the order of the
    // clicks above must match the classes used here: two bars of Button 1, then one of Button 2.
    EXPECT_EQ(static_cast<TFrameBarHTMLInfo*>(bars[0])->Html(), "Test\n\n " + std::to_string(first));
    EXPECT_EQ(static_cast<TFrameBarHTMLInfo*>(bars[1])->Html(), "Test\n\n " + std::to_string(first + 1));
    EXPECT_FALSE(static_cast<TFrameBarHTMLInfo*>(bars[0])->HasMarker());
    EXPECT_EQ(static_cast<TFrameBarHTMLInfo*>(bars[2])->Marker(), 0x0000FFu);
  }
  // A new window goes on where the last one ended; each button counts on its own.
  TDialogBarTest window(nullptr);
  // Counter(n) belongs to Button(n + 1), so this is the number that the bar of Button 3 will show.
  const int third = TDialogBarTest::Counter(2);
  window.Button(1)->click();
  window.Button(3)->click();
  window.Button(4)->click();
  window.Button(5)->click();
  window.Button(6)->click();
  const QList<TFrameBarBase*> bars = window.FrameBarContainer()->Bars();
  ASSERT_EQ(bars.size(), 5);
  // The first window used up two numbers and is gone by now, yet the count goes on with first + 2.
  EXPECT_EQ(static_cast<TFrameBarHTMLInfo*>(bars[0])->Html(), "Test\n\n " + std::to_string(first + 2));
  EXPECT_EQ(static_cast<TFrameBarHTMLInfo*>(bars[1])->Html(), "Test " + std::to_string(third));
  EXPECT_EQ(static_cast<TFrameBarHTMLInfo*>(bars[1])->Background(), 0xFFFFFFu);
  EXPECT_NE(dynamic_cast<TFrameBarSeperator*>(bars[2]), nullptr);
  EXPECT_FALSE(static_cast<TFrameBarProgressBar*>(bars[3])->IsAnimated());
  EXPECT_TRUE(static_cast<TFrameBarProgressBar*>(bars[4])->IsAnimated());
  // This number is absolute: one click on Button 2 in this process has taken the counter to 2.
  // Another click before this point, such as those in the image test below, would break the check,
  // so this test has to run first.
  EXPECT_EQ(TDialogBarTest::Counter(1), 2);
}

TEST(DialogBarTest, ControlImage) {
  TDialogBarTest window(nullptr);
  for (int b = 1; b <= 6; ++b) window.Button(b)->click();
  // A second bar from Button 2 shows in the picture that its number goes up.
  window.Button(2)->click();
  SaveControlImageOf(window);
}

}  // namespace

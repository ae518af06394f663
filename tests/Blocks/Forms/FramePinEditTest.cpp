/*
 * Drives the pin list frame as a user would and compares three views of the result: the pool's
 * pins, the rows shown and what the block window was told. Dialogs are modal, so a scoped answerer
 * has to be installed before the call that opens one; it fills in and closes the dialog while that
 * call is still running. The fixture supplies the host, error recorder and name pool, and a frame
 * that does nothing useful until a test fills a pool and calls Init with it.
 */
#include "Blocks/Forms/FramePinEdit.h"
#include "Core/NamePool.h"
#include "Core/Utils.h"
#include "Dialogs/DialogPinConfig.h"
#include "Frames/FrameAdvMemo.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "Base/ModalAnswerer.h"
#include "Base/WindowPlacement.h"

#include "FormsTestSupport.h"
#include "common/ControlImage.h"

#include <QAction>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <Qsci/qsciscintilla.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <utility>

namespace {

// Names come in pool order, so comparing them also checks the order of the pins.
std::vector<std::string> Names(const TPinPool& pool) {
  std::vector<std::string> names;
  for (int i = 0; i < pool.Count(); ++i) names.push_back(pool.GetPin(i)->GetName());
  return names;
}

// Joins the first two columns, name and signal: a pin "a" on wire "w" reads "a=w", and an
// unconnected "b" reads "b=".
std::vector<std::string> Rows(const TFramePinEdit& frame) {
  std::vector<std::string> rows;
  for (int i = 0; i < frame.ListView()->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = frame.ListView()->topLevelItem(i);
    rows.push_back(item->text(0).toStdString() + "=" + item->text(1).toStdString());
  }
  return rows;
}

// Answers the pin dialog: the texts to type, then OK (or Cancel).
ModalAnswerer::TAnswerer TypeIntoPinDialog(const QString& name, const QString& signal, bool ok = true) {
  // Captures by copy, because the answerer runs after this function has returned.
  return [=](QDialog& dialog) {
    // The cast to a reference throws if some other dialog opens, so a wrong dialog cannot pass
    // unnoticed.
    auto& config = dynamic_cast<TDialogPinConfig&>(dialog);
    // A null string leaves the field as the dialog filled it, while an empty but non-null one
    // clears it. Tests pass {} for the first and an empty literal for the second.
    if (!name.isNull()) config.NameEdit()->setText(name);
    if (!signal.isNull()) config.SignalEdit()->setText(signal);
    dialog.findChild<QPushButton*>(ok ? QStringLiteral("ButtonOk") : QStringLiteral("ButtonCancel"))->click();
    return true;
  };
}

// Answers the query shown when several pins are added. The count is passed as text so that tests
// can also enter something that is not a number.
ModalAnswerer::TAnswerer AnswerQuery(const QString& count, const QString& proposal) {
  return [=](QDialog& dialog) {
    dialog.findChild<QLineEdit*>(QStringLiteral("Count"))->setText(count);
    dialog.findChild<QLineEdit*>(QStringLiteral("Proposal"))->setText(proposal);
    dialog.accept();
    return true;
  };
}

// Members are built in the order of their declaration, so the host and error recorder are in place
// before the window exists and outlive it.
class FramePinEditTest : public ::testing::Test {
protected:
  FramePinEditTest() {
    SetNamePool(&NamePool);
    Frame = new TFramePinEdit(&Window);
    // The window takes ownership of the frame here, which is why the fixture holds a plain pointer
    // and never deletes it.
    Window.setCentralWidget(Frame);
  }
  // The destructor body runs before the members are destroyed, so the global pointer never refers
  // to a dead pool.
  ~FramePinEditTest() override { SetNamePool(nullptr); }

  // The pins start without a signal, so tests that need a wire set one afterwards.
  void AddPins(TPinPool& pool, std::initializer_list<const char*> names, std::uint8_t kind) {
    for (const char* name : names) pool.Add(TPin::Create(name, std::string(), kind));
  }

  TRecordingHost Host;
  TRecordingErrors Errors;
  TNamePool NamePool;
  TCountingWindow Window{nullptr};
  TFramePinEdit* Frame;
  TInputPinPool Inputs;
  TOutputPinPool Outputs;
};

// Guards that the pin dialogs stand over the block window that shows the list, so that
// closing one does not raise the main window over it.
TEST_F(FramePinEditTest, ThePinDialogBelongsToTheWindowOfTheList) {
  // A main window distinct from the block window is needed here: if the dialog picked the host's
  // main window as its owner, the final comparison would fail.
  QMainWindow main;
  Host.Main = &main;
  Frame->Init(&Inputs, TPin::KindInput, 0x2A, 0);
  QWidget* owner = nullptr;
  {
    // The owner is read while the dialog is open and compared after Add has returned.
    TScopedModalAnswerer answer([&owner](QDialog& dialog) {
      owner = PlacementOwner(dialog);
      return true;
    });
    Frame->Add(false);
  }
  EXPECT_EQ(owner, &Window);
}

// The list goes with its block window, which its block may close and free while a dialog
// of the list is open: the dialog's OK then changes nothing, and nothing of the list is
// touched any more.
TEST_F(FramePinEditTest, AnOkOfADialogWhoseListWentAwayMeanwhileChangesNothing) {
  AddPins(Inputs, {"a"}, TPin::KindInput);
  // Remembered because the type dialog is among the actions, and its OK must leave this word
  // alone.
  const std::uint32_t types = Inputs.GetPin(0)->TypeRestraints().GetWord();
  const std::pair<const char*, std::function<void(TFramePinEdit&)>> actions[] = {
      {"add one", [](TFramePinEdit& frame) { frame.Add(false); }},
      {"add several", [](TFramePinEdit& frame) { frame.Add(true); }},
      {"edit", [](TFramePinEdit& frame) { frame.Edit(); }},
      {"types", [](TFramePinEdit& frame) { frame.TypeDialog(); }},
      {"appearance", [](TFramePinEdit& frame) { frame.Appearance(); }},
  };
  for (const auto& [name, action] : actions) {
    SCOPED_TRACE(name);
    // Each round needs a new frame, since the answerer of the round before deleted the old one. In
    // the first round this replaces the fixture's frame.
    Frame = new TFramePinEdit(&Window);
    Window.setCentralWidget(Frame);
    Frame->Init(&Inputs, TPin::KindInput, 0x2A, 0);
    // Editing, types and appearance work on the selected pin, so without a selection they would
    // have nothing to open a dialog for.
    Frame->SelectRow(0);
    int asked = 0;
    {
      TScopedModalAnswerer answer([&](QDialog& dialog) {
        ++asked;
        // The frame dies while its own method is still waiting for the dialog. Accepting
        // afterwards makes that method resume with an OK, the case in which it would go on to
        // write to the pin or the list.
        delete Frame;
        dialog.accept();
        return true;
      });
      action(*Frame);
    }
    // Proves that the dialog did open; otherwise the checks below would pass without testing
    // anything.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Names(Inputs), std::vector<std::string>{"a"});
    EXPECT_EQ(Inputs.GetPin(0)->TypeRestraints().GetWord(), types);
    EXPECT_TRUE(Window.Added.empty());
    EXPECT_TRUE(Window.Changed.empty());
  }
  // The last round left this pointer dangling.
  Frame = nullptr;
}

// A pin rewired or renamed elsewhere (the diagram, a script) shows in the list without a
// click in it; check marks, the selection and the modified flag stay.
TEST_F(FramePinEditTest, ChangesMadeElsewhereShowInTheListAtTheNextTick) {
  AddPins(Inputs, {"a", "b", "c"}, TPin::KindInput);
  Inputs.GetPin(0)->SetSignal("w", 0);
  Frame->Init(&Inputs, TPin::KindInput, 0x2A, TFramePinEdit::OptionCheckBoxes | TFramePinEdit::OptionAllChecked);
  // Straight after Init the rows match the pool, so there is nothing to refresh.
  EXPECT_FALSE(Frame->RefreshIfChanged());
  Frame->ListView()->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
  // Unchecking the row marked the frame as modified. Clearing the flag here lets the later check
  // show that a refresh does not set it.
  Frame->SetModified(false);
  Frame->SelectRow(2);
  Inputs.GetPin(0)->SetSignal("rewired", 0);
  Inputs.GetPin(2)->SetSignal("q", 0);
  // The row still has the old wire: setting a signal on the pin does not reach the list until a
  // refresh compares the two.
  EXPECT_EQ(Rows(*Frame)[0], "a=w");
  EXPECT_TRUE(Frame->RefreshIfChanged());
  EXPECT_EQ(Rows(*Frame), (std::vector<std::string>{"a=rewired", "b=", "c=q"}));
  EXPECT_TRUE(Frame->IsChecked(0));
  EXPECT_FALSE(Frame->IsChecked(1));
  EXPECT_EQ(Frame->GetSelectedIndex(), 2);
  EXPECT_FALSE(Frame->IsModified());
  // The first refresh took in the changes, so a second one finds no difference.
  EXPECT_FALSE(Frame->RefreshIfChanged());
  // The frame's own timer does the same.
  Inputs.GetPin(1)->SetSignal("late", 0);
  Window.show();
  // Polls until the row changes and gives up after three seconds, so the test does not depend on
  // the timer's exact interval.
  EXPECT_TRUE(QTest::qWaitFor([&] { return Rows(*Frame)[1] == "b=late"; }, 3000));
}

TEST_F(FramePinEditTest, AddingOnePinThroughTheDialogOrCancellingIt) {
  AddPins(Inputs, {"a"}, TPin::KindInput);
  Frame->Init(&Inputs, TPin::KindInput, 0x2A, 0);
  {
    // Leaves both fields as they are and presses Cancel.
    TScopedModalAnswerer answer(TypeIntoPinDialog({}, {}, false));
    Frame->Add(false);
  }
  EXPECT_EQ(Names(Inputs), std::vector<std::string>{"a"});
  EXPECT_FALSE(Frame->IsModified()) << "a cancelled add changes nothing";
  EXPECT_TRUE(Window.Added.empty());
  {
    // The name field is left alone, so the pin gets the name the dialog proposed. That is the
    // default for index 1, the place the pin takes behind "a".
    TScopedModalAnswerer answer(TypeIntoPinDialog({}, QStringLiteral("w")));
    Frame->Add(false);
  }
  ASSERT_EQ(Inputs.Count(), 2);
  EXPECT_EQ(Inputs.GetPin(1)->GetName(), DefaultInputPinName(1));
  EXPECT_EQ(Inputs.GetPin(1)->TypeRestraints().GetWord(), 0x2Au) << "new pins get the frame's types";
  EXPECT_EQ(Rows(*Frame), (std::vector<std::string>{"a=", DefaultInputPinName(1) + "=w"}));
  EXPECT_TRUE(Frame->IsModified());
  ASSERT_EQ(Window.Added.size(), 1u);
  EXPECT_EQ(Window.Added[0], Inputs.GetPin(1));
}

// The first new pin takes the proposal as it is and the next ones get a number appended: three
// pins from "gain" become gain, gain1 and gain2. With an empty proposal the names follow the
// position in the pool, here 5 and 6.
TEST_F(FramePinEditTest, AddingSeveralPinsNamesThemByProposalOrByDefault) {
  AddPins(Inputs, {"x", "y"}, TPin::KindInput);
  Frame->Init(&Inputs, TPin::KindInput, 8, 0);
  {
    TScopedModalAnswerer answer(AnswerQuery(QStringLiteral("3"), QStringLiteral("gain")));
    Frame->Add(true);
  }
  EXPECT_EQ(Names(Inputs), (std::vector<std::string>{"x", "y", "gain", "gain1", "gain2"}));
  EXPECT_EQ(Window.Added.size(), 3u);
  {
    TScopedModalAnswerer answer(AnswerQuery(QStringLiteral("2"), QString()));
    Frame->Add(true);
  }
  EXPECT_EQ(Inputs.GetPin(5)->GetName(), DefaultInputPinName(5));
  EXPECT_EQ(Inputs.GetPin(6)->GetName(), DefaultInputPinName(6));
  // Zero, text and a negative number each add nothing, so the pool stays at 2 + 3 + 2 = 7 pins.
  for (const char* count : {"0", "abc", "-2"}) {
    TScopedModalAnswerer answer(AnswerQuery(QString::fromUtf8(count), QStringLiteral("p")));
    Frame->Add(true);
    EXPECT_EQ(Inputs.Count(), 7) << count;
  }
}

TEST_F(FramePinEditTest, RenamingChecksTheNameBeforeAnythingChanges) {
  AddPins(Outputs, {"y1", "y2"}, TPin::KindOutput);
  Frame->Init(&Outputs, TPin::KindOutput, 8, 0);
  // One duplicate of the other pin, one name starting with a digit and one with a character
  // identifiers do not allow.
  const struct {
    const char* Name;
    const char* Error;
  } refused[] = {{"y2", "Pin name already exists"},
                 {"1a", "Name must be a valid Lua or c identifier"},
                 {"a-b", "Name must be a valid Lua or c identifier"}};
  for (const auto& c : refused) {
    // The recorder keeps messages across rounds, so it is emptied to compare exactly one.
    Errors.Messages.clear();
    Frame->SelectRow(0);
    // The refused dialog stays open; the answerer then cancels it.
    TScopedModalAnswerer answer([&](QDialog& dialog) {
      // A valid signal goes with each bad name, so a dialog that wrote the signal before checking
      // the name would be caught.
      TypeIntoPinDialog(QString::fromUtf8(c.Name), QStringLiteral("sig"))(dialog);
      if (dialog.result() != QDialog::Accepted) dialog.reject();
      return true;
    });
    Frame->Edit();
    EXPECT_EQ(Errors.Messages, std::vector<std::string>{c.Error}) << c.Name;
    EXPECT_EQ(Names(Outputs), (std::vector<std::string>{"y1", "y2"}));
    EXPECT_EQ(Outputs.GetPin(0)->GetSignal(TPin::SlotSignal), "") << "nothing applied";
    EXPECT_FALSE(Frame->IsModified());
  }
  Frame->SelectRow(0);
  {
    // The duplicate check has to leave out the pin being edited, or keeping its own name would be
    // refused.
    TScopedModalAnswerer answer(TypeIntoPinDialog(QStringLiteral("y1"), QStringLiteral("sig")));
    Frame->Edit();
  }
  EXPECT_EQ(Outputs.GetPin(0)->GetSignal(TPin::SlotSignal), "sig") << "an unchanged name is accepted";
  Frame->SelectRow(1);
  {
    TScopedModalAnswerer answer(TypeIntoPinDialog(QStringLiteral("speed"), {}));
    Frame->Edit();
  }
  EXPECT_EQ(Names(Outputs), (std::vector<std::string>{"y1", "speed"}));
  EXPECT_EQ(Rows(*Frame), (std::vector<std::string>{"y1=sig", "speed="}));
  EXPECT_TRUE(Frame->IsModified());
}

TEST_F(FramePinEditTest, TheSparePinUpkeepKeepsOneFreeInputAfterEdits) {
  // An input pool with a spare keeps exactly one free input at its end.
  Inputs.SetSparePin(new TInputPin("spare"), TPinPool::SpareIndex);
  AddPins(Inputs, {"in1"}, TPin::KindInput);
  Frame->Init(&Inputs, TPin::KindInput, 8, 0);
  Frame->SelectRow(0);
  {
    // Wiring in1 uses up the only free input, so the pool grows from one pin to two.
    TScopedModalAnswerer answer(TypeIntoPinDialog(QStringLiteral("in1"), QStringLiteral("w1")));
    Frame->Edit();
  }
  ASSERT_EQ(Inputs.Count(), 2) << "connecting the free pin adds a new free one";
  EXPECT_EQ(Rows(*Frame), (std::vector<std::string>{"in1=w1", DefaultInputPinName(1) + "="}));
  Frame->SelectRow(0);
  {
    // The empty literal clears the wire, where a null string would keep it. The pool then has two
    // free pins and drops the earlier one, the very pin being edited, so the new name "renamed"
    // never shows in the list.
    TScopedModalAnswerer answer(TypeIntoPinDialog(QStringLiteral("renamed"), QStringLiteral("")));
    Frame->Edit();
  }
  // Guards the order of the dialog's writes: freeing the pin may delete it, so nothing
  // touches it afterwards.
  ASSERT_EQ(Inputs.Count(), 1) << "two free pins: the earlier one goes";
  EXPECT_EQ(Rows(*Frame), (std::vector<std::string>{DefaultInputPinName(1) + "="}));
}

TEST_F(FramePinEditTest, DeletingSelectsTheRowAtTheOldPlaceOrTheOneBefore) {
  AddPins(Inputs, {"a", "b", "c"}, TPin::KindInput);
  Frame->Init(&Inputs, TPin::KindInput, 8, 0);
  // Deleting row 2 of three leaves no row at that place, so the selection falls back to row 1.
  Frame->SelectRow(2);
  Frame->Delete();
  EXPECT_EQ(Names(Inputs), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Frame->GetSelectedIndex(), 1) << "the new last row";
  EXPECT_EQ(Window.Deleted, std::vector<std::string>{"c"});
  // Row 1 is still selected from the first delete. Selecting row 0 in addition makes the next
  // delete remove both pins.
  Frame->ListView()->topLevelItem(0)->setSelected(true);
  Frame->Delete();
  EXPECT_EQ(Inputs.Count(), 0);
  EXPECT_EQ(Frame->GetSelectedIndex(), -1);
  EXPECT_EQ(Window.Deleted, (std::vector<std::string>{"c", "b", "a"})) << "last to first";
  EXPECT_TRUE(Frame->IsModified());
}

TEST_F(FramePinEditTest, MovingAndDroppingReordersWithoutMarkingModified) {
  AddPins(Inputs, {"a", "b", "c"}, TPin::KindInput);
  Frame->Init(&Inputs, TPin::KindInput, 8, 0);
  // The first row cannot move up and, further down, the last cannot move down. The menu items are
  // brought up to date by UpdatePopupMenu, so it is called before their state is read.
  Frame->SelectRow(0);
  Frame->UpdatePopupMenu();
  EXPECT_FALSE(Frame->MenuItem(QStringLiteral("MenuItemUp"))->isEnabled());
  EXPECT_TRUE(Frame->MenuItem(QStringLiteral("MenuItemDown"))->isEnabled());
  Frame->MenuItem(QStringLiteral("MenuItemDown"))->trigger();
  EXPECT_EQ(Names(Inputs), (std::vector<std::string>{"b", "a", "c"}));
  // The selection follows the moved pin: "a" went from row 0 to 1 through the menu and goes on to
  // row 2 here.
  Frame->MoveSelected(1);
  EXPECT_EQ(Names(Inputs), (std::vector<std::string>{"b", "c", "a"}));
  Frame->UpdatePopupMenu();
  EXPECT_FALSE(Frame->MenuItem(QStringLiteral("MenuItemDown"))->isEnabled());
  Frame->MoveSelected(-1);
  EXPECT_EQ(Names(Inputs), (std::vector<std::string>{"b", "a", "c"}));
  Frame->SelectRow(0);
  // A target of -1 stands for the space below the rows, so "b" goes from the front to the end. It
  // stays selected, and the drop at 0 brings it back to the front.
  Frame->DropPinAt(-1);
  EXPECT_EQ(Names(Inputs), (std::vector<std::string>{"a", "c", "b"})) << "dropped below the rows";
  Frame->DropPinAt(0);
  EXPECT_EQ(Names(Inputs), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_FALSE(Frame->IsModified());
  Frame->SetLocked(true);
  // Row 0 is still selected, so an unlocked frame would move "b" to the end here.
  Frame->DropPinAt(2);
  EXPECT_EQ(Names(Inputs), (std::vector<std::string>{"b", "a", "c"}));
}

TEST_F(FramePinEditTest, TypeItemsRestrictToOneTypeOrToggleWithShift) {
  AddPins(Inputs, {"a", "b"}, TPin::KindInput);
  Frame->Init(&Inputs, TPin::KindInput, 8, 0);
  Frame->ListView()->selectAll();
  // The item number is the bit in the type word. A plain click on 3 leaves just 1 << 3 = 0x08;
  // item 4 with shift then flips 1 << 4 = 0x10, giving 0x18.
  Frame->TypeItemClick(3, false);
  EXPECT_EQ(Inputs.GetPin(0)->TypeRestraints().GetWord(), 0x08u);
  Frame->TypeItemClick(4, true);
  EXPECT_EQ(Inputs.GetPin(0)->TypeRestraints().GetWord(), 0x18u);
  EXPECT_EQ(Inputs.GetPin(1)->TypeRestraints().GetWord(), 0x18u) << "every selected pin";
  EXPECT_TRUE(Frame->IsModified());
  Frame->SelectRow(0);
  // The recording host starts at level 4. At level 1 item 2 is disabled, while item 3 stays
  // available.
  Host.Level = 1;
  Frame->UpdatePopupMenu();
  EXPECT_TRUE(Frame->MenuItem(QStringLiteral("MenuItemType4"))->isChecked());
  EXPECT_FALSE(Frame->MenuItem(QStringLiteral("MenuItemType2"))->isEnabled()) << "lightuserdata above level 1";
  EXPECT_TRUE(Frame->MenuItem(QStringLiteral("MenuItemType3"))->isEnabled());

  // A second frame on the same pool, so the disabled items come from its options and not from the
  // pins.
  TFramePinEdit fixed(&Window);
  fixed.Init(&Inputs, TPin::KindInput, 8, TFramePinEdit::OptionFixedTypes | TFramePinEdit::OptionNoAppearance);
  fixed.SelectRow(0);
  fixed.UpdatePopupMenu();
  EXPECT_FALSE(fixed.MenuItem(QStringLiteral("MenuItemType3"))->isEnabled());
  EXPECT_FALSE(fixed.MenuItem(QStringLiteral("MenuItemTypeDialog"))->isEnabled());
  EXPECT_FALSE(fixed.MenuItem(QStringLiteral("MenuItemAppearance"))->isEnabled());
}

TEST_F(FramePinEditTest, OptionsHideButtonsAndARefillChecksEveryRowAgain) {
  AddPins(Outputs, {"a", "b"}, TPin::KindOutput);
  Frame->Init(&Outputs, TPin::KindOutput, 8, 0x34 | TFramePinEdit::OptionCheckBoxes);
  EXPECT_TRUE(Frame->AddButton()->isHidden());
  EXPECT_TRUE(Frame->DeleteButton()->isHidden());
  EXPECT_FALSE(Frame->EditButton()->isHidden());
  // Rows start out checked with check boxes alone, without the option that asks for all of them to
  // be checked.
  EXPECT_TRUE(Frame->IsChecked(0));
  Frame->ListView()->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
  EXPECT_FALSE(Frame->IsChecked(1));
  EXPECT_TRUE(Frame->IsModified()) << "clicking a check box";
  // A full refresh loses the unchecked state, unlike RefreshIfChanged, which keeps it.
  Frame->Refresh();
  EXPECT_TRUE(Frame->IsChecked(1));
  // A row past the end reads as unchecked.
  EXPECT_FALSE(Frame->IsChecked(5));
  // Although 2 is the value of Qt::Checked, passing it leaves row 0 unchecked, so the argument
  // must not be taken for a Qt check state.
  Frame->CheckAll(2);
  EXPECT_FALSE(Frame->IsChecked(0));
}

TEST_F(FramePinEditTest, LockingStopsEveryEdit) {
  AddPins(Inputs, {"a"}, TPin::KindInput);
  Frame->Init(&Inputs, TPin::KindInput, 8, 0);
  Frame->SelectRow(0);
  Frame->SetLocked(true);
  EXPECT_FALSE(Frame->AddButton()->isEnabled());
  EXPECT_FALSE(Frame->EditButton()->isEnabled());
  EXPECT_FALSE(Frame->DeleteButton()->isEnabled());
  // No dialog should open. The answerer is there to count, and its zero calls show that the locked
  // frame gave up before asking.
  TScopedModalAnswerer answer(AnswerQuery(QStringLiteral("2"), QString()));
  Frame->Add(true);
  Frame->Delete();
  EXPECT_EQ(Names(Inputs), std::vector<std::string>{"a"});
  EXPECT_EQ(answer.Calls(), 0);
}

TEST_F(FramePinEditTest, ACodeSelectionDroppedOnTheListAddsOnePinPerIdentifier) {
  AddPins(Outputs, {"y"}, TPin::KindOutput);
  Frame->Init(&Outputs, TPin::KindOutput, 0x2A, 0);
  // The text is split at commas and trimmed. "a" and "_d" are identifiers; "b c" has a space
  // inside and "3x" starts with a digit, so two pins are added and 2 is returned.
  EXPECT_EQ(Frame->DropCodeSelection("a, b c, 3x ,  _d\n"), 2);
  EXPECT_EQ(Names(Outputs), (std::vector<std::string>{"y", "a", "_d"}));
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(Outputs.GetPin(i)->TypeRestraints().GetWord(), 8u) << "the pins' default, not the frame's new-pin types";
    EXPECT_EQ(Outputs.GetPin(i)->GetKind(), TPin::KindOutput);
    EXPECT_FALSE(Outputs.GetPin(i)->HasSignal(TPin::SlotSignal));
  }
  EXPECT_TRUE(Frame->IsModified());
  EXPECT_TRUE(Window.Added.empty()) << "a drop does not report its pins to the window";
  EXPECT_EQ(Frame->ListView()->topLevelItemCount(), 3);

  // Nothing that is an identifier, or a locked frame: nothing changes.
  Frame->SetModified(false);
  // The pieces are "1", "2 3" and the empty rest after the last comma, none of them an identifier.
  EXPECT_EQ(Frame->DropCodeSelection("1, 2 3, "), 0);
  Frame->SetLocked(true);
  EXPECT_EQ(Frame->DropCodeSelection("z"), 0);
  EXPECT_EQ(Outputs.Count(), 3);
  EXPECT_FALSE(Frame->IsModified());
}

TEST_F(FramePinEditTest, OnlyACodeEditorWithASelectionIsADropSource) {
  Frame->Init(&Inputs, TPin::KindInput, 8, 0);
  TFrameAdvMemo editor(nullptr);
  editor.SetSource("local a, b = 1, 2");
  QsciScintilla* memo = editor.MemoEdit();
  EXPECT_EQ(Frame->CodeDropSource(memo), nullptr) << "nothing selected";
  // Columns 6 to 10 of the first line cover "a, b".
  memo->setSelection(0, 6, 0, 10);
  EXPECT_EQ(Frame->CodeDropSource(memo), memo);
  EXPECT_EQ(Frame->CodeDropSource(memo->viewport()), memo) << "the drag may start at the editor's viewport";
  // The frame around the editor is accepted as well and resolves to the editor inside it.
  EXPECT_EQ(Frame->CodeDropSource(&editor), memo);
  EXPECT_EQ(Frame->CodeDropSource(Frame->ListView()), nullptr) << "the list's own drags move pins";
  QLineEdit other;
  EXPECT_EQ(Frame->CodeDropSource(&other), nullptr);
  // The selection is still there, so it is the lock alone that refuses the source.
  Frame->SetLocked(true);
  EXPECT_EQ(Frame->CodeDropSource(memo), nullptr);
}

TEST_F(FramePinEditTest, TheTipDescribesTheSelectedPin) {
  TPin* pin = TPin::CreateWithSignals("u", "outer", "inner", TPin::KindInput, "");
  // Bits 3 and 4 are set, which the tip lists as number and string.
  pin->TypeRestraints().SetWord(0x18);
  Inputs.Add(pin);
  AddPins(Inputs, {"c"}, TPin::KindInput);
  // A value in the default slot makes the tip show a constant in place of the wire names.
  Inputs.GetPin(1)->SetSignal("3.5", TPin::SlotDefault);
  Frame->Init(&Inputs, TPin::KindInput, 8, 0);
  EXPECT_EQ(Frame->InfoTip(), QString());
  Frame->SelectRow(0);
  EXPECT_EQ(Frame->InfoTip(), QStringLiteral("InputPin 'u'\nInternal wire name is 'inner'\nExternal wire name is "
                                             "'outer'\nType restrains:\n  number\n  string"));
  Frame->SelectRow(1);
  EXPECT_EQ(Frame->InfoTip(), QStringLiteral("InputPin 'c'\nConstant '3.5'\nType restrains:\n  number"));
}

TEST_F(FramePinEditTest, AppearanceChangesAreReportedToTheWindow) {
  AddPins(Outputs, {"y"}, TPin::KindOutput);
  Frame->Init(&Outputs, TPin::KindOutput, 8, 0);
  Frame->SelectRow(0);
  {
    // Presses OK without touching a field: confirming the dialog is enough to report the pin and
    // mark the frame as modified.
    TScopedModalAnswerer answer([](QDialog& dialog) {
      dialog.findChild<QPushButton*>(QStringLiteral("ButtonOk"))->click();
      return true;
    });
    Frame->Appearance();
  }
  ASSERT_EQ(Window.Changed.size(), 1u);
  EXPECT_EQ(Window.Changed[0], Outputs.GetPin(0));
  EXPECT_TRUE(Frame->IsModified());
}

TEST_F(FramePinEditTest, PublishedPropertiesAddressCellsAndPins) {
  AddPins(Outputs, {"a", "b"}, TPin::KindOutput);
  Frame->Init(&Outputs, TPin::KindOutput, 8, 0);
  Frame->setProperty("ColCount", 2);
  EXPECT_EQ(Frame->property("ColCount").toInt(), 2);
  EXPECT_EQ(Frame->property("RowCount").toInt(), 2);
  // X and Y only choose the cell that later reads and writes of Cell refer to. Name and signal
  // take text columns 0 and 1, so X = 1 lands in column 3; Y = 1 is also the pin that PinName and
  // the type word address.
  Frame->setProperty("X", 1);
  Frame->setProperty("Y", 1);
  Frame->setProperty("Cell", QStringLiteral("v"));
  EXPECT_EQ(Frame->ListView()->topLevelItem(1)->text(3), QStringLiteral("v")) << "X = 1 is the second extra cell";
  EXPECT_EQ(Frame->property("PinName").toString(), QStringLiteral("b"));
  // 0x30 is 48 in decimal, the form in which Content prints it further down.
  Frame->setProperty("PinTypeRestrains", 0x30);
  EXPECT_EQ(Outputs.GetPin(1)->TypeRestraints().GetWord(), 0x30u);
  // Each pair lies just outside the grid of two columns and two rows on one side. The write is
  // ignored there and the read gives an empty string.
  for (const auto& [x, y] : {std::pair{2, 0}, {-1, 0}, {0, 2}, {0, -1}}) {
    Frame->setProperty("X", x);
    Frame->setProperty("Y", y);
    Frame->setProperty("Cell", QStringLiteral("w"));
    EXPECT_EQ(Frame->property("Cell").toString(), QString()) << x << "," << y;
  }
  // Y is still -1 from the last pair, so no pin is addressed.
  Frame->setProperty("X", -1);
  EXPECT_EQ(Frame->property("PinName").toString(), QString());
  Frame->setProperty("PinTypeRestrainsEnabled", 0x0F);
  EXPECT_EQ(Frame->EnabledTypes(), 0x0Fu);
  const QString content = Frame->property("Content").toString();
  EXPECT_TRUE(content.contains(QStringLiteral("outputPins"))) << content.toStdString();
  EXPECT_TRUE(content.contains(QStringLiteral("name = 'b'"))) << content.toStdString();
  EXPECT_TRUE(content.contains(QStringLiteral("typeRestains = 48"))) << content.toStdString();
}

// Runs without the fixture, so it sets up its own host, window and frame.
TEST(FramePinEditScreenshot, APinListIsSavedAsAPicture) {
  TRecordingHost host;
  TCountingWindow window(nullptr);
  window.setWindowTitle(QStringLiteral("Pin list"));
  auto* frame = new TFramePinEdit(&window);
  window.setCentralWidget(frame);
  TInputPinPool pins;
  const char* names[] = {"u", "enable", "reset", "limit"};
  const char* wires[] = {"speed", "run", "", ""};
  const std::uint32_t types[] = {0x08, 0x02, 0x0A, 0x38};
  // The three arrays are read in step, so they must keep the same length as this loop. Two pins
  // have wires and two do not, which puts both kinds of row in the picture.
  for (int i = 0; i < 4; ++i) {
    TPin* pin = TPin::Create(names[i], wires[i], TPin::KindInput);
    pin->TypeRestraints().SetWord(types[i]);
    pins.Add(pin);
  }
  frame->Init(&pins, TPin::KindInput, 8, TFramePinEdit::OptionCheckBoxes);
  frame->SelectRow(1);
  window.resize(300, 220);
  SaveControlImageOf(window);
}

}  // namespace

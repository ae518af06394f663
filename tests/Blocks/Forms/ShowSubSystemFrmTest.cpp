// The sub-system window on copies of the sample project: opened from the model, edited
// with the mouse and through its script state, saved, and checked on the files read
// back.
#include "Blocks/Forms/ShowSubSystemFrm.h"

#include "Avatar/Avatar.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Generic.h"
#include "Blocks/Forms/FramePinEdit.h"
#include "Blocks/SearchTree.h"
#include "Blocks/ShowSubSystem.h"
#include "Core/Error.h"
#include "Dialogs/DialogIssues.h"
#include "Dialogs/DialogMemoEdit.h"
#include "Core/NamePool.h"
#include "Core/Tokens.h"
#include "Core/UUID.h"
#include "Core/Utils.h"
#include "Frames/Diagram/DiagramClipboard.h"
#include "Frames/Diagram/DialogWire.h"
#include "Frames/Diagram/FrameDiagram.h"
#include "Lua/Lua.h"
#include "Lua/MessagePack.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "Base/ModalAnswerer.h"
#include "SubSystemWindowSupport.h"
#include "Wires/WireAttribute.h"
#include "Wires/WireAttributePool.h"
#include "common/TestSupport.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QInputDialog>
#include <QMimeData>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QMenu>
#include <QTimer>
#include <QTest>
#include <QTreeWidget>
#include <QToolButton>

#include <lua.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <map>

#include <Qsci/qsciscintilla.h>

#include <gtest/gtest.h>

namespace {

// The inner blocks of the sample project, by the UUIDs in its files. NewBlocks treats a block with
// any other UUID as one the test has made.
const TUUID SourceUUID("05c4c705-9a47-450a-a71e-07bb4795ef4d");
const TUUID GainUUID("9dfab09a-0c06-489f-9497-6d1b74e6b454");
const TUUID IntegratorUUID("8b72ef73-a3e4-4fca-b6b2-1e5c7b7c8fa8");
const TUUID SinkUUID("8bea6e93-32a2-44e8-b8e8-b4b3c39ae987");
const TUUID ChartUUID("b4999954-43ad-46cc-b860-62ee592e7d4b");

// Each test gets its own sample project with the top sub-system's window open. Level() goes
// through Sample.Top() on each call and so stays usable after Sample.Reopen(), while Window and
// Frame are set in Open and are not renewed by it.
class ShowSubSystemWindow : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Sample.Ok());
    Open();
  }
  // A failed ASSERT leaves just this function, but as it runs inside SetUp, gtest then skips the
  // test body. The tests can therefore use Window and Frame without checking them.
  void Open() {
    Window = Sample.OpenTop();
    ASSERT_NE(Window, nullptr);
    Frame = Window->Frame();
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window));
    Frame->Timer()->stop();  // the tests step the timer when they mean to
    // One tick by hand replaces the stopped timer, and the script state that Run needs is checked
    // right after it.
    Frame->TimerTimer();
    ASSERT_TRUE(Frame->HasScript());
  }
  QWidget* Box() const { return Frame->PaintBox(); }
  // Moves to the start before pressing, so the frame sees the mouse over its target first, and
  // passes a point halfway so that the drag is more than one jump. With from equal to to it
  // amounts to a click.
  void Drag(QPoint from, QPoint to) {
    QTest::mouseMove(Box(), from);
    QTest::mousePress(Box(), Qt::LeftButton, {}, from);
    QTest::mouseMove(Box(), (from + to) / 2);
    QTest::mouseMove(Box(), to);
    QTest::mouseRelease(Box(), Qt::LeftButton, {}, to);
  }
  // Makes the selection exactly the given blocks. Each UUID must have an avatar in the top level,
  // because the result of the lookup is used directly.
  void Select(std::initializer_list<TUUID> uuids) {
    TAvatarPool* avatars = Sample.Top()->GetAvatarPool();
    avatars->SelectNone();
    for (const TUUID& uuid : uuids) avatars->FindByUUID(uuid)->SetSelected(true);
  }
  // Returns what the script returned, as text: "true", "false", a count such as "1", or "nil, "
  // and a message when the call failed.
  std::string Run(const std::string& script) {
    std::string result;
    Window->RunSarvo(script, result);
    return result;
  }
  TBlockPool* Level() const { return Sample.Top()->GetNestedBlockPool(); }
  // The inner blocks other than the five of the sample.
  std::vector<TBlock*> NewBlocks() const {
    // Compares UUIDs because a copy's name is not known beforehand. The blocks come back in pool
    // order, and callers tell them apart by class.
    std::vector<TBlock*> blocks;
    for (int i = 0; i < Level()->Count(); ++i) {
      const TUUID& uuid = Level()->Get(i)->GetUUID();
      if (!(uuid == SourceUUID || uuid == GainUUID || uuid == IntegratorUUID || uuid == SinkUUID ||
            uuid == ChartUUID))
        blocks.push_back(Level()->Get(i));
    }
    return blocks;
  }
  // Reads signal 0 of a pin. On a sub-system's own pins signal 0 is the one outside and signal 1
  // the one inside, which some tests read directly.
  static std::string In(TBlock* block, int i = 0) { return block->Inputs().GetPin(i)->GetSignal(0); }
  static std::string Out(TBlock* block, int i = 0) { return block->Outputs().GetPin(i)->GetSignal(0); }

  TSampleProject Sample;
  TFormShowSubSystem* Window = nullptr;
  TFrameDiagram* Frame = nullptr;
};

TEST_F(ShowSubSystemWindow, OpensFromTheModelWithTheLevelItsPinsAndItsToolBar) {
  EXPECT_EQ(Window->windowTitle(), QStringLiteral("ShowSubSystem--ShowSubSystem"));
  EXPECT_EQ(Frame->Avatars(), Sample.Top()->GetAvatarPool());
  EXPECT_EQ(Frame->Avatars()->Count(), 5);
  EXPECT_EQ(Frame->Timer()->interval(), 250);
  // A second request raises the same window.
  Sample.Top()->ShowForm(false);
  EXPECT_EQ(Sample.Host.Forms.size(), 1u);
  for (const char* name : {"ButtonSave", "ButtonSaveAs", "ButtonUndo", "ButtonEdit", "ButtonLibrary", "ButtonCut",
                           "ButtonCopy", "ButtonPaste", "ButtonBlockDelete", "ButtonWireAdd", "ButtonWireEdit",
                           "ButtonWireDelete", "ButtonCheck"})
    EXPECT_NE(Window->Button(name), nullptr) << name;
  // The buttons' states are brought up to date here, so the call has to come before they are read.
  // Nothing has changed yet, so there is nothing to save or undo.
  Window->UpdateControls();
  EXPECT_FALSE(Window->Button("ButtonSave")->isEnabled());
  EXPECT_FALSE(Window->Button("ButtonUndo")->isEnabled());
  EXPECT_FALSE(Window->Button("ButtonSaveAs")->isEnabled());
  EXPECT_TRUE(Window->Button("ButtonEdit")->isChecked());
  // The pop-up has the window's own entries.
  QStringList texts;
  for (QAction* action : Frame->PopupMenu()->actions()) texts << action->text();
  // indexOf gives -1 for a missing text, so the ASSERT must come before the entries after it are
  // addressed. value() returns an empty text when the index is past the end.
  const int paste = int(texts.indexOf(QStringLiteral("Paste as &subsystem")));
  ASSERT_GE(paste, 0);
  EXPECT_EQ(texts.value(paste + 1), QStringLiteral("Copy to WMF"));
  EXPECT_EQ(texts.value(paste + 2), QStringLiteral("Blocks version compare..."));
  EXPECT_TRUE(texts.contains(QStringLiteral("Lock")));
  {
    // The entry opens the block versions comparison of this level.
    const std::size_t before = Sample.Services.Errors.size();
    QString caption;
    // The answerer is set up before the entry is triggered, because the dialog is modal and
    // trigger() returns after it has closed.
    TScopedModalAnswerer answer([&](QDialog& box) {
      caption = box.windowTitle();
      box.accept();
      return true;
    });
    Frame->PopupMenu()->actions().at(paste + 2)->trigger();
    EXPECT_EQ(Sample.Services.Errors.size(), before);
    EXPECT_EQ(caption, QStringLiteral("Block Versions Compare"));
  }
  EXPECT_EQ(texts.last(), QStringLiteral("Save subsystem as library block..."));
}

TEST_F(ShowSubSystemWindow, AMovedBlockItsLockGridAndAWireLookAreSavedAndReadBack) {
  Drag({145, 65}, {245, 165});
  // A copy of the rectangle, so it can still be compared after the project has been reopened. The
  // drag covers 100 in both directions: left 220 and top 140 mean a start at 120 and 40.
  const TRect moved = Sample.Top()->GetAvatarPool()->FindByUUID(GainUUID)->GetRect();
  EXPECT_EQ(moved.Left, 220);
  EXPECT_EQ(moved.Top, 140);
  Frame->Avatars()->FindByUUID(GainUUID)->SetSelected(false);
  auto look = std::make_unique<TWireAttribute>("u");
  look->SetType(2);
  Sample.Top()->GetWireAttributePool()->Add(std::move(look));
  Frame->SetGrid(0x05050A0A);
  Frame->SetLocked(true);
  Window->UpdateControls();
  // Must hold before the click, since Qt ignores click() on a disabled button and nothing would be
  // saved.
  ASSERT_TRUE(Window->Button("ButtonSave")->isEnabled());
  Window->Button("ButtonSave")->click();
  EXPECT_FALSE(Window->IsModified());

  Sample.Reopen();
  TBlockShowSubSystem* top = Sample.Top();
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->GetAvatarPool()->FindByUUID(GainUUID)->GetRect(), moved);
  ASSERT_NE(top->GetWireAttributePool()->Find("u"), nullptr);
  EXPECT_EQ(int(top->GetWireAttributePool()->Find("u")->GetType()), 2);
  EXPECT_EQ(static_cast<std::uint32_t>(top->GetGrid()), 0x05050A0Au);
  EXPECT_TRUE(top->IsLocked());
}

// A save without a change of the grid writes the grid as it was stored: 0, not the
// steps of 1 it stands for.
TEST_F(ShowSubSystemWindow, SavingWithoutTouchingTheGridWritesTheLevelAsItWasRead) {
  ASSERT_EQ(Sample.Top()->GetGrid(), 0);
  const QString file = QDir(Sample.Folder()).filePath(QStringLiteral("ShowSubSystem--ShowSubSystem"));
  const std::string before = FileText(file);
  // Makes sure the sample really stores a 0. Without it the comparison of the file texts would say
  // nothing about the grid.
  ASSERT_NE(before.find("grid = 0,"), std::string::npos);
  Window->Save();
  EXPECT_EQ(Sample.Top()->GetGrid(), 0);
  EXPECT_EQ(FileText(file), before);
  // A grid the dialog set is written as set.
  Frame->SetGrid(0x05050A0A);
  Window->Save();
  EXPECT_EQ(static_cast<std::uint32_t>(Sample.Top()->GetGrid()), 0x05050A0Au);
  // The value holds one step per byte. Step 0 reads 5, so it does not come from the lowest byte,
  // which is 0x0A, or 10.
  EXPECT_EQ(Frame->GridStep(0), 5);
  // Going back to 0 must keep the 0 itself in GetGrid while the steps are read as 1.
  Frame->SetGrid(0);
  EXPECT_EQ(Frame->GetGrid(), 0u);
  EXPECT_EQ(Frame->GridStep(3), 1);
}

// A save fault that fails whichever step it is asked about with "no space left on device".
// SetSaveFault installs it, and a null pointer there takes it out again.
int DiskFull(TSaveStep) { return ENOSPC; }

// Protects: gestures that change nothing leave the window unmarked, and the save the main
// window's Ctrl+S makes of every open window then writes nothing and pushes no backup,
// also on a disk that takes no writes; a real move is written with the version before as
// the newest backup.
TEST_F(ShowSubSystemWindow, GesturesThatChangeNothingMarkNothingAndTheirSaveWritesNothing) {
  const QString file = QDir(Sample.Folder()).filePath(QStringLiteral("ShowSubSystem--ShowSubSystem"));
  const std::string text = FileText(file);
  // Taken once before the gestures and again after each save, so that a rewritten file or an added
  // backup shows as a difference.
  const auto snapshot = [&] { return FileLooks(Sample.Folder()); };
  const auto before = snapshot();
  const QPoint inner{145, 65}, lower{146, 92};  // handles 4 and 7 of the gain
  struct TGesture {
    const char* Name;
    std::function<void()> Do;
  };
  // The gestures run one after another on the same window, each starting from what the last one
  // left. A mark left by one would also fail those after it, so the first name reported is the one
  // to look at.
  const TGesture gestures[] = {
      {"a rubber band on the empty canvas", [&] { Drag({420, 220}, {520, 280}); }},
      {"a click on a block", [&] { Drag(inner, inner); }},
      {"a drag along the lower edge", [&] { Drag(lower, lower + QPoint(25, 0)); }},
      {"a move there and back", [&] {
         // Written out instead of using Drag, because the mouse must go 40 away and return before
         // the button is released. The block really moves in between, and just the end position
         // equals the start.
         QTest::mouseMove(Box(), inner);
         QTest::mousePress(Box(), Qt::LeftButton, {}, inner);
         QTest::mouseMove(Box(), inner + QPoint(40, 40));
         QTest::mouseMove(Box(), inner);
         QTest::mouseRelease(Box(), Qt::LeftButton, {}, inner);
       }},
  };
  for (const TGesture& gesture : gestures) {
    gesture.Do();
    // A tick and an update follow each gesture, so a change that is noticed late is caught too.
    Frame->TimerTimer();
    Window->UpdateControls();
    EXPECT_FALSE(Window->IsModified()) << gesture.Name;
    EXPECT_FALSE(Window->Button("ButtonSave")->isEnabled()) << gesture.Name;
  }
  // Removes the fault when the test ends, by whatever way it is left. The fault is set globally
  // and would otherwise fail the saves of later tests.
  struct TFaultScope {
    ~TFaultScope() { SetSaveFault(nullptr); }
  } const faultScope;
  // The second round makes any attempt to write fail. No exception there means that the save did
  // not try, and not just that it wrote the same bytes.
  for (const bool diskFull : {false, true}) {
    SCOPED_TRACE(diskFull ? "disk full" : "disk fine");
    SetSaveFault(diskFull ? DiskFull : nullptr);
    EXPECT_NO_THROW(Window->Save());  // as the main window's Ctrl+S saves every open window
    // Backups may still be in the making when Save returns, so the folder is looked at after they
    // are done.
    WaitForBackups();
    EXPECT_EQ(snapshot(), before);
  }
  // The fault of the last round has to go first, because the next save is meant to write.
  SetSaveFault(nullptr);
  Drag(inner, inner + QPoint(100, 100));
  Window->UpdateControls();
  EXPECT_TRUE(Window->IsModified());
  Window->Save();
  WaitForBackups();
  // The file now holds the moved block, and backup .~001 holds the text read at the start of the
  // test.
  EXPECT_NE(FileText(file), text);
  EXPECT_EQ(FileText(Sample.Folder() + QStringLiteral("/.backup/ShowSubSystem--ShowSubSystem.~001")), text);
  EXPECT_TRUE(Sample.Services.Errors.empty());
}

// A signal renamed in the wire dialog is drawn with its new name at once, and the press
// that opened the dialog does not hold back later refreshes (its release went to the
// dialog).
TEST_F(ShowSubSystemWindow, ASignalRenamedInTheWireDialogIsDrawnWithItsNewNameAtOnce) {
  // Reads the signal from what the frame draws, not from the pin, so it shows whether the picture
  // has been refreshed. A missing block or one without outputs gives "?".
  const auto signalOf = [this](const TUUID& block) {
    const TBlockInfo* info = Frame->BlockInfos().Find(block);
    return info && !info->Outputs.empty() ? info->Outputs[0].Signal : std::string("?");
  };
  ASSERT_EQ(signalOf(SourceUUID), "u");
  // A copy, since the frame's block infos may be rebuilt while the dialog is open, and the
  // position is needed for the press.
  const TPinInfo pin = Frame->BlockInfos().Find(SourceUUID)->Outputs[0];
  Frame->SetWireEditMode();
  {
    TScopedModalAnswerer answer([](QDialog& d) {
      // Casting to a reference throws if a different dialog has opened, so the wrong one cannot be
      // answered by mistake.
      auto& dialog = dynamic_cast<TDialogWire&>(d);
      dialog.EditSignal()->setText(QStringLiteral("speed"));
      QTest::mouseClick(dialog.ButtonOk(), Qt::LeftButton);
      return true;
    });
    // Just a press and no release, as in real use, where the dialog takes the release. The pin's
    // position is in diagram coordinates, and the view offset turns it into a position in the
    // widget.
    QTest::mousePress(Box(), Qt::LeftButton, {}, QPoint(pin.X, pin.Y) + Frame->ViewOffset());
    EXPECT_EQ(answer.Calls(), 1);
  }
  EXPECT_EQ(Out(Sample.Inner("source")), "speed");
  EXPECT_EQ(signalOf(SourceUUID), "speed");
  // A later change made elsewhere shows at the window's next tick, mouse untouched.
  Sample.Inner("gain")->Outputs().GetPin(0)->SetSignal("later", 0);
  // The press above was never released. If the frame still believed the button was down, it would
  // hold back this refresh and go on drawing "v".
  Window->TimerTimer();
  EXPECT_EQ(signalOf(GainUUID), "later");
}

TEST_F(ShowSubSystemWindow, WiresDrawnThroughTheScriptStateConnectBlocksAndAreSaved) {
  TBlock* gain = Sample.Inner("gain");
  TBlock* sink = Sample.Inner("sink");
  const std::string gainOut = UUIDToString(gain->Outputs().GetPin(0)->GetUUID());
  const std::string sinkIn = UUIDToString(sink->Inputs().GetPin(0)->GetUUID());
  // A wire is nothing but two pins with the same signal name. Setting "g" on the gain's output and
  // then on the sink's input connects the two blocks.
  Run("setOutputPinSignal('" + UUIDToString(GainUUID) + "', '" + gainOut + "', 'g')");
  Run("setInputPinSignal('" + UUIDToString(SinkUUID) + "', '" + sinkIn + "', 'g')");
  EXPECT_TRUE(Window->IsModified());
  Window->Save();
  Sample.Reopen();
  EXPECT_EQ(Out(Sample.Inner("gain")), "g");
  EXPECT_EQ(In(Sample.Inner("sink")), "g");
}

TEST_F(ShowSubSystemWindow, PasteClonesWithFreshIdentitiesAndKeepsOnlyInnerWires) {
  // source -u-> gain -v-> integrator: u joins the two copies, v leaves them.
  Select({SourceUUID, GainUUID});
  Frame->Copy();
  Frame->Paste();
  const std::vector<TBlock*> pasted = NewBlocks();
  ASSERT_EQ(pasted.size(), 2u);
  // The order of the pasted blocks is left open, so the source is recognised by its class, Sine,
  // and the gain is the other one.
  TBlock* source = pasted[0]->GetClassName() == "Sine" ? pasted[0] : pasted[1];
  TBlock* gain = source == pasted[0] ? pasted[1] : pasted[0];
  EXPECT_NE(source->GetName(), "source");
  EXPECT_NE(gain->GetName(), "gain");
  EXPECT_FALSE(Out(source).empty());
  // The copy may not keep "u", because the original source still writes it. Both copies get one
  // new name instead, which keeps them joined to each other and apart from the originals.
  EXPECT_NE(Out(source), "u");
  EXPECT_EQ(Out(source), In(gain));
  // v led to the integrator, which was not copied, so the copy's output is left without a signal.
  EXPECT_EQ(Out(gain), "");
  EXPECT_NE(gain->Inputs().GetPin(0)->GetUUID(), Sample.Inner("gain")->Inputs().GetPin(0)->GetUUID());
  for (TBlock* block : pasted) EXPECT_NE(Frame->Avatars()->FindByUUID(block->GetUUID()), nullptr);
  // Names, signal and UUID are copied out here because the block pointers belong to the project
  // that is about to be reopened.
  const std::string sourceName = source->GetName(), gainName = gain->GetName(), joint = Out(source);
  const TUUID sourceCopy = source->GetUUID();
  Window->Save();

  Sample.Reopen();
  ASSERT_EQ(NewBlocks().size(), 2u);
  TBlock* readSource = Level()->FindByName(sourceName);
  TBlock* readGain = Level()->FindByName(gainName);
  ASSERT_NE(readSource, nullptr);
  ASSERT_NE(readGain, nullptr);
  EXPECT_EQ(readSource->GetUUID(), sourceCopy);
  EXPECT_EQ(Out(readSource), joint);
  EXPECT_EQ(In(readGain), joint);
  // The originals are untouched.
  EXPECT_EQ(Out(Sample.Inner("source")), "u");
  EXPECT_EQ(Out(Sample.Inner("gain")), "v");
  EXPECT_NE(Sample.Top()->GetAvatarPool()->FindByUUID(readGain->GetUUID()), nullptr);
}

// A clipboard text with the block at x = -2147483648 pastes without overflow: the
// rectangle is clamped on reading and the free place is searched from there.
TEST_F(ShowSubSystemWindow, APasteFromTheEndOf32BitsLandsWithinTheCoordinateRange) {
  const std::string text = "copy{['" + UUIDToString(GainUUID) + "'] = {x = -2147483648, y = 40, w = 51, h = 51,}}";
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
  Frame->Paste();
  const std::vector<TBlock*> pasted = NewBlocks();
  ASSERT_EQ(pasted.size(), 1u);
  const TAvatar* avatar = Frame->Avatars()->FindByUUID(pasted[0]->GetUUID());
  ASSERT_NE(avatar, nullptr);
  // x is clamped to -1000000, and with the width of 51 the right edge is -999949. y was in range
  // and stays 40, so the bottom edge is 40 + 51 = 91.
  EXPECT_EQ(avatar->GetRect(), (TRect{-1'000'000, 40, -999'949, 91}));
}

TEST_F(ShowSubSystemWindow, PasteOfAForeignOrEmptyClipboardMakesNothing) {
  // The first two texts are no copy at all and give false. The third is well formed but names a
  // UUID that no block has: the paste succeeds and has nothing to make.
  struct TCase {
    const char* Text;
    std::string Result;
  } cases[] = {
      {"", "false"},
      {"hello", "false"},
      {"copy{\n['00000000-0000-4000-8000-000000000001'] = {\n  x = 1,\n  y = 2,\n  w = 3,\n  h = 4,\n}\n}", "true"},
  };
  for (const TCase& c : cases) {
    DiagramClipboardSet(c.Text);
    EXPECT_EQ(Run("return paste()"), c.Result) << c.Text;
    EXPECT_TRUE(NewBlocks().empty());
  }
  // Code on the clipboard is refused as data, never run.
  DiagramClipboardSet("copy{os.exit(1)}");
  // rfind with position 0 tests for a beginning. The call must fail with a message; had the text
  // been run as code, os.exit would have ended the test program.
  EXPECT_EQ(Run("return paste()").rfind("nil, ", 0), 0u);
  EXPECT_TRUE(NewBlocks().empty());
}

TEST_F(ShowSubSystemWindow, CutAndPasteAsSubSystemKeepsEveryConnection) {
  // gain and integrator into a new sub-system: u comes in, w goes out.
  Select({GainUUID, IntegratorUUID});
  // Cut takes the two blocks out of the level, and the paste has to create them again from what
  // was kept, which is why it is a harder case than Copy.
  Frame->Cut();
  int asked = 0;
  TScopedModalAnswerer answer([&](QDialog& dialog) {
    ++asked;
    auto* query = qobject_cast<QInputDialog*>(&dialog);
    // Any dialog other than the name query is left unanswered here, but it still raises the
    // counter, so the check for exactly one question would fail.
    if (!query) return false;
    EXPECT_EQ(query->windowTitle(), QStringLiteral("New subsystem"));
    query->setTextValue(QStringLiteral("Inner"));
    dialog.accept();
    return true;
  });
  Frame->PasteAsSubSystem();
  EXPECT_EQ(asked, 1);
  auto* inner = dynamic_cast<TBlockShowSubSystem*>(Level()->FindByName("Inner"));
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(Level()->FindByUUID(GainUUID), nullptr);
  EXPECT_EQ(Level()->FindByUUID(IntegratorUUID), nullptr);
  // The cut block's file is moved to the level's ".deleted" folder and not erased.
  EXPECT_TRUE(QFileInfo::exists(Sample.Folder() + "/.ShowSubSystem--ShowSubSystem/.deleted/Gain--gain"));
  // u comes from source outside and w goes to sink outside, so each needs a pin. v runs between
  // the two moved blocks and stays inside without one, which leaves one input and one output.
  ASSERT_EQ(inner->Inputs().Count(), 1);
  ASSERT_EQ(inner->Outputs().Count(), 1);
  EXPECT_EQ(inner->Inputs().GetPin(0)->GetName(), "a");
  // Signal 0 is the wire outside and signal 1 the wire inside. Both keep the old name, so neither
  // source, sink nor the moved blocks have to be rewired.
  EXPECT_EQ(inner->Inputs().GetPin(0)->GetSignal(0), "u");
  EXPECT_EQ(inner->Inputs().GetPin(0)->GetSignal(1), "u");
  EXPECT_EQ(inner->Outputs().GetPin(0)->GetName(), "q");
  EXPECT_EQ(inner->Outputs().GetPin(0)->GetSignal(0), "w");
  EXPECT_EQ(inner->Outputs().GetPin(0)->GetSignal(1), "w");
  ASSERT_EQ(inner->GetNestedBlockPool()->Count(), 2);
  for (int i = 0; i < 2; ++i) {
    TBlock* block = inner->GetNestedBlockPool()->Get(i);
    // The moved blocks are new ones with fresh UUIDs, and the avatars in the new level must use
    // these and not the old ones.
    EXPECT_NE(block->GetUUID(), GainUUID);
    EXPECT_NE(block->GetUUID(), IntegratorUUID);
    EXPECT_NE(inner->GetAvatarPool()->FindByUUID(block->GetUUID()), nullptr);
  }
  // Its window opened, modified.
  ASSERT_NE(inner->GetForm(), nullptr);
  EXPECT_TRUE(inner->GetForm()->IsModified());
  // Saving the outer window has to write the new sub-system with its inner blocks as well, as its
  // own window is never saved here.
  Window->Save();

  Sample.Reopen();
  auto* read = dynamic_cast<TBlockShowSubSystem*>(Level()->FindByName("Inner"));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Inputs().GetPin(0)->GetSignal(0), "u");
  EXPECT_EQ(read->Outputs().GetPin(0)->GetSignal(0), "w");
  EXPECT_EQ(Out(Sample.Inner("source")), "u");
  EXPECT_EQ(In(Sample.Inner("sink")), "w");
  ASSERT_EQ(read->GetNestedBlockPool()->Count(), 2);
  TBlockPool* level = read->GetNestedBlockPool();
  // The class tells the two blocks apart, because their order after reading is not part of what is
  // checked.
  TBlock* gain = level->Get(0)->GetClassName() == "Gain" ? level->Get(0) : level->Get(1);
  TBlock* integrator = gain == level->Get(0) ? level->Get(1) : level->Get(0);
  EXPECT_EQ(In(gain), "u");
  EXPECT_EQ(Out(gain), "v");
  EXPECT_EQ(In(integrator), "v");
  EXPECT_EQ(Out(integrator), "w");
  // The pin avatars are saved with the pins' UUIDs.
  EXPECT_NE(read->GetAvatarPool()->FindByUUID(read->Inputs().GetPin(0)->GetUUID()), nullptr);
}

TEST_F(ShowSubSystemWindow, PasteAsSubSystemCancelledChangesNothing) {
  Select({GainUUID});
  Frame->Copy();
  TScopedModalAnswerer answer([](QDialog& dialog) {
    dialog.reject();
    return true;
  });
  // The blocks were copied and not cut, so after the cancelled query the level must hold exactly
  // the five blocks of the sample.
  EXPECT_EQ(Run("return pasteAsSubSystem()"), "false");
  EXPECT_EQ(Level()->Count(), 5);
}

// Guards that the window keeps its place and size while the status texts grow: it grew
// wider and moved with every longer hint, so the next click missed its pin.
TEST_F(ShowSubSystemWindow, LongerStatusTextsNeitherWidenNorMoveTheWindow) {
  const QRect before = Window->geometry();
  QString hint;
  for (int i = 0; i < 12; ++i) {
    hint += QStringLiteral("<b>[Shift]</b> adds the block to the selection, ");
    Frame->SetPanelText(TFrameDiagram::PanelHint, hint);
    Frame->SetPanelText(TFrameDiagram::PanelPin, QStringLiteral("integrator.in = <b>%1</b>").arg(hint));
    // Layout changes are carried out by the event loop. Without this call the window could not
    // have grown yet and the check would pass for no reason.
    QCoreApplication::processEvents();
    EXPECT_EQ(Window->geometry(), before) << i;
  }
  // The window keeps its size without the text being cut: the panel still returns the full hint.
  EXPECT_EQ(Frame->PanelText(TFrameDiagram::PanelHint), hint);
}

TEST_F(ShowSubSystemWindow, DeleteMovesTheBlockToDeletedAfterTheQuestion) {
  const std::string call = "return delete({'" + UUIDToString(SinkUUID) + "'}, true)";
  Sample.Services.Answer = 7;  // No
  // After No the call returns false, and both the block and its place in the level must be
  // unchanged.
  EXPECT_EQ(Run(call), "false");
  EXPECT_NE(Level()->FindByUUID(SinkUUID), nullptr);
  ASSERT_FALSE(Sample.Services.Texts.empty());
  EXPECT_EQ(Sample.Services.Texts.back(), QStringLiteral("Delete blocks?\n'sink'"));
  Sample.Services.Answer = 6;  // Yes
  // A UUID of no block in the level is skipped and not counted.
  EXPECT_EQ(Run("return delete({'" + UUIDToString(SinkUUID) + "', '00000000-0000-4000-8000-000000000001'}, true)"), "1");
  // A deletion has three effects to check: the block leaves the pool, its avatar leaves the
  // diagram, and its file is moved, so it must be gone from the old place as well.
  EXPECT_EQ(Level()->FindByUUID(SinkUUID), nullptr);
  EXPECT_EQ(Frame->Avatars()->FindByUUID(SinkUUID), nullptr);
  EXPECT_TRUE(QFileInfo::exists(Sample.Folder() + "/.ShowSubSystem--ShowSubSystem/.deleted/Print--sink"));
  EXPECT_FALSE(QFileInfo::exists(Sample.Folder() + "/.ShowSubSystem--ShowSubSystem/Print--sink"));
  // A malformed UUID fails the call.
  EXPECT_EQ(Run("return delete({'nope'}, false)").rfind("nil, ", 0), 0u);
}

TEST_F(ShowSubSystemWindow, RenamingAWireThatReachesAnOwnPinRenamesItsInnerSignal) {
  // An own input pin feeds u inside.
  TBlockShowSubSystem* top = Sample.Top();
  // The outer signal is empty and the inner one is "u", so the pin is joined to the inside of the
  // level and to nothing outside.
  TPin* pin = TPin::CreateWithSignals("a", "", "u", TPin::KindInput, "");
  top->Inputs().Add(pin);
  // Adding the pin to the pool does not tell the window, so it is informed separately. It then
  // gives the pin an avatar, for an input at the left edge, x = 20.
  Window->PinAdded(pin);
  EXPECT_NE(top->GetAvatarPool()->FindByUUID(pin->GetUUID()), nullptr);
  EXPECT_EQ(top->GetAvatarPool()->FindByUUID(pin->GetUUID())->GetRect().Left, 20);
  // Three places carry u: the own pin inside, the source's output and the gain's input. All three
  // must change, or the wire would fall apart.
  EXPECT_EQ(Run("return signalEdit('u', 'speed')"), "true");
  EXPECT_EQ(pin->GetSignal(1), "speed");
  EXPECT_EQ(Out(Sample.Inner("source")), "speed");
  EXPECT_EQ(In(Sample.Inner("gain")), "speed");
  // A name that an own pin carries inside counts as taken.
  TPin* out = TPin::CreateWithSignals("q", "", "inside", TPin::KindOutput, "");
  top->Outputs().Add(out);
  Window->PinAdded(out);
  const std::string failed = Run("return signalEdit('v', 'inside')");
  EXPECT_NE(failed.find("The signal name 'inside' already exists."), std::string::npos) << failed;
  // A refused rename must leave everything alone, including pins it could have reached before
  // noticing the clash.
  EXPECT_EQ(Out(Sample.Inner("gain")), "v");
  Window->Save();
  Sample.Reopen();
  EXPECT_EQ(Sample.Top()->Inputs().GetPin(0)->GetSignal(1), "speed");
  EXPECT_EQ(In(Sample.Inner("gain")), "speed");
}

TEST_F(ShowSubSystemWindow, SourceFuncAndSignalDeleteWorkOnTheLevel) {
  // The source of a known block contains its drawing function, while an unknown UUID gives an
  // empty text and no error.
  EXPECT_NE(Run("return source('" + UUIDToString(GainUUID) + "')").find("onDraw"), std::string::npos);
  EXPECT_EQ(Run("return source('00000000-0000-4000-8000-000000000001')"), "");
  Run("func('" + UUIDToString(GainUUID) + "')");
  EXPECT_TRUE(Sample.Inner("gain")->IsDisabled());
  // Removing v clears it at both of its ends. The gain's input carries u and must be left as it
  // was.
  Run("signalDelete('v')");
  EXPECT_EQ(In(Sample.Inner("integrator")), "");
  // Per block: its inputs first, its outputs only when no input held the signal.
  EXPECT_EQ(Out(Sample.Inner("gain")), "");
  EXPECT_EQ(In(Sample.Inner("gain")), "u");
}

TEST_F(ShowSubSystemWindow, DoubleClickOnANestedSubSystemOpensItsWindow) {
  Select({GainUUID});
  Frame->Copy();
  TScopedModalAnswerer answer([](QDialog& dialog) {
    if (auto* query = qobject_cast<QInputDialog*>(&dialog)) query->setTextValue(QStringLiteral("Nested"));
    dialog.accept();
    return true;
  });
  Frame->PasteAsSubSystem();
  auto* nested = dynamic_cast<TBlockShowSubSystem*>(Level()->FindByName("Nested"));
  ASSERT_NE(nested, nullptr);
  ASSERT_NE(nested->GetForm(), nullptr);
  // The paste opened the nested window itself. It is closed first, so that the form found at the
  // end can have come from the double click alone.
  nested->GetForm()->close();
  ASSERT_EQ(nested->GetForm(), nullptr);
  // This tick lets the frame take in the new block before its rectangle is used as a target.
  Frame->TimerTimer();
  const TRect rect = Frame->Avatars()->FindByUUID(nested->GetUUID())->GetRect();
  const QPoint centre((rect.Left + rect.Right) / 2, (rect.Top + rect.Bottom) / 2);
  QTest::mouseMove(Box(), centre);
  QTest::mouseDClick(Box(), Qt::LeftButton, {}, centre);
  ASSERT_NE(nested->GetForm(), nullptr);
  EXPECT_EQ(nested->GetForm()->windowTitle(), QStringLiteral("ShowSubSystem--Nested"));
}

TEST_F(ShowSubSystemWindow, TheProbeShowsTheValueTheRunWroteForTheHoveredSignal) {
  TTokens tokens;
  // The program's tokens point to a local object, so the last line of the test takes the pointer
  // out before the object is gone.
  SetProgramTokens(&tokens);
  // The mouse over the gain's input pin (signal u).
  QTest::mouseMove(Box(), {120, 66});
  // The position is also handed to the frame directly, so the hovered pin is known before the tick
  // that publishes its name.
  Frame->MouseMoveAt({120, 66});
  ASSERT_EQ(Frame->HoverOverPin().Signal, "u");
  Window->TimerTimer();
  Frame->Timer()->stop();
  const std::string name = Window->ProbeName("u");
  EXPECT_EQ(name, "_G.block.ShowSubSystem.u");
  EXPECT_EQ(tokens.Get(".probe.signal"), name);
  // The name has been published but no value has come back, so there must be no hint yet.
  EXPECT_TRUE(Window->LastProbeHint().isEmpty());
  // What the run program's main loop writes back.
  TLua lua(QStringLiteral("Pack"), std::string(), 0u);
  lua_pushnumber(lua.State(), 2.5);
  // The value token is the probed name, "=" and the value packed as MessagePack. The name in front
  // lets the window match the answer to the signal it asked for.
  tokens.Set(".probe.value", name + "=" + MessagePackEncode(lua.State(), 1, lua_gettop(lua.State())), true);
  Window->TimerTimer();
  Frame->Timer()->stop();
  EXPECT_EQ(Window->LastProbeHint(), QStringLiteral("2.5"));
  SetProgramTokens(nullptr);
}

TEST(ShowSubSystemProbe, HintsOfProbedValues) {
  struct TCase {
    const char* Lua;
    QString Hint;
  } cases[] = {
      {"return nil", QStringLiteral("nil")},
      {"return true", QStringLiteral("true")},
      {"return 'a<b'", QStringLiteral("a&lt;b")},
      {"return {1, 'x'}", QStringLiteral("<b>table</b><br>[1] = 1<br>[2] = 'x'<br>")},
  };
  for (const TCase& c : cases) {
    TLua lua(QStringLiteral("Pack"), c.Lua, TLua::LibBase);
    lua.Run(1);
    QString hint;
    // Packs the stack from slot 1 to its top, which holds the one result of the chunk. Even
    // "return nil" leaves one slot, so nil is packed as a value and not as nothing.
    ASSERT_TRUE(TFormShowSubSystem::ProbeHint(MessagePackEncode(lua.State(), 1, lua_gettop(lua.State())), hint)) << c.Lua;
    EXPECT_EQ(hint, c.Hint) << c.Lua;
  }
  QString hint = QStringLiteral("kept");
  // 0xc1 is the one byte MessagePack leaves unused, so decoding must fail, and a failed call may
  // not touch the hint it was given.
  EXPECT_FALSE(TFormShowSubSystem::ProbeHint("\xc1", hint));
  EXPECT_EQ(hint, QStringLiteral("kept"));
}

}  // namespace

namespace {

// A block whose search finds its name.
class THitKind : public TBlock {
public:
  explicit THitKind(const std::string& name) : TBlock(name, QString()) {}
  TBlock* NewInstance(const std::string& name) override { return new THitKind(name); }
  TBlock* NewInstanceWithUUID(const std::string& name, const TUUID&) override { return new THitKind(name); }
  std::string GetClassName() const override { return "Hit"; }
  void Load(TLoader&, bool) override {}
  void Save(TSaver&, TGenericUUID*) override {}
  void Reload() override {}
  void Store() override {}
  void GenerateCode(TProgressService*, std::string&, const QString&, const QString&, const std::string&) override {}
  // Adds a node just when the name contains the text, so the caller can tell from the number of
  // children whether this block had a hit.
  void FindText(TStructureTree& tree, TStructureTree::TNode node, const std::string& text) override {
    if (GetName().find(text) != std::string::npos) tree.AddChild(node, "hit " + GetName(), -1, -1, false);
  }
};

// Nodes as numbers: 0 is the root.
class TRecordingSearchTree : public TSearchTree {
public:
  void BeginUpdate() override {}
  void EndUpdate() override {}
  void SetText(TNode, const std::string&) override {}
  // Returns the new count of texts as the handle, so the first node is 1 and a null handle means
  // the root. The three vectors grow together and share their indexes.
  TNode AddChild(TNode parent, const std::string& text, int, int, bool) override {
    Texts.push_back(text);
    Parents.push_back(reinterpret_cast<std::intptr_t>(parent));
    Alive.push_back(true);
    return reinterpret_cast<TNode>(std::intptr_t(Texts.size()));
  }
  // Counts the direct children still alive. The search relies on this to tell whether a block's
  // node has anything under it.
  int ChildCount(TNode node) override {
    int n = 0;
    for (size_t i = 0; i < Parents.size(); ++i) n += Alive[i] && Parents[i] == reinterpret_cast<std::intptr_t>(node);
    return n;
  }
  // Marks the node as gone instead of erasing it, so the numbers of the later nodes stay valid.
  // Handle 1 is index 0, so the root, 0, must not be passed.
  void DeleteNode(TNode node) override { Alive[reinterpret_cast<std::intptr_t>(node) - 1] = false; }
  std::vector<std::string> Live() const {
    std::vector<std::string> live;
    for (size_t i = 0; i < Texts.size(); ++i)
      if (Alive[i]) live.push_back(Texts[i]);
    return live;
  }
  std::vector<std::string> Texts;
  std::vector<std::intptr_t> Parents;
  std::vector<bool> Alive;
};

TEST_F(ShowSubSystemWindow, FindTextShowsTheWayToEachHitAndDropsBlocksWithout) {
  Level()->Add(std::make_unique<THitKind>("needle"));
  TRecordingSearchTree tree;
  Sample.Top()->FindText(tree, nullptr, "needle");
  // Of the six blocks in the level only the added one matches. The nodes of the other five must
  // have been removed again, leaving the heading of the block and the hit below it.
  EXPECT_EQ(tree.Live(), (std::vector<std::string>{"<font color=\"clBlue\"><u>Hit--needle</u></font>", "hit needle"}));
}

// The block's name goes into the node's HTML as written, never as markup of its own.
TEST_F(ShowSubSystemWindow, FindTextWritesTheBlocksNameEscaped) {
  // The name holds all four characters that need replacing in HTML: the two angle brackets, the
  // ampersand and the double quote.
  Level()->Add(std::make_unique<THitKind>("a<b>&\"needle\""));
  TRecordingSearchTree tree;
  Sample.Top()->FindText(tree, nullptr, "needle");
  ASSERT_FALSE(tree.Live().empty());
  EXPECT_EQ(tree.Live()[0], "<font color=\"clBlue\"><u>Hit--a&lt;b&gt;&amp;&quot;needle&quot;</u></font>");
}

TEST_F(ShowSubSystemWindow, ASubSystemWithoutMaskIsDrawnWithItsPlusSign) {
  const std::string source = Sample.Top()->GetAvatarSource();
  // A filled colour, a box and the upright stroke of the plus, x = 7 from y = 5 to 10, are looked
  // for as drawing calls in the generated source.
  EXPECT_NE(source.find("draw.setColorA(0.95, 0.95, 0.95)"), std::string::npos);
  EXPECT_NE(source.find("draw.rect(3, 3, 9, 9)"), std::string::npos);
  EXPECT_NE(source.find("draw.line(7, 5, 7, 10)"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(ShowSubSystemWindow, CopyToWMFPutsTheDiagramOnTheClipboardAsSvgAndPng) {
  Window->CopyToWMF();
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  // The same diagram is offered in two forms under one clipboard entry: the vector text here and
  // the bitmap read below.
  const QByteArray svg = data->data(QStringLiteral("image/svg+xml"));
  EXPECT_TRUE(svg.contains("<svg")) << svg.left(200).toStdString();
  const QImage image = qvariant_cast<QImage>(data->imageData());
  ASSERT_FALSE(image.isNull());
  // The four blocks end at x 371.
  EXPECT_GE(image.width(), 371);
  // The upper bound keeps the picture close to the blocks: a margin is allowed, a picture of a
  // much larger canvas is not.
  EXPECT_LE(image.width(), 500);
}

}  // namespace

namespace {

TEST_F(ShowSubSystemWindow, CopyInOneWindowPastesIntoTheLevelAnotherShows) {
  // A nested level to paste into.
  Select({SinkUUID});
  Frame->Copy();
  TScopedModalAnswerer answer([](QDialog& dialog) {
    if (auto* query = qobject_cast<QInputDialog*>(&dialog)) query->setTextValue(QStringLiteral("Other"));
    dialog.accept();
    return true;
  });
  Frame->PasteAsSubSystem();
  auto* other = dynamic_cast<TBlockShowSubSystem*>(Level()->FindByName("Other"));
  ASSERT_NE(other, nullptr);
  auto* otherWindow = dynamic_cast<TFormShowSubSystem*>(other->GetForm());
  ASSERT_NE(otherWindow, nullptr);
  // The count before the paste is the index of the first copy, whatever the new sub-system already
  // holds.
  const int inside = other->GetNestedBlockPool()->Count();
  // source -u-> gain, copied here, pasted there: the copies stay joined.
  Select({SourceUUID, GainUUID});
  Frame->Copy();
  otherWindow->Frame()->Paste();
  TBlockPool* pool = other->GetNestedBlockPool();
  ASSERT_EQ(pool->Count(), inside + 2);
  TBlock* source = pool->Get(inside)->GetClassName() == "Sine" ? pool->Get(inside) : pool->Get(inside + 1);
  TBlock* gain = source == pool->Get(inside) ? pool->Get(inside + 1) : pool->Get(inside);
  EXPECT_FALSE(Out(source).empty());
  // The signal name is chosen for the level pasted into, so just its being filled and the same at
  // both ends is checked, not the name itself.
  EXPECT_EQ(Out(source), In(gain));
  EXPECT_NE(source->GetName(), "source");
  EXPECT_NE(other->GetAvatarPool()->FindByUUID(gain->GetUUID()), nullptr);
  EXPECT_EQ(Level()->Count(), 6);  // this level only gained "Other"
}

TEST_F(ShowSubSystemWindow, ALockedFrameDisablesLibraryTicksLockAndTheLockIsSaved) {
  Frame->SetLocked(true);
  Window->UpdateControls();
  EXPECT_FALSE(Window->Button("ButtonLibrary")->isEnabled());
  EXPECT_FALSE(Window->Button("ButtonEdit")->isEnabled());
  QAction* lock = nullptr;
  for (QAction* action : Frame->PopupMenu()->actions())
    if (action->text() == QLatin1String("Lock")) lock = action;
  // Stays null if no entry has the text "Lock", and the following lines use the pointer.
  ASSERT_NE(lock, nullptr);
  EXPECT_TRUE(lock->isChecked());
  // The entry is a toggle: it is ticked while the frame is locked, and triggering it then unlocks.
  lock->trigger();
  EXPECT_FALSE(Frame->IsLocked());
  // Folding a pin panel is remembered in the pin pool's flags.
  Window->SetOutputPanelCollapsed(true);
  // Flag 0 of a pin pool stands for its folded panel. Inputs and outputs have a pool each, so
  // folding one must leave the other's flag clear.
  EXPECT_TRUE(Sample.Top()->Outputs().Flags().Test(0));
  Window->Save();
  Sample.Reopen();
  EXPECT_FALSE(Sample.Top()->IsLocked());
  EXPECT_TRUE(Sample.Top()->Outputs().Flags().Test(0));
  EXPECT_FALSE(Sample.Top()->Inputs().Flags().Test(0));
}

TEST_F(ShowSubSystemWindow, WithAMaskBlockTheMaskBlocksWindowStandsInForTheSubSystems) {
  // SetUp has opened the window already. It is closed first, because a form that still exists
  // would hide what ShowForm does.
  Window->close();
  ASSERT_EQ(Sample.Top()->GetForm(), nullptr);
  Sample.Inner("gain")->Flags().Set(TBlock::SubSystemMask);
  Sample.Top()->ShowForm(false);
  EXPECT_EQ(Sample.Top()->GetForm(), nullptr);
  // With the flag cleared the same call opens the sub-system's own window again, so the flag alone
  // made the difference.
  Sample.Inner("gain")->Flags().Clear(TBlock::SubSystemMask);
  Sample.Top()->ShowForm(false);
  EXPECT_NE(Sample.Top()->GetForm(), nullptr);
}

}  // namespace

namespace {

// Protects: a block whose file cannot move to ".deleted" stays in the level and in the
// diagram.
TEST_F(ShowSubSystemWindow, ABlockWhoseFileCannotMoveStaysWithItsAvatar) {
  QFile blocker(Sample.Folder() + "/.ShowSubSystem--ShowSubSystem/.deleted");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the folder would go
  blocker.close();
  // Copied before the attempt, to show afterwards that the avatar is not just present but still in
  // its old place.
  const TRect rect = Frame->Avatars()->FindByUUID(SinkUUID)->GetRect();
  const std::string result = Run("return delete({'" + UUIDToString(SinkUUID) + "'}, false)");
  EXPECT_EQ(result.rfind("nil, ", 0), 0u) << result;
  EXPECT_NE(Level()->FindByUUID(SinkUUID), nullptr);
  ASSERT_NE(Frame->Avatars()->FindByUUID(SinkUUID), nullptr);
  EXPECT_EQ(Frame->Avatars()->FindByUUID(SinkUUID)->GetRect(), rect);
}

}  // namespace

namespace {

TEST_F(ShowSubSystemWindow, SummeryListsTheLevelAndCheckReportsOnEveryInnerBlock) {
  QString text;
  TScopedModalAnswerer answer([&](QDialog& dialog) {
    // The handler serves whichever dialog comes up: it keeps the text if it is the memo and then
    // closes it, as Summery returns after its dialog is done.
    if (auto* memo = qobject_cast<TDialogMemoEdit*>(&dialog)) text = memo->Editor()->text();
    dialog.reject();
    return true;
  });
  Window->Summery();
  EXPECT_TRUE(text.startsWith(QStringLiteral("GetName: 'ShowSubSystem'\nModify: no\nMakePath: '"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("\nBlockVariable: _G.block.ShowSubSystem\n"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("\ngain\n  ClassName: Gain\n  Flags: "))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("  Nested blook pool: 0x00000000"))) << text.toStdString();

  Window->Check();
  // The issues dialog is found as a child of the window by its object name, so it must still exist
  // after Check has returned.
  auto* issues = Window->findChild<TDialogIssues*>(QStringLiteral("DialogIssuesCheck"));
  ASSERT_NE(issues, nullptr);
  EXPECT_EQ(issues->windowTitle(), QStringLiteral("Issues for ShowSubSystem--ShowSubSystem"));
}

}  // namespace

namespace {

// Just the exact form with single quotes, a valid UUID and nothing after the bracket may be
// answered directly. The other cases each break one part: code behind the call, a digit that is
// not hexadecimal, double quotes, another function.
TEST(BlockPaste, OnlyTheFramesExactSourceCallSkipsTheScriptState) {
  struct TCase {
    std::string Script;
    bool Direct;
  } cases[] = {
      {"return source('9dfab09a-0c06-489f-9497-6d1b74e6b454')", true},
      {"return source('9dfab09a-0c06-489f-9497-6d1b74e6b454') .. os.exit()", false},
      {"return source('9dfab09a-0c06-489f-9497-6d1b74e6b45x')", false},
      {"return source(\"9dfab09a-0c06-489f-9497-6d1b74e6b454\")", false},
      {"edit('9dfab09a-0c06-489f-9497-6d1b74e6b454')", false},
  };
  for (const TCase& c : cases) {
    // Starts from the nil UUID for each case, so a match must have filled it in. For a refused
    // script its content is not checked.
    TUUID uuid(TUUID::Nil);
    EXPECT_EQ(IsSourceCall(c.Script, uuid), c.Direct) << c.Script;
    if (c.Direct) {
      EXPECT_EQ(uuid, GainUUID);
    }
  }
}

}  // namespace

namespace {

// On its first idle the window offers the block versions comparison when a block of the
// level differs from its library file.
TEST(ShowSubSystemWindowLibraryCheck, ABlockThatDiffersFromItsLibraryFileIsOffered) {
  // Does not use the fixture, because the library path has to be set before the window opens and
  // the fixture opens it in SetUp.
  TSampleProject sample;
  ASSERT_TRUE(sample.Ok());
  QTemporaryDir library;
  const QString file = library.filePath("Gain");
  {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // The library's version of the block sets k to 9.0, which makes it differ from the block in
    // the sample.
    out.write("generic = { parameter = { k = 9.0 } }\n");
  }
  auto* gain = dynamic_cast<TBlockGeneric*>(sample.Inner("gain"));
  ASSERT_NE(gain, nullptr);
  gain->SetLibraryPath(file);
  // 7 answers No, so the first offer is recorded and the comparison does not open yet.
  sample.Services.Answer = 7;
  TFormShowSubSystem* window = sample.OpenTop();
  ASSERT_NE(window, nullptr);
  // The check waits for the window's first idle, so the events have to be processed before the
  // question can be counted.
  QCoreApplication::processEvents();
  ASSERT_EQ(sample.Services.Captions.size(), 1u);
  EXPECT_EQ(sample.Services.Captions[0], "Different blocks found");
  EXPECT_TRUE(sample.Services.Texts[0].startsWith("There are one or more blocks fount witch differ"));
  // Yes opens the comparison on the level.
  sample.Services.Answer = 6;
  QString title;
  // Starts at -1, so a dialog without the expected list fails the check below, just as an empty
  // list does.
  int rows = -1;
  TScopedModalAnswerer answer([&](QDialog& box) {
    title = box.windowTitle();
    if (auto* tree = box.findChild<QTreeWidget*>("ListView")) rows = tree->topLevelItemCount();
    box.accept();
    return true;
  });
  // Called directly, as the first idle has passed. The answer is now 6, Yes, so the comparison
  // opens and must list at least the changed gain.
  window->CheckLibraryBlocks();
  EXPECT_EQ(title, "Block Versions Compare");
  EXPECT_GE(rows, 1);
}

}  // namespace

// Editing the diagram with the mouse and the keys, driven through QTest on the sample
// project's level: selecting, the rubber band, moving and resizing with the grid,
// drawing wires under the connection rules, deleting, the look keys and the modes.
#include "Frames/Diagram/FrameDiagram.h"
#include "Base/ElidedLabel.h"

#include "Avatar/Avatar.h"
#include "Core/NamePool.h"
#include "Frames/Diagram/DiagramModes.h"
#include "Frames/Diagram/DiagramScript.h"
#include "Frames/ValueBrowser.h"
#include "Lua/Lua.h"
#include "SampleLevel.h"
#include "Frames/Diagram/DialogClassDifferent.h"
#include "Frames/Diagram/DialogTypeRestrainsWarning.h"
#include "Base/ModalAnswerer.h"
#include "Wires/WireAttribute.h"
#include "Wires/WireAttributePool.h"
#include "common/TestSupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <lua.hpp>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

const TUUID Source("05c4c705-9a47-450a-a71e-07bb4795ef4d");   // 20, 40 - 71, 91; output u at (71, 66)
const TUUID Gain("9dfab09a-0c06-489f-9497-6d1b74e6b454");     // 120 - 171; in u (120, 66), out v (171, 66)
const TUUID Integrator("8b72ef73-a3e4-4fca-b6b2-1e5c7b7c8fa8");  // 220 - 271; in v (220, 66), out w (271, 66)
const TUUID Sink("8bea6e93-32a2-44e8-b8e8-b4b3c39ae987");     // 320 - 371; in w (320, 66)
const char* const GainIn = "3da215aa-f156-42fd-8bdf-9d17b23e8fb8";
const char* const IntegratorIn = "ff59b58b-6281-4b90-b568-0d347e13a124";

class FrameDiagramEdit : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Level.Ok());
    Window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(Window.get());
    Edit = new QLineEdit(Window.get());
    layout->addWidget(Edit);
    Frame = new TFrameDiagram(Window.get());
    layout->addWidget(Frame);
    Window->resize(620, 340);
    Frame->SetPackagePath(RepositoryPackagePath());
    Sarvo = new TPoolSarvo(Level.Blocks());
    Frame->SetModel(true, Level.Avatars(), Sarvo, Level.WireAttributes());
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
    Frame->Timer()->stop();  // the tests refresh when they mean to
    Frame->TimerTimer();
    Frame->Timer()->stop();
    ASSERT_TRUE(Frame->HasScript());
  }
  QWidget* Box() const { return Frame->PaintBox(); }
  // Mouse gestures in diagram coordinates (no scrolling in these tests).
  void Move(QPoint p) { QTest::mouseMove(Box(), p); }
  void Press(QPoint p, Qt::KeyboardModifiers modifiers = {}) {
    Move(p);
    QTest::mousePress(Box(), Qt::LeftButton, modifiers, p);
  }
  void Release(QPoint p) { QTest::mouseRelease(Box(), Qt::LeftButton, {}, p); }
  void Click(QPoint p, Qt::KeyboardModifiers modifiers = {}) {
    Press(p, modifiers);
    Release(p);
  }
  void Drag(QPoint from, QPoint to) {
    Press(from);
    QTest::mouseMove(Box(), (from + to) / 2);
    QTest::mouseMove(Box(), to);
    Release(to);
  }
  TAvatar* Avatar(const TUUID& uuid) const { return Level.Avatars()->FindByUUID(uuid); }
  // Sorted by UUID text.
  std::vector<TUUID> SelectedAvatars() const {
    std::vector<TUUID> result;
    for (int i = 0; i < Level.Avatars()->Count(); ++i)
      if (Level.Avatars()->Get(i)->IsSelected()) result.push_back(Level.Avatars()->Get(i)->GetUUID());
    std::sort(result.begin(), result.end(),
              [](const TUUID& a, const TUUID& b) { return UUIDToString(a) < UUIDToString(b); });
    return result;
  }
  static std::vector<TUUID> Sorted(std::vector<TUUID> list) {
    std::sort(list.begin(), list.end(), [](const TUUID& a, const TUUID& b) { return UUIDToString(a) < UUIDToString(b); });
    return list;
  }
  // The scripts the frame sent to its owner after the source calls of the binding.
  std::vector<std::string> Sent() const {
    std::vector<std::string> result;
    for (const std::string& s : Sarvo->Scripts)
      if (s.rfind("return source(", 0) != 0) result.push_back(s);
    return result;
  }
  // Replaces an avatar's script by one with a single pin table.
  void Pins(const TUUID& block, const std::string& name, const std::string& pins) {
    Frame->DetachAvatar(block);
    Frame->AttachAvatar(block, "{name = '" + name + "', onDraw = function(self) end, onGetPinInfos = function(self) return " +
                                   pins + " end}");
    Frame->UpdateAll();
  }

  TScopedServices Services;
  TSampleLevel Level;
  std::unique_ptr<QWidget> Window;
  QLineEdit* Edit = nullptr;
  TFrameDiagram* Frame = nullptr;
  TPoolSarvo* Sarvo = nullptr;
};

TEST_F(FrameDiagramEdit, ClicksSelectShiftTogglesAndEmptyGroundDeselects) {
  Click({45, 60});
  EXPECT_EQ(SelectedAvatars(), std::vector<TUUID>{Source});
  Click({145, 60});
  EXPECT_EQ(SelectedAvatars(), std::vector<TUUID>{Gain}) << "a plain click selects exclusively";
  Click({245, 60}, Qt::ShiftModifier);
  EXPECT_EQ(SelectedAvatars(), Sorted({Gain, Integrator}));
  Click({245, 60}, Qt::ShiftModifier);
  EXPECT_EQ(SelectedAvatars(), std::vector<TUUID>{Gain});
  Click({500, 200});
  EXPECT_TRUE(SelectedAvatars().empty());
  EXPECT_TRUE(Frame->CanCopy() == false);
  // A click on an input pin selects the pin (its wire), not the avatar.
  Move({120, 66});
  EXPECT_EQ(Frame->PanelText(TFrameDiagram::PanelPin),
            QStringLiteral("gain.in = <b>u</b> <font color=\"Green\">number</font>"));
  EXPECT_EQ(Frame->HoverOverPin().Kind, 1);
  EXPECT_EQ(Frame->HoverOverPin().Signal, "u");
  EXPECT_NE(Frame->PanelText(TFrameDiagram::PanelHint).indexOf("<u>b</u>ezier"), -1);
  Click({120, 66});
  EXPECT_EQ(Frame->Selected().Pin, TUUID(GainIn));
  EXPECT_EQ(Frame->Selected().Signal, "u");
  EXPECT_EQ(Frame->Selected().Block, Gain);
  EXPECT_TRUE(Frame->IsEditMode());
}

TEST_F(FrameDiagramEdit, TheRubberBandSelectsTheAvatarsWhollyInside) {
  Press({100, 20});
  QTest::mouseMove(Box(), {200, 80});
  EXPECT_FALSE(Frame->RubberBand().isEmpty()) << "shown while dragging";
  QTest::mouseMove(Box(), {280, 100});
  EXPECT_EQ(Frame->RubberBand(), QRect(QPoint(100, 20), QPoint(280, 100)));
  Release({280, 100});
  EXPECT_TRUE(Frame->RubberBand().isEmpty());
  EXPECT_EQ(SelectedAvatars(), Sorted({Gain, Integrator}));
  EXPECT_TRUE(Frame->CanCopy());
  EXPECT_FALSE(Frame->IsModified());
  // Drawn upwards to the left, a band that cuts the sink selects only what it holds.
  Drag({300, 100}, {10, 30});
  EXPECT_EQ(SelectedAvatars(), Sorted({Gain, Source, Integrator}));
}

TEST_F(FrameDiagramEdit, MovingSnapsTheCornerAndKeepsTheSize) {
  Frame->SetGrid(0x0A0A0101);  // position steps 10, size steps off
  Drag({145, 65}, {158, 79});  // the inner handle (4) of the gain by 13, 14
  EXPECT_EQ(Avatar(Gain)->GetRect(), (TRect{130, 50, 181, 101}));
  EXPECT_TRUE(Frame->IsModified());
  EXPECT_EQ(Frame->BlockInfos().FindPin(TUUID(GainIn))->X, 130) << "the pins followed after the release";
  // Without a grid the avatar follows the mouse exactly.
  Frame->SetGrid(0x01010101);
  Drag({155, 75}, {152, 71});
  EXPECT_EQ(Avatar(Gain)->GetRect(), (TRect{127, 46, 178, 97}));
}

TEST_F(FrameDiagramEdit, MovingOneOfASelectedGroupMovesTheGroup) {
  Drag({10, 20}, {200, 100});  // source and gain
  ASSERT_EQ(SelectedAvatars().size(), 2u);
  Drag({45, 65}, {55, 85});
  EXPECT_EQ(Avatar(Source)->GetRect(), (TRect{30, 60, 81, 111}));
  EXPECT_EQ(Avatar(Gain)->GetRect(), (TRect{130, 60, 181, 111}));
  EXPECT_EQ(Avatar(Sink)->GetRect(), (TRect{320, 40, 371, 91}));
}

TEST_F(FrameDiagramEdit, ResizingByTheCornerHandleSnapsTheSizeAndKeepsTheMinimum) {
  struct TCase {
    std::uint32_t Grid;
    QPoint To;
    TRect Expected;
  };
  // Handle 8 of the sink sits at (368, 88) .. (376, 96).
  const TCase cases[] = {
      {0x01010A0A, {382, 95}, {320, 40, 381, 91}},  // size steps 10: widths 10 n + 1
      {0x01010A0A, {389, 107}, {320, 40, 391, 111}},
      {0x01010101, {375, 94}, {320, 40, 375, 94}},   // no grid: exactly the mouse's travel
      {0x01010101, {323, 94}, {320, 40, 326, 94}},   // 3 wide would be too small: 6
  };
  for (const TCase& c : cases) {
    Avatar(Sink)->SetRect({320, 40, 371, 91});
    Frame->SetGrid(c.Grid);
    Frame->UpdateAll();
    Drag({372, 92}, c.To + QPoint(372 - 371, 92 - 91));
    EXPECT_EQ(Avatar(Sink)->GetRect(), c.Expected) << c.To.x() << "," << c.To.y();
  }
}

TEST_F(FrameDiagramEdit, DragRectKeepsSizesBetweenTheLimits) {
  const int grid[4] = {1, 1, 1, 1};
  EXPECT_EQ(TFrameDiagram::TModeSelect::DragRect({0, 0, 50, 50}, 8, {-47, 0}, grid), (TRect{0, 0, 6, 50}));
  EXPECT_EQ(TFrameDiagram::TModeSelect::DragRect({0, 0, 50, 50}, 8, {20000, 0}, grid), (TRect{0, 0, 10000, 50}));
  EXPECT_EQ(TFrameDiagram::TModeSelect::DragRect({0, 0, 50, 50}, 0, {10, 5}, grid), (TRect{10, 5, 50, 50}));
  EXPECT_EQ(TFrameDiagram::Snap(10, 14), 10);
  EXPECT_EQ(TFrameDiagram::Snap(10, 15), 20);
  EXPECT_EQ(TFrameDiagram::Snap(1, 17), 17);
  EXPECT_EQ(TFrameDiagram::Snap(10, -14), 0) << "division truncates toward zero";
}

// Protects: a gesture that changes nothing marks nothing and moves nothing, also where the
// avatar lies off the grid (a snap on a drag that moved no edge would move it).
TEST_F(FrameDiagramEdit, GesturesThatChangeNothingMarkNothingAndSnapNothing) {
  Frame->SetGrid(0x0A0A0A0A);  // position and size steps 10
  Avatar(Gain)->SetRect({123, 43, 174, 94});  // off the grid
  Frame->UpdateAll();
  const QPoint inner{148, 68};   // handle 4 of the gain
  const QPoint lower{149, 95};   // handle 7 (lower edge) of the gain
  const QPoint corner{175, 95};  // handle 8 (lower right corner) of the gain
  const auto rects = [&] {
    std::vector<TRect> all;
    for (int i = 0; i < Level.Avatars()->Count(); ++i) all.push_back(Level.Avatars()->Get(i)->GetRect());
    return all;
  };
  const auto thereAndBack = [&](QPoint from, QPoint by) {
    Press(from);
    QTest::mouseMove(Box(), from + by);
    QTest::mouseMove(Box(), from);
    Release(from);
  };
  struct TGesture {
    const char* Name;
    std::function<void()> Do;
  };
  const TGesture gestures[] = {
      {"a rubber band on the empty canvas", [&] { Drag({420, 200}, {520, 260}); }},
      {"a rubber band around blocks", [&] { Drag({100, 20}, {290, 110}); }},
      {"a click on a block", [&] { Click(inner); }},
      {"a click on the empty canvas", [&] { Click({500, 250}); }},
      {"a press on the lower edge, released unmoved", [&] { Click(lower); }},
      {"a drag along the lower edge", [&] { Drag(lower, lower + QPoint(25, 0)); }},
      {"a move there and back", [&] { thereAndBack(inner, {30, 30}); }},
      {"a corner resize there and back", [&] { thereAndBack(corner, {20, 20}); }},
      {"a lower-edge resize there and back", [&] { thereAndBack(lower, {0, 20}); }},
  };
  for (const TGesture& gesture : gestures) {
    Level.Avatars()->SelectNone();
    Frame->SetModified(false);
    const std::vector<TRect> before = rects();
    gesture.Do();
    EXPECT_EQ(rects(), before) << gesture.Name;
    EXPECT_FALSE(Frame->IsModified()) << gesture.Name;
  }
  // A drag that moves the lower edge changes the block and marks the diagram.
  Drag(lower, lower + QPoint(0, 20));
  EXPECT_EQ(Avatar(Gain)->GetRect(), (TRect{120, 40, 171, 111})) << "snapped once an edge moved";
  EXPECT_TRUE(Frame->IsModified());
  // The rule itself: a travel that moves none of the handle's edges gives the start.
  const int grid[4] = {10, 10, 10, 10};
  const TRect start{123, 43, 174, 94};
  EXPECT_EQ(TFrameDiagram::TModeSelect::DragRect(start, 4, {0, 0}, grid), start);
  EXPECT_EQ(TFrameDiagram::TModeSelect::DragRect(start, 7, {25, 0}, grid), start);
  EXPECT_EQ(TFrameDiagram::TModeSelect::DragRect(start, 5, {0, -12}, grid), start);
  EXPECT_EQ(TFrameDiagram::TModeSelect::DragRect(start, 7, {0, 1}, grid), (TRect{120, 40, 171, 91}));
}

TEST_F(FrameDiagramEdit, TheWireModesHintShowsWholeInTheStatusBar) {
  Press({171, 66});  // the gain's output, signal v
  Release({171, 66});
  ASSERT_TRUE(Frame->IsWireAddMode());
  const QString hint = Frame->PanelText(TFrameDiagram::PanelHint);
  TElidedLabel* panel = nullptr;
  TElidedLabel* pinPanel = nullptr;
  for (TElidedLabel* label : Frame->findChildren<TElidedLabel*>()) {
    if (label->FullText().contains("Select <b>input</b> pin")) panel = label;
    if (label->FullText() == Frame->PanelText(TFrameDiagram::PanelPin)) pinPanel = label;
  }
  ASSERT_NE(panel, nullptr) << hint.toStdString();
  ASSERT_NE(pinPanel, nullptr);
  ASSERT_NE(Frame->PanelText(TFrameDiagram::PanelPin).indexOf("gain.out"), -1) << "the pin panel names the hovered pin";
  Window->resize(1000, 340);  // the main window's width at 1000 x 600
  // The hint comes first beside the hovered pin's text and beside a pin text longer than
  // the whole bar; the pin panel shows what is left of its text.
  const QString hovered = Frame->PanelText(TFrameDiagram::PanelPin);
  for (const QString& pin : {hovered, "block.pin = <b>" + QString(300, QLatin1Char('w')) + "</b>"}) {
    SCOPED_TRACE(pin.left(40).toStdString());
    Frame->SetPanelText(TFrameDiagram::PanelPin, pin);
    // The status bar lays its panels out in a later turn of the event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel->IsElided() && pinPanel->IsElided() == (pin != hovered); }, 10000))
        << "hint width " << panel->width() << " pin width " << pinPanel->width() << " pin elided " << pinPanel->IsElided();
    EXPECT_EQ(panel->FullText(), hint);
  }
}

TEST_F(FrameDiagramEdit, PressingAnOutputPinStartsAWireAndAnInputPinConnectsIt) {
  Press({171, 66});  // the gain's output, signal v
  Release({171, 66});
  ASSERT_TRUE(Frame->IsWireAddMode());
  EXPECT_NE(Frame->PanelText(TFrameDiagram::PanelHint).indexOf("Select <b>input</b> pin for signal v"), -1);
  Move({300, 150});
  EXPECT_FALSE(Frame->DrawnWireSource().IsNil()) << "a wire is drawn to the mouse";
  Click({320, 66});  // the sink's input
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0], "return setInputPinSignal('8bea6e93-32a2-44e8-b8e8-b4b3c39ae987', '" +
                           UUIDToString(Frame->PinAt(320, 66).Pin) + "', 'v')");
  EXPECT_TRUE(Frame->IsWireAddMode()) << "the mode stays for further inputs";
  Click({500, 200});  // empty ground keeps the source
  Click({220, 66});
  ASSERT_EQ(Sent().size(), 2u);
  EXPECT_NE(Sent()[1].find(IntegratorIn), std::string::npos);
  EXPECT_NE(Sent()[1].find("'v'"), std::string::npos);
  QTest::keyClick(Box(), Qt::Key_Escape);
  EXPECT_TRUE(Frame->IsEditMode());
  EXPECT_TRUE(Frame->DrawnWireSource().IsNil());
}

TEST_F(FrameDiagramEdit, AnOutputWithoutSignalGetsANewUniqueOne) {
  Pins(Sink, "sink",
       "{outputs = {{uuid = '11111111-2222-3333-4444-555555555555', name = 'o', x = 371, y = 66}}}");
  GetNamePool().Add("wire");
  Click({371, 66});
  ASSERT_TRUE(Frame->IsWireAddMode());
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0], "return setOutputPinSignal('8bea6e93-32a2-44e8-b8e8-b4b3c39ae987', "
                       "'11111111-2222-3333-4444-555555555555', 'wire1')");
}

TEST_F(FrameDiagramEdit, TheConnectionRulesRefuseWithTheirMessages) {
  struct TCase {
    const char* Fan;     // the source output's limit
    const char* Class;   // the source output's class
    int Types;           // the source output's types
    int Answer;          // to a class or type question
    const char* Message;  // the "Can't connect" text, or null
    bool Connected;
  };
  const TCase cases[] = {
      {"1", "", 8, 1, "Output pin 'out' can have only one connection.", false},
      {"2", "", 8, 1, "The maximum number of 2 connections for output pin 'out' is reached.", false},
      {"3", "", 8, 1, nullptr, true},
      {"nil", "bus", 8, 2, nullptr, false},  // another class, cancelled
      {"nil", "bus", 8, 1, nullptr, true},   // another class, accepted
      {"nil", "", 8 | 16, 2, nullptr, false},  // the source may give strings, the input takes numbers
      {"nil", "", 8 | 16, 1, nullptr, true},
  };
  // u feeds the gain and, here, the integrator too: two destinations.
  Pins(Integrator, "integrator",
       std::string("{inputs = {{uuid = '") + IntegratorIn + "', name = 'in', signal = 'u', x = 220, y = 66, "
       "typeRestrains = 8}}}");
  for (const TCase& c : cases) {
    Pins(Source, "source",
         std::string("{outputs = {{uuid = 'fe9c65ed-1325-4761-8174-d4966060bab6', name = 'out', signal = 'u', "
                     "x = 71, y = 66, typeRestrains = ") +
             std::to_string(c.Types) + ", fan = " + c.Fan + ", class = '" + c.Class + "'}}}");
    ASSERT_EQ(Frame->DestinationCount("u"), 2);
    Services.MessageBox.Texts.clear();
    // The class and type questions are the connection warnings: accepted or cancelled.
    std::vector<std::string> questions;
    TScopedModalAnswerer answerer([&questions, &c](QDialog& dialog) {
      if (dynamic_cast<TDialogClassDifferent*>(&dialog)) questions.push_back("class");
      if (dynamic_cast<TDialogTypeRestrainsWarning*>(&dialog)) questions.push_back("types");
      if (c.Answer == 1) {
        dialog.accept();
      } else {
        dialog.reject();
      }
      return true;
    });
    Sarvo->Scripts.clear();
    Click({71, 66});
    ASSERT_TRUE(Frame->IsWireAddMode());
    Click({320, 66});  // the sink's input
    const bool connected = !Sent().empty() && Sent().back().rfind("return setInputPinSignal(", 0) == 0;
    EXPECT_EQ(connected, c.Connected) << c.Fan << " " << c.Class << " " << c.Types;
    if (c.Message) {
      ASSERT_EQ(Services.MessageBox.Texts.size(), 1u);
      EXPECT_EQ(Services.MessageBox.Texts[0].toStdString(), c.Message);
      EXPECT_TRUE(questions.empty());
    } else if (c.Class[0] || c.Types != 8) {
      EXPECT_TRUE(Services.MessageBox.Texts.empty());
      EXPECT_EQ(questions, std::vector<std::string>{c.Class[0] ? "class" : "types"}) << "one question";
    } else {
      EXPECT_TRUE(Services.MessageBox.Texts.empty());
      EXPECT_TRUE(questions.empty());
    }
    EXPECT_TRUE(Frame->IsWireAddMode()) << "a refusal leaves the mode";
    QTest::keyClick(Box(), Qt::Key_Escape);
  }
}

TEST_F(FrameDiagramEdit, TheWireDeleteModeTakesOneWireOrTheWholeNet) {
  Pins(Integrator, "integrator",
       std::string("{inputs = {{uuid = '") + IntegratorIn + "', name = 'in', signal = 'u', x = 220, y = 66}}}");
  Frame->SetWireDeleteMode();
  EXPECT_TRUE(Frame->IsWireDeleteMode());
  Click({220, 66});  // u has two destinations: only this wire
  Click({320, 66});  // w has one: the whole signal
  Click({171, 66});  // an output: the whole net
  Click({500, 200});  // nothing
  const std::vector<std::string> expected = {
      std::string("return setInputPinSignal('8b72ef73-a3e4-4fca-b6b2-1e5c7b7c8fa8', '") + IntegratorIn + "')",
      "return signalDelete('w')", "return signalDelete('v')"};
  EXPECT_EQ(Sent(), expected);
}

TEST_F(FrameDiagramEdit, BlockDeleteModeAndTheDelKeyAskTheOwner) {
  Frame->SetBlockDeleteMode();
  EXPECT_NE(Frame->PanelText(TFrameDiagram::PanelHint).indexOf("block: Select block"), -1);
  Click({245, 60});
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0], "return delete(\n{\n  '8b72ef73-a3e4-4fca-b6b2-1e5c7b7c8fa8',\n}, true)");
  EXPECT_TRUE(Frame->IsBlockDeleteMode());
  QTest::keyClick(Box(), Qt::Key_Escape);
  EXPECT_TRUE(Frame->IsEditMode());
  // Del: nothing selected, nothing asked.
  Sarvo->Scripts.clear();
  QTest::keyClick(Box(), Qt::Key_Delete);
  EXPECT_TRUE(Sent().empty());
}

// The owner asks its question modally; a "no" leaves everything, a "yes" also takes the
// selected pin's wire.
class TAskingSarvo : public TPoolSarvo {
public:
  using TPoolSarvo::TPoolSarvo;
  void Execute(const std::string& script, std::string& result) override {
    TPoolSarvo::Execute(script, result);
    if (script.rfind("return delete(", 0) != 0) return;
    QMessageBox box(QMessageBox::Question, "Delete", "Delete the selected blocks?", QMessageBox::Yes | QMessageBox::No);
    result = ExecModal(box) == QMessageBox::Yes ? "true" : "false";
  }
};

TEST_F(FrameDiagramEdit, DeleteGoesThroughTheOwnersQuestion) {
  Frame->Unbind();
  Sarvo = new TAskingSarvo(Level.Blocks());
  Frame->SetModel(true, Level.Avatars(), Sarvo, Level.WireAttributes());
  Frame->TimerTimer();
  Frame->Timer()->stop();
  for (const bool yes : {false, true}) {
    Sarvo->Scripts.clear();
    Click({145, 60});
    if (SelectedAvatars().empty()) Click({145, 60});
    ASSERT_EQ(SelectedAvatars(), std::vector<TUUID>{Gain});
    Frame->SetSelected({TUUID("fe9c65ed-1325-4761-8174-d4966060bab6"), Source, "u"});
    TScopedModalAnswerer answerer([yes](QDialog& dialog) {
      auto& box = dynamic_cast<QMessageBox&>(dialog);
      box.button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
      return true;
    });
    QTest::keyClick(Box(), Qt::Key_Delete);
    EXPECT_EQ(answerer.Calls(), 1);
    ASSERT_EQ(Sent().size(), yes ? 2u : 1u);
    EXPECT_NE(Sent()[0].find("'9dfab09a-0c06-489f-9497-6d1b74e6b454'"), std::string::npos);
    if (yes) {
      EXPECT_EQ(Sent()[1], "return signalDelete('u')") << "the selected output's wire went too";
    }
  }
}

TEST_F(FrameDiagramEdit, LookKeysActOnlyWithTheDiagramFocused) {
  Click({120, 66});  // the gain's input: signal u; the diagram takes the focus
  ASSERT_EQ(Frame->Selected().Signal, "u");
  ASSERT_TRUE(Box()->hasFocus());
  // In the edit field of the same window, the keys are text.
  Edit->setFocus();
  QTest::keyClicks(Edit, "bz5");
  EXPECT_EQ(Edit->text(), QStringLiteral("bz5"));
  EXPECT_EQ(Level.WireAttributes()->Find("u"), nullptr);
  EXPECT_FALSE(Frame->IsModified());

  struct TCase {
    Qt::Key Key;
    int Type;
    int Width;
  };
  const TCase cases[] = {{Qt::Key_Z, 2, 1}, {Qt::Key_T, 3, 1}, {Qt::Key_I, 255, 1},
                         {Qt::Key_R, 1, 1}, {Qt::Key_B, 0, 1}, {Qt::Key_7, 0, 7}};
  for (const TCase& c : cases) {
    Click({120, 66});
    QTest::keyClick(Box(), c.Key);
    const TWireAttribute* attribute = Level.WireAttributes()->Find("u");
    ASSERT_NE(attribute, nullptr);
    EXPECT_EQ(attribute->GetType(), c.Type) << c.Key;
    EXPECT_EQ(attribute->GetWidth(), c.Width) << c.Key;
    EXPECT_TRUE(Frame->Selected().IsEmpty()) << "the selection is used up";
  }
  EXPECT_EQ(Level.WireAttributes()->Count(), 1) << "one attribute for the signal";
  EXPECT_TRUE(Frame->IsModified());
  // Without a selected pin a key does nothing; while locked neither.
  QTest::keyClick(Box(), Qt::Key_Z);
  EXPECT_EQ(Level.WireAttributes()->Find("u")->GetType(), 0);
  Click({120, 66});
  Frame->SetLocked(true);
  QTest::keyClick(Box(), Qt::Key_Z);
  EXPECT_EQ(Level.WireAttributes()->Find("u")->GetType(), 0);
}

TEST_F(FrameDiagramEdit, AWindowShortcutDoesNotStealTheDiagramsKeys) {
  auto* action = new QAction(Window.get());
  action->setShortcut(QKeySequence(Qt::Key_Delete));
  Window->addAction(action);
  QSignalSpy triggered(action, &QAction::triggered);
  Click({145, 60});
  ASSERT_EQ(SelectedAvatars(), std::vector<TUUID>{Gain});
  QTest::keyClick(Box(), Qt::Key_Delete);
  EXPECT_EQ(triggered.count(), 0);
  ASSERT_EQ(Sent().size(), 1u);
  auto* button = new QPushButton(QStringLiteral("x"), Window.get());
  button->show();
  button->setFocus();
  QTest::keyClick(button, Qt::Key_Delete);
  EXPECT_EQ(triggered.count(), 1) << "elsewhere the window's shortcut works";
}

TEST_F(FrameDiagramEdit, ModesSettersHintsAndLocking) {
  Frame->SetWireAddMode();
  EXPECT_TRUE(Frame->IsWireAddMode());
  EXPECT_EQ(Frame->EditMode()->GetHint(),
            QStringLiteral("<font color=\"clBlue\">Add</font> wire: Select <b>output</b> pin"));
  EXPECT_EQ(Frame->PanelText(TFrameDiagram::PanelHint),
            QStringLiteral("<font color=\"Blue\">Add</font> wire: Select <b>output</b> pin"));
  Frame->SetWireEditMode();
  EXPECT_TRUE(Frame->IsWireEditMode());
  QSignalSpy asked(Frame, &TFrameDiagram::EditWireRequested);
  // The wire dialog that follows the request is closed without a change.
  TScopedModalAnswerer closeDialogs([](QDialog& dialog) {
    dialog.reject();
    return true;
  });
  Click({171, 66});
  ASSERT_EQ(asked.count(), 1);
  EXPECT_EQ(asked[0][0].toString(), QStringLiteral("v"));
  // With a selected pin, the wire-edit command opens the dialog at once.
  Frame->SetEditMode();
  Click({120, 66});
  Frame->SetWireEditMode();
  EXPECT_EQ(asked.count(), 2);
  EXPECT_TRUE(Frame->IsEditMode());
  // Locked: no mode, no drag, no setter.
  Frame->SetWireDeleteMode();
  Frame->SetLocked(true);
  EXPECT_TRUE(Frame->IsEditMode());
  Frame->SetBlockDeleteMode();
  EXPECT_TRUE(Frame->IsEditMode());
  EXPECT_FALSE(Frame->CanSetWireAddMode());
  const TRect before = Avatar(Gain)->GetRect();
  Drag({145, 65}, {175, 95});
  EXPECT_EQ(Avatar(Gain)->GetRect(), before);
  Click({171, 66});
  EXPECT_TRUE(Frame->IsEditMode()) << "no wire starts while locked";
}

TEST_F(FrameDiagramEdit, EscapeDuringADragPutsTheAvatarBack) {
  Press({145, 65});
  QTest::mouseMove(Box(), {165, 85});
  EXPECT_NE(Avatar(Gain)->GetRect(), (TRect{120, 40, 171, 91}));
  QTest::keyClick(Box(), Qt::Key_Escape);
  EXPECT_EQ(Avatar(Gain)->GetRect(), (TRect{120, 40, 171, 91}));
  Release({165, 85});
  EXPECT_EQ(Avatar(Gain)->GetRect(), (TRect{120, 40, 171, 91}));
  EXPECT_FALSE(Frame->IsModified());
}

TEST_F(FrameDiagramEdit, ThePopUpMenuHasTheEntriesAndTheirStates) {
  QMenu* menu = Frame->PopupMenu();
  QStringList captions;
  for (QAction* action : menu->actions())
    if (!action->isSeparator()) captions << action->text();
  EXPECT_EQ(captions, QStringList({"&Undo", "&Copy", "Cut", "&Paste", "Paste as &subsystem", "&Delete", "Settings...",
                                   "&Wire propertys", "&Grid...", "&Refresh", "Copy remote avatar to clipboard",
                                   "Debug"}));
  const auto find = [&](const char* caption) {
    for (QAction* action : menu->actions())
      if (action->text() == QLatin1String(caption)) return action;
    return static_cast<QAction*>(nullptr);
  };
  EXPECT_FALSE(find("&Undo")->isEnabled()) << "the undo list stays empty";
  EXPECT_FALSE(find("&Delete")->isEnabled());
  EXPECT_FALSE(find("&Wire propertys")->isEnabled());
  Click({145, 60});
  Frame->UpdatePopupMenu();
  EXPECT_TRUE(find("&Delete")->isEnabled());
  find("&Delete")->trigger();
  EXPECT_EQ(Sent().size(), 1u);
  Click({120, 66});
  Frame->UpdatePopupMenu();
  EXPECT_TRUE(find("&Wire propertys")->isEnabled());
  // Settings act on the avatar under the mouse.
  Move({245, 60});
  find("Settings...")->trigger();
  EXPECT_EQ(Sent().back(), "return func('8b72ef73-a3e4-4fca-b6b2-1e5c7b7c8fa8')");
  EXPECT_TRUE(Frame->HoveredAvatar().IsNil());
}

// Below "Settings..." one item without a command of its own; a click on "Settings..."
// itself still opens the block's settings.
TEST_F(FrameDiagramEdit, SettingsHoldsTheToggleOfCodeGenerationAndStaysClickable) {
  QMenu* menu = Frame->PopupMenu();
  QAction* settings = nullptr;
  for (QAction* action : menu->actions())
    if (action->text() == QStringLiteral("Settings...")) settings = action;
  ASSERT_NE(settings, nullptr);
  ASSERT_NE(settings->menu(), nullptr);
  const QList<QAction*> below = settings->menu()->actions();
  ASSERT_EQ(below.size(), 1);
  EXPECT_EQ(below[0]->text(), QStringLiteral("Toggle enable code generation"));
  EXPECT_EQ(below[0]->objectName(), QStringLiteral("MenuItemToggleEnableCodeGeneration1"));
  EXPECT_TRUE(below[0]->shortcut().isEmpty());
  Frame->UpdatePopupMenu();
  EXPECT_TRUE(below[0]->isEnabled());
  const std::size_t sent = Sent().size();
  below[0]->trigger();
  EXPECT_EQ(Sent().size(), sent);

  QSignalSpy clicked(settings, &QAction::triggered);
  menu->popup(QPoint(10, 10));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(settings).center());
  EXPECT_EQ(clicked.count(), 1);
  EXPECT_FALSE(menu->isVisible());
}

TEST_F(FrameDiagramEdit, TheDebugSummaryListsAvatarsAndWires) {
  const QStringList lines = Frame->SummaryText().split('\n');
  // Five avatars; three nets with four readers (w goes to the sink and the chart).
  ASSERT_EQ(lines.size(), 1 + 5 + 1 + 3 + 4);
  EXPECT_EQ(lines[0], QStringLiteral("--AvatarPool"));
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("  ")));
  EXPECT_EQ(lines[6], QStringLiteral("--WirePool"));
  EXPECT_TRUE(lines[7].startsWith(QStringLiteral("  ")) && lines[8].startsWith(QStringLiteral("    ")));
  QString shown;
  TScopedModalAnswerer answerer([&shown](QDialog& dialog) {
    shown = dialog.findChild<QPlainTextEdit*>(QStringLiteral("Text"))->toPlainText();
    dialog.reject();
    return true;
  });
  QMenu* menu = Frame->PopupMenu();
  for (QAction* action : menu->actions())
    if (action->menu() && action->text() == QStringLiteral("Debug"))
      for (QAction* item : action->menu()->actions())
        if (item->text() == QStringLiteral("Summary...")) item->trigger();
  EXPECT_EQ(shown, Frame->SummaryText());
}

TEST_F(FrameDiagramEdit, ADoubleClickOpensTheBlocksEditor) {
  Move({345, 60});
  QTest::mouseDClick(Box(), Qt::LeftButton, {}, {345, 60});
  ASSERT_FALSE(Sent().empty());
  EXPECT_EQ(Sent().back(), "return edit('8bea6e93-32a2-44e8-b8e8-b4b3c39ae987')");
  EXPECT_TRUE(Frame->HoveredAvatar().IsNil());
}

TEST_F(FrameDiagramEdit, FindFreePlaceSearchesTheDiagonals) {
  Level.Avatars()->Clear();
  EXPECT_EQ(Frame->FindFreePlace(50, 50, 0, 0, 25, 25, 50, 50), (TRect{0, 0, 50, 50}));
  Level.Avatars()->Add(new TAvatar(TRect{0, 0, 50, 50}, TUUID("00000000-0000-0000-0000-000000000001")));
  EXPECT_EQ(Frame->FindFreePlace(50, 50, 0, 0, 25, 25, 50, 50), (TRect{0, 100, 50, 150}));
  // A frame of five times the area or more never blocks.
  Level.Avatars()->Add(new TAvatar(TRect{-100, -100, 1000, 1000}, TUUID("00000000-0000-0000-0000-000000000002")));
  EXPECT_EQ(Frame->FindFreePlace(50, 50, 0, 0, 25, 25, 50, 50), (TRect{0, 100, 50, 150}));
  EXPECT_EQ(Frame->FindFreePlace(0, 0, 0, 100, 0, 0, 10, 10), (TRect{0, 100, 10, 110})) << "steps of 0 end too";
}

// A search that starts at the far ends of 32 bits (a pasted rectangle at x = -2147483648)
// stays within the coordinate range and never overflows.
TEST_F(FrameDiagramEdit, FindFreePlaceFromTheEndsOf32BitsStaysInRange) {
  Level.Avatars()->Clear();
  // A block at the far end of the range (as a level file read back gives it) is avoided.
  Level.Avatars()->Add(new TAvatar(TRect{-1'000'000, 0, -999'950, 50}, TUUID("00000000-0000-0000-0000-000000000001")));
  EXPECT_EQ(Frame->FindFreePlace(50, 50, INT32_MIN, 0, 25, 25, 50, 50), (TRect{-1'000'000, 100, -999'950, 150}));
  const TRect far = Frame->FindFreePlace(50, 50, INT32_MIN, INT32_MIN, 25, 25, INT32_MAX, 50);
  EXPECT_EQ(far.Left, -1'000'000);
  EXPECT_EQ(far.Top, -1'000'000);
  EXPECT_EQ(far.Right, 1'000'000);
  const TRect high = Frame->FindFreePlace(INT32_MAX, INT32_MAX, INT32_MAX, 0, INT32_MAX, INT32_MAX, 50, 50);
  EXPECT_EQ(high.Left, 1'000'000);
  EXPECT_EQ(high.Right, 1'000'050);
}

TEST(FrameDiagramCursors, TheWireCursorsAreDrawnAndDiffer) {
  using namespace DiagramModes;
  const QImage cross = WireCursorImage(WireCross);
  EXPECT_EQ(cross.size(), QSize(32, 32));
  EXPECT_EQ(qAlpha(cross.pixel(8, 8)), 255);
  for (TWireCursor other : {WireCircle, WireInput, WireOutput}) EXPECT_NE(WireCursorImage(other), cross);
  EXPECT_NE(WireCursorImage(WireInput), WireCursorImage(WireOutput));
  EXPECT_EQ(TypeRestrainsHTML(1), QStringLiteral("<font color=\"clGray\">nil</font> "));
  EXPECT_EQ(TypeRestrainsHTML(8 | 16),
            QStringLiteral("<font color=\"clGreen\">number</font> <font color=\"clMaroon\">string</font> "));
}

}  // namespace

namespace {

TEST_F(FrameDiagramEdit, AnAvatarTakenAwayDuringADragEndsTheDragQuietly) {
  Press({145, 65});
  QTest::mouseMove(Box(), {155, 75});
  Sarvo->Gone.push_back(Gain);
  Frame->ReloadAvatar(Gain);  // the owner's refresh takes the gain out of the pool
  ASSERT_EQ(Avatar(Gain), nullptr);
  QTest::mouseMove(Box(), {165, 85});
  Release({165, 85});
  QTest::keyClick(Box(), Qt::Key_Escape);
  EXPECT_TRUE(Services.ErrorDisplay.Errors.empty());
}

TEST(FrameDiagramUnbound, MouseAndKeysWithoutAModelDoNothing) {
  TScopedServices services;
  TFrameDiagram frame;
  frame.resize(300, 200);
  frame.show();
  QWidget* box = frame.PaintBox();
  QTest::mouseMove(box, {40, 40});
  QTest::mousePress(box, Qt::LeftButton, {}, {40, 40});
  QTest::mouseMove(box, {80, 80});
  QTest::mouseRelease(box, Qt::LeftButton, {}, {80, 80});
  QTest::mouseDClick(box, Qt::LeftButton, {}, {80, 80});
  for (Qt::Key key : {Qt::Key_Delete, Qt::Key_B, Qt::Key_5, Qt::Key_W, Qt::Key_Escape}) QTest::keyClick(box, key);
  frame.SetWireAddMode();
  QTest::mouseClick(box, Qt::LeftButton, {}, {80, 80});
  EXPECT_TRUE(frame.PinAt(80, 80).Kind == 0);
  EXPECT_FALSE(frame.CanCopy());
  EXPECT_TRUE(services.ErrorDisplay.Errors.empty());
  EXPECT_EQ(frame.FindFreePlace(10, 10, 0, 0, 0, 0, 5, 5), (TRect{0, 0, 5, 5}));
}

}  // namespace

namespace {

TEST_F(FrameDiagramEdit, ResizingOneOfASelectedGroupByItsBottomEdgeGivesTheOthersItsHeight) {
  Drag({100, 20}, {280, 100});  // gain and integrator
  ASSERT_EQ(SelectedAvatars().size(), 2u);
  Drag({146, 92}, {146, 112});  // handle 7 of the gain, 20 down
  EXPECT_EQ(Avatar(Gain)->GetRect(), (TRect{120, 40, 171, 111}));
  EXPECT_EQ(Avatar(Integrator)->GetRect(), (TRect{220, 40, 271, 111})) << "the same height";
  EXPECT_EQ(Avatar(Sink)->GetRect(), (TRect{320, 40, 371, 91})) << "not selected";
  EXPECT_TRUE(Frame->IsModified());
}

}  // namespace

namespace {

// What the value browser was opened on: globals or the value on top, and some of it.
struct TBrowsed {
  int Calls = 0;
  bool Globals = false;
  int Top = 0;
  int Type = LUA_TNONE;
  int Entries = 0;
  std::string SomeName;
  int Limit = 0;
  int Depth = 0;
};
TBrowsed Browsed;

void RecordingBrowser(QWidget*, TLua& lua, bool globals, const QString& find, int itemLimit, int depth) {
  lua_State* L = lua.State();
  ++Browsed.Calls;
  Browsed.Globals = globals;
  Browsed.Top = lua_gettop(L);
  Browsed.Limit = itemLimit;
  Browsed.Depth = depth;
  EXPECT_TRUE(find.isEmpty());
  if (globals || Browsed.Top == 0) return;
  Browsed.Type = lua_type(L, -1);
  if (Browsed.Type != LUA_TTABLE) return;
  lua_pushnil(L);
  while (lua_next(L, -2) != 0) {
    ++Browsed.Entries;
    if (lua_type(L, -1) == LUA_TTABLE) {
      if (lua_getfield(L, -1, "name") == LUA_TSTRING) Browsed.SomeName = lua_tostring(L, -1);
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }
}

}  // namespace

TEST_F(FrameDiagramEdit, TheDebugItemsOpenTheValueBrowserOnTheGlobalsAndTheBlockInfos) {
  Browsed = {};
  struct TBrowser : TValueBrowserService {
    void Show(QWidget* owner, TLua& lua, bool globals, const QString& find, int itemLimit, int depth) override {
      RecordingBrowser(owner, lua, globals, find, itemLimit, depth);
    }
  } browser;
  FramesServices::SetValueBrowser(&browser);
  lua_State* L = Frame->Script()->Lua().State();
  const int top = lua_gettop(L);
  QMenu* menu = Frame->PopupMenu();
  const auto trigger = [&](const QString& text) {
    for (QAction* action : menu->actions())
      if (action->menu() && action->text() == QStringLiteral("Debug"))
        for (QAction* item : action->menu()->actions())
          if (item->text() == text) {
            EXPECT_TRUE(item->isEnabled());
            item->trigger();
          }
  };
  trigger(QStringLiteral("_G..."));
  EXPECT_EQ(Browsed.Calls, 1);
  EXPECT_TRUE(Browsed.Globals);
  EXPECT_EQ(Browsed.Limit, 100);
  EXPECT_EQ(Browsed.Depth, 5);

  trigger(QStringLiteral("BlockInfos..."));
  EXPECT_EQ(Browsed.Calls, 2);
  EXPECT_FALSE(Browsed.Globals);
  EXPECT_EQ(Browsed.Type, LUA_TTABLE);
  EXPECT_EQ(Browsed.Entries, Frame->BlockInfos().Count());
  EXPECT_FALSE(Browsed.SomeName.empty());
  EXPECT_EQ(lua_gettop(L), top) << "the table is taken off again";
  FramesServices::SetValueBrowser(nullptr);

  // Without a registered browser the item says so.
  TScopedServices services;
  trigger(QStringLiteral("_G..."));
  ASSERT_EQ(services.ErrorDisplay.Errors.size(), 1u);
  EXPECT_NE(services.ErrorDisplay.Errors[0].find("The Lua value browser is not available here"),
            std::string::npos);
}

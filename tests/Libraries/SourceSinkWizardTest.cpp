// The source-and-sink wizard: the choices offered for number, boolean, string and
// function pins, the folder lists and applying a folder, the choice lines, the avatar
// preview (a failing avatar shows its error), the test-case project it builds with the
// library browser, and its control image.
#include "Libraries/SourceSinkWizard.h"

#include "Avatar/Avatar.h"
#include "Blocks/BlockFactory.h"
#include "Blocks/BlockKinds.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Generic.h"
#include "Blocks/ShowSubSystem.h"
#include "Dialogs/DialogNewProject.h"
#include "LibraryTestSupport.h"
#include "Libraries/LibraryFrm.h"
#include "Libraries/LibraryServices.h"
#include "Base/ModalAnswerer.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "common/ControlImage.h"

#include <QComboBox>
#include <QListWidget>

#include <gtest/gtest.h>

namespace {

// One bit per Lua type, so a pin that takes several has them joined: Boolean | Number is 10. The
// values must match the bits that the pins' TypeRestraints and ChoicesFor work with.
constexpr unsigned Nil = 1, Boolean = 2, Number = 8, String = 16, Table = 32, Function = 64;

// A generic block with the given input and output pins (names may be empty) and their
// type restraints.
std::unique_ptr<TBlockGeneric> PinBlock(const std::vector<std::pair<std::string, unsigned>>& inputs,
                                        const std::vector<std::pair<std::string, unsigned>>& outputs,
                                        const char* avatar = nullptr) {
  // The source is Lua text whose init sets only the pin counts; names and types are set from C++
  // below. The loops use each pin without a null check, so they rely on these counts.
  std::string source = "generic = { parameter = {} }\nfunction generic:init()\n";
  source += "  block.setInputsPinCount(" + std::to_string(inputs.size()) + ")\n";
  source += "  block.setOutputsPinCount(" + std::to_string(outputs.size()) + ")\nend\n";
  // Appended after init's closing "end", so it must be a complete function definition of its own.
  if (avatar) source += avatar;
  auto block = std::make_unique<TBlockGeneric>("DUT", "DUT", QString(), source);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    TPin* pin = block->Inputs().GetPin(int(i));
    // An empty name is not set, which leaves the pin unnamed so that a test can see what the
    // wizard does with it.
    if (!inputs[i].first.empty()) pin->SetName(inputs[i].first);
    pin->TypeRestraints().SetWord(inputs[i].second);
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    TPin* pin = block->Outputs().GetPin(int(i));
    if (!outputs[i].first.empty()) pin->SetName(outputs[i].first);
    pin->TypeRestraints().SetWord(outputs[i].second);
  }
  return block;
}

QStringList Items(const QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  return items;
}

QStringList Items(const QListWidget* list) {
  QStringList items;
  for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
  return items;
}

TEST(SourceSinkWizard, PinsAreOfferedTheBlocksOfTheirTypes) {
  // Types is a mask of the bits above, and Input chooses between sources (true) and sinks (false).
  struct TCase {
    const char* Name;
    unsigned Types;
    bool Input;
    QStringList Expected;
  };
  // The order matters, as the lists are compared item by item. With several types the choices of
  // one follow those of the other without repeats: for boolean and number, "Sources:Const" suits
  // both but stands once, and the number choices go on with "Sources:Clock".
  const TCase cases[] = {
      {"number input", Number, true,
       {"Sources:Const", "Sources:Clock", "Sources:SineWave", "TabbedGUI Elements:EditInteger",
        "TabbedGUI Elements:EditNumber", "TabbedGUI Elements:ScrollBar"}},
      {"boolean and number input", Boolean | Number, true,
       {"Sources:Const", "Sources:Switch", "Sources:Button", "TabbedGUI Elements:CheckBox",
        "TabbedGUI Elements:HTMLCheckBox", "TabbedGUI Elements:Button", "TabbedGUI Elements:HTMLButton",
        "Sources:Clock", "Sources:SineWave", "TabbedGUI Elements:EditInteger", "TabbedGUI Elements:EditNumber",
        "TabbedGUI Elements:ScrollBar"}},
      {"function input", Function, true, {}},
      {"number output", Number, false,
       {"Sinks:Display", "Sinks:ChartShow", "Sinks:TableShow", "TabbedGUI Elements:Display"}},
      {"string and table output", String | Table, false,
       {"Sinks:Display", "TabbedGUI Elements:Display", "Sinks:DisplayList", "Sinks:ChartShow"}},
      {"nil input", Nil, true, {"Sources:Const"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(TDialogSourceSinkWizard::ChoicesFor(c.Types, c.Input), c.Expected) << c.Name;
  // Every type name is followed by a space, the last one too, so the expected texts end in one.
  EXPECT_EQ(TDialogSourceSinkWizard::TypesHtml(Function), "<font color=\"clNavy\">function</font> ");
  EXPECT_EQ(TDialogSourceSinkWizard::TypesHtml(Boolean | Number),
            "<font color=\"clOlive\">boolean</font> <font color=\"clGreen\">number</font> ");
}

TEST(SourceSinkWizard, RowsFoldersAndChoiceLinesFollowThePins) {
  // One pin of each sort that matters here: a number input with choices, an unnamed function input
  // without any, and two outputs of different types.
  auto block = PinBlock({{"u", Number}, {"", Function}}, {{"y", Number}, {"s", String}});
  TDialogSourceSinkWizard wizard(nullptr, *block);
  ASSERT_EQ(wizard.InputBoxes().size(), 2u);
  ASSERT_EQ(wizard.OutputBoxes().size(), 2u);
  // The unnamed pin got its default name.
  EXPECT_EQ(block->Inputs().GetPin(1)->GetName(), "b");
  // The same six keys that the number input is offered in the test above.
  EXPECT_EQ(Items(wizard.InputBoxes()[0]).size(), 6);
  EXPECT_TRUE(Items(wizard.InputBoxes()[1]).isEmpty());
  // The folders are the parts of the offered keys before the colon, each listed once; the function
  // pin offers no key and so adds none.
  EXPECT_EQ(Items(wizard.ListBoxInputNodes()), (QStringList{"Sources", "TabbedGUI Elements"}));
  EXPECT_EQ(Items(wizard.ListBoxOutputNodes()), (QStringList{"Sinks", "TabbedGUI Elements"}));
  // Nothing chosen: every line begins with "=".
  EXPECT_EQ(wizard.SourceChoices(), (QStringList{"=u", "=b"}));
  EXPECT_EQ(wizard.SinkChoices(), (QStringList{"=y", "=s"}));
  // A folder applies its first key to every box that offers one.
  wizard.ApplyFolder(false, "Sinks");
  // A line is "<key>=<pin name>". The first argument of ApplyFolder is true for the inputs and
  // false for the outputs, so the source lines are untouched here.
  EXPECT_EQ(wizard.SinkChoices(), (QStringList{"Sinks:Display=y", "Sinks:Display=s"}));
  wizard.ApplyFolder(false, "TabbedGUI Elements");
  // A later folder replaces the choice an earlier one made.
  EXPECT_EQ(wizard.SinkChoices(), (QStringList{"TabbedGUI Elements:Display=y", "TabbedGUI Elements:Display=s"}));
  wizard.ApplyFolder(true, "TabbedGUI Elements");
  // Of the three "TabbedGUI Elements" keys a number input is offered, EditInteger comes first and
  // is taken. The box of "b" has no key in that folder and stays empty.
  EXPECT_EQ(wizard.SourceChoices(), (QStringList{"TabbedGUI Elements:EditInteger=u", "=b"}));
  // The box is editable: any key may be typed.
  wizard.InputBoxes()[1]->setEditText("Mine:Thing");
  EXPECT_EQ(wizard.SourceChoices().at(1), "Mine:Thing=b");
}

TEST(SourceSinkWizard, AFailingAvatarShowsItsErrorAndTheDialogStaysUsable) {
  // The avatar function itself runs, but the text it returns is no valid Lua, so the failure comes
  // when that text is used as the drawing script.
  auto block = PinBlock({{"u", Number}}, {}, "function generic:avatar() return 'not lua (' end\n");
  TDialogSourceSinkWizard wizard(nullptr, *block);
  wizard.resize(900, 400);
  // The dialog is never shown in this test, so the preview is painted by a direct call.
  wizard.PaintPreview();
  const QImage& image = wizard.Preview();
  ASSERT_FALSE(image.isNull());
  int pink = 0, red = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Each comparison chain gives 0 or 1, so adding it counts the matching pixels. The ranges
      // leave room for blended shades, and as pink needs green above 100 and red needs it below
      // 60, no pixel counts twice.
      pink += c.red() > 240 && c.green() > 100 && c.green() < 150 && c.blue() > 100 && c.blue() < 150;
      red += c.red() > 200 && c.green() < 60 && c.blue() < 60;
    }
  // Lower bounds rather than exact numbers, so the test does not hang on the exact size or font of
  // the error drawing.
  EXPECT_GT(pink, 20);
  EXPECT_GT(red, 5);
  wizard.ApplyFolder(true, "Sources");
  EXPECT_EQ(wizard.SourceChoices(), (QStringList{"Sources:Const=u"}));
}

// Stands in for the program's project service while it lives. It keeps the fill function handed to
// CreateProject instead of making a project, so a test can run it later on a model of its own. It
// must be made before the menu click and outlive it.
class TRecordingProjects : public TLibraryProjectService {
public:
  TRecordingProjects() { LibraryServices::SetProject(this); }
  ~TRecordingProjects() override { LibraryServices::SetProject(nullptr); }
  void OpenProject(const QString&) override {}
  // Fill stays empty until a project is asked for, so testing it also shows whether the browser
  // got that far.
  void CreateProject(const QString&, std::function<void(TModel&)> fill) override { Fill = std::move(fill); }
  std::function<void(TModel&)> Fill;
};

// Two inputs with sources: wire_a1 and wire_a2, the sources at (100, 50) and (100, 100).
TEST(SourceSinkWizard, CreateProjectPlacesTheChosenSourcesAndSinks) {
  // The fill function makes a ShowSubSystem block, whose kind must be known to the block factory
  // by then.
  RegisterBlockKinds();
  TTestLibrary library;
  library.Add("Lab/Adder",
              "generic = { parameter = {} }\nfunction generic:init()\n"
              "  block.setInputsPinCount(2)\n  block.setInputPinName(1, 'left')\n  block.setInputPinName(2, 'right')\n"
              "  block.setOutputsPinCount(1)\n  block.setOutputPinName(1, 'sum')\nend\n");
  // "Const" and "Display" are the first keys of the folders "Sources" and "Sinks", so these two
  // blocks are all that the ApplyFolder calls below need from the library.
  library.Add("Sources/Const", AvatarBlockSource("1"));
  library.Add("Sinks/Display", AvatarBlockSource("D"));
  TRecordingProjects projects;
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init();
  ASSERT_TRUE(frame.SelectNode({"Lab"}));
  ASSERT_TRUE(frame.SelectBlock("Adder"));
  bool sawWizard = false;
  {
    // Called for every modal dialog that opens during the click. The wizard gets its choices
    // before it is accepted; any other dialog is accepted as it stands. The enclosing braces end
    // the answering right after the click.
    TScopedModalAnswerer answer([&](QDialog& box) {
      if (auto* wizard = dynamic_cast<TDialogSourceSinkWizard*>(&box)) {
        sawWizard = true;
        wizard->ApplyFolder(true, "Sources");
        wizard->ApplyFolder(false, "Sinks");
      }
      box.accept();
      return true;
    });
    frame.MenuItemCreateProjectClick();
  }
  ASSERT_TRUE(sawWizard);
  ASSERT_TRUE(projects.Fill);
  QTemporaryDir dir;
  TProject project;
  // The project needs a folder of its own before its model is filled; the temporary one goes away
  // with the test.
  project.CreateDirectory(dir.filePath("Test"));
  // Runs after the click has returned, so the function has to bring along whatever was chosen in
  // the wizard.
  projects.Fill(*project.GetModel());
  auto* testcase = dynamic_cast<TBlockShowSubSystem*>(
      project.GetModel()->GetBlockPool()->FindByClassAndName("ShowSubSystem", "Testcase"));
  ASSERT_NE(testcase, nullptr);
  TBlockPool* pool = testcase->GetNestedBlockPool();
  // The adder itself, one source for each of its two inputs and one sink for its output.
  ASSERT_EQ(pool->Count(), 4);
  TBlock* adder = pool->FindByClassAndName("Adder", "Adder");
  ASSERT_NE(adder, nullptr);
  // Blocks are joined by carrying the same signal name at both ends: "wire_a" with the input's
  // number, "wire_q" with the output's. The loop below checks the other end of each wire.
  EXPECT_EQ(adder->Inputs().GetPin(0)->GetSignal(TPin::SlotSignal), "wire_a1");
  EXPECT_EQ(adder->Inputs().GetPin(1)->GetSignal(TPin::SlotSignal), "wire_a2");
  EXPECT_EQ(adder->Outputs().GetPin(0)->GetSignal(TPin::SlotSignal), "wire_q1");
  // The adder's width comes from its avatar, so the sink's expected left edge is reckoned from
  // this rectangle instead of being a fixed number.
  const TRect adderRect = testcase->GetAvatarPool()->FindByUUID(adder->GetUUID())->GetRect();
  // A placed block is named after the adder's pin it serves. Output tells which of its own sides
  // holds the wire: the output for a source, the input for a sink.
  struct TExpected {
    const char* Name;
    const char* Class;
    int Left, Top;
    bool Output;
    const char* Signal;
  };
  const TExpected expected[] = {{"left", "Const", 100, 50, true, "wire_a1"},
                                {"right", "Const", 100, 100, true, "wire_a2"},
                                {"sum", "Display", adderRect.Right + 200, 50, false, "wire_q1"}};
  for (const TExpected& e : expected) {
    TBlock* placed = pool->FindByClassAndName(e.Class, e.Name);
    ASSERT_NE(placed, nullptr) << e.Name;
    const TRect rect = testcase->GetAvatarPool()->FindByUUID(placed->GetUUID())->GetRect();
    EXPECT_EQ(rect.Left, e.Left) << e.Name;
    EXPECT_EQ(rect.Top, e.Top) << e.Name;
    TPin* pin = e.Output ? placed->Outputs().GetPin(0) : placed->Inputs().GetPin(0);
    ASSERT_NE(pin, nullptr) << e.Name;
    EXPECT_EQ(pin->GetSignal(TPin::SlotSignal), e.Signal) << e.Name;
  }
  // The registrations are global to the test program, so they are taken back for the tests that
  // follow.
  BlockFactory::Register(TBlockShowSubSystem::ClassName, nullptr);
  BlockFactory::SetFallback(nullptr);
}

TEST(SourceSinkWizard, ACancelledWizardStillMakesTheProjectWithTheBlockAlone) {
  RegisterBlockKinds();
  TTestLibrary library;
  library.Add("Lab/Gain", AvatarBlockSource("k"));
  TRecordingProjects projects;
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init();
  ASSERT_TRUE(frame.SelectNode({"Lab"}));
  ASSERT_TRUE(frame.SelectBlock("Gain"));
  {
    // Only the wizard is turned down. The other dialogs are accepted, so that creating the project
    // itself goes on.
    TScopedModalAnswerer answer([&](QDialog& box) {
      if (dynamic_cast<TDialogSourceSinkWizard*>(&box))
        box.reject();
      else
        box.accept();
      return true;
    });
    frame.MenuItemCreateProjectClick();
  }
  ASSERT_TRUE(projects.Fill);
  QTemporaryDir dir;
  TProject project;
  project.CreateDirectory(dir.filePath("Test"));
  projects.Fill(*project.GetModel());
  auto* testcase = dynamic_cast<TBlockShowSubSystem*>(
      project.GetModel()->GetBlockPool()->FindByClassAndName("ShowSubSystem", "Testcase"));
  ASSERT_NE(testcase, nullptr);
  ASSERT_EQ(testcase->GetNestedBlockPool()->Count(), 1);
  // The block's one input carries no signal name, so no wire was begun for a source that does not
  // exist.
  EXPECT_TRUE(testcase->GetNestedBlockPool()->Get(0)->Inputs().GetPin(0)->GetSignal(TPin::SlotSignal).empty());
  BlockFactory::Register(TBlockShowSubSystem::ClassName, nullptr);
  BlockFactory::SetFallback(nullptr);
}

TEST(DialogSourceSinkWizardScreenshot, ABlockWithTypedPins) {
  // Covers the looks a row can have: one type, two types, and a function pin that is offered
  // nothing.
  auto block = PinBlock({{"u", Number}, {"enable", Boolean | Number}, {"callback", Function}},
                        {{"y", Number}, {"text", String | Table}},
                        "function generic:avatar()\n"
                        "  return block.getDefaultAvatar({Type = 0, CenterTextSource = string.format('%q', 'DUT')})\n"
                        "end\n");
  TDialogSourceSinkWizard wizard(nullptr, *block);
  // Fills the boxes of "u" and "enable" with "Sources:Const"; "callback" and both outputs stay
  // empty, so the image shows chosen and open rows side by side.
  wizard.ApplyFolder(true, "Sources");
  SaveControlImageOf(wizard);
}

}  // namespace

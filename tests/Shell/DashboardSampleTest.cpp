// The sample project samples/Dashboard: a constant-table block describes a small plant,
// a display block sums the power of its nodes, shows the sum on the tabbed GUI and
// hands it to a printing sink. The files are written by the program's own writers (set
// VELA_WRITE_DASHBOARD_SAMPLE to a new folder to write them again); the checked-in copy
// must be what they write, and the main window builds its dashboard from it, starts
// the run from the dashboard, sees the sum on the page and stops the run from there.
#include "Avatar/Avatar.h"
#include "Base/ModalAnswerer.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Generic.h"
#include "Blocks/ShowSubSystem.h"
#include "Blocks/SystemRead.h"
#include "Core/Tokens.h"
#include "Core/UUID.h"
#include "Dialogs/DialogMemoEdit.h"
#include "Dialogs/DialogTabbedGUI.h"
#include "Dialogs/FrameTabbedGUI.h"
#include "Frames/GUI/GUIFrm.h"
#include "Model/Main.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "SampleWindow.h"
#include "Shell/CommandLine.h"
#include "Shell/FormMain.h"
#include "common/ControlImage.h"
#include "common/SampleCheck.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

std::string ReadBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  return std::string(bytes.constData(), std::size_t(bytes.size()));
}

QString Repository(const QString& relative) { return TestDataPath("../../" + relative); }

// The display block's script: the run code sums the power of every node and keeps the
// sum in a token, the tabbed-GUI code shows that token on the page.
const char DisplaySource[] = R"(--[[
= Display =
Sums the power of every node of a plant table, shows the sum on the dashboard
(the tabbed GUI) and gives it out.

== Pins ==
* plant: the table of a SystemRead block
* sum: the total power
]]
generic = { parameter = {} }

function generic:init()
  block.setInputsPinCount(1)
  block.setInputPinName(1, 'plant')
  block.setOutputsPinCount(1)
  block.setOutputPinName(1, 'sum')
  block.modifyFlags('TabbedGUI', true)
end

function generic:open()
  gui.add('Info', 'about', 'Display', 'Sums the power of the plant and shows it on the dashboard.')
end

function generic:generate(target)
  if target == 'tabbedGUI' then
    return [[
    local token = require('token')
    local item = {}
    item.start = function()
      gui.add('Label', 'caption', 'Total power of the plant:')
      gui.add('Label', 'total', '-')
    end
    item.step = function()
      -- A token the run has not set yet reads as an empty text.
      local total = token.get('dashboard.total')
      gui.set('total', (total ~= nil and total ~= '') and total or '-')
    end
    item.stop = function() end
    return item]]
  end
  return [[
local block = {}
local function sum(node)
  local s = type(node.power) == 'number' and node.power or 0
  for _, child in ipairs(node) do s = s + sum(child) end
  return s
end
block.start = function() end
block.step = function(plant)
  local total = 0
  for _, system in ipairs(plant or {}) do total = total + sum(system) end
  token.set('dashboard.total', tostring(total))
  return total
end
block.stop = function() end
return block]]
end
)";

const char Level[] = ".ShowSubSystem--ShowSubSystem";
const char* const SampleFiles[] = {"ShowSubSystem--ShowSubSystem", ".ShowSubSystem--ShowSubSystem/SystemRead--plant",
                                   ".ShowSubSystem--ShowSubSystem/Display--display",
                                   ".ShowSubSystem--ShowSubSystem/Print--sink"};

void WriteSample(const QString& folder) {
  TProject project;
  project.CreateDirectory(folder);
  ASSERT_FALSE(project.GetDirectory().isEmpty());
  project.GetSettings().StepRateS = 0.1;
  // Ten steps a second for five seconds: time to watch the dashboard.
  project.GetSettings().EndTimeS = 5.0;
  project.GetSettings().Flags.Set(TProject::TSimulationSettings::RunInRealtime);
  TBlockPool& pool = *project.GetModel()->GetBlockPool();
  auto top = std::make_unique<TBlockShowSubSystem>("ShowSubSystem");
  top->SetUUID(TUUID("5d2b7c1e-3f4a-4b6c-8d9e-0a1b2c3d4e5f"));
  auto* level = static_cast<TBlockShowSubSystem*>(pool.Get(pool.Add(std::move(top))));
  ASSERT_TRUE(QDir().mkpath(QDir(folder).filePath(Level)));

  auto plant = std::make_unique<TBlockSystemRead>("plant");
  plant->SetUUID(TUUID("1c2d3e4f-5a6b-4c7d-8e9f-a0b1c2d3e4f5"));
  plant->SetColumneNames("power;volt");
  TSystemNode ccu1{"CCU 1", "", 1, true, {{"power", "12,5"}, {"volt", "400"}}, {}};
  TSystemNode ccu2{"CCU 2", "", 1, false, {{"power", "7.5"}}, {}};
  TSystemNode system{"Plant A", "", 0, true, {}, {ccu1, ccu2}};
  std::vector<TSystemNode> roots{system};
  TBlockSystemRead::Renumber(roots);
  plant->SetImplementation(TBlockSystemRead::ImplementationText(roots));
  std::vector<TSystemNode> library;
  for (int i = 0; i < 6; ++i) library.push_back(TSystemNode{TBlockSystemRead::LevelNames[i], "", i, false, {}, {}});
  plant->SetLibrary(TBlockSystemRead::LibraryText(library));
  auto* q = new TOutputPin("q", "plantData");
  q->SetUUID(TUUID("2d3e4f5a-6b7c-4d8e-9fa0-b1c2d3e4f5a6"));
  plant->Outputs().Add(q);
  level->GetAvatarPool()->Add(new TAvatar(TRect{20, 40, 71, 91}, plant->GetUUID()));
  level->GetNestedBlockPool()->Add(std::move(plant));

  auto display = std::make_unique<TBlockGeneric>("Display", "display", QString(), DisplaySource);
  ASSERT_NE(display->Lua(), nullptr);
  EXPECT_TRUE(display->Flags().Test(TBlock::TabbedGUI));
  display->SetUUID(TUUID("3e4f5a6b-7c8d-4e9f-a0b1-c2d3e4f5a6b7"));
  display->Inputs().GetPin(0)->SetSignal("plantData", TPin::SlotSignal);
  display->Inputs().GetPin(0)->SetUUID(TUUID("4f5a6b7c-8d9e-4fa0-b1c2-d3e4f5a6b7c8"));
  display->Outputs().GetPin(0)->SetSignal("total", TPin::SlotSignal);
  display->Outputs().GetPin(0)->SetUUID(TUUID("5a6b7c8d-9eaf-40b1-c2d3-e4f5a6b7c8d9"));
  level->GetAvatarPool()->Add(new TAvatar(TRect{120, 40, 171, 91}, display->GetUUID()));
  level->GetNestedBlockPool()->Add(std::move(display));

  auto sink = std::make_unique<TBlockGeneric>("Print", "sink", QStringLiteral("Sinks/Print"),
                                              ReadBytes(Repository("library/Sinks/Print")));
  ASSERT_NE(sink->Lua(), nullptr);
  sink->SetUUID(TUUID("6b7c8d9e-afb0-41c2-83d4-f5a6b7c8d9ea"));
  sink->Inputs().GetPin(0)->SetSignal("total", TPin::SlotSignal);
  sink->Inputs().GetPin(0)->SetUUID(TUUID("7c8d9eaf-b0c1-42d3-84e5-a6b7c8d9eafb"));
  level->GetAvatarPool()->Add(new TAvatar(TRect{220, 40, 271, 91}, sink->GetUUID()));
  level->GetNestedBlockPool()->Add(std::move(sink));
  project.Save();
  project.Close();
}

class DashboardSample : public TSampleWindowSuite {};

}  // namespace

TEST_F(DashboardSample, TheWrittenSampleIsTheCheckedInOne) {
  TScopedServices services;
  ExpectWrittenSampleIsTheCheckedInOne("VELA_WRITE_DASHBOARD_SAMPLE", "Dashboard", WriteSample,
                                       {std::begin(SampleFiles), std::end(SampleFiles)});
}

// F12 builds the dashboard of the sample: one page for the sub-system with the display;
// its Start button starts the run, the page shows the sum, its Stop button stops it.
TEST_F(DashboardSample, TheDashboardOfTheSampleStartsShowsAndStopsTheRun) {
  PrepareSample(4, "Dashboard");
  if (HasFatalFailure()) return;
  CreateWindow();
  QString shown;
  QStringList pages;
  bool started = false, stopped = false;
  Answerer.reset();  // before the new one: the old one removes the answerer as it goes
  Answerer = std::make_unique<TScopedModalAnswerer>([&](QDialog& dialog) {
    auto* window = dynamic_cast<TDialogTabbedGUI*>(&dialog);
    if (!window) {
      Dialogs << dialog.windowTitle();
      dialog.reject();
      return true;
    }
    TFrameTabbedGUI* frame = window->Frame();
    for (int i = 0; i < frame->PageControl()->count(); ++i) pages << frame->PageControl()->tabText(i);
    frame->ApplicationEventsIdle();
    frame->Button(QStringLiteral("ButtonSimulationStart"))->click();
    started = TickUntil([&] { return Window->IsSimulationRunning(); });
    auto* total = frame->PageGUI(0) ? qobject_cast<QLabel*>(frame->PageGUI(0)->FindControl("total")) : nullptr;
    TickUntil([&] {
      frame->TimerTimer();
      shown = total ? total->text() : QString();
      return shown == QStringLiteral("20.0");
    });
    frame->ApplicationEventsIdle();
    EXPECT_TRUE(Window->IsSimulationRunning());
    frame->Button(QStringLiteral("ButtonSimulationStop"))->click();
    stopped = TickUntil([&] { return !Window->IsSimulationRunning(); });
    dialog.accept();
    return true;
  });
  Window->ShowTabbedGUIWindow();
  EXPECT_EQ(pages, QStringList({"ShowSubSystem"})) << Dialogs.join('|').toStdString();
  EXPECT_TRUE(started) << Console().toStdString();
  EXPECT_EQ(shown, QStringLiteral("20.0")) << Console().toStdString();
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(Console().contains("y(")) << Console().toStdString();
}

// The control image of the tabbed window over the sample, its page showing the sum.
TEST_F(DashboardSample, ControlImageOfTheTabbedWindow) {
  PrepareSample(4, "Dashboard");
  if (HasFatalFailure()) return;
  CreateWindow();
  if (TTokens* tokens = ProgramTokens()) tokens->Set("dashboard.total", "20.0");
  Answerer.reset();  // before the new one: the old one removes the answerer as it goes
  Answerer = std::make_unique<TScopedModalAnswerer>([&](QDialog& dialog) {
    auto* window = dynamic_cast<TDialogTabbedGUI*>(&dialog);
    if (!window) {
      dialog.reject();
      return true;
    }
    window->setWindowState(Qt::WindowNoState);
    window->resize(900, 480);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    window->Frame()->TimerTimer();
    QTest::qWait(50);  // a short settle for late paints before the picture
    SaveControlImageOf(*window);
    dialog.accept();
    return true;
  });
  Window->ShowTabbedGUIWindow();
}

// The -GUI layout on the sample: the dashboard with the console under it, and the
// generated program in the editor window beside it.
class DashboardLayout : public DashboardSample {
protected:
  TFrameTabbedGUI* StartLayout() {
    PrepareSample(4, "Dashboard");
    if (HasFatalFailure()) return nullptr;
    Window = std::make_unique<TFormMain>(TCommandLine::Parse({"-GUI", "-Project", Project}, QDir::currentPath()));
    Window->SetTerminator([](int) {});
    Window->FormCreate();
    Window->FinishStart();
    Window->Timer()->stop();
    Window->TimerTimer();
    Window->setWindowState(Qt::WindowNoState);
    Window->resize(1000, 640);
    Window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
    Window->Log(0, QStringLiteral("Total power: 20.0"));
    return Window->FrameTabbedGUI();
  }
};

TEST_F(DashboardLayout, ControlImageOfTheWindow) {
  TFrameTabbedGUI* frame = StartLayout();
  ASSERT_NE(frame, nullptr);
  SaveControlImageOf(*Window);
}

TEST_F(DashboardLayout, ControlImageOfTheGeneratedProgram) {
  TFrameTabbedGUI* frame = StartLayout();
  ASSERT_NE(frame, nullptr);
  ASSERT_NE(frame->ProgramWindow(), nullptr);
  SaveControlImageOf(*frame->ProgramWindow());
}

// Started in the tabbed-GUI layout on the sample, the main window shows its dashboard,
// and the simulation page's Apply button reaches it.
TEST_F(DashboardSample, TheTabbedGUILayoutShowsTheDashboardOfTheOpenedProject) {
  PrepareSample(4, "Dashboard");
  if (HasFatalFailure()) return;
  Window = std::make_unique<TFormMain>(TCommandLine::Parse({"-GUI", "-Project", Project}, QDir::currentPath()));
  Window->SetTerminator([](int) {});
  Window->FormCreate();
  Window->FinishStart();
  Window->Timer()->stop();
  Window->TimerTimer();
  TFrameTabbedGUI* frame = Window->FrameTabbedGUI();
  ASSERT_NE(frame, nullptr);
  EXPECT_FALSE(Window->PanelTabbedGUI()->isHidden());
  ASSERT_EQ(frame->PageCount(), 1);
  EXPECT_EQ(frame->PageControl()->tabText(0), "ShowSubSystem");
  EXPECT_NE(frame->Lua(), nullptr);
  // The generated program shows in the editor window, which holds nothing back: no modal
  // dialog was waited for, and the console under the dashboard shows the run's print.
  EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join('|').toStdString();
  ASSERT_NE(frame->ProgramWindow(), nullptr);
  EXPECT_EQ(frame->ProgramWindow()->windowTitle(), "Editor");
  EXPECT_FALSE(frame->ProgramWindow()->isModal());
  EXPECT_EQ(frame->ProgramWindow()->GetSource(), frame->ProgramText());
  auto* console = Window->findChild<QWidget*>(QStringLiteral("FrameConsole"));
  ASSERT_NE(console, nullptr);
  EXPECT_FALSE(console->isHidden());
  EXPECT_TRUE(Window->PanelTabbedGUI()->isAncestorOf(console));
  // Before a run the page shows "-", not the empty text of a token not set yet.
  auto* total = qobject_cast<QLabel*>(frame->PageGUI(0)->FindControl("total"));
  ASSERT_NE(total, nullptr);
  frame->TimerTimer();
  EXPECT_EQ(total->text(), "-");
  auto* apply = Window->findChild<QPushButton*>(QStringLiteral("ButtonApply"));
  ASSERT_NE(apply, nullptr);
  const int before = Console().count("is not available");
  apply->click();
  EXPECT_EQ(Console().count("is not available"), before);
}

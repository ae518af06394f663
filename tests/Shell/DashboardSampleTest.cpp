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
#include "Blocks/Forms/FormBase.h"
#include "Blocks/SystemRead.h"
#include "Core/Tokens.h"
#include "Core/UUID.h"
#include "Core/Usul.h"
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
#include "WindowStack.h"
#include "Shell/CommandLine.h"
#include "Shell/FormMain.h"
#include "common/ControlImage.h"
#include "common/SampleCheck.h"
#include "common/TestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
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

// F12 at user level 3 on the sample: the tabbed window opens over the main window, and
// the editor with the dashboard's program over the tabbed window, in front; no other
// window opens. The control image is the screen with the three, the tabbed window's page
// showing the sum.
TEST_F(DashboardSample, ControlImageOfTheTabbedWindowAndItsEditorEachOverItsOwner) {
  PrepareSample(3, "Dashboard");
  if (HasFatalFailure()) return;
  CreateWindow();
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  const QStringList before = ShownWindows();
  if (TTokens* tokens = ProgramTokens()) tokens->Set("dashboard.total", "20.0");
  bool shown = false;
  Answerer.reset();  // before the new one: the old one removes the answerer as it goes
  Answerer = std::make_unique<TScopedModalAnswerer>([&](QDialog& dialog) {
    auto* window = dynamic_cast<TDialogTabbedGUI*>(&dialog);
    if (!window) {
      Dialogs << dialog.windowTitle();
      dialog.reject();
      return true;
    }
    // Built, not shown yet: the editor waits for it (shown now, it would lie under it).
    QPointer<TDialogMemoEdit> editor = window->Frame()->ProgramWindow();
    EXPECT_NE(editor, nullptr);
    QCoreApplication::processEvents();
    EXPECT_FALSE(editor && editor->isVisible()) << "the editor opened before its owner";
    // As its modal run shows it, at a size that leaves the main window in the picture.
    window->setWindowState(Qt::WindowNoState);
    window->resize(900, 560);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    if (editor && QTest::qWaitFor([&] { return editor && editor->isVisible(); }, 5000) &&
        QTest::qWaitForWindowExposed(editor.data())) {
      shown = true;
      QStringList expected = before + QStringList{"DialogTabbedGUI", "DialogMemoEdit"};
      expected.sort();
      EXPECT_EQ(ShownWindows(), expected);
      EXPECT_TRUE(IsOverItsOwner(*window, *Window));
      EXPECT_TRUE(IsOverItsOwner(*editor, *window));
      // The offscreen platform moves the activation on as it likes when the windows' native
      // children come and go; an X server does what the program asks.
      if (QGuiApplication::platformName() == QLatin1String("xcb"))
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == editor.data(); }, 5000))
            << "the editor in front, not "
            << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "none");
    }
    window->Frame()->TimerTimer();
    QTest::qWait(50);  // a short settle for late paints before the picture
    SaveControlImage(QGuiApplication::primaryScreen()->grabWindow(0).toImage());
    dialog.accept();
    return true;
  });
  Window->ShowTabbedGUIWindow();
  EXPECT_TRUE(shown) << "the editor did not come up";
  EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join('|').toStdString();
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

// Started with -GUI at user level 1, as the program starts: the main window shows the
// dashboard; over it open the editor with the dashboard's program and the model's first
// block window, which that level keeps open; each stands over the main window, and
// neither covers the menu or the dashboard's buttons. No other window opens. Under Xvfb
// the screen is the control image.
TEST_F(DashboardLayout, AtLevel1TheWindowsOverTheDashboardLeaveItsMenuAndButtonsInSight) {
  PrepareSample(1, "Dashboard");
  if (HasFatalFailure()) return;
  // The avatars' shared module beside the program, as the program ships it.
  QFile::copy(Repository("resources/Lua/avatarBase.lua"), Usul->ProgramFolder() + "/Resources/Lua/avatarBase.lua");
  Window = std::make_unique<TFormMain>(TCommandLine::Parse({"-GUI", "-Project", Project}, QDir::currentPath()));
  Window->SetTerminator([](int) {});
  Window->FormCreate();
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  Window->FinishStart();
  Window->Timer()->stop();
  Window->TimerTimer();
  TFrameTabbedGUI* frame = Window->FrameTabbedGUI();
  ASSERT_NE(frame, nullptr);
  QPointer<TDialogMemoEdit> editor = frame->ProgramWindow();
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return editor && editor->isVisible(); }, 5000));
  TBlock* top = Window->Main()->GetProject().GetModel()->GetBlockPool()->FindByName("ShowSubSystem");
  ASSERT_NE(top, nullptr);
  QWidget* level = top->GetForm();
  ASSERT_NE(level, nullptr) << "the first block's window at level 1";
  ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.data()));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(level));
  EXPECT_EQ(ShownWindows(), QStringList({"DialogMemoEdit", "FormMain", "FormShowSubSystem"}));
  EXPECT_TRUE(IsOverItsOwner(*editor, *Window));
  EXPECT_TRUE(IsOverItsOwner(*level, *Window));
  // The program the tabbed GUI opened stays in sight over the block window that opened
  // after it.
  EXPECT_TRUE(StandsAbove(*editor, *level));
  if (QGuiApplication::platformName() == QLatin1String("xcb"))
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == editor.data(); }, 5000));

  const auto global = [](const QWidget* widget) { return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()); };
  const QRect menus = global(Window->menuBar());
  const QRect buttons = global(frame->ButtonBar());
  ASSERT_FALSE(buttons.isEmpty());
  for (QWidget* window : {static_cast<QWidget*>(editor.data()), level}) {
    SCOPED_TRACE(window->objectName().toStdString());
    const QRect place = window->frameGeometry();
    EXPECT_FALSE(place.intersects(menus)) << place.y() << " over the menu ending at " << menus.bottom();
    EXPECT_FALSE(place.intersects(buttons)) << place.y() << " over the dashboard's buttons ending at "
                                            << buttons.bottom();
  }
  QTest::qWait(100);  // a short settle for late paints before the picture
  SaveControlImage(QGuiApplication::primaryScreen()->grabWindow(0).toImage());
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

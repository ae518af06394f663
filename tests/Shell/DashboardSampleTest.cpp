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
#include "Shell/FormGenerator.h"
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
#include <QWindow>
#include <Qsci/qsciscintilla.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>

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

class DashboardSample : public TSampleWindowSuite {
protected:
  // The main window on the dashboard sample at user level 3, shown and exposed.
  void ShowSampleWindow();
  // The tabbed window shown as its modal run shows it (application modal, maximised),
  // then its editor with the dashboard's program (editor), up and exposed.
  void ShowModalWithEditor(TDialogTabbedGUI& window, QPointer<TDialogMemoEdit>& editor);
  void ShowTheTabbedWindowAndItsEditor(const std::function<void(TDialogTabbedGUI&, TDialogMemoEdit&)>& check);
  void StartInTheTabbedWindow(bool withWindowManager);
};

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

void DashboardSample::ShowSampleWindow() {
  PrepareSample(3, "Dashboard");
  if (HasFatalFailure()) return;
  CreateWindow();
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
}

void DashboardSample::ShowModalWithEditor(TDialogTabbedGUI& window, QPointer<TDialogMemoEdit>& editor) {
  editor = window.Frame()->ProgramWindow();
  ASSERT_NE(editor, nullptr);
  window.setWindowModality(Qt::ApplicationModal);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(QTest::qWaitFor([&] { return editor && editor->isVisible(); }, 5000)) << "the editor did not come up";
  ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.data()));
}

// F12 at user level 3 on the sample, the main window on the screen: the tabbed window
// opens as it does for its modal run, at a size that leaves the main window in the
// picture, and the editor with the dashboard's program waits for it (shown before it, it
// would lie under it), then opens; no other window opens. The check runs on both.
void DashboardSample::ShowTheTabbedWindowAndItsEditor(
    const std::function<void(TDialogTabbedGUI&, TDialogMemoEdit&)>& check) {
  ShowSampleWindow();
  if (HasFatalFailure()) return;
  const QStringList before = ShownWindows();
  if (TTokens* tokens = ProgramTokens()) tokens->Set("dashboard.total", "20.0");
  bool shown = false;
  const auto showBoth = [&](TDialogTabbedGUI& window) {
    // Built, not shown yet: the editor waits for it.
    QPointer<TDialogMemoEdit> editor = window.Frame()->ProgramWindow();
    ASSERT_NE(editor, nullptr);
    QCoreApplication::processEvents();
    EXPECT_FALSE(editor->isVisible()) << "the editor opened before its owner";
    window.setWindowState(Qt::WindowNoState);
    window.resize(900, 560);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor && editor->isVisible(); }, 5000)) << "the editor did not come up";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.data()));
    shown = true;
    QStringList expected = before + QStringList{"DialogTabbedGUI", "DialogMemoEdit"};
    expected.sort();
    EXPECT_EQ(ShownWindows(), expected);
    window.Frame()->TimerTimer();
    check(window, *editor);
  };
  Answerer.reset();  // before the new one: the old one removes the answerer as it goes
  Answerer = std::make_unique<TScopedModalAnswerer>([&](QDialog& dialog) {
    if (auto* window = dynamic_cast<TDialogTabbedGUI*>(&dialog)) showBoth(*window);
    else Dialogs << dialog.windowTitle();
    dialog.reject();
    return true;
  });
  Window->ShowTabbedGUIWindow();
  EXPECT_TRUE(shown);
  EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join('|').toStdString();
}

// The tabbed window belongs to the main window and the editor to the tabbed window, the
// owners that window managers keep them above.
TEST_F(DashboardSample, TheTabbedWindowAndItsEditorEachBelongToTheirOwner) {
  ShowTheTabbedWindowAndItsEditor([&](TDialogTabbedGUI& window, TDialogMemoEdit& editor) {
    EXPECT_TRUE(IsTransientOf(window, *Window));
    EXPECT_TRUE(IsTransientOf(editor, window));
    EXPECT_FALSE(editor.isModal());
  });
}

// On the screen each stands over its owner, the editor in front (the active window).
// The control image is the screen with the three, the tabbed window's page showing the
// sum.
TEST_F(DashboardSample, ControlImageOfTheTabbedWindowAndItsEditorEachOverItsOwner) {
  if (!CanReadStacking()) GTEST_SKIP() << "runs in the entry DialogTabbedGUI_screenshot (under Xvfb)";
  ShowTheTabbedWindowAndItsEditor([&](TDialogTabbedGUI& window, TDialogMemoEdit& editor) {
    EXPECT_TRUE(IsOverItsOwner(window, *Window));
    EXPECT_TRUE(IsOverItsOwner(editor, window));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &editor; }, 5000))
        << "the editor in front, not "
        << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "none");
    QTest::qWait(50);  // a short settle for late paints before the picture
    SaveControlImage(QGuiApplication::primaryScreen()->grabWindow(0).toImage());
  });
}

namespace {

// Counts the releases of mouse buttons that reach a window or one of its native child
// windows (where a click lands): a click has gone through.
class TClickCounter : public QObject {
public:
  explicit TClickCounter(const QWidget& window) : FWindow(window.windowHandle()) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~TClickCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
  int Clicks = 0;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease)
      if (auto* window = qobject_cast<QWindow*>(watched)) {
        while (window->parent()) window = window->parent();
        if (window == FWindow) ++Clicks;
      }
    return QObject::eventFilter(watched, event);
  }

private:
  QPointer<QWindow> FWindow;
};

// A point of the widget that the other window leaves uncovered: the centre, else a point
// near one of its corners; none when it lies wholly under the other window.
std::optional<QPoint> UncoveredPoint(const QWidget& widget, const QWidget& other) {
  const QRect rect(widget.mapToGlobal(QPoint(0, 0)), widget.size());
  const QRect covered = other.frameGeometry();
  for (const QPoint& point : {rect.center(), rect.topLeft() + QPoint(12, 12), rect.topRight() + QPoint(-12, 12),
                              rect.bottomLeft() + QPoint(12, -12), rect.bottomRight() + QPoint(-12, -12)})
    if (rect.contains(point) && !covered.contains(point)) return point;
  return std::nullopt;
}

}  // namespace

// Under a window manager, as a person tries it at 1280 x 1024: F12 opens the tabbed
// window maximised and modal, the editor with its program over it. A click into the
// tabbed window (a spot of its page, then of its button bar) lets the window manager
// raise the tabbed window, and a window manager lowers the modal window's own windows
// under it then; the editor stays over it. A click into the editor reaches it and makes
// it the active window: the modal tabbed window leaves its own windows usable. The
// control image is the screen after the clicks, with the window manager's frames.
TEST_F(DashboardSample, UnderAWindowManagerAClickIntoTheTabbedWindowLeavesTheEditorOverIt) {
  if (!CanReadStacking()) GTEST_SKIP() << "runs in the entry DialogTabbedGUIWindowManager_screenshot (under Xvfb)";
  TWindowManager manager;
  ASSERT_TRUE(manager.Start());
  ShowSampleWindow();
  if (HasFatalFailure()) return;
  bool tried = false;
  const auto tryClicks = [&](TDialogTabbedGUI* window) {
    TFrameTabbedGUI* frame = window->Frame();
    QPointer<TDialogMemoEdit> editor;
    ShowModalWithEditor(*window, editor);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(window->isMaximized());
    EXPECT_TRUE(IsOverItsOwner(*editor, *window)) << "as it opens";
    TClickCounter windowClicks(*window), editorClicks(*editor);

    const std::optional<QPoint> spot = UncoveredPoint(*frame->PageControl(), *editor);
    const std::optional<QPoint> barSpot = UncoveredPoint(*frame->SimulationLabel1(), *editor);
    ASSERT_TRUE(spot.has_value()) << "the editor covers the whole page";
    ASSERT_TRUE(barSpot.has_value()) << "the editor covers the button bar";
    struct TClick {
      const char* Name;
      QPoint At;
    };
    // The first click activates the tabbed window, the second goes to it while it is the
    // active window.
    for (const TClick& click : {TClick{"a spot of the page", *spot}, TClick{"the button bar", *barSpot}}) {
      SCOPED_TRACE(click.Name);
      const int before = windowClicks.Clicks;
      ASSERT_TRUE(Click(click.At));
      ASSERT_TRUE(QTest::qWaitFor([&] { return windowClicks.Clicks > before; }, 5000))
          << "the click did not reach the tabbed window";
      EXPECT_TRUE(IsOverItsOwner(*editor, *window)) << "after the click";
    }

    ASSERT_TRUE(Click(QRect(editor->Editor()->mapToGlobal(QPoint(0, 0)), editor->Editor()->size()).center()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return editorClicks.Clicks > 0; }, 5000))
        << "the modal tabbed window holds the click back from its editor";
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == editor.data(); }, 5000));
    EXPECT_TRUE(IsOverItsOwner(*editor, *window));
    tried = true;
    window->Frame()->TimerTimer();
    QTest::qWait(50);  // a short settle for late paints before the picture
    SaveControlImage(QGuiApplication::primaryScreen()->grabWindow(0).toImage());
  };
  Answerer.reset();  // before the new one: the old one removes the answerer as it goes
  Answerer = std::make_unique<TScopedModalAnswerer>([&](QDialog& dialog) {
    if (auto* window = dynamic_cast<TDialogTabbedGUI*>(&dialog)) {
      tryClicks(window);
      dialog.accept();
      return true;
    }
    Dialogs << dialog.windowTitle();
    dialog.reject();
    return true;
  });
  Window->ShowTabbedGUIWindow();
  EXPECT_TRUE(tried);
  EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join('|').toStdString();
}

// F12 at 1280 x 1024, and Start in the maximised modal tabbed window, clicked as a person
// clicks it: the run's progress window ("Generator") opens over the tabbed window and
// takes clicks, and the editor with the dashboard's program stays over the tabbed window,
// as the run starts and while it runs. With a window manager (openbox) too, which raises
// the window a click goes to. The control image is the screen during the run.
void DashboardSample::StartInTheTabbedWindow(bool withWindowManager) {
  TWindowManager manager;
  if (withWindowManager) ASSERT_TRUE(manager.Start());
  ShowSampleWindow();
  if (HasFatalFailure()) return;
  bool tried = false;
  const auto start = [&](TDialogTabbedGUI* window) {
    TFrameTabbedGUI* frame = window->Frame();
    QPointer<TDialogMemoEdit> editor;
    ShowModalWithEditor(*window, editor);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(IsOverItsOwner(*editor, *window)) << "as it opens";

    frame->ApplicationEventsIdle();
    QPushButton* button = frame->Button(QStringLiteral("ButtonSimulationStart"));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    const std::optional<QPoint> spot = UncoveredPoint(*button, *editor);
    ASSERT_TRUE(spot.has_value()) << "the editor covers the Start button";
    ASSERT_TRUE(Click(*spot));
    ASSERT_TRUE(TickUntil([&] { return Window->IsSimulationRunning(); })) << Console().toStdString();
    QPointer<TFormGenerator> progress = TFormGenerator::Current();
    ASSERT_NE(progress, nullptr) << "the run opened no progress window";
    progress->SetState(TFormGenerator::StateStayOpen);  // kept, as "Stay open" keeps it, for the checks
    ASSERT_TRUE(QTest::qWaitForWindowExposed(progress.data()));
    EXPECT_TRUE(IsOverItsOwner(*progress, *window)) << "the progress window as the run starts";
    EXPECT_TRUE(IsOverItsOwner(*editor, *window)) << "the editor as the run starts";

    // The modal tabbed window does not hold the progress window's buttons back: a click on
    // "Show log..." opens the log.
    progress->raise();
    ASSERT_TRUE(StandsAbove(*progress, *editor));
    auto* showLog = progress->findChild<QPushButton*>(QStringLiteral("ButtonShowLog"));
    ASSERT_NE(showLog, nullptr);
    ASSERT_TRUE(Click(QRect(showLog->mapToGlobal(QPoint(0, 0)), showLog->size()).center()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Dialogs.contains(QStringLiteral("Log")); }, 5000))
        << "the click did not reach the progress window";
    EXPECT_TRUE(IsOverItsOwner(*editor, *window)) << "the editor after the click";

    // Later in the run: the page shows the sum the run has made.
    auto* total = frame->PageGUI(0) ? qobject_cast<QLabel*>(frame->PageGUI(0)->FindControl("total")) : nullptr;
    ASSERT_NE(total, nullptr);
    EXPECT_TRUE(TickUntil([&] {
      frame->TimerTimer();
      return total->text() == QStringLiteral("20.0");
    }));
    ASSERT_TRUE(Window->IsSimulationRunning());
    // The run's progress window is there during the run (kept open above; a run that
    // made a new one shows that one): the check always runs.
    ASSERT_TRUE(TickUntil([&] {
      if (!progress) progress = TFormGenerator::Current();
      return progress && progress->isVisible();
    })) << "no progress window during the run";
    EXPECT_TRUE(StandsAbove(*progress, *window)) << "the progress window during the run";
    EXPECT_TRUE(IsOverItsOwner(*editor, *window)) << "the editor during the run";
    tried = true;
    frame->TimerTimer();
    QTest::qWait(50);  // a short settle for late paints before the picture
    SaveControlImage(QGuiApplication::primaryScreen()->grabWindow(0).toImage());

    frame->ApplicationEventsIdle();
    frame->Button(QStringLiteral("ButtonSimulationStop"))->click();
    EXPECT_TRUE(TickUntil([&] { return !Window->IsSimulationRunning(); }));
  };
  Answerer.reset();  // before the new one: the old one removes the answerer as it goes
  Answerer = std::make_unique<TScopedModalAnswerer>([&](QDialog& dialog) {
    if (auto* window = dynamic_cast<TDialogTabbedGUI*>(&dialog)) {
      start(window);
      dialog.accept();
      return true;
    }
    Dialogs << dialog.windowTitle();
    dialog.reject();
    return true;
  });
  Window->ShowTabbedGUIWindow();
  EXPECT_TRUE(tried);
  EXPECT_EQ(Dialogs, QStringList{"Log"});
}

TEST_F(DashboardSample, StartInTheTabbedWindowKeepsTheProgressWindowAndTheEditorOverIt) {
  if (!CanReadStacking()) GTEST_SKIP() << "runs in the entry DialogTabbedGUIStart_screenshot (under Xvfb)";
  StartInTheTabbedWindow(false);
}

TEST_F(DashboardSample, StartInTheTabbedWindowUnderAWindowManagerKeepsTheProgressWindowAndTheEditorOverIt) {
  if (!CanReadStacking())
    GTEST_SKIP() << "runs in the entry DialogTabbedGUIStartWindowManager_screenshot (under Xvfb)";
  StartInTheTabbedWindow(true);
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
  // Behind the dashboard: brought forward, as a person does from the window list.
  ASSERT_TRUE(QTest::qWaitFor([&] { return frame->ProgramWindow()->isVisible(); }, 5000));
  frame->ProgramWindow()->raise();
  SaveControlImageOf(*frame->ProgramWindow());
}

// Started with -GUI at user level 1, as the program starts: the main window shows the
// dashboard; the editor with the dashboard's program and the model's first block window,
// which that level keeps open, open too. The dashboard is the first view: both stand
// behind it, and neither covers the menu or the dashboard's buttons when brought
// forward. No other window opens.
class DashboardLevel1 : public DashboardLayout {
protected:
  TFrameTabbedGUI* Frame = nullptr;
  QPointer<TDialogMemoEdit> Editor;
  QWidget* Level = nullptr;

  void Start() {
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
    Frame = Window->FrameTabbedGUI();
    ASSERT_NE(Frame, nullptr);
    Editor = Frame->ProgramWindow();
    ASSERT_NE(Editor, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Editor && Editor->isVisible(); }, 5000));
    TBlock* top = Window->Main()->GetProject().GetModel()->GetBlockPool()->FindByName("ShowSubSystem");
    ASSERT_NE(top, nullptr);
    Level = top->GetForm();
    ASSERT_NE(Level, nullptr) << "the first block's window at level 1";
    ASSERT_TRUE(QTest::qWaitFor([&] { return Level->isVisible(); }, 5000));
  }
};

TEST_F(DashboardLevel1, AtLevel1TheEditorAndTheBlockWindowOpenBesideTheDashboard) {
  Start();
  if (HasFatalFailure()) return;
  EXPECT_EQ(ShownWindows(), QStringList({"DialogMemoEdit", "FormMain", "FormShowSubSystem"}));
  // Plain windows of their own, which window managers do not keep over the dashboard.
  EXPECT_EQ(Editor->windowType(), Qt::Window);
  EXPECT_EQ(Level->windowType(), Qt::Window);
  EXPECT_FALSE(Editor->isModal());
  const auto global = [](const QWidget* widget) { return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()); };
  const QRect menus = global(Window->menuBar());
  const QRect buttons = global(Frame->ButtonBar());
  ASSERT_FALSE(buttons.isEmpty());
  for (QWidget* window : {static_cast<QWidget*>(Editor.data()), Level}) {
    SCOPED_TRACE(window->objectName().toStdString());
    const QRect place = window->frameGeometry();
    EXPECT_FALSE(place.intersects(menus)) << place.y() << " over the menu ending at " << menus.bottom();
    EXPECT_FALSE(place.intersects(buttons)) << place.y() << " over the dashboard's buttons ending at "
                                            << buttons.bottom();
  }
}

// On the screen the dashboard stands in front of both and is the active window, its page
// with the plant's power in sight. The control image is the screen.
TEST_F(DashboardLevel1, AtLevel1TheDashboardsPageIsInFrontAtTheStart) {
  if (!CanReadStacking()) GTEST_SKIP() << "runs in the entry FormMainTabbedGUILevel1_screenshot (under Xvfb)";
  Start();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(StandsAbove(*Window, *Editor));
  EXPECT_TRUE(StandsAbove(*Window, *Level));
  EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == Window.get(); }, 5000))
      << "the dashboard in front, not "
      << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "none");
  auto* caption = qobject_cast<QLabel*>(Frame->PageGUI(0)->FindControl("caption"));
  ASSERT_NE(caption, nullptr);
  EXPECT_FALSE(caption->visibleRegion().isEmpty());
  QTest::qWait(100);  // a short settle for late paints before the picture
  SaveControlImage(QGuiApplication::primaryScreen()->grabWindow(0).toImage());
}

// The same start under a window manager (openbox), which puts a window that maps on top
// and gives it the focus: the dashboard still comes to the front, its page in sight, and
// the editor and the block window stay behind it. (The window manager keeps the focus in
// the block window it gave it to: the program's request for it comes from no click.) The
// control image is the screen, with the window frames.
TEST_F(DashboardLevel1, UnderAWindowManagerTheDashboardsPageIsInFrontAtTheStart) {
  if (!CanReadStacking())
    GTEST_SKIP() << "runs in the entry FormMainTabbedGUILevel1WindowManager_screenshot (under Xvfb)";
  TWindowManager manager;
  ASSERT_TRUE(manager.Start());
  Start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  EXPECT_TRUE(StandsAbove(*Window, *Editor));
  EXPECT_TRUE(StandsAbove(*Window, *Level));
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

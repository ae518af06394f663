// What scripts ask of the main window through the thread messages: project.new from the
// console's Lua thread adds a block to the open project (or the window reports why it
// cannot), and a report that a run draws opens in its report window, one per report.
#include "Shell/FormMain.h"

#include "Blocks/Block.h"
#include "Blocks/BlockPool.h"
#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Frames/FrameConsole.h"
#include "Lua/LuaLibs/LuaLibReport.h"
#include "Lua/LuaThread.h"
#include "Model/Main.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Shell/CommandLine.h"
#include "Shell/FormGenerator.h"
#include "Shell/FormPool.h"
#include "Base/ModalAnswerer.h"
#include "SampleWindow.h"
#include "Tools/DialogReport.h"
#include "common/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

class ScriptRequestsTest : public TSampleWindowSuite {
protected:
  void SetUp() override { PrepareSample(2); }
  TFormMain& Create() { return CreateWindow(); }

  // Runs a console command on the main Lua thread once it waits for one, and ticks
  // until the command has run to its end (a line it prints last reached the console,
  // after what it printed and asked of the window) and the thread waits again.
  bool Command(const std::string& text) {
    auto waiting = [&] {
      TLuaThread* thread = Window->MainThread();
      return thread && thread->State().Get() == TLuaThread::TState::Suspended;
    };
    if (!TickUntil(waiting)) return false;
    const QString done = QStringLiteral("command %1 done").arg(++Commands);
    Window->ExecuteConsoleCommand(text + " print('" + done.toStdString() + "')");
    return TickUntil([&] { return Console().contains(done) && waiting() && Window->MainThread()->Queued() == 0; });
  }
  int Commands = 0;

  TBlockPool& TopLevel() const { return *Window->Main()->GetProject().GetModel()->GetBlockPool(); }
};

TEST_F(ScriptRequestsTest, ProjectNewFromTheConsoleAddsTheBlockOrTheWindowSaysWhyNot) {
  Create();
  const int before = TopLevel().Count();
  ASSERT_TRUE(Command("print('added', project.new('ShowSubSystem', 'Extra'))")) << Console().toStdString();
  EXPECT_EQ(TopLevel().Count(), before + 1);
  ASSERT_NE(TopLevel().FindByName("Extra"), nullptr);
  EXPECT_EQ(TopLevel().FindByName("Extra")->GetClassName(), "ShowSubSystem");
  EXPECT_TRUE(Console().contains("added\ttrue")) << Console().toStdString();

  // The script is told true at once; the window reports the failure on its console.
  ASSERT_TRUE(Command("print('unknown', project.new('NoSuchClass', 'X1'))"));
  EXPECT_TRUE(Console().contains("unknown\ttrue"));
  EXPECT_EQ(TopLevel().FindByName("X1"), nullptr);
  EXPECT_TRUE(Console().contains("NoSuchClass")) << Console().toStdString();
  ASSERT_TRUE(Command("project.new('ShowSubSystem', 'Extra')"));
  EXPECT_EQ(TopLevel().Count(), before + 1) << "a taken name adds nothing";
}

TEST_F(ScriptRequestsTest, AReportThatARunDrawsOpensInItsReportWindow) {
  // The sample's printing sink draws a report when the run stops.
  const QString sink = Project + "/.ShowSubSystem--ShowSubSystem/Print--sink";
  QFile file(sink);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QByteArray text = file.readAll();
  file.close();
  const QByteArray stop = "block.stop = function() ";
  ASSERT_TRUE(text.contains(stop));
  text.replace(stop, stop + "local r = report.new('Run report') r:text('Hello from the run', {size = 12, style = 'B'}) "
                            "r:line() r:chart({width = 240, height = 120}, {name = 'y', Data = {1, 4, 9, 16}}) "
                            "r:flush() local s = report.new('Second') s:text('other') s:flush() ");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
  file.close();

  Create();
  EXPECT_EQ(Window->ReportWindows().Count(), 0);
  Window->StartSimulation();
  ASSERT_TRUE(TickUntil([&] { return Console().contains("Model has stopped"); })) << Console().toStdString();
  Window->TimerTimer();
  ASSERT_EQ(Window->ReportWindows().Count(), 2) << Console().toStdString();
  auto* report = qobject_cast<TDialogReport*>(Window->ReportWindows().Get(0));
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->windowTitle(), QStringLiteral("Run report"));
  EXPECT_TRUE(report->isVisible());
  ASSERT_NE(report->Page(), nullptr);
  bool hasText = false;
  for (const TReportPage::TItem& item : report->Page()->Items())
    hasText |= item.Kind == TReportPage::TKind::Text && item.Text == QStringLiteral("Hello from the run");
  EXPECT_TRUE(hasText);
  EXPECT_TRUE(report->CanExport());
  EXPECT_EQ(Window->ReportWindows().Get(1)->windowTitle(), QStringLiteral("Second"));

  // The Windows menu lists them.
  QMenu menu;
  Window->ReportWindows().FillMenu(&menu);
  ASSERT_EQ(menu.actions().size(), 2);
  EXPECT_EQ(menu.actions()[0]->text(), QStringLiteral("Run report"));

  // A second run's pages of a new report open a new window; a closed window leaves the pool.
  report->close();
  QCoreApplication::processEvents();
  EXPECT_EQ(Window->ReportWindows().Count(), 1);
  Window->StartSimulation();
  ASSERT_TRUE(TickUntil([&] { return Window->ReportWindows().Count() == 3; })) << Console().toStdString();
  EXPECT_TRUE(Window->ReportWindows().CloseAll());
  EXPECT_EQ(Window->ReportWindows().Count(), 0);
}


TEST_F(ScriptRequestsTest, AScriptsProfilerSectionsAreReportedOnTheConsoleWhenTheRunEnds) {
  // The sample's printing sink measures its steps with the profiler library.
  const QString sink = Project + "/.ShowSubSystem--ShowSubSystem/Print--sink";
  QFile file(sink);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QByteArray text = file.readAll();
  file.close();
  const QByteArray start = "block.start = function() end";
  const QByteArray step = "block.step = function(u)";
  ASSERT_TRUE(text.contains(start) && text.contains(step));
  text.replace(start, "local profiler = require('profiler')\nblock.start = function() profiler.start() end");
  text.replace(step, step + " profiler.enter('sink step') profiler.exit('sink step')");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
  file.close();

  Create();
  Window->StartSimulation();
  ASSERT_TRUE(TickUntil([&] { return Console().contains("Model has stopped"); })) << Console().toStdString();
  const QString console = Console();
  EXPECT_TRUE(console.contains("Profiler report:")) << console.toStdString();
  const QStringList lines = console.split('\n');
  const int report = lines.indexOf(QStringLiteral("Profiler report:"));
  ASSERT_GE(report, 0);
  bool listed = false;
  for (int i = report + 1; i < lines.size(); ++i)
    if (lines[i].contains(QStringLiteral("sink step"))) listed = true;
  EXPECT_TRUE(listed) << console.toStdString();
}

}  // namespace

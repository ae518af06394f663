// A run of the sample project fills its chart block's values through the chartShow
// library, and the chart window draws one series per input from them. The screenshot
// test "FormChartShow_screenshot" saves that window after the run as a picture.
#include "Shell/FormMain.h"

#include "Blocks/Block.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Forms/FormBase.h"
#include "Blocks/Forms/ChartShowFrm.h"
#include "Blocks/Forms/ShowSubSystemFrm.h"
#include "Blocks/ShowSubSystem.h"
#include "Avatar/Avatar.h"
#include "Frames/Diagram/FrameDiagram.h"
#include "Frames/FrameProject.h"
#include "Blocks/ShowData.h"
#include "Core/Matrix.h"
#include "Core/Usul.h"
#include "Core/IniFile.h"
#include "Core/Utils.h"
#include "Frames/FrameConsole.h"
#include "Model/Main.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Base/ModalAnswerer.h"
#include "Shell/CommandLine.h"
#include "Shell/FormGenerator.h"
#include "SampleWindow.h"
#include "common/ControlImage.h"
#include "common/TestSupport.h"
#include "common/WaitFor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QtCharts/QAbstractSeries>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QXYSeries>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

class TBlock;
class TBlockChartShow;
TBlockChartShow* AsChart(TBlock* block);
TBlock* ChartBlock(TBlockChartShow* chart);
TShowData& ChartData(TBlockChartShow* chart);

namespace {

class ChartRunTest : public TSampleWindowSuite {
protected:
  void SetUp() override {
    PrepareSample(2);
    if (HasFatalFailure()) return;
    CreateWindow();
  }
  TBlockChartShow* Chart() const {
    TBlock* top = Window->Main()->GetProject().GetModel()->GetBlockPool()->FindByName("ShowSubSystem");
    if (!top || !top->GetNestedBlockPool()) return nullptr;
    return AsChart(top->GetNestedBlockPool()->FindByName("chart"));
  }
  // Starts the sample and waits for its end.
  void RunSample() {
    Window->RunButton(QStringLiteral("ButtonSimulationStart"))->click();
    ASSERT_TRUE(TickUntil([&] { return Console().contains("Model has stopped"); })) << Console().toStdString();
  }
};

TEST_F(ChartRunTest, ARunFillsTheChartAndItsWindowDrawsOneSeriesPerInput) {
  TBlockChartShow* chart = Chart();
  ASSERT_NE(chart, nullptr) << Console().toStdString();
  RunSample();
  // The sample runs from 0 to 1 s in steps of 0.1 s; the chart shows the integrator's w.
  TShowData& data = ChartData(chart);
  EXPECT_TRUE(data.IsStopped());
  ASSERT_NE(data.Matrix(), nullptr);
  EXPECT_EQ(data.Matrix()->Columns(), 1);
  EXPECT_GE(data.RowCount(), 10);
  EXPECT_LE(data.RowCount(), 11);
  bool changes = false;
  for (int row = 1; row < data.RowCount(); ++row) changes |= data.Matrix()->Get(0, row) != data.Matrix()->Get(0, 0);
  EXPECT_TRUE(changes) << "the integrated signal moves";

  TFormChartShow window(nullptr, chart);
  window.RefreshChart();
  ASSERT_EQ(window.Chart()->series().size(), 1);
  auto* series = qobject_cast<QXYSeries*>(window.Chart()->series().first());
  ASSERT_NE(series, nullptr);
  EXPECT_EQ(series->name(), QString::fromUtf8("\u25C0 a"));
  EXPECT_EQ(series->count(), data.RowCount());
  EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join(',').toStdString();
}

TEST_F(ChartRunTest, TheSamplesChartAfterARunIsSavedAsAPicture) {
  TBlockChartShow* chart = Chart();
  ASSERT_NE(chart, nullptr);
  RunSample();
  ChartBlock(chart)->ShowForm(false);
  auto* window = dynamic_cast<TFormChartShow*>(ChartBlock(chart)->GetForm());
  ASSERT_NE(window, nullptr) << "the Model page's windows are registered by the main window";
  window->resize(1000, 560);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  window->RefreshChart();
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::processEvents();
    QTest::qWait(50);  // a short settle for late paints before the picture
  }
  const QImage image = window->grab().toImage();
  ASSERT_FALSE(image.isNull());
  SaveControlImage(image);
  window->close();
}

// What the sample's text says: the run prints, and the chart window opens on a double
// click on the ChartShow block "chart" in the sub-system's diagram (opened from the
// project tree at the level Basic), and draws the run by itself.
TEST_F(ChartRunTest, TheSamplesChartOpensOnADoubleClickOnItsBlockAndDrawsTheRun) {
  TBlockChartShow* chart = Chart();
  ASSERT_NE(chart, nullptr);
  auto read = [](const QString& path) {
    QFile file(TestDataPath(path));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  };
  for (const QString& text : {read("../../samples/README.txt"), read("../../resources/Wiki/vela/Samples")}) {
    EXPECT_FALSE(text.contains("a chart window draws it"));
    EXPECT_TRUE(text.contains("double-click the ChartShow block")) << text.toStdString();
  }
  RunSample();
  EXPECT_EQ(ChartBlock(chart)->GetForm(), nullptr) << "no window opens the chart by itself";
  EXPECT_TRUE(Console().contains("Model has stopped"));

  // The sub-system's window from the project tree, then the chart block's avatar.
  TFrameProject* tree = Window->FrameProject();
  ASSERT_NE(tree, nullptr);
  QTreeWidgetItem* node = tree->FindNode("ShowSubSystem--ShowSubSystem");
  ASSERT_NE(node, nullptr);
  tree->TreeView()->setCurrentItem(node);
  tree->TreeViewDblClick();
  TBlock* top = Window->Main()->GetProject().GetModel()->GetBlockPool()->FindByName("ShowSubSystem");
  QPointer<TFormShowSubSystem> level = dynamic_cast<TFormShowSubSystem*>(top->GetForm());
  ASSERT_NE(level, nullptr);
  level->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(level.data()));
  level->Frame()->Timer()->stop();
  level->Frame()->TimerTimer();
  TAvatar* avatar = static_cast<TBlockShowSubSystem*>(top)->GetAvatarPool()->FindByUUID(ChartBlock(chart)->GetUUID());
  ASSERT_NE(avatar, nullptr);
  const TRect r = avatar->GetRect();
  const QPoint centre = QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2) + level->Frame()->ViewOffset();
  QWidget* box = level->Frame()->PaintBox();
  QTest::mouseMove(box, centre);
  level->Frame()->MouseMoveAt(centre);
  QTest::mouseDClick(box, Qt::LeftButton, {}, centre);
  QCoreApplication::processEvents();
  auto* window = dynamic_cast<TFormChartShow*>(ChartBlock(chart)->GetForm());
  ASSERT_NE(window, nullptr) << "the double click opens the chart window";
  // The window's own timer draws the finished run: one series with every row.
  const int rows = ChartData(chart).RowCount();
  EXPECT_GE(rows, 10);
  auto drawn = [&] {
    if (window->Chart()->series().size() != 1) return false;
    auto* series = qobject_cast<QXYSeries*>(window->Chart()->series().first());
    return series && series->count() == rows;
  };
  EXPECT_TRUE(WaitFor(drawn, 20000));
  window->close();
  level->close();
}

// The Model page's Chart and Table buttons add the blocks at the top level, store them
// and open their windows.
TEST_F(ChartRunTest, TheModelPageAddsChartAndTableBlocksWithTheirWindows) {
  Answerer.reset();
  QStringList proposed;
  TScopedModalAnswerer accept([&proposed](QDialog& dialog) {
    if (auto* input = qobject_cast<QInputDialog*>(&dialog)) {
      proposed << input->textValue();
      input->accept();
    } else {
      dialog.reject();
    }
    return true;
  });
  TBlockPool* pool = Window->Main()->GetProject().GetModel()->GetBlockPool();
  const struct {
    const char* Button;
    const char* Class;
    const char* Name;
    const char* Window;
  } cases[] = {{"ButtonGlobalBlockChart", "ChartShow", "Chart", "FormChartShow"},
               {"ButtonGlobalBlockTable", "TableShow", "Table", "FormTableShow"}};
  for (const auto& c : cases) {
    auto* button = Window->findChild<QPushButton*>(QString::fromUtf8(c.Button));
    ASSERT_NE(button, nullptr) << c.Button;
    ASSERT_TRUE(button->isEnabled()) << c.Button;
    button->click();
    // A free name is proposed: the sample's "chart" already takes "Chart".
    const QString name = proposed.value(proposed.size() - 1);
    ASSERT_TRUE(name.startsWith(QString::fromUtf8(c.Name))) << name.toStdString();
    TBlock* block = pool->FindByClassAndName(c.Class, name.toStdString());
    ASSERT_NE(block, nullptr) << c.Class;
    EXPECT_TRUE(QFileInfo::exists(Project + "/" + c.Class + "--" + name)) << "stored";
    ASSERT_NE(block->GetForm(), nullptr) << "its window is open";
    EXPECT_EQ(block->GetForm()->objectName(), QString::fromUtf8(c.Window));
    block->GetForm()->close();
  }
}

}  // namespace

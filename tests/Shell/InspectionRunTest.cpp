// The main window's inspection views during a run of the sample project made endless:
// the "Token" page lists the run's tokens as they change, without the hidden ones, and
// the simulation page's strip chart draws the step rate that the main loop measures.
// The screenshot tests "FrameToken_screenshot" and "FramePerformanceGraph_screenshot"
// save both during the run.
#include "Shell/FormMain.h"

#include "Core/Tokens.h"
#include "Core/Usul.h"
#include "Core/IniFile.h"
#include "Core/Utils.h"
#include "Dialogs/FrameToken.h"
#include "Frames/FrameConsole.h"
#include "Frames/FramePerformanceGraph.h"
#include "Base/ModalAnswerer.h"
#include "Base/Theme.h"
#include "Shell/CommandLine.h"
#include "Shell/FormGenerator.h"
#include "Shell/RunControl.h"
#include "SampleWindow.h"
#include "common/ControlImage.h"
#include "common/TestSupport.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Replaces a text in a file; false when the text is not there.
bool ReplaceInFile(const QString& path, const QByteArray& from, const QByteArray& to) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  QByteArray data = file.readAll();
  file.close();
  if (!data.contains(from)) return false;
  data.replace(from, to);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return file.write(data) == data.size();
}

class InspectionRunTest : public TSampleWindowSuite {
protected:
  void SetUp() override {
    // The information panel with the token page shows from level 3 on.
    PrepareSample(3);
    if (HasFatalFailure()) return;
    // Endless, and quiet: the sink no longer prints every step.
    ASSERT_TRUE(ReplaceInFile(Project + "/Project.vela", "endTimeS = 1,", "endTimeS = 1000000000,"));
    ASSERT_TRUE(ReplaceInFile(Project + "/.ShowSubSystem--ShowSubSystem/Print--sink",
                              "  print(string.format('%%s(%%g) = %%s', label, sim.timeS, text(u)))", ""));
    CreateWindow();
    SetFrameGeometry(*Window, QRect(0, 0, 1280, 700));
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  }
  void TearDown() override {
    if (Window && Window->IsSimulationRunning()) {
      Window->RunControl().ButtonSimulationStopClick();
      EXPECT_TRUE(TickUntil([&] { return !Window->IsSimulationRunning(); }));
    }
    TSampleWindowSuite::TearDown();
  }
  void StartRun() {
    Window->RunButton(QStringLiteral("ButtonSimulationStart"))->click();
    ASSERT_TRUE(TickUntil([&] { return Window->StepRateMeter().Running() && Window->StepRateMeter().Step() > 0; }))
        << Console().toStdString();
  }
  TFrameToken* TokenPage() const { return Window->findChild<TFrameToken*>(); }
};

TEST_F(InspectionRunTest, TheTokenPageListsTheRunsTokensAsTheyChange) {
  auto* pages = qobject_cast<QTabWidget*>(Window->findChild<QTabWidget*>(QStringLiteral("PageControlInfo")));
  ASSERT_NE(pages, nullptr);
  // The page is made when its tab is first opened.
  EXPECT_EQ(TokenPage(), nullptr);
  int tab = 0;
  while (tab < pages->count() && pages->tabText(tab) != "Token") ++tab;
  ASSERT_LT(tab, pages->count());
  pages->setCurrentIndex(tab);
  TFrameToken* page = TokenPage();
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->isVisible());
  StartRun();
  page->CheckBoxAutoRefresh()->setChecked(true);

  QStringList steps;
  QStringList names;
  ASSERT_TRUE(TickUntil([&] {
    QTreeWidget* list = page->ListViewToken();
    names.clear();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      names << list->topLevelItem(i)->text(0);
      if (names.last() == "sim.step" && !steps.contains(list->topLevelItem(i)->text(1)))
        steps << list->topLevelItem(i)->text(1);
    }
    return steps.size() >= 3;
  })) << steps.join(',').toStdString();
  for (const QString& name : names) EXPECT_FALSE(name.startsWith('.')) << name.toStdString();
  EXPECT_TRUE(names.contains("banner"));
  EXPECT_TRUE(names.contains("project"));

  page->CheckBoxShowHidden()->setChecked(true);
  QStringList shown;
  for (int i = 0; i < page->ListViewToken()->topLevelItemCount(); ++i) shown << page->ListViewToken()->topLevelItem(i)->text(0);
  EXPECT_TRUE(shown.contains(".version")) << shown.join(',').toStdString();
  page->CheckBoxShowHidden()->setChecked(false);

  QTest::qWait(300);  // a short settle for late paints before the picture
  const QImage image = page->grab().toImage();
  ASSERT_FALSE(image.isNull());
  SaveControlImage(image);
  page->CheckBoxAutoRefresh()->setChecked(false);
  EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join(',').toStdString();
}

TEST_F(InspectionRunTest, TheStripChartGetsTheMeasuredStepRate) {
  TFramePerformanceGraph* graph = Window->FramePerformanceGraph();
  ASSERT_NE(graph, nullptr);
  Window->PageControlButtonBar()->setCurrentIndex(2);
  QCoreApplication::processEvents();
  (void)graph->grab();  // the first paint makes its picture
  ASSERT_NE(graph->Bitmap(), nullptr);
  StartRun();
  const QRgb green = ToQColor(TTheme::Get().DarkGreen).rgb();
  int greenColumns = 0;
  ASSERT_TRUE(TickUntil([&] {
    greenColumns = 0;
    const QImage& bitmap = *graph->Bitmap();
    for (int x = 0; x < bitmap.width(); ++x)
      for (int y = 0; y < bitmap.height(); ++y)
        if (bitmap.pixel(x, y) == green) {
          ++greenColumns;
          break;
        }
    return greenColumns >= 20;
  })) << greenColumns;
  // The scale is a multiple of 1000 that holds every rate measured.
  EXPECT_EQ(graph->Scale() % 1000, 0);
  EXPECT_GE(double(graph->Scale()), Window->StepRateMeter().Rate());
  // The two right columns are cleared after each measurement's move.
  const QImage& bitmap = *graph->Bitmap();
  for (int y = 0; y < bitmap.height(); ++y) EXPECT_NE(bitmap.pixel(bitmap.width() - 1, y), green) << y;

  // A fuller strip for the picture.
  for (int i = 0; i < 150; ++i) {
    QCoreApplication::processEvents();
    Window->TimerTimer();
    QThread::msleep(10);
  }
  const QImage image = Window->PageControlButtonBar()->grab().toImage();
  ASSERT_FALSE(image.isNull());
  SaveControlImage(image);

  // After the run the chart keeps its picture and gets nothing more.
  Window->RunControl().ButtonSimulationStopClick();
  ASSERT_TRUE(TickUntil([&] { return !Window->IsSimulationRunning(); }));
  ASSERT_TRUE(TickUntil([&] { return !Window->StepRateMeter().Running(); }));
  const QImage after = *graph->Bitmap();
  for (int i = 0; i < 5; ++i) Window->TimerTimer();
  EXPECT_EQ(*graph->Bitmap(), after);
}

}  // namespace

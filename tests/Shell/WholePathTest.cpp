// The whole path of a first model, by mouse and keys on the real windows, at user level 1
// (the level the first dialog proposes) and at level 4: a new project, a sine, a gain,
// an integrator, a print sink and a chart placed from the shipped library into the
// start sub-system, wired pin to pin, run; the chart shows both series inside its axes;
// saved, closed and opened again, the diagram is the same. A system-read block from the
// library is wired the same way. The windows keep their size
// and place while the run changes their status texts.
#include "Shell/FormMain.h"

#include "Avatar/Avatar.h"
#include "Blocks/Block.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Forms/ChartShowFrm.h"
#include "Blocks/Forms/FormBase.h"
#include "Blocks/Forms/FramePinEdit.h"
#include "Blocks/Forms/ShowSubSystemFrm.h"
#include "Blocks/ShowSubSystem.h"
#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Dialogs/DialogNewProject.h"
#include "Dialogs/DialogPinConfig.h"
#include "Frames/Diagram/FrameDiagram.h"
#include "Frames/FrameConsole.h"
#include "Libraries/LibraryDlg.h"
#include "Libraries/LibraryFrm.h"
#include "Model/Main.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "Base/ModalAnswerer.h"
#include "Shell/CommandLine.h"
#include "Shell/FormGenerator.h"
#include "TestProgram.h"
#include "common/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QtCharts/QChart>
#include <QtCharts/QValueAxis>
#include <QtCharts/QXYSeries>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

namespace {

// What the diagram of a level holds: per block its class, its avatar's rectangle and
// the signals of its pins.
using TDiagram = std::map<std::string, std::string>;

TDiagram Describe(TBlockShowSubSystem& level) {
  TDiagram diagram;
  TBlockPool* pool = level.GetNestedBlockPool();
  for (int i = 0; i < pool->Count(); ++i) {
    TBlock* block = pool->Get(i);
    std::string text = block->GetClassName();
    if (TAvatar* avatar = level.GetAvatarPool()->FindByUUID(block->GetUUID())) {
      const TRect r = avatar->GetRect();
      text += " @" + std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) + "," +
              std::to_string(r.Bottom);
    }
    for (int j = 0; j < block->Inputs().Count(); ++j)
      text += " in:" + block->Inputs().GetPin(j)->GetName() + "=" + block->Inputs().GetPin(j)->GetSignal(TPin::SlotSignal);
    for (int j = 0; j < block->Outputs().Count(); ++j)
      text += " out:" + block->Outputs().GetPin(j)->GetName() + "=" +
              block->Outputs().GetPin(j)->GetSignal(TPin::SlotSignal);
    diagram[block->GetName()] = text;
  }
  return diagram;
}

class WholePath : public TTestProgramSuite, public ::testing::WithParamInterface<int> {
protected:
  static void SetUpTestSuite() {
    RegisterProgramBlocks();
    TTestProgramSuite::SetUpTestSuite();
    // The avatars' Lua modules and the shipped library, as the build places them beside
    // the program.
    for (const QFileInfo& info : QDir(TestDataPath("../../resources/Lua")).entryInfoList({"*.lua"}, QDir::Files))
      QFile::copy(info.filePath(), Usul->ResourcesPath() + "/Lua/" + info.fileName());
    const QDir root(TestDataPath("../../library"));
    QDirIterator it(root.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString file = it.next();
      const QString target = Usul->LibraryPath() + "/" + root.relativeFilePath(file);
      QDir().mkpath(QFileInfo(target).path());
      QFile::copy(file, target);
    }
  }

  void SetUp() override {
    Usul->SettingsFile().WriteInteger("Licence", "Level", GetParam());
    Answerer = std::make_unique<TScopedModalAnswerer>([this](QDialog& dialog) { return Answer(dialog); });
    Window = std::make_unique<TFormMain>(TCommandLine::Parse({}, QDir::currentPath()));
    Window->SetTerminator([](int) {});
    Window->FormCreate();
    Window->FinishStart();
    Window->Timer()->stop();
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
    Window->TimerTimer();
  }
  void TearDown() override {
    if (TFormGenerator* progress = TFormGenerator::Current()) delete progress;
    Window.reset();
    Answerer.reset();
  }

  // The answers to the modal dialogs: the new project's place, the library block to
  // take, its name, a new pin; every other dialog is rejected and noted.
  bool Answer(QDialog& dialog) {
    if (auto* ask = dynamic_cast<TDialogNewProject*>(&dialog)) {
      ask->EditDirectory()->setText(QDir::cleanPath(Folder.path()));
      ask->EditName()->setText("First");
      ask->accept();
    } else if (auto* library = dynamic_cast<TDialogLibrary*>(&dialog)) {
      const bool found = library->FrameLibrary()->SelectNode({Pick.first}) &&
                         library->FrameLibrary()->SelectBlock(Pick.second);
      if (found)
        library->accept();
      else
        library->reject();
    } else if (auto* input = qobject_cast<QInputDialog*>(&dialog)) {
      input->setTextValue(Name);
      input->accept();
    } else if (dynamic_cast<TDialogPinConfig*>(&dialog)) {
      dialog.accept();
    } else {
      Rejected << dialog.objectName() + " " + dialog.windowTitle();
      dialog.reject();
    }
    return true;
  }

  QString Console() const {
    QStringList lines;
    for (int i = 0; i < Window->Console()->LineCount(); ++i) lines << Window->Console()->LineText(i);
    return lines.join('\n');
  }
  bool TickUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
      QCoreApplication::processEvents();
      Window->TimerTimer();
      if (Level) {
        Level->TimerTimer();
        Level->Frame()->TimerTimer();
      }
      if (done()) return true;
      QThread::msleep(10);
    }
    return false;
  }

  TBlockShowSubSystem* Top() const {
    TBlockPool* pool = Window->Main()->GetProject().GetModel()->GetBlockPool();
    return pool->Count() > 0 ? dynamic_cast<TBlockShowSubSystem*>(pool->Get(0)) : nullptr;
  }
  TBlock* Inner(const char* name) const { return Top()->GetNestedBlockPool()->FindByName(name); }
  QWidget* Box() const { return Level->Frame()->PaintBox(); }
  QPoint ToWidget(QPoint model) const { return model + Level->Frame()->ViewOffset(); }

  // The model point of a pin of the block's avatar, found by the frame's own hit test.
  std::optional<QPoint> PinPoint(TBlock* block, int kind, const std::string& name) {
    Level->TimerTimer();
    Level->Frame()->TimerTimer();
    Level->Frame()->UpdateBlockInfos();
    TAvatar* avatar = Top()->GetAvatarPool()->FindByUUID(block->GetUUID());
    if (!avatar) return std::nullopt;
    const TRect r = avatar->GetRect();
    for (int y = r.Top - 15; y <= r.Bottom + 15; ++y)
      for (int x = r.Left - 25; x <= r.Right + 25; ++x) {
        const TFrameDiagram::TPositionToPinResult hit = Level->Frame()->PinAt(x, y);
        if (hit.Kind == kind && hit.Block == block->GetUUID() && hit.Name == name) return QPoint(x, y);
      }
    return std::nullopt;
  }
  void Click(QPoint model) {
    const QPoint at = ToWidget(model);
    QTest::mouseMove(Box(), at);
    Level->Frame()->MouseMoveAt(at);
    QTest::mousePress(Box(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(Box(), Qt::LeftButton, {}, at);
    QCoreApplication::processEvents();
    // A tick of the window's timers, as time passes between two clicks.
    Level->TimerTimer();
    Level->Frame()->TimerTimer();
  }
  // Press on the output pin, then on the input pin: one wire.
  void Wire(const char* from, const std::string& out, const char* to, const std::string& in) {
    const std::optional<QPoint> source = PinPoint(Inner(from), 2, out);
    ASSERT_TRUE(source) << from << "." << out;
    Click(*source);
    const std::optional<QPoint> target = PinPoint(Inner(to), 1, in);
    ASSERT_TRUE(target) << to << "." << in;
    Click(*target);
    QTest::keyClick(Box(), Qt::Key_Escape);
  }
  // A new project by the Home page's button (Ctrl+N where the page is hidden), with the
  // window of its start sub-system open and shown.
  void NewProject() {
    auto* newButton = Window->findChild<QPushButton*>("ButtonProjectNew");
    ASSERT_NE(newButton, nullptr);
    if (newButton->isVisible())
      QTest::mouseClick(newButton, Qt::LeftButton);
    else
      newButton->click();
    const QString project = QDir::cleanPath(Folder.path()) + "/First";
    ASSERT_EQ(QDir::cleanPath(Window->Main()->GetProject().GetDirectory()), project) << Rejected.join(", ").toStdString();
    ASSERT_NE(Top(), nullptr);
    Window->TimerTimer();
    Level = dynamic_cast<TFormShowSubSystem*>(Top()->GetForm());
    ASSERT_NE(Level, nullptr) << "the start block's window is open";
    Level->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Level.data()));
    Level->Frame()->Timer()->stop();
    Level->Frame()->TimerTimer();
  }
  // The library button of the level's window, then the block and its name.
  void Place(const QString& folder, const QString& block, const QString& name) {
    Pick = {folder, block};
    Name = name;
    auto* button = Level->findChild<QToolButton*>("ButtonLibrary");
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_NE(Inner(name.toUtf8().constData()), nullptr) << name.toStdString() << " " << Rejected.join(", ").toStdString();
    Level->Frame()->TimerTimer();
  }

  QTemporaryDir Folder;
  std::unique_ptr<TScopedModalAnswerer> Answerer;
  std::unique_ptr<TFormMain> Window;
  QPointer<TFormShowSubSystem> Level;
  std::pair<QString, QString> Pick;
  QString Name;
  QStringList Rejected;
};

TEST_P(WholePath, ANewUserBuildsRunsSavesAndReopensAFirstModel) {
  NewProject();
  if (HasFatalFailure()) return;
  const QString project = QDir::cleanPath(Folder.path()) + "/First";

  Place("Sources", "Sine", "source");
  Place("Math", "Gain", "gain");
  Place("Math", "Integrator", "integrator");
  Place("Sinks", "Print", "sink");
  Place("Sinks", "ChartShow", "chart");
  // Every library block came with the pins its script uses.
  EXPECT_EQ(Inner("source")->Outputs().Count(), 1);
  EXPECT_EQ(Inner("gain")->Inputs().Count(), 1);
  EXPECT_EQ(Inner("integrator")->Outputs().Count(), 1);
  EXPECT_EQ(Inner("sink")->Inputs().Count(), 1);

  // The chart's second input, from its window's pin list.
  const TRect chartRect = Top()->GetAvatarPool()->FindByUUID(Inner("chart")->GetUUID())->GetRect();
  const QPoint chartCentre = ToWidget(QPoint((chartRect.Left + chartRect.Right) / 2, (chartRect.Top + chartRect.Bottom) / 2));
  QTest::mouseMove(Box(), chartCentre);
  Level->Frame()->MouseMoveAt(chartCentre);
  QTest::mouseDClick(Box(), Qt::LeftButton, {}, chartCentre);
  QCoreApplication::processEvents();
  auto* chartWindow = dynamic_cast<TFormChartShow*>(Inner("chart")->GetForm());
  ASSERT_NE(chartWindow, nullptr) << chartRect.Left << "," << chartRect.Top << " " << Rejected.join(", ").toStdString();
  QTest::mouseClick(chartWindow->PinFrame()->AddButton(), Qt::LeftButton);
  ASSERT_EQ(Inner("chart")->Inputs().Count(), 2);
  const std::string second = Inner("chart")->Inputs().GetPin(1)->GetName();
  Level->Frame()->TimerTimer();

  Wire("source", "out", "gain", "in");
  Wire("gain", "out", "integrator", "in");
  Wire("integrator", "out", "sink", "in");
  Wire("integrator", "out", "chart", "a");
  Wire("source", "out", "chart", second);
  const std::string u = Inner("source")->Outputs().GetPin(0)->GetSignal(TPin::SlotSignal);
  const std::string w = Inner("integrator")->Outputs().GetPin(0)->GetSignal(TPin::SlotSignal);
  EXPECT_FALSE(u.empty());
  EXPECT_FALSE(w.empty());
  EXPECT_EQ(Inner("gain")->Inputs().GetPin(0)->GetSignal(TPin::SlotSignal), u);
  EXPECT_EQ(Inner("sink")->Inputs().GetPin(0)->GetSignal(TPin::SlotSignal), w);
  EXPECT_EQ(Inner("chart")->Inputs().GetPin(0)->GetSignal(TPin::SlotSignal), w);
  EXPECT_EQ(Inner("chart")->Inputs().GetPin(1)->GetSignal(TPin::SlotSignal), u);

  // Run; the windows stay where they are while the status texts change.
  const QRect mainPlace = Window->geometry();
  const QRect levelPlace = Level->geometry();
  const QRect chartPlace = chartWindow->geometry();
  QPushButton* start = Window->RunButton(QStringLiteral("ButtonSimulationStart"));
  ASSERT_NE(start, nullptr);
  // In real time the run of 1 s spans many ticks of the main loop. The run's status
  // labels of the main window change their texts, not their places.
  Window->Main()->GetProject().GetSettings().Flags.Set(TProject::TSimulationSettings::RunInRealtime);
  QLabel* labels[] = {Window->SimulationLabel1(), Window->SimulationLabel2()};
  const QRect labelPlaces[] = {labels[0]->geometry(), labels[1]->geometry()};
  QStringList texts{labels[0]->text() + "|" + labels[1]->text()};
  QStringList moved;
  start->click();
  ASSERT_TRUE(TickUntil([&] {
    const QString text = labels[0]->text() + "|" + labels[1]->text();
    if (texts.last() != text) texts << text;
    if (Window->geometry() != mainPlace) moved << "main window";
    if (Level->geometry() != levelPlace) moved << "sub-system window";
    if (chartWindow->geometry() != chartPlace) moved << "chart window";
    for (int i = 0; i < 2; ++i)
      if (labels[i]->geometry() != labelPlaces[i]) moved << "status label " + QString::number(i + 1);
    return Console().contains("Model has stopped");
  })) << Console().toStdString();
  EXPECT_GT(texts.size(), 1) << "the run shows in the status labels";
  moved.removeDuplicates();
  EXPECT_TRUE(moved.isEmpty()) << moved.join(", ").toStdString() << " moved while the texts went " << texts.join(" / ").toStdString();
  EXPECT_FALSE(Console().contains("rror")) << Console().toStdString();
  EXPECT_EQ(Window->geometry(), mainPlace);
  EXPECT_EQ(Level->geometry(), levelPlace);
  EXPECT_EQ(chartWindow->geometry(), chartPlace);

  // Both series, each inside the chart's axes.
  chartWindow->RefreshChart();
  QCoreApplication::processEvents();
  QChart* chart = chartWindow->Chart();
  ASSERT_EQ(chart->series().size(), 2);
  for (QAbstractSeries* abstract : chart->series()) {
    auto* series = qobject_cast<QXYSeries*>(abstract);
    ASSERT_NE(series, nullptr);
    ASSERT_GE(series->count(), 10) << series->name().toStdString();
    double xLow = series->at(0).x(), xHigh = xLow, yLow = series->at(0).y(), yHigh = yLow;
    for (const QPointF& p : series->points()) {
      xLow = std::min(xLow, p.x());
      xHigh = std::max(xHigh, p.x());
      yLow = std::min(yLow, p.y());
      yHigh = std::max(yHigh, p.y());
    }
    ASSERT_FALSE(series->attachedAxes().isEmpty()) << series->name().toStdString();
    for (QAbstractAxis* axis : series->attachedAxes()) {
      auto* value = qobject_cast<QValueAxis*>(axis);
      if (!value) continue;
      const bool x = axis->orientation() == Qt::Horizontal;
      const std::string what = series->name().toStdString() + (x ? " on the x axis" : " on the y axis");
      EXPECT_LE(value->min(), (x ? xLow : yLow) + 1e-9) << what;
      EXPECT_GE(value->max(), (x ? xHigh : yHigh) - 1e-9) << what;
    }
  }

  // Save, close, open again: the same diagram.
  const TDiagram before = Describe(*Top());
  auto* save = Window->findChild<QPushButton*>("ButtonProjectSave");
  ASSERT_NE(save, nullptr);
  save->click();
  ASSERT_TRUE(Window->CloseProject());
  EXPECT_TRUE(Level.isNull()) << "closing the project closes its windows at every user level";
  ASSERT_TRUE(Window->OpenProject(project));
  ASSERT_NE(Top(), nullptr);
  EXPECT_EQ(Describe(*Top()), before);
  // The blocks keep their library paths relative to the Library folder.
  EXPECT_EQ(Top()->GetNestedBlockPool()->FindByName("gain")->GetClassName(), "Gain");
  QFile gain(project + "/.ShowSubSystem--ShowSubSystem/Gain--gain");
  ASSERT_TRUE(gain.open(QIODevice::ReadOnly));
  EXPECT_TRUE(gain.readAll().contains("libraryPath = 'Math/Gain'"));
}

// A system-read block placed from the shipped library has its output "q", as its help
// page shows it, before its window was ever opened: it is wired at once, by mouse.
TEST_P(WholePath, ASystemReadFromTheLibraryIsWiredBeforeItsWindowWasOpened) {
  NewProject();
  if (HasFatalFailure()) return;
  Place("Sources", "SystemRead", "plant");
  Place("Sinks", "Print", "sink");
  TBlock* plant = Inner("plant");
  ASSERT_EQ(plant->GetClassName(), "SystemRead");
  EXPECT_EQ(plant->GetForm(), nullptr);
  ASSERT_EQ(plant->Outputs().Count(), 1);
  EXPECT_EQ(plant->Outputs().GetPin(0)->GetName(), "q");
  Wire("plant", "q", "sink", "in");
  const std::string q = plant->Outputs().GetPin(0)->GetSignal(TPin::SlotSignal);
  EXPECT_FALSE(q.empty());
  EXPECT_EQ(Inner("sink")->Inputs().GetPin(0)->GetSignal(TPin::SlotSignal), q);
  EXPECT_TRUE(Rejected.isEmpty()) << Rejected.join(", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(UserLevels, WholePath, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& info) { return "Level" + std::to_string(info.param); });

}  // namespace

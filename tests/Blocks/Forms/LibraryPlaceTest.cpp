// A block picked from a library joins the sub-system window's level at the first free
// place for its size, and the run that follows runs it.
#include "Blocks/Forms/ShowSubSystemFrm.h"

#include "Avatar/Avatar.h"
#include "Blocks/BlockPool.h"
#include "Core/Tokens.h"
#include "Frames/Diagram/FrameDiagram.h"
#include "Libraries/LibraryDlg.h"
#include "Libraries/LibraryFrm.h"
#include "Model/Project.h"
#include "Model/RunnableModel.h"
#include "Base/ModalAnswerer.h"
#include "Blocks/Generic.h"
#include "Blocks/LuaEditorRemote.h"
#include "Blocks/SystemRead.h"
#include "Blocks/TableRead.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "Shell/ScriptLibraries.h"
#include "SubSystemWindowSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

class TQuietProgress : public TProgressService {
public:
  void AddLabel(const QString&, int) override {}
  void AddLogLines(const QString&, const QStringList&) override {}
  void AddSeparator() override {}
};

TEST(LibraryPlace, APickedBlockLandsAtTheFreePlaceAndRuns) {
  TSampleProject sample;
  ASSERT_TRUE(sample.Ok());
  TTokens tokens;
  SetProgramTokens(&tokens);
  TRunLibraryRegistration libraries;
  TFormShowSubSystem* window = sample.OpenTop();
  ASSERT_NE(window, nullptr);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  TFrameDiagram* frame = window->Frame();
  frame->Timer()->stop();
  frame->TimerTimer();

  // A library with the sample's gain as a block file without extension.
  QTemporaryDir dir;
  const QString folder = dir.path() + "/Library";
  QDir().mkpath(folder);
  ASSERT_TRUE(QFile::copy(RepositoryFile("library/Math/Gain"), folder + "/Gain"));
  TDialogLibrary dialog(window, folder);
  ASSERT_TRUE(dialog.FrameLibrary()->SelectBlock("Gain"));
  std::unique_ptr<TBlock> block;
  {
    TScopedModalAnswerer answer([](QDialog& box) {
      auto* input = dynamic_cast<QInputDialog*>(&box);
      if (!input) return false;
      input->setTextValue("LibGain");
      input->accept();
      return true;
    });
    block = dialog.NewBlock();
  }
  ASSERT_NE(block, nullptr);
  const TRect size = block->GetDefaultRect();
  const TRect expected = frame->FindFreePlace(50, 50, 50, 50, 25, 25, size.Width(), size.Height());
  TBlock* placed = window->PlaceNewBlock(std::move(block));
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(placed->GetName(), "LibGain");
  // The block comes with the pins its script uses, and its library path relative to the
  // library folder.
  ASSERT_EQ(placed->Inputs().Count(), 1);
  ASSERT_EQ(placed->Outputs().Count(), 1);
  EXPECT_EQ(static_cast<TBlockGeneric*>(placed)->GetLibraryPath(), "Gain");
  placed->Inputs().GetPin(0)->SetSignal("u", TPin::SlotSignal);
  EXPECT_NE(sample.Top()->GetNestedBlockPool()->FindByName("LibGain"), nullptr);
  TAvatar* avatar = sample.Top()->GetAvatarPool()->FindByUUID(placed->GetUUID());
  ASSERT_NE(avatar, nullptr);
  EXPECT_EQ(avatar->GetRect(), expected);
  // The place is free: no other inner avatar overlaps it (frames 5 times as large may).
  const long long large = 5LL * (size.Width() + 25) * (size.Height() + 25);
  for (int i = 0; i < sample.Top()->GetAvatarPool()->Count(); ++i) {
    TAvatar* other = sample.Top()->GetAvatarPool()->Get(i);
    if (other == avatar) continue;
    const TRect r = other->GetRect();
    if (static_cast<long long>(r.Width()) * r.Height() >= large) continue;
    EXPECT_FALSE(r.Left < expected.Right && expected.Left < r.Right && r.Top < expected.Bottom && expected.Top < r.Bottom);
  }

  TProject::TSimulationSettings& settings = sample.Project().GetSettings();
  settings.StepRateS = 0.02;
  settings.EndTimeS = 0.2;
  window->BeforeRun();
  TRunnableModel* model = sample.Project().GetRunnableModel();
  ASSERT_NE(model, nullptr);
  const QString runFolder = sample.Folder() + "/.run";
  TQuietProgress progress;
  model->CreateSimulationEnvironment(runFolder, std::string(), &progress);
  EXPECT_TRUE(QFileInfo(runFolder + "/ShowSubSystem/LibGain.lua").isFile());
  model->Start(runFolder);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (model->IsRunning() && std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(model->IsRunning());
  EXPECT_FALSE(model->HasError()) << model->StateText();
  SetProgramTokens(nullptr);
}


// A stand-in for a remote Lua target on loopback: it answers every Lua text with
// "true", and a step call with "true, 21", to the address it came from, and keeps the
// texts.
class TTargetStandIn : public QObject {
public:
  TTargetStandIn() {
    FSocket.bind(QHostAddress::LocalHost, 0);
    connect(&FSocket, &QUdpSocket::readyRead, this, [this] {
      while (FSocket.hasPendingDatagrams()) {
        QNetworkDatagram datagram = FSocket.receiveDatagram();
        const QByteArray text = datagram.data();
        Texts << QString::fromUtf8(text);
        const QByteArray answer = text.contains(".step(") ? QByteArray("true, 21") : QByteArray("true");
        FSocket.writeDatagram(answer, datagram.senderAddress(), quint16(datagram.senderPort()));
      }
    });
  }
  quint16 Port() const { return FSocket.localPort(); }
  QStringList Texts;

private:
  QUdpSocket FSocket;
};

// Places the library entry through the library browser into the sample's top level,
// prepares it and runs the model to its end; gives the placed block.
TBlock* PlaceAndRun(TSampleProject& sample, TFormShowSubSystem* window, const QString& entry, const char* name,
                    const std::function<void(TBlock&)>& prepare) {
  QTemporaryDir dir;
  const QString folder = dir.path() + "/Library";
  const QString file = QFileInfo(entry).fileName();
  QDir().mkpath(folder);
  EXPECT_TRUE(QFile::copy(RepositoryFile("library/" + entry), folder + "/" + file));
  TDialogLibrary dialog(window, folder);
  EXPECT_TRUE(dialog.FrameLibrary()->SelectBlock(file));
  std::unique_ptr<TBlock> block;
  {
    TScopedModalAnswerer answer([name](QDialog& box) {
      auto* input = dynamic_cast<QInputDialog*>(&box);
      if (!input) return false;
      input->setTextValue(QString::fromLatin1(name));
      input->accept();
      return true;
    });
    block = dialog.NewBlock();
  }
  if (!block) return nullptr;
  TBlock* placed = window->PlaceNewBlock(std::move(block));
  if (!placed) return nullptr;
  prepare(*placed);
  TProject::TSimulationSettings& settings = sample.Project().GetSettings();
  settings.StepRateS = 0.02;
  settings.EndTimeS = 0.1;
  window->BeforeRun();
  TRunnableModel* model = sample.Project().GetRunnableModel();
  EXPECT_NE(model, nullptr);
  if (!model) return nullptr;
  const QString runFolder = sample.Folder() + "/.run";
  TQuietProgress progress;
  model->CreateSimulationEnvironment(runFolder, std::string(), &progress);
  EXPECT_TRUE(QFileInfo(runFolder + "/ShowSubSystem/" + name + ".lua").isFile());
  model->Start(runFolder);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (model->IsRunning() && std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(model->IsRunning());
  EXPECT_FALSE(model->HasError()) << model->StateText();
  return placed;
}

class LibraryPlaceBuiltIn : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Sample.Ok());
    SetProgramTokens(&Tokens);
    Window = Sample.OpenTop();
    ASSERT_NE(Window, nullptr);
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window));
    Window->Frame()->Timer()->stop();
    Window->Frame()->TimerTimer();
  }
  void TearDown() override { SetProgramTokens(nullptr); }

  TSampleProject Sample;
  TTokens Tokens;
  TRunLibraryRegistration Libraries;
  TFormShowSubSystem* Window = nullptr;
};

// The shipped empty entries of the built-in kinds: placed from the library browser
// each is a block of its kind, and the run that follows runs it.
TEST_F(LibraryPlaceBuiltIn, ATableReadFromTheShippedLibraryReadsItsTableInTheRun) {
  const QString csv = Sample.Folder() + "/table.csv";
  {
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("t;v\n0;1\n0.02;2\n0.04;3\n");
  }
  TBlock* placed = PlaceAndRun(Sample, Window, "Sources/TableRead", "LibTable", [&](TBlock& block) {
    auto* table = dynamic_cast<TBlockTableRead*>(&block);
    ASSERT_NE(table, nullptr);
    table->SetFile(csv);
    table->UpdateOutputPins(table->ReadTable(0, ';', {}), ';');
    ASSERT_EQ(table->Outputs().Count(), 2);
    table->Outputs().GetPin(1)->SetSignal("tableValue", TPin::SlotSignal);
  });
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(placed->GetClassName(), "TableRead");
  EXPECT_NE(Sample.Top()->GetNestedBlockPool()->FindByName("LibTable"), nullptr);
}

TEST_F(LibraryPlaceBuiltIn, ASystemReadFromTheShippedLibraryGivesItsPlantInTheRun) {
  TBlock* placed = PlaceAndRun(Sample, Window, "Sources/SystemRead", "LibPlant", [](TBlock& block) {
    auto* plant = dynamic_cast<TBlockSystemRead*>(&block);
    ASSERT_NE(plant, nullptr);
    plant->SetColumneNames("power");
    TSystemNode node{"Plant", "", 0, false, {{"power", "3"}}, {}};
    std::vector<TSystemNode> roots{node};
    TBlockSystemRead::Renumber(roots);
    plant->SetImplementation(TBlockSystemRead::ImplementationText(roots));
    // Placed with its output, before its window was ever opened.
    EXPECT_EQ(plant->GetForm(), nullptr);
    ASSERT_EQ(plant->Outputs().Count(), 1);
    EXPECT_EQ(plant->Outputs().GetPin(0)->GetName(), "q");
    plant->Outputs().GetPin(0)->SetSignal("plantTable", TPin::SlotSignal);
  });
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(placed->GetClassName(), "SystemRead");
}

// The remote Lua block's run module is its proxy: it uploads the target script to the
// target and hands it start, every step and stop.
TEST_F(LibraryPlaceBuiltIn, ARemoteLuaBlockFromTheShippedLibraryTalksToItsTargetInTheRun) {
  TTargetStandIn target;
  ASSERT_NE(target.Port(), 0);
  TBlock* placed = PlaceAndRun(Sample, Window, "Lua/LuaEditorRemote", "LibRemote", [&](TBlock& block) {
    auto* remote = dynamic_cast<TBlockLuaEditorRemote*>(&block);
    ASSERT_NE(remote, nullptr);
    remote->Config().TolmRemotePort = target.Port();
    remote->SetSource("LibRemote = {}\nLibRemote.start = function() return true end\n"
                      "LibRemote.step = function() return 21 end\nLibRemote.stop = function() return true end\n"
                      "return LibRemote\n");
    remote->Outputs().Add(new TOutputPin("y", "remoteValue"));
    // A remote block paces its model in real time.
    Sample.Project().GetSettings().Flags.Set(TProject::TSimulationSettings::RunInRealtime);
  });
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(placed->GetClassName(), "LuaEditorRemote");
  // The stop goes out as the run ends; it arrives with the next turns of the event loop.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!target.Texts.contains("return LibRemote.stop()") && std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const QStringList& texts = target.Texts;
  ASSERT_FALSE(texts.isEmpty());
  EXPECT_EQ(texts.first(), "block = nil");
  EXPECT_TRUE(texts.filter("LibRemote.step = function() return 21 end").size() == 1);
  EXPECT_TRUE(texts.contains("return LibRemote.start()"));
  EXPECT_GE(texts.filter("return LibRemote.step(").size(), 2);
  EXPECT_EQ(texts.last(), "return LibRemote.stop()");
}
}  // namespace

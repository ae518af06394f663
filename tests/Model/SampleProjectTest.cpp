// The sample project samples/FirstRun: a top-level sub-system with a sine source, a
// gain, an integrator and a printing sink from the blocks in library/, and a chart of
// the integrated signal. The files are
// written by the program's own writers (set VELA_WRITE_SAMPLE to a new folder to write
// them again); the checked-in copy must load, and every block must have its state and
// its run code.
#include "Blocks/BlockKinds.h"
#include "Blocks/BlockFactory.h"
#include "Blocks/BlockPool.h"
#include "Blocks/BlockServices.h"
#include "Blocks/ChartShow.h"
#include "Blocks/Generic.h"
#include "Blocks/ShowSubSystem.h"
#include "Avatar/Avatar.h"
#include "Model/LuaLibBlock.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Model/SubSystemCode.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "Core/UUID.h"
#include "common/SampleCheck.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace {

std::string ReadBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  return std::string(bytes.constData(), std::size_t(bytes.size()));
}

// The text with the lines of its parameter section sorted: Lua writes a table's keys in
// the order of its hash, which differs from state to state.
std::string WithSortedParameters(const std::string& text) {
  const std::string open = "parameter = [[";
  const std::size_t begin = text.find(open);
  if (begin == std::string::npos) return text;
  const std::size_t end = text.find("]]", begin);
  if (end == std::string::npos) return text;
  QStringList lines = QString::fromStdString(text.substr(begin + open.size(), end - begin - open.size())).split("\r\n");
  for (QString& line : lines) line = line.trimmed();
  lines.sort();
  return text.substr(0, begin) + lines.join('|').toStdString() + text.substr(end);
}

QString Repository(const QString& relative) { return TestDataPath("../../" + relative); }

struct TSampleBlock {
  const char* Class;
  const char* Library;  // relative to the Library folder
  const char* Name;
  const char* Uuid;
  const char* Input;
  const char* InputUuid;
  const char* Output;
  const char* OutputUuid;
  int X;
};
// The identities are fixed, so that the sample written again is the checked-in one and
// tests may name its blocks and pins.
const TSampleBlock SampleBlocks[] = {
    {"Sine", "Sources/Sine", "source", "05c4c705-9a47-450a-a71e-07bb4795ef4d", nullptr, nullptr, "u",
     "fe9c65ed-1325-4761-8174-d4966060bab6", 20},
    {"Gain", "Math/Gain", "gain", "9dfab09a-0c06-489f-9497-6d1b74e6b454", "u", "3da215aa-f156-42fd-8bdf-9d17b23e8fb8",
     "v", "759b6857-eb32-44df-b678-c620d9e297c3", 120},
    {"Integrator", "Math/Integrator", "integrator", "8b72ef73-a3e4-4fca-b6b2-1e5c7b7c8fa8", "v",
     "ff59b58b-6281-4b90-b568-0d347e13a124", "w", "4716200f-f1ef-4f77-ad38-545c128f400e", 220},
    {"Print", "Sinks/Print", "sink", "8bea6e93-32a2-44e8-b8e8-b4b3c39ae987", "w", "2157cc9e-37c0-49aa-be49-6833a3686f1c",
     nullptr, nullptr, 320},
};

void WriteSample(const QString& folder) {
  TProject project;
  project.CreateDirectory(folder);
  ASSERT_FALSE(project.GetDirectory().isEmpty());
  project.GetSettings().StepRateS = 0.1;
  project.GetSettings().EndTimeS = 1.0;
  TBlockPool& pool = *project.GetModel()->GetBlockPool();
  auto top = std::make_unique<TBlockShowSubSystem>("ShowSubSystem");
  top->SetUUID(TUUID("502cda10-eeeb-42f5-8caf-02ab516c38e7"));
  auto* level = static_cast<TBlockShowSubSystem*>(pool.Get(pool.Add(std::move(top))));
  for (const TSampleBlock& s : SampleBlocks) {
    // As the library browser makes it: the pins come from the block's own init.
    auto block = std::make_unique<TBlockGeneric>(s.Class, s.Name, QString::fromLatin1(s.Library),
                                                 ReadBytes(Repository(QStringLiteral("library/") + s.Library)));
    ASSERT_NE(block->Lua(), nullptr) << s.Class;
    block->SetUUID(TUUID(s.Uuid));
    ASSERT_EQ(block->Inputs().Count(), s.Input ? 1 : 0) << s.Class;
    ASSERT_EQ(block->Outputs().Count(), s.Output ? 1 : 0) << s.Class;
    if (s.Input) {
      block->Inputs().GetPin(0)->SetSignal(s.Input, TPin::SlotSignal);
      block->Inputs().GetPin(0)->SetUUID(TUUID(s.InputUuid));
    }
    if (s.Output) {
      block->Outputs().GetPin(0)->SetSignal(s.Output, TPin::SlotSignal);
      block->Outputs().GetPin(0)->SetUUID(TUUID(s.OutputUuid));
    }
    level->GetAvatarPool()->Add(new TAvatar(TRect{s.X, 40, s.X + 51, 91}, block->GetUUID()));
    level->GetNestedBlockPool()->Add(std::move(block));
  }
  // A chart of the integrated signal.
  auto chart = std::make_unique<TBlockChartShow>("chart");
  chart->SetUUID(TUUID("b4999954-43ad-46cc-b860-62ee592e7d4b"));
  chart->Inputs().GetPin(0)->SetSignal("w", 0);
  chart->Inputs().GetPin(0)->SetUUID(TUUID("b9bc8376-de37-48ef-a134-c50610dc3ca0"));
  level->GetAvatarPool()->Add(new TAvatar(TRect{320, 140, 371, 191}, chart->GetUUID()));
  level->GetNestedBlockPool()->Add(std::move(chart));
  project.Save();
}

class SampleProject : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterBlockKinds();
    RegisterSubSystemCode();
    // The library blocks declare their pins through the block library.
    BlockScript::RegisterFunctionTable();
  }
  void TearDown() override {
    BlockFactory::Register(TBlockShowSubSystem::ClassName, nullptr);
    BlockFactory::Register(TBlockChartShow::ClassName, nullptr);
    BlockFactory::Register("TableShow", nullptr);
    BlockFactory::SetFallback(nullptr);
    BlockServices::SetSubSystemGenerator(nullptr);
  }
  TScopedServices Services;
};

TEST_F(SampleProject, TheWrittenSampleIsTheCheckedInOne) {
  ExpectWrittenSampleIsTheCheckedInOne("VELA_WRITE_SAMPLE", "FirstRun", WriteSample,
                                       {QStringLiteral("ShowSubSystem--ShowSubSystem"),
                                        QStringLiteral(".ShowSubSystem--ShowSubSystem/Sine--source"),
                                        QStringLiteral(".ShowSubSystem--ShowSubSystem/Gain--gain"),
                                        QStringLiteral(".ShowSubSystem--ShowSubSystem/Integrator--integrator"),
                                        QStringLiteral(".ShowSubSystem--ShowSubSystem/Print--sink"),
                                        QStringLiteral(".ShowSubSystem--ShowSubSystem/ChartShow--chart")},
                                       WithSortedParameters);
  EXPECT_TRUE(Services.ErrorDisplay.Errors.empty());
}

TEST_F(SampleProject, TheCheckedInSampleLoadsAndGeneratesItsRunCode) {
  TProject project;
  project.Open(Repository("samples/FirstRun"));
  ASSERT_TRUE(Services.ErrorDisplay.Errors.empty()) << Services.ErrorDisplay.Errors.front();
  TBlockPool& pool = *project.GetModel()->GetBlockPool();
  ASSERT_EQ(pool.Count(), 1);
  auto* top = dynamic_cast<TBlockShowSubSystem*>(pool.Get(0));
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(top->GetNestedBlockPool()->Count(), 5);
  auto* chart = dynamic_cast<TBlockChartShow*>(top->GetNestedBlockPool()->FindByName("chart"));
  ASSERT_NE(chart, nullptr);
  EXPECT_EQ(chart->Inputs().GetPin(0)->GetSignal(0), "w");
  for (const TSampleBlock& s : SampleBlocks) {
    auto* block = dynamic_cast<TBlockGeneric*>(top->GetNestedBlockPool()->FindByName(s.Name));
    ASSERT_NE(block, nullptr) << s.Name;
    EXPECT_EQ(block->GetClassName(), s.Class);
    // The library path is relative to the Library folder: the project may move.
    EXPECT_EQ(block->GetLibraryPath(), QString::fromLatin1(s.Library));
    ASSERT_NE(block->Lua(), nullptr) << s.Name;
    EXPECT_EQ(block->SupportsTarget(""), 9);
    EXPECT_NE(top->GetAvatarPool()->FindByUUID(block->GetUUID()), nullptr);
  }

  QTemporaryDir run;
  ASSERT_TRUE(run.isValid());
  std::string shared;
  top->GenerateCode(nullptr, shared, QString(), run.path(), std::string());
  EXPECT_TRUE(QFileInfo(run.filePath("ShowSubSystem.lua")).isFile());
  for (const TSampleBlock& s : SampleBlocks)
    EXPECT_NE(ReadBytes(run.filePath(QStringLiteral("ShowSubSystem/%1.lua").arg(s.Name))).find("block.step = function"),
              std::string::npos)
        << s.Name;
  EXPECT_NE(ReadBytes(run.filePath("ShowSubSystem/chart.lua")).find("chartShow.add(block.id, a)"), std::string::npos);
  project.Close();
}

// Generated for a remote target the chart module offers every function the program
// calls on it; without its stop the sample ended with a Lua error on the target.
TEST_F(SampleProject, TheSampleGeneratedForTheLocalFolderTargetHasTheChartsStop) {
  TProject project;
  project.Open(Repository("samples/FirstRun"));
  ASSERT_TRUE(Services.ErrorDisplay.Errors.empty()) << Services.ErrorDisplay.Errors.front();
  auto* top = dynamic_cast<TBlockShowSubSystem*>(project.GetModel()->GetBlockPool()->Get(0));
  ASSERT_NE(top, nullptr);
  QTemporaryDir run;
  ASSERT_TRUE(run.isValid());
  std::string shared;
  top->GenerateCode(nullptr, shared, QString(), run.path(), "Local.Folder");
  const std::string chart = ReadBytes(run.filePath("ShowSubSystem/chart.lua"));
  for (const char* function : {"block.start = function", "block.step = function", "block.stop = function"})
    EXPECT_NE(chart.find(function), std::string::npos) << function << "\n" << chart;
  const std::string program = ReadBytes(run.filePath("ShowSubSystem.lua"));
  EXPECT_NE(program.find(".stop("), std::string::npos) << program;
  project.Close();
}

// The files of a folder (hidden ones too) by their path within it.
std::map<QString, std::string> FolderFiles(const QString& folder) {
  std::map<QString, std::string> files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString relative = QDir(folder).relativeFilePath(path);
    if (!relative.startsWith(QStringLiteral(".backup"))) files[relative] = ReadBytes(path);
  }
  return files;
}

void WriteBytes(const QString& path, const std::string& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  file.write(bytes.data(), qint64(bytes.size()));
}

// A save of what nobody changed writes every file as it was read, byte for byte, in
// every one of many saves: block files diff cleanly.
TEST_F(SampleProject, SavingAnUnchangedProjectWritesEveryFileAsItWasReadAgainAndAgain) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.filePath("FirstRun");
  ASSERT_TRUE(QDir().mkpath(folder));
  std::map<QString, std::string> original = FolderFiles(Repository("samples/FirstRun"));
  ASSERT_GE(original.size(), 7u);
  // A crafted source block with many parameters, some nested, in no sorted order.
  const QString source = QStringLiteral(".ShowSubSystem--ShowSubSystem/Sine--source");
  std::string& text = original[source];
  const std::string oldParameter =
      "  parameter = [[\r\n  frequency = 1.0,\r\n  phase = 0.0,\r\n  offset = 0.0,\r\n  amplitude = 1.0,]],\r\n";
  const std::size_t at = text.find(oldParameter);
  ASSERT_NE(at, std::string::npos);
  std::string parameter = "  parameter = [[\r\n  frequency = 1.0,\r\n  phase = 0.0,\r\n  offset = 0.0,\r\n  amplitude = 1.0,";
  for (const char* key : {"zulu", "kilo", "alpha", "echo", "yankee", "bravo", "mike", "delta", "xray", "golf",
                          "charlie", "quebec", "hotel", "india", "juliet", "lima", "november", "oscar", "papa"})
    parameter += "\r\n  " + std::string(key) + " = '" + key + "',";
  parameter += "\r\n  nested = {\r\n    [1] = 3,\r\n    [2] = 1,\r\n    second = true,\r\n    first = 0.5,\r\n  },";
  parameter += "\r\n  ['two words'] = 2,]],\r\n";
  text.replace(at, oldParameter.size(), parameter);
  for (const auto& [relative, bytes] : original) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(QDir(folder).filePath(relative)).path()));
    WriteBytes(QDir(folder).filePath(relative), bytes);
  }
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    TProject project;
    project.Open(folder);
    ASSERT_TRUE(Services.ErrorDisplay.Errors.empty()) << Services.ErrorDisplay.Errors.front();
    project.Save();
    project.Close();
    const std::map<QString, std::string> saved = FolderFiles(folder);
    for (const auto& [relative, bytes] : original) {
      ASSERT_EQ(saved.count(relative), 1u) << relative.toStdString();
      EXPECT_EQ(saved.at(relative), bytes) << relative.toStdString();
    }
  }
}

}  // namespace

// The sample project samples/TableRead: a top-level sub-system with a table-read block
// that reads measure.csv (kept beside the block files, named by a relative path) and
// a printing sink of its second column. The files are written by the program's own
// writers (set VELA_WRITE_TABLEREAD_SAMPLE to a new folder to write them again); the
// checked-in copy must load, find its table wherever the project lies, and generate
// its run code.
#include "Avatar/Avatar.h"
#include "Blocks/BlockFactory.h"
#include "Blocks/BlockKinds.h"
#include "Blocks/BlockPool.h"
#include "Blocks/BlockServices.h"
#include "Blocks/Generic.h"
#include "Blocks/ShowSubSystem.h"
#include "Blocks/TableRead.h"
#include "Core/Matrix.h"
#include "Core/UUID.h"
#include "Model/LuaLibBlock.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Model/SubSystemCode.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "common/SampleCheck.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Reads in binary mode, so line ends arrive unchanged. A file that cannot be opened gives an empty
// string, the same as an empty file, and the caller's next check has to notice it.
std::string ReadBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  return std::string(bytes.constData(), std::size_t(bytes.size()));
}

// Turns a path relative to the repository root into a full one, going two levels up from the test
// data folder.
QString Repository(const QString& relative) { return TestDataPath("../../" + relative); }

// The folder of the sub-system's nested files: the name of its block file with a dot in front. The
// relative name measure.csv is looked up here.
const char Level[] = ".ShowSubSystem--ShowSubSystem";
// One header row and five data rows with CRLF line ends. The header gives the block its two output
// pins, and the last row is the one looked for in the generated code.
const char Table[] = "Time s;Voltage V\r\n0;1.5\r\n0.1;1.6\r\n0.2;1.8\r\n0.3;2.1\r\n0.4;2.5\r\n";

// Builds the project through the pools and saves it last. The blocks and signal pins get fixed
// UUIDs, because fresh ones would make each written copy differ from the checked-in files. It
// returns void because the ASSERT macros leave the function with a plain return.
void WriteSample(const QString& folder) {
  TProject project;
  project.CreateDirectory(folder);
  ASSERT_FALSE(project.GetDirectory().isEmpty());
  project.GetSettings().StepRateS = 0.1;
  project.GetSettings().EndTimeS = 10.0;  // the table ends the run before
  TBlockPool& pool = *project.GetModel()->GetBlockPool();
  auto top = std::make_unique<TBlockShowSubSystem>("ShowSubSystem");
  top->SetUUID(TUUID("0e7c1f55-2a8b-4a49-9a35-3c1e6f0b2d11"));
  // Add takes the block over and returns its index, so the pointer is fetched back from the pool.
  // The static_cast holds because this very type was just added.
  auto* level = static_cast<TBlockShowSubSystem*>(pool.Get(pool.Add(std::move(top))));
  // The folder must exist before the table is written into it, since QFile creates no folders, and
  // this happens well before Save.
  ASSERT_TRUE(QDir().mkpath(QDir(folder).filePath(Level)));
  {
    // The enclosing scope closes the file, and so flushes it, before ReadTable opens it further
    // down.
    QFile csv(QDir(QDir(folder).filePath(Level)).filePath("measure.csv"));
    ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
    csv.write(Table);
  }

  auto owned = std::make_unique<TBlockTableRead>("table");
  owned->SetUUID(TUUID("6a0d4f3e-8c1b-4e57-b2f9-7d5a1c3e9b20"));
  // The raw pointer is taken before the move. It stays usable afterwards because the block itself
  // does not move, only its ownership.
  auto* table = owned.get();
  level->GetAvatarPool()->Add(new TAvatar(TRect{20, 40, 71, 91}, table->GetUUID()));
  level->GetNestedBlockPool()->Add(std::move(owned));
  table->SetFile("measure.csv");
  // As the window does on "Reload file": the pins follow the header.
  table->UpdateOutputPins(table->ReadTable(0, ';', {}), ';');
  ASSERT_EQ(table->Outputs().Count(), 2);
  const char* const signalNames[] = {"t", "v"};
  const char* const uuids[] = {"3f1b2c4d-5e6f-4a8b-9c0d-1e2f3a4b5c6d", "4a2c3d5e-6f70-4b9c-8d1e-2f3a4b5c6d7e"};
  for (int i = 0; i < 2; ++i) {
    // Pins made from the header carry UUIDs of their own, so these are overwritten too, along with
    // setting the signal names.
    table->Outputs().GetPin(i)->SetSignal(signalNames[i], TPin::SlotSignal);
    table->Outputs().GetPin(i)->SetUUID(TUUID(uuids[i]));
  }

  // The sink's script is read from the library folder, so an edit there can change the written
  // sample. A failed read passes empty text on.
  auto sink = std::make_unique<TBlockGeneric>("Print", "sink", QStringLiteral("Sinks/Print"),
                                              ReadBytes(Repository("library/Sinks/Print")));
  ASSERT_NE(sink->Lua(), nullptr);
  sink->SetUUID(TUUID("9b8a7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d"));
  // The signal "v" joins the sink to the second column, pin 1 of the table. The first column's "t"
  // has no reader in this sample.
  sink->Inputs().GetPin(0)->SetSignal("v", TPin::SlotSignal);
  sink->Inputs().GetPin(0)->SetUUID(TUUID("8c7b6a5d-4e3f-4b2a-9c1d-0e9f8a7b6c5d"));
  level->GetAvatarPool()->Add(new TAvatar(TRect{120, 40, 171, 91}, sink->GetUUID()));
  level->GetNestedBlockPool()->Add(std::move(sink));
  project.Save();
}

class TableReadSample : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterBlockKinds();
    RegisterSubSystemCode();
    BlockScript::RegisterFunctionTable();
  }
  // Undoes the static registrations of SetUp, the sub-system generator included, so that later
  // tests in the same process start without them.
  void TearDown() override {
    BlockFactory::Register(TBlockShowSubSystem::ClassName, nullptr);
    BlockFactory::Register(TBlockTableRead::ClassName, nullptr);
    BlockFactory::Register("ChartShow", nullptr);
    BlockFactory::Register("TableShow", nullptr);
    BlockFactory::SetFallback(nullptr);
    BlockServices::SetSubSystemGenerator(nullptr);
  }
  TScopedServices Services;
};

// The block files and the table, relative to the project folder. Project.vela is not in this list,
// while the loading test below copies it as well.
const char* const SampleFiles[] = {"ShowSubSystem--ShowSubSystem", ".ShowSubSystem--ShowSubSystem/TableRead--table",
                                   ".ShowSubSystem--ShowSubSystem/Print--sink",
                                   ".ShowSubSystem--ShowSubSystem/measure.csv"};

TEST_F(TableReadSample, TheWrittenSampleIsTheCheckedInOne) {
  ExpectWrittenSampleIsTheCheckedInOne("VELA_WRITE_TABLEREAD_SAMPLE", "TableRead", WriteSample,
                                       {std::begin(SampleFiles), std::end(SampleFiles)});
  EXPECT_TRUE(Services.ErrorDisplay.Errors.empty());
}

TEST_F(TableReadSample, TheCheckedInSampleLoadsFindsItsTableAndGeneratesItsRunCode) {
  // A copy elsewhere: the relative table path follows the project.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.filePath("Moved");
  for (const char* file : {"Project.vela", "ShowSubSystem--ShowSubSystem", ".ShowSubSystem--ShowSubSystem/TableRead--table",
                           ".ShowSubSystem--ShowSubSystem/Print--sink", ".ShowSubSystem--ShowSubSystem/measure.csv"}) {
    // QFile::copy neither creates folders nor overwrites, so the target's folder is made first.
    // For the first file this also creates "Moved" itself.
    const QString to = QDir(folder).filePath(file);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(to).path()));
    ASSERT_TRUE(QFile::copy(QDir(Repository("samples/TableRead")).filePath(file), to)) << file;
  }
  TProject project;
  project.Open(folder);
  ASSERT_TRUE(Services.ErrorDisplay.Errors.empty()) << Services.ErrorDisplay.Errors.front();
  TBlockPool& pool = *project.GetModel()->GetBlockPool();
  ASSERT_EQ(pool.Count(), 1);
  auto* top = dynamic_cast<TBlockShowSubSystem*>(pool.Get(0));
  ASSERT_NE(top, nullptr);
  auto* table = dynamic_cast<TBlockTableRead*>(top->GetNestedBlockPool()->FindByName("table"));
  ASSERT_NE(table, nullptr);
  // File keeps the relative name as it was saved, while FilePath resolves it against the level's
  // folder in the moved project.
  EXPECT_EQ(table->File(), "measure.csv");
  EXPECT_EQ(table->FilePath(), QDir::cleanPath(QDir(folder).filePath(".ShowSubSystem--ShowSubSystem/measure.csv")));
  ASSERT_EQ(table->Outputs().Count(), 2);
  EXPECT_EQ(table->Outputs().GetPin(1)->GetSignal(0), "v");
  EXPECT_NE(dynamic_cast<TBlockGeneric*>(top->GetNestedBlockPool()->FindByName("sink")), nullptr);

  QTemporaryDir run;
  ASSERT_TRUE(run.isValid());
  std::string shared;
  top->GenerateCode(nullptr, shared, QString(), run.path(), std::string());
  // The code lands in a folder named after the sub-system, in a file named after the block.
  const std::string code = ReadBytes(run.filePath("ShowSubSystem/table.lua"));
  // The row "0.4;2.5" appears with six decimals. Finding it shows that the table was read from the
  // copied file.
  EXPECT_NE(code.find("{0.400000, 2.500000},"), std::string::npos) << code;
  EXPECT_NE(code.find("return table.unpack(result or {})"), std::string::npos);
  EXPECT_EQ(table->Table().Rows(), 5);
  EXPECT_TRUE(Services.ErrorDisplay.Errors.empty());
  project.Close();
}

}  // namespace

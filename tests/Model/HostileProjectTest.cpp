// Projects someone sent: crafted project folders (a copy of the sample project with
// files changed, links and pipes put in) beside a witness folder that stands for the
// rest of the user's files. Opening, saving and generating the run program must refuse
// what the files try, with a clear error, and leave the witness folder as it was.
#include "Blocks/BlockFactory.h"
#include "Blocks/BlockKinds.h"
#include "Blocks/BlockPool.h"
#include "Blocks/BlockServices.h"
#include "Blocks/Generic.h"
#include "Blocks/ShowSubSystem.h"
#include "Core/Error.h"
#include "Core/Generator.h"
#include "Core/Loader.h"
#include "Core/Utils.h"
#include "Lua/LuaThrowAway.h"
#include "Model/Model.h"
#include "Model/LuaLibBlock.h"
#include "Model/Project.h"
#include "Model/SubSystemCode.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <limits>

#include <unistd.h>

namespace {

using TSettings = TProject::TSimulationSettings;

QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// Every file and link below folder with its content (links as their targets).
QStringList Listing(const QString& folder) {
  QStringList lines;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo info(it.next());
    QString line = info.filePath();
    if (info.isSymLink())
      line += " -> " + info.symLinkTarget();
    else if (info.isFile())
      line += " = " + QString::fromUtf8(ReadBytes(info.filePath()).toHex());
    lines << line;
  }
  lines.sort();
  return lines;
}

class HostileProject : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterBlockKinds();
    RegisterSubSystemCode();
    // The sample's library blocks declare their pins through the block library.
    BlockScript::RegisterFunctionTable();
    Previous = QDir::currentPath();
    Folder = Temp.filePath("p");
    Witness = Temp.filePath("witness");
    ASSERT_TRUE(CopyDirectory(TestDataPath("../../samples/FirstRun"), Folder));
    WriteBytes(Witness + "/secret.txt", "the user's own file\n");
    WriteBytes(Witness + "/.bashrc", "echo hello\n");
    QDir().mkpath(Witness + "/folder");
    Before = Listing(Witness);
  }
  void TearDown() override {
    QDir::setCurrent(Previous);
    BlockFactory::Register(TBlockShowSubSystem::ClassName, nullptr);
    BlockFactory::SetFallback(nullptr);
    BlockServices::SetSubSystemGenerator(nullptr);
    // Whatever a case did, the witness folder is as it was.
    EXPECT_EQ(Listing(Witness), Before);
  }

  QString Path(const QString& name) const { return Folder + "/" + name; }
  QString SinkFile() const { return Path(".ShowSubSystem--ShowSubSystem/Print--sink"); }
  QString TopFile() const { return Path("ShowSubSystem--ShowSubSystem"); }

  // Replaces a text in a file of the project (it must be there).
  void Edit(const QString& file, const QByteArray& from, const QByteArray& to) {
    QByteArray bytes = ReadBytes(file).replace("\r\n", "\n");
    ASSERT_TRUE(bytes.contains(from)) << file.toStdString() << ": " << from.constData();
    bytes.replace(from, to);
    WriteBytes(file, bytes);
  }
  void Link(const QString& target, const QString& link) {
    QFile::remove(link);
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
  }

  // Builds the run folder; the error text of a refusal, empty when it worked.
  std::string Generate(TProject& project) {
    try {
      project.GetModel()->CreateSimulationEnvironment(Path(".run"), "", &Progress);
    } catch (const TError& e) {
      QDir::setCurrent(Previous);
      return e.Text();
    }
    QDir::setCurrent(Previous);
    return {};
  }
  std::string Errors() const {
    std::string text;
    for (const std::string& e : Services.ErrorDisplay.Errors) text += e + "\n";
    return text;
  }
  // Every generated Lua file of the run folder in one text.
  QByteArray RunText() const {
    QByteArray text;
    QDirIterator it(Folder + "/.run", {"*.lua"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) text += ReadBytes(it.next());
    return text;
  }

  QTemporaryDir Temp;
  QString Previous, Folder, Witness;
  QStringList Before;
  TScopedServices Services;
  TRecordingProgress Progress;
};

TEST(SingleLuaExpression, OnlyOneExpressionThatStaysInItsPlacePasses) {
  const struct {
    const char* Text;
    bool Passes;
  } cases[] = {
      {"0", true},           {"-1.5e3", true},          {"'text'", true},       {"{1, 2, {x = 'y'}}", true},
      {"[[a]] .. 'b'", true}, {"nil", true},             {"1 --[[ note ]]", true}, {"(1)(2)", true},
      {"", false},           {"1) os.exit(", false},    {"1) or os.execute('x') or (1", false},
      {"1, 2", false},       {"nil --", false},         {"1 --[[", false},       {"1\nos.exit()", false},
      {"1\r", false},        {"1;", false},             {"x = 1", false},        {"]] os.exit() --[[", false},
      {"end os.exit() do", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSingleLuaExpression(c.Text), c.Passes) << c.Text;
}

// Pin names, default values and comment texts from files cannot change the run program:
// what would leave its place is refused with the pin named, and nothing of it is written.
TEST_F(HostileProject, HostilePinNamesAndDefaultValuesAreRefusedWhenTheRunProgramIsMade) {
  const struct {
    const char* Name;
    QByteArray From, To;  // in the sink's file, or (top) the top sub-system's file
    bool Top;
    const char* Refusal;  // empty: generation works
  } cases[] = {
      {"a plain default value", "[1] = 'w',", "[3] = '0.5',", false, ""},
      {"a default that closes the call", "[1] = 'w',", "[3] = '1) os.exit(',", false, "the default constant has syntax error"},
      {"a default that calls out between brackets", "[1] = 'w',", "[3] = \"1) or os.execute('x') or (1\",", false,
       "the default constant has syntax error"},
      {"a default that comments out the rest", "[1] = 'w',", "[3] = 'nil --',", false, "the default constant has syntax error"},
      {"a default with a line break", "[1] = 'w',", "[3] = '1\\nos.exit()',", false, "the default constant has syntax error"},
      {"a default with two values", "[1] = 'w',", "[3] = '1, 2',", false, "the default constant has syntax error"},
      {"an input pin name that is code", "inputPins = {\n    flags = 0,\n",
       "inputPins = {\n    flags = 0,\n    [1] = { uuid = '11111111-2222-4333-8444-555555555555', name = 'x) os.exit(',"
       " typeRestains = 511, signals = { [3] = '1' } },\n",
       true, "is not a valid lua identifier"},
      {"an output pin name with a line break", "outputPins = {\n    flags = 0,\n",
       "outputPins = {\n    flags = 0,\n    [1] = { uuid = '11111111-2222-4333-8444-666666666666', name = 'y\\nos.exit()',"
       " typeRestains = 511, signals = { [2] = 'u' } },\n",
       true, ""},
  };
  const QByteArray sink = ReadBytes(SinkFile()), top = ReadBytes(TopFile());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteBytes(SinkFile(), sink);
    WriteBytes(TopFile(), top);
    Edit(c.Top ? TopFile() : SinkFile(), c.From, c.To);
    Services.ErrorDisplay.Errors.clear();
    TProject project;
    project.Open(Folder);
    ASSERT_EQ(project.GetDirectory(), Folder) << Errors();
    const std::string refusal = Generate(project);
    if (*c.Refusal) {
      EXPECT_NE(refusal.find(c.Refusal), std::string::npos) << refusal;
    } else {
      EXPECT_EQ(refusal, "");
    }
    // Nothing of the hostile texts became a line of code.
    for (const QByteArray& line : RunText().split('\n'))
      EXPECT_FALSE(line.trimmed().startsWith("os.") || line.contains(") os.exit(") || line.contains("os.execute"))
          << line.constData();
    project.Close();
  }
}

// Timing values a file may hold: each refused with its own text when the settings are
// read, and by the run program generator when they are set otherwise.
TEST_F(HostileProject, HostileSimulationSettingsAreRefusedWithClearTexts) {
  const QByteArray settings = ReadBytes(Path("Project.vela"));
  const struct {
    QByteArray From, To;
    const char* Refusal;  // empty: opens
  } cases[] = {
      {"stepRateS = 0.1,", "stepRateS = 0/0,", "Invalid step rate"},
      {"stepRateS = 0.1,", "stepRateS = 0,", "the step rate must be greater than 0"},
      {"stepRateS = 0.1,", "stepRateS = 1e-7,", "at least 0.000001 s (1 \xC2\xB5s)"},
      {"stepRateS = 0.1,", "stepRateS = 1e-6,", ""},
      {"startTimeS = 0,", "startTimeS = 1/0,", "Invalid start time"},
      {"startTimeS = 0,", "startTimeS = 0/0,", "Invalid start time"},
      {"endTimeS = 1,", "endTimeS = -1/0,", "Invalid end time"},
      {"endTimeS = 1,", "endTimeS = 0/0,", "Invalid end time"},
      {"endTimeS = 1,", "endTimeS = 1/0,", ""},
      {"startTimeS = 0,", "startTimeS = 1e308,", "too large for the step rate"},
      {"watchdogTimeS = 0,", "watchdogTimeS = 1e300,", ""},
      {"localSimulation = 1487,", "localSimulation = 0,", ""},
      {"localSimulation = 1487,", "localSimulation = -1,", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.To.constData());
    WriteBytes(Path("Project.vela"), settings);
    Edit(Path("Project.vela"), c.From, c.To);
    Services.ErrorDisplay.Errors.clear();
    TProject project;
    project.Open(Folder);
    if (*c.Refusal) {
      EXPECT_TRUE(project.GetDirectory().isEmpty());
      EXPECT_NE(Errors().find(c.Refusal), std::string::npos) << Errors();
    } else {
      EXPECT_EQ(project.GetDirectory(), Folder) << Errors();
      EXPECT_EQ(Generate(project), "");
    }
  }
  // The generator refuses the same values when they did not come through the reader.
  for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()}) {
    for (int field = 0; field < 3; ++field) {
      TSettings s;
      (field == 0 ? s.StepRateS : field == 1 ? s.StartTimeS : s.EndTimeS) = bad;
      TGenerator generator;
      // An end time of plus infinity is an endless run, which writes no end time.
      if (field == 2 && bad > 0) {
        EXPECT_NO_THROW(s.GenerateLua(generator));
        EXPECT_EQ(generator.Text().find("endTimeS"), std::string::npos) << generator.Text();
      } else {
        EXPECT_THROW(s.GenerateLua(generator), TError) << field;
      }
    }
  }
  TSettings tiny;
  tiny.StepRateS = 1e-9;
  TGenerator generator;
  EXPECT_THROW(tiny.GenerateLua(generator), TError);

  // The run program generator refuses them before it copies anything.
  WriteBytes(Path("Project.vela"), settings);
  WriteBytes(Path("data.csv"), "1,2\n");
  TProject project;
  project.Open(Folder);
  ASSERT_EQ(project.GetDirectory(), Folder) << Errors();
  project.GetSettings().EndTimeS = -std::numeric_limits<double>::infinity();
  EXPECT_NE(Generate(project).find("Invalid end time"), std::string::npos);
  EXPECT_FALSE(QFileInfo::exists(Path(".run/data.csv")));
}

// Numbers of block files and block scripts beyond 32 bits are clamped, never wrapped.
TEST_F(HostileProject, BlockNumbersBeyondThirtyTwoBitsAreClamped) {
  Edit(SinkFile(), "rateDivider = 0,", "rateDivider = 1000000000000,");
  Edit(SinkFile(), "function generic:init()\n", "function generic:init()\n  block.setSize(1e300, -1e300)\n");
  TProject project;
  project.Open(Folder);
  ASSERT_EQ(project.GetDirectory(), Folder) << Errors();
  auto* top = static_cast<TBlockShowSubSystem*>(project.GetModel()->GetBlockPool()->Get(0));
  auto* sink = dynamic_cast<TBlockGeneric*>(top->GetNestedBlockPool()->FindByName("sink"));
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(sink->StepRate().Requested, INT32_MAX);
  const TRect rect = sink->GetDefaultRect();
  EXPECT_EQ(rect.Right, 50 + ((1 << 30) - 1));
  EXPECT_EQ(rect.Bottom, 50 - ((1 << 30) - 1));
}

// Saving follows no link out of the project: the project file, a block file, the
// folder marks, a sub-system folder and the backups folder each lead to the witness
// folder; every write there is refused with the path named, the rest is saved.
TEST_F(HostileProject, SavingWritesNothingThroughLinksThatLeadOutOfTheProject) {
  const struct {
    const char* Name;
    QString Link, Target;
    const char* Refusal;  // in the errors shown; empty: none expected
  } cases[] = {
      {"project file", "Project.vela", "secret.txt", "Project.vela"},
      {"block file", "ShowSubSystem--ShowSubSystem", "secret.txt", "ShowSubSystem--ShowSubSystem"},
      {"folder marks", "desktop.ini", ".bashrc", ""},
      {"sub-system folder", ".ShowSubSystem--ShowSubSystem", "folder", ".ShowSubSystem--ShowSubSystem/"},
      {"backups", ".backup", "folder", ""},
  };
  const QString sample = TestDataPath("../../samples/FirstRun");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    DeleteDirectory(Folder);
    ASSERT_TRUE(CopyDirectory(sample, Folder));
    const QString link = Path(c.Link);
    const QString target = Witness + "/" + c.Target;
    // The witness gets the original's content where the link needs something to read.
    // (one more line feed, so that a save has something to write)
    if (QFileInfo(link).isDir()) {
      for (const QString& name : QDir(link).entryList(QDir::Files))
        WriteBytes(target + "/" + name, ReadBytes(link + "/" + name) + "\n");
    } else if (QFileInfo(link).isFile()) {
      WriteBytes(target, ReadBytes(link) + "\n");
    }
    DeleteDirectory(link);
    QFile::remove(link);
    Link(target, link);
    const QStringList witness = Listing(Witness);
    Services.ErrorDisplay.Errors.clear();
    {
      TProject project;
      project.Open(Folder);
      ASSERT_EQ(project.GetDirectory(), Folder) << Errors();
      project.Save();
    }
    EXPECT_EQ(Listing(Witness), witness);
    if (*c.Refusal) {
      EXPECT_NE(Errors().find(c.Refusal), std::string::npos) << Errors();
      EXPECT_NE(Errors().find("leads out of the project folder through a symbolic link"), std::string::npos)
          << Errors();
    }
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    // The witness back as it was for the next case.
    DeleteDirectory(Witness);
    WriteBytes(Witness + "/secret.txt", "the user's own file\n");
    WriteBytes(Witness + "/.bashrc", "echo hello\n");
    QDir().mkpath(Witness + "/folder");
  }
}

// A link inside the project that points inside it is followed and kept.
TEST_F(HostileProject, ALinkThatStaysInsideTheProjectIsFollowedAndKept) {
  QFile::rename(Path("desktop.ini"), Path("marks.ini"));
  Link("marks.ini", Path("desktop.ini"));
  WriteBytes(Path("marks.ini"), "[other]\r\nkey=1\r\n");
  TProject project;
  project.Open(Folder);
  ASSERT_EQ(project.GetDirectory(), Folder) << Errors();
  project.Save();
  EXPECT_EQ(Errors(), "");
  EXPECT_TRUE(QFileInfo(Path("desktop.ini")).isSymLink());
  EXPECT_TRUE(ReadBytes(Path("marks.ini")).contains("InfoTip=vela project directory"));
}

// Module entries name files below the program's module folder or the project: "..",
// absolute paths and links out of them are refused with the entry named, and nothing is
// copied from outside.
TEST_F(HostileProject, ModuleEntriesThatLeaveTheirFolderAreRefused) {
  WriteBytes(Path("lib/ok.lua"), "return {}\n");
  Link(Witness + "/secret.txt", Path("lib/link.lua"));
  const QByteArray settings = ReadBytes(Path("Project.vela"));
  const struct {
    const char* Entry;  // as stored (Lua text of the string)
    const char* Refusal;
  } cases[] = {
      {"'Project\\\\lib\\\\ok.lua'", ""},
      {"'Project\\\\..\\\\witness\\\\secret.txt'", "Module entry 'Project\\..\\witness\\secret.txt' is refused"},
      {"'Project\\\\/etc/passwd'", "Module entry 'Project\\/etc/passwd' is refused"},
      {"'Common\\\\..\\\\..\\\\..\\\\..\\\\..\\\\etc\\\\passwd'", "is refused"},
      {"'Project\\\\lib\\\\link.lua'", "leads out of the project folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Entry);
    WriteBytes(Path("Project.vela"), settings);
    Edit(Path("Project.vela"), "modules = {\n", QByteArray("modules = {\n    [1] = ") + c.Entry + ",\n");
    Services.ErrorDisplay.Errors.clear();
    TProject project;
    project.Open(Folder);
    ASSERT_EQ(project.GetDirectory(), Folder) << Errors();
    ASSERT_EQ(project.GetSettings().Modules.size(), 1);
    const std::string refusal = Generate(project);
    if (*c.Refusal)
      EXPECT_NE(refusal.find(c.Refusal), std::string::npos) << refusal;
    else
      EXPECT_EQ(refusal, "");
    for (const char* copied : {"secret.txt", "link.lua", "passwd"})
      EXPECT_FALSE(QFileInfo::exists(Path(".run/") + copied)) << copied;
  }
}

// A block file that is a named pipe does not hang the opening: it is refused as no
// regular file. A project file in the folder that is a link out of it is not copied
// into the run folder.
TEST_F(HostileProject, LinkedProjectFilesAreNotCopiedAndPipesDoNotHang) {
  Link(Witness + "/secret.txt", Path("data.csv"));
  WriteBytes(Path("own.csv"), "1,2\n");
  ASSERT_EQ(::mkfifo(QFile::encodeName(Path("Print--pipe")).constData(), 0600), 0);
  TProject project;
  project.Open(Folder);
  EXPECT_NE(Errors().find("not a regular file"), std::string::npos) << Errors();
  ASSERT_TRUE(QFile::remove(Path("Print--pipe")));
  Services.ErrorDisplay.Errors.clear();
  project.Open(Folder);
  ASSERT_EQ(project.GetDirectory(), Folder) << Errors();
  EXPECT_EQ(Generate(project), "");
  EXPECT_TRUE(QFileInfo(Path(".run/own.csv")).isFile());
  EXPECT_FALSE(QFileInfo::exists(Path(".run/data.csv")));
  project.Save();
}

}  // namespace

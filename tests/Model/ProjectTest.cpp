// Simulation settings: the project file's table, reading back, flags, timing code,
// remote parameters and hidden names.
#include "Core/Error.h"
#include "Core/Generator.h"
#include "Core/Loader.h"
#include "Core/Saver.h"
#include "Model/Project.h"

#include "common/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using TSettings = TProject::TSimulationSettings;

namespace {

// A file that cannot be opened gives empty bytes, the same result as an empty file.
QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Saves to memory, because a saver made without a path collects text that Text() hands back, with
// bare LF line ends as the tests below expect.
std::string Written(TSettings& settings) {
  TSaver saver;
  settings.Write(saver);
  return saver.Text();
}

// The TFromText tag makes the loader take the string as the table's text; without the tag, a
// string is taken as a file path, as the golden test does.
void ReadText(TSettings& settings, const std::string& text) {
  TLoader loader(text, TLoader::TFromText{});
  settings.Read(loader);
}

// Settings that differ from a new project's in every field.
void Fill(TSettings& s) {
  s.StepRateS = 0.05;
  s.StartTimeS = 2;
  s.EndTimeS = 10;
  s.WatchdogTimeS = 1.5;
  // Bits 1, 6 and 18 give the word 2 + 64 + 262144 = 262210. Bit 18 is the highest flag with a
  // caption and the one without a name.
  s.Flags.Set(1);
  s.Flags.Set(6);
  s.Flags.Set(18);
  s.StartScriptSource = "print('start')\nsys.sleep(1)";
  s.Modules << "Common\\filter" << "Project\\tools";
  s.HideNames << "gain1";
  s.Remote->FEnabled = true;
  s.Remote->FTarget = "arm.linux";
  s.Remote->SetParameter("arm.linux", "ip=10.0.0.2");
  s.Security->FLocalSimulation = 1023;
  s.UserSettings->FSource = "userSettings = {}";
}

}  // namespace

// Checks the golden file in three ways: its values read into the fields, the loaded settings write
// the same bytes again, and settings filled by code write those bytes too. The last one catches an
// error that reading and writing share, which a plain round trip would hide. Fill and the golden
// file must therefore be changed together.
TEST(SimulationSettings, ProjectFileMatchesTheGoldenFileAndReadsBack) {
  // Order of the entries, nested tables, the md5 and CR LF line ends.
  const QString golden = TestDataPath("Model/Project.vela");
  TSettings settings;
  TLoader loader(golden.toStdString());
  settings.Read(loader);
  EXPECT_EQ(settings.StepRateS, 0.05);
  EXPECT_EQ(settings.StartTimeS, 2);
  EXPECT_EQ(settings.EndTimeS, 10);
  EXPECT_EQ(settings.WatchdogTimeS, 1.5);
  EXPECT_EQ(settings.Flags.GetWord(), (1u << 1) | (1u << 6) | (1u << 18));
  EXPECT_EQ(settings.StartScriptSource, "print('start')\nsys.sleep(1)");
  EXPECT_EQ(settings.Modules, (QStringList{"Common\\filter", "Project\\tools"}));
  EXPECT_EQ(settings.HideNames, QStringList{"gain1"});
  EXPECT_TRUE(settings.Remote->FEnabled);
  EXPECT_TRUE(settings.Remote->FClearConsolBeforeUpload);
  EXPECT_EQ(settings.Remote->FTarget, "arm.linux");
  // The file names the target in lower case, so this also shows that the lookup ignores case.
  EXPECT_EQ(settings.Remote->GetParameter("ARM.LINUX"), "ip=10.0.0.2");
  EXPECT_EQ(settings.Security->FLocalSimulation, 1023);
  EXPECT_EQ(settings.Security->FTargetSimulation, 65535);
  EXPECT_EQ(settings.UserSettings->FSource, "userSettings = {}");
  EXPECT_EQ(settings.MD5, "DB504F5402F4633D2A91E9E104B1D0E9");

  QTemporaryDir folder;
  const QString copy = folder.filePath("Project.vela");
  {
    // The inner scope destroys the saver before the copy is read, so it can hold back no output
    // when the bytes are compared.
    TSaver saver(copy.toStdString());
    settings.Write(saver);
  }
  EXPECT_EQ(ReadBytes(copy), ReadBytes(golden));

  TSettings filled;
  Fill(filled);
  TSaver text;
  filled.Write(text);
  // The memory saver ends lines with LF and the golden file with CR LF, hence the replacement.
  // Fill sets no MD5, so the digest in this text must come from Write itself.
  EXPECT_EQ(QByteArray::fromStdString(text.Text()).replace("\n", "\r\n"), ReadBytes(golden));
}

// Compares the whole text, so a change to a default, the order of entries, the indentation or the
// number format shows up here. The settings have read no file, so these are the constructor's
// values.
TEST(SimulationSettings, NewProjectTable) {
  TSettings settings;
  EXPECT_EQ(Written(settings),
            "\nsimulationsettings = {\n"
            "  stepRateS = 0.1,\n"
            "  startTimeS = 0,\n"
            "  endTimeS = 1,\n"
            "  watchdogTimeS = 0,\n"
            "  flags = 0,\n"
            "  startScriptSource = '',\n"
            "  modules = {\n"
            "  },\n"
            "  hidenames = {\n"
            "  },\n"
            "  remote = {\n"
            "    enabled = false,\n"
            "    clearConsolBeforeUpload = true,\n"
            "    target = '',\n"
            "    parameters = '',\n"
            "  },\n"
            "  security = {\n"
            "    localSimulation = 1487,\n"
            "    targetSimulation = 65535,\n"
            "    mainLuaThread = 1487,\n"
            "  },\n"
            "  usersettings = {\n"
            "    source = '',\n"
            "    parameter = '',\n"
            "  },\n"
            "  md5 = 'FF6FCA9B64B8CC7AB067EA5A1A404771',\n"
            "}\n");
}

// There are two sets of defaults. A key missing from a file reads as step rate 0.01 and end time
// 0, while a new project starts with 0.1 and 1. Using one set for both would change what files
// without these keys mean. The missing md5 stays empty and is not calculated on reading.
TEST(SimulationSettings, MissingKeysReadAsTheFileDefaults) {
  TSettings settings;
  ReadText(settings, "simulationsettings = { flags = 3 }");
  EXPECT_EQ(settings.StepRateS, 0.01);
  EXPECT_EQ(settings.EndTimeS, 0);
  EXPECT_EQ(settings.Flags.GetWord(), 3u);
  EXPECT_EQ(settings.MD5, "");

  TSettings fresh;
  EXPECT_EQ(fresh.StepRateS, 0.1);
  EXPECT_EQ(fresh.EndTimeS, 1.0);
}

TEST(SimulationSettings, ReadingNeverKeepsThePreviousProject) {
  // Modules, scripts, parameters and security masks of the project open before must
  // not leak into a project whose file does not mention them.
  TSettings settings;
  Fill(settings);
  // Fill leaves these two fields alone, so they get values here to give the reading something to
  // clear.
  settings.UserSettings->FParameter = "p";
  settings.MD5 = "X";
  // The first text has the settings table but lacks most keys; the second has no such table at
  // all, and must clear the old values just the same.
  for (const std::string text : {"simulationsettings = { stepRateS = 0.2 }", "other = {}"}) {
    TSettings& s = settings;
    // Filled again on each turn, because the previous reading has already emptied the fields and
    // the second text would otherwise prove nothing.
    Fill(s);
    ReadText(s, text);
    EXPECT_TRUE(s.Modules.isEmpty()) << text;
    EXPECT_TRUE(s.HideNames.isEmpty()) << text;
    EXPECT_EQ(s.StartScriptSource, "") << text;
    EXPECT_EQ(s.Remote->FParameters, "") << text;
    EXPECT_EQ(s.Remote->FTarget, "") << text;
    EXPECT_FALSE(s.Remote->FEnabled) << text;
    EXPECT_EQ(s.Security->FLocalSimulation, 1487) << text;
    EXPECT_EQ(s.UserSettings->FSource, "") << text;
    EXPECT_EQ(s.UserSettings->FParameter, "") << text;
    EXPECT_EQ(s.MD5, "") << text;
  }
  // Reset must give the same clean state without a loader: the mask goes from Fill's 1023 back to
  // 1487.
  Fill(settings);
  settings.Reset();
  EXPECT_TRUE(settings.Modules.isEmpty());
  EXPECT_EQ(settings.Security->FLocalSimulation, 1487);
  EXPECT_EQ(settings.Remote->FParameters, "");
}

TEST(SimulationSettings, StepRatesNotAboveZeroAreRefused) {
  // A zero or negative step rate would divide by zero and never advance time.
  for (const char* rate : {"0", "-0.1", "0/0"}) {
    // In Lua 0/0 is NaN, for which every ordering comparison is false. A check written as "rate <=
    // 0" would let it through; only "not greater than 0" refuses all three rates.
    TSettings settings;
    try {
      ReadText(settings, std::string("simulationsettings = { stepRateS = ") + rate + " }");
      ADD_FAILURE() << rate;
    } catch (const TError& e) {
      EXPECT_NE(e.Message().find("the step rate must be greater than 0"), std::string::npos) << e.Message();
    }
  }
  TSettings settings;
  // Set directly, the field bypasses the check made on reading, so GenerateLua has to refuse it as
  // well, and before it writes anything: the generator's text must still be empty.
  settings.StepRateS = 0;
  TGenerator generator;
  EXPECT_THROW(settings.GenerateLua(generator), TError);
  EXPECT_EQ(generator.Text(), "");
}

// stepT0 is the start time counted in steps, 2 / 0.5 = 4, plus 1 when steps start with 1, which
// gives 5; step itself then starts at 1 instead of 0. A start or end time of 0 leaves out its own
// line, but timeS is written even when it is 0.
TEST(SimulationSettings, TimingFieldsOfTheRunProgram) {
  const struct {
    double Start, End;
    bool StartWith1;
    const char* Text;
  } cases[] = {
      {2.0, 0, false, "  stepRateS = 0.5,\n  startTimeS = 2,\n  timeS = 2,\n  step = 0,\n  stepT0 = 4,"},
      {2.0, 0, true, "  stepRateS = 0.5,\n  startTimeS = 2,\n  timeS = 2,\n  step = 1,\n  stepT0 = 5,"},
      {0, 10, false, "  stepRateS = 0.5,\n  endTimeS = 10,\n  timeS = 0,\n  step = 0,\n  stepT0 = 0,"},
  };
  for (const auto& c : cases) {
    TSettings settings;
    settings.StepRateS = 0.5;
    settings.StartTimeS = c.Start;
    settings.EndTimeS = c.End;
    settings.Flags.Put(TSettings::SimulationStepsStartWith1, c.StartWith1);
    TGenerator generator;
    settings.GenerateLua(generator);
    EXPECT_EQ(generator.Text(), c.Text);
  }
}

// Flags 0 to 17 have names; 18 has only a caption. Its empty name is why FlagIndex("") gives 18
// and not -1, and why the round trip stops before 18. Name lookup is case-sensitive, unlike that
// of targets and hidden names, and indexes out of range give empty text.
TEST(SimulationSettings, FlagNamesIndexesAndCaptions) {
  EXPECT_EQ(TSettings::FlagName(0), "OutputNilCheck");
  EXPECT_EQ(TSettings::FlagName(6), "SupressCommends");
  EXPECT_EQ(TSettings::FlagName(17), "SignalProbing");
  EXPECT_EQ(TSettings::FlagName(18), "");
  EXPECT_EQ(TSettings::FlagName(-1), "");
  EXPECT_EQ(TSettings::FlagName(19), "");
  for (int flag = 0; flag < 18; ++flag) EXPECT_EQ(TSettings::FlagIndex(TSettings::FlagName(flag)), flag);
  EXPECT_EQ(TSettings::FlagIndex(""), 18);
  EXPECT_EQ(TSettings::FlagIndex("endless"), -1);
  EXPECT_EQ(TSettings::FlagIndex("Endless"), 9);
  EXPECT_EQ(TSettings::FlagCaption(16), "Strip debug infomations from precompiled files");
  EXPECT_EQ(TSettings::FlagCaption(18), "Add block name");
  EXPECT_EQ(TSettings::FlagCaption(19), "");
}

// All targets share one string of "target=value;" entries. Setting "A" replaces the value of "a"
// in place and keeps the key's first spelling. Only the first "=" separates key from value, so
// "b=x=y;" reads back as "x=y". An empty value removes the entry.
TEST(SimulationSettings, RemoteParametersPerTarget) {
  TSettings settings;
  auto& remote = *settings.Remote;
  remote.SetParameter("a", "1");
  remote.SetParameter("b", "x=y");
  remote.SetParameter("A", "2");
  EXPECT_EQ(remote.FParameters, "a=2;b=x=y;");
  EXPECT_EQ(remote.GetParameter("a"), "2");
  EXPECT_EQ(remote.GetParameter("b"), "x=y");
  EXPECT_EQ(remote.GetParameter("c"), "");
  remote.SetParameter("a", "");
  EXPECT_EQ(remote.FParameters, "b=x=y;");
  remote.SetParameter("c", "p;q");
  // The semicolon ends an entry, so a value is read back only up to its first one: "p;q" gives
  // "p".
  EXPECT_EQ(remote.GetParameter("c"), "p");
}

// Names are stored in lower case and compared without regard to case, so "gAIN" removes the entry
// that "Gain" added instead of adding a second one.
TEST(SimulationSettings, HiddenNamesIgnoreCase) {
  TSettings settings;
  settings.ToggleHiddenName("Gain");
  EXPECT_EQ(settings.HideNames, QStringList{"gain"});
  EXPECT_TRUE(settings.IsHiddenName("GAIN"));
  settings.ToggleHiddenName("gAIN");
  EXPECT_TRUE(settings.HideNames.isEmpty());
  EXPECT_FALSE(settings.IsHiddenName("gain"));
}

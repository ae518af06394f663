#pragma once
// TProject: a project folder with its project file "Project.vela" and its model.
// So far it holds the simulation settings, the whole content of the project file.
//
// TProject::TSimulationSettings: the timing of a run, the settings flags that shape
// the generated run program, the start script, the module list, the names hidden in
// the project tree, and three nested settings objects (user settings script, remote
// target, Lua library masks) whose "__" properties are stored as sub-tables of the
// project file's table "simulationsettings".
//
// Reading a project file first resets every field, nested objects included, so a
// project never inherits what the previously open project had. A step rate of zero or
// below (or one that is no number) is refused: the run would divide by it.

#include "Core/Flags.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include <memory>
#include <string>

class QString;
class TGenerator;
class TLoader;
class TSaver;
struct TMD5Context;

namespace ProjectSettings {

// The user settings script: a Lua text that defines the table userSettings with the
// method generate, and the parameter text the user settings page edits.
class TUserSettings : public QObject {
  Q_OBJECT
  Q_PROPERTY(QByteArray __Source MEMBER FSource)
  Q_PROPERTY(QByteArray __Parameter MEMBER FParameter)
public:
  QByteArray FSource;
  QByteArray FParameter;
};

// The remote target: its script name (dots separate folders) and the parameters of
// every target used so far ("name=parameters;" per target).
class TRemote : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool __Enabled MEMBER FEnabled)
  Q_PROPERTY(bool __ClearConsolBeforeUpload MEMBER FClearConsolBeforeUpload)
  Q_PROPERTY(QByteArray __Target MEMBER FTarget)
  Q_PROPERTY(QByteArray __Parameters MEMBER FParameters)
public:
  // The value stored under the key (names compared without regard to case), empty
  // when there is none.
  std::string GetParameter(const std::string& key) const;
  // Stores the value under the key; an empty value removes the entry.
  void SetParameter(const std::string& key, const std::string& value);

  bool FEnabled = false;
  bool FClearConsolBeforeUpload = true;
  QByteArray FTarget;
  QByteArray FParameters;
};

// Standard-library masks in the bit layout of the Lua state: 1487 allows every
// library except io, os and debug, 65535 allows all.
class TSecurity : public QObject {
  Q_OBJECT
  Q_PROPERTY(int __LocalSimulation MEMBER FLocalSimulation)
  Q_PROPERTY(int __TargetSimulation MEMBER FTargetSimulation)
  Q_PROPERTY(int __MainLuaThread MEMBER FMainLuaThread)
public:
  static constexpr int DefaultLocalSimulation = 1487;
  static constexpr int DefaultTargetSimulation = 65535;
  static constexpr int DefaultMainLuaThread = 1487;
  int FLocalSimulation = DefaultLocalSimulation;
  int FTargetSimulation = DefaultTargetSimulation;
  int FMainLuaThread = DefaultMainLuaThread;
};

}  // namespace ProjectSettings

class TProject {
public:
  class TSimulationSettings;
};

class TProject::TSimulationSettings {
public:
  // The nested settings objects (declared in a namespace of their own because Qt's
  // meta-objects cannot be nested classes; their class names give the table names).
  using TUserSettings = ProjectSettings::TUserSettings;
  using TRemote = ProjectSettings::TRemote;
  using TSecurity = ProjectSettings::TSecurity;

  // Bit numbers of the settings flags.
  enum TFlag {
    OutputNilCheck = 0,
    SimulationStepsStartWith1 = 1,
    DoProfiling = 2,
    CheckDataTypeRetrainsAtInputs = 3,
    CheckDataTypeRetrainsAtOutputs = 4,
    RunInRealtime = 5,
    SupressCommends = 6,
    FreeBlockStartCode = 7,
    CheckModulResult = 8,
    Endless = 9,
    SaveMemory = 10,
    CallGarbageCollectorEveryStep = 11,
    NameMangling = 12,
    FlatFileSystem = 13,
    PreCompile = 14,
    TargetCompile = 15,
    StripDebug = 16,
    SignalProbing = 17,
    AddBlockName = 18,
  };
  static constexpr int FlagCount = 19;

  TSimulationSettings();
  ~TSimulationSettings();
  TSimulationSettings(const TSimulationSettings&) = delete;
  TSimulationSettings& operator=(const TSimulationSettings&) = delete;

  // Every field to the value of a new project: step rate 0.1 s, start 0, end 1 s, no
  // watchdog, no flags, no start script, modules or hidden names, the nested objects
  // as made, no md5.
  void Reset();
  // Reset, then the table "simulationsettings" of the project file, if it has one.
  // Raises TError for a step rate that is not above zero.
  void Read(TLoader& loader);
  // The table "simulationsettings" with its md5.
  void Write(TSaver& saver);
  // The timing fields of the run program's sim table, appended to the writer. Raises
  // TError for a step rate that is not above zero.
  void GenerateLua(TGenerator& generator) const;
  // Feeds the settings into a digest: the four times, the flags, the modules and the
  // hidden names.
  void Digest(TMD5Context& context) const;

  // The name of a flag 0 to 17; empty for every other number (18 has no name).
  static std::string FlagName(int flag);
  // The number of the flag with that name (case-sensitive; the empty text is 18), -1
  // when there is none.
  static int FlagIndex(const std::string& name);
  // The caption of a flag in the settings dialog; empty beyond the last flag.
  static QString FlagCaption(int flag);

  bool IsHiddenName(const QString& name) const;
  void ToggleHiddenName(const QString& name);

  double StepRateS = 0.1;
  double StartTimeS = 0;
  double EndTimeS = 1.0;
  double WatchdogTimeS = 0;
  TFlags Flags;
  std::string StartScriptSource;
  QStringList Modules;
  QStringList HideNames;
  std::unique_ptr<TUserSettings> UserSettings;
  std::unique_ptr<TRemote> Remote;
  std::unique_ptr<TSecurity> Security;
  // The digest read from the file; used by nothing else.
  std::string MD5;
};

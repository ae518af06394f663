#pragma once
// TProject: a project folder with its project file "Project.vela", its model and its
// simulation settings, the whole content of the project file.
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
#include "Core/Loader.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>

class QString;
class TBlock;
class TError;
class TGenerator;
class TModel;
class TRunnableModel;
class TLoader;
class TSaver;
class TWriteConfinement;
class TLuaReadableFolder;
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

// A project is a folder: the project file "Project.vela" (the simulation settings),
// one file per block of the top level, and the folder's marks (the icon
// ".ProjectFolder.ico" with its "desktop.ini", and the token "project"). The core
// object (TMain) owns exactly one TProject for the life of the program; opening,
// creating and closing change its folder and contents, never the object.
//
// The operations that open, create and save show their own errors (TError through the
// error display, a failed read of the project file through the Lua error window) and
// throw nothing: callers test GetDirectory afterwards, which is empty when no project
// is open.
class TProject {
public:
  class TSimulationSettings;

  // Makes the project's model and hands it back typed as both. Without a factory the
  // project makes a TRunnableModel; a factory (tools, tests) may give a plain TModel,
  // and GetRunnableModel then gives null.
  using TModelFactory = std::unique_ptr<TModel> (*)(TProject* project, TRunnableModel*& runnable);
  static void SetModelFactory(TModelFactory factory);

  // No project open; a new model (a runnable model unless a factory says otherwise)
  // and new settings.
  TProject();
  // Close, then frees the model and the settings.
  ~TProject();
  TProject(const TProject&) = delete;
  TProject& operator=(const TProject&) = delete;

  static constexpr const char* ProjectFileName = "Project.vela";
  static constexpr const char* FolderIconName = ".ProjectFolder.ico";
  static constexpr const char* FolderInfoTip = "vela project directory";
  static constexpr int BackupCount = 10;

  // True when the folder holds a file "Project.vela" (its content is not read).
  static bool IsProjectDirectory(const QString& folder);
  // True when the open project's folder holds "Project.vela".
  bool HasProjectFile() const;
  // The project folder; empty while no project is open.
  QString GetDirectory() const;
  // The folder joined with a file name; empty while no project is open.
  QString FilePath(const QString& name) const;

  TModel* GetModel() const { return FModel.get(); }
  TRunnableModel* GetRunnableModel() const { return FRunnable; }
  TSimulationSettings& GetSettings() const { return *FSettings; }

  // Makes a new, empty project folder (with its missing parents) and adopts it: the
  // settings are reset and the model's folder becomes the new folder. Errors ("Project
  // directory '<folder>' already exists", "Can't creat project directory '<folder>'")
  // are shown and leave no project open. The caller saves the new project.
  void CreateDirectory(const QString& folder);
  // Closes the current project, then opens the one in the folder: the block files, the
  // settings from "Project.vela", the token "project" and the folder icon. Errors
  // ("Project directory '<folder>' not exists", "Can't find 'Project.vela'", a project
  // file that does not read) are shown and leave no project open, the model empty.
  void Open(const QString& folder);
  // Writes the folder icon, and every block file and "Project.vela" that does not hold its
  // text already, each with a backup of it (ten numbered copies in ".backup"); a file
  // that holds its text stays as it is, its backups too.
  // An error is shown and ends the save (false then): a file that cannot be written
  // leaves every file as it was, one that cannot be put in place leaves the files after
  // it as they were, and the message names the files not saved. Block files changed
  // outside this vela since their blocks read them are kept and those blocks reloaded;
  // one warning after the save names them (TBlockKeptFiles). The project file changed
  // outside this vela since it read or wrote it is never overwritten unasked: where this
  // vela changed no setting since, the file is kept and the settings are taken from it
  // without a word; where it did, the user is asked (No keeps the file and reloads the
  // settings from it), and where nobody answers the file is kept, the settings are
  // reloaded and the one warning says so (KeepsProjectFile). A changed file that does not
  // read as a project file (one without the table "simulationsettings" too: empty, another
  // table, another value under that name, or a table that holds none of the settings)
  // holds no settings to take: this vela keeps its own, says why once naming the file,
  // and asks (where nobody answers, the file is kept and a console line says so); every
  // later save asks again until the file reads or is overwritten. Something else than a
  // file under the name (a folder) is kept, and each save says that the settings were not
  // saved. Where the settings were not written so (the file kept as no file or as one
  // that does not read), the save returns false once the block files are saved, as why
  // has been said or asked: the caller keeps the project marked modified. Requires an
  // open project.
  // Every save that succeeds renews the time of "Project.vela" (the recent projects show
  // its age), also where the file holds its text already and stays as it is. failed:
  // where given, the error of a save that failed goes to it instead of being shown (the
  // caller words it or finds another way to keep the edits).
  bool Save(const std::function<void(const TError&)>& failed = nullptr);
  // Takes the folder, a copy of the project's folder, as the project's folder without
  // reading it: the model and the settings stay as they are in memory, every level's
  // folder moves with it, and the next save writes them there. Where the project's own
  // folder cannot be written, its edits are saved into a copy so.
  void MoveToCopy(const QString& folder);
  // Frees every block of the top level, forgets the folder and sets the token
  // "project" to the empty text.
  void Close();
  // Copies "Resources/.ProjectFolder.ico" of the program folder into the project folder
  // (a failed copy is ignored) and writes the folder's "desktop.ini" with that icon and
  // the info tip "vela project directory".
  void SetFolderIcon();
  // A Lua-table writer or reader for a file of the project folder, owned by the caller;
  // null while no project is open. The reader raises as TLoader does.
  std::unique_ptr<TSaver> CreateSaver(const QString& fileName) const;
  std::unique_ptr<TLoader> CreateLoader(const QString& fileName) const;
  // "<Class>--<Name>": the top-level block of that class and name with its window
  // shown, or null (also for a text without "--").
  TBlock* ShowBlock(const std::string& blockFileName);

private:
  void Fail(const TError& error);
  // The save's check of the project file, right before its text joins the group of
  // stores (text: the file's new bytes). True when the file is not to be written: it
  // holds the text already, or it changed outside this vela since this vela read or
  // wrote it and is kept (the settings then taken from it, see Save). False when the
  // text is to be written; differs then tells that the file is known to hold other
  // bytes (it need not be read again to compare). unsaved: the file is kept and this
  // vela's settings are written nowhere (it is no file, or does not read and was not
  // overwritten).
  bool KeepsProjectFile(const QString& path, const std::string& text, bool& differs, bool& unsaved);
  // The reader of a project file's bytes (path names it) whose settings read, to take
  // them from; null, with why shown once, for bytes that do not read as a project file:
  // Lua that does not run, settings that do not read, no table "simulationsettings" at
  // all (an empty file, another table, another value under that name), or a table that
  // holds none of the settings ("simulationsettings = {}"). Open reads such a file as it
  // reads any (no table as a new project's settings); a file that changed outside this
  // vela must hold its settings to be taken.
  std::unique_ptr<TLoader> ReadSettingsOf(const QString& path, const std::string& bytes);
  // Notes the project file's content as this vela read or wrote it.
  void KnowProjectFile(const std::string& bytes, const TFileLook& look);
  // Sets the project folder and confines the file utilities' writes to it (a link in a
  // project someone sent must not lead a save elsewhere); empty: none. The project's
  // scripts outside a run may read inside it (Lua/LuaReadable.h).
  void SetDirectory(const QString& folder);

  std::unique_ptr<TModel> FModel;
  TRunnableModel* FRunnable = nullptr;
  QString FDirectory;
  std::unique_ptr<TWriteConfinement> FConfinement;
  std::unique_ptr<TLuaReadableFolder> FReadable;
  std::unique_ptr<TSimulationSettings> FSettings;
  // What this vela knows of its project file: the bytes it last read from or wrote to
  // it, how the file looked then (a file that still looks so is not read again), and the
  // settings as they were then (TSimulationSettings::Text), which tell whether this vela
  // changed a setting since. A text handed to a group of stores is in place only once
  // the group commits: until the next save, the file may hold either.
  struct TKnownProjectFile {
    bool Known = false;
    std::string Bytes;
    TFileLook Look;
    std::string Settings;
    bool Queued = false;
    std::string QueuedBytes;
    std::string QueuedSettings;
  };
  TKnownProjectFile FKnown;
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
  // What the settings hold, as the table's text without its md5: equal texts, equal
  // settings.
  std::string Text();
  // The timing fields of the run program's sim table, appended to the writer. Raises
  // TError for a step rate that is not above zero.
  void GenerateLua(TGenerator& generator) const;
  // Feeds the settings into a digest: the four times, the flags, the modules and the
  // hidden names.
  void Digest(TMD5Context& context) const;

  // The timing that the reader and the generator accept, else TError with the reason: a
  // step rate of at least 1 µs, start and end times that are finite numbers, and a
  // first step count (start / step) that is finite. The settings window checks with it
  // before it stores anything.
  static void CheckTiming(double stepRateS, double startTimeS, double endTimeS);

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

private:
  void WriteTable(TSaver& saver, bool withDigest);
};

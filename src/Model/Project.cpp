// The simulation settings of a project and the project file's table.

#include "Model/Project.h"

#include "Blocks/Block.h"
#include "Blocks/BlockKeptFiles.h"
#include "Blocks/BlockCheck.h"
#include "Blocks/BlockPool.h"
#include "Blocks/BlockStoreGroup.h"
#include "Core/Crypto.h"
#include "Core/Error.h"
#include "Core/IniFile.h"
#include "Core/Services.h"
#include "Core/Tokens.h"
#include "Core/Usul.h"
#include "Model/Licence.h"
#include "Model/Model.h"
#include "Model/RunnableModel.h"
#include "Core/Generator.h"
#include "Core/Loader.h"
#include "Core/Memory.h"
#include "Core/PublishedProperties.h"
#include "Core/Saver.h"
#include "Core/Utils.h"
#include "Lua/LuaReadable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cmath>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

const char* const Source = "Model\\Project";

// Whether two small regular files hold the same bytes.
bool SameContent(const QString& a, const QString& b) {
  const QFileInfo infoA(a), infoB(b);
  if (!infoA.isFile() || !infoB.isFile() || infoB.isSymLink() || infoA.size() != infoB.size()) return false;
  QFile fileA(a), fileB(b);
  if (!fileA.open(QIODevice::ReadOnly) || !fileB.open(QIODevice::ReadOnly)) return false;
  return fileA.readAll() == fileB.readAll();
}

struct TFlagText {
  const char* Name;
  const char* Caption;
};

const TFlagText FlagTexts[TProject::TSimulationSettings::FlagCount] = {
    {"OutputNilCheck", "Check block outputs for nil"},
    {"SimulationStepsStartWith1", "sim.step starts with 1"},
    {"DoProfiling", "Do profiling"},
    {"CheckDataTypeRetrainsAtInputs", "Check datatype restrains at input pins"},
    {"CheckDataTypeRetrainsAtOutputs", "Check datatype restrains at output pins"},
    {"RunInRealtime", "Run in realtime"},
    {"SupressCommends", "Supress commends"},
    {"FreeBlockStartCode", "Free block start code"},
    {"CheckModulResult", "Check modul result for table"},
    {"Endless", "Endless run"},
    {"SaveMemory", "Save memory"},
    {"CallGarbageCollectorEveryStep", "Call garbage collector every simulation step"},
    {"NameMangling", "File name mangling"},
    {"FlatFileSystem", "Flat target file system"},
    {"PreCompile", "Precompile generated Lua files"},
    {"TargetCompile", "Compile generated Lua files on target"},
    {"StripDebug", "Strip debug infomations from precompiled files"},
    {"SignalProbing", "Show value of a signal (wire) as tooltip"},
    {"", "Add block name"},
};

// Whether the table "simulationsettings" holds a setting of those the settings hold (its
// digest is none): the names that WriteTable writes.
bool HoldsASetting(TLoader::TTable& table, const TProject::TSimulationSettings& settings) {
  for (const char* name : {"stepRateS", "startTimeS", "endTimeS", "watchdogTimeS", "flags", "startScriptSource",
                           "modules", "hidenames"})
    if (table.Find(name)) return true;
  for (const QObject* nested : {static_cast<const QObject*>(settings.Remote.get()),
                                static_cast<const QObject*>(settings.Security.get()),
                                static_cast<const QObject*>(settings.UserSettings.get())})
    if (table.Find(PropertyTableName(*nested))) return true;
  return false;
}

// The shortest step a run can take; below it the run's clock and the step counter part.
constexpr double MinimumStepRateS = 1e-6;

// The timing of a run as a file or the settings window left it: a step rate that is a
// number of at least 1 µs (zero would divide by zero and never advance time), start and
// end times that are numbers (NaN never compares, an infinite end never comes), and a
// first step count (start time / step rate) that is a number too.
void CheckTiming(double stepRateS, double startTimeS, double endTimeS, int line) {
  if (!(std::isfinite(stepRateS) && stepRateS >= MinimumStepRateS))
    throw TError(Source, line,
                 "Invalid step rate " + FloatToText(stepRateS) +
                     " s: the step rate must be greater than 0 and at least 0.000001 s (1 µs)");
  if (!std::isfinite(startTimeS))
    throw TError(Source, line, "Invalid start time " + FloatToText(startTimeS) + " s: the start time must be a number");
  // An end time of plus infinity (math.huge) is a run without end, as 0 is.
  if (std::isnan(endTimeS) || endTimeS == -std::numeric_limits<double>::infinity())
    throw TError(Source, line, "Invalid end time " + FloatToText(endTimeS) + " s: the end time must be a number");
  if (!std::isfinite(startTimeS / stepRateS))
    throw TError(Source, line,
                 "Invalid start time " + FloatToText(startTimeS) + " s: too large for the step rate " +
                     FloatToText(stepRateS) + " s");
}

// The entries of a "name=value;" list (empty entries dropped).
QStringList ParameterEntries(const QByteArray& text) {
  QStringList entries = QString::fromUtf8(text).split(u';');
  if (!entries.isEmpty() && entries.last().isEmpty()) entries.removeLast();
  return entries;
}

int FindParameter(const QStringList& entries, const QString& key) {
  for (int i = 0; i < entries.size(); ++i) {
    const int equals = entries[i].indexOf(u'=');
    const QString name = equals < 0 ? entries[i] : entries[i].left(equals);
    if (name.compare(key, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

}  // namespace

std::string ProjectSettings::TRemote::GetParameter(const std::string& key) const {
  const QStringList entries = ParameterEntries(FParameters);
  const int at = FindParameter(entries, QString::fromStdString(key));
  if (at < 0) return {};
  const int equals = entries[at].indexOf(u'=');
  return equals < 0 ? std::string() : entries[at].mid(equals + 1).toStdString();
}

void ProjectSettings::TRemote::SetParameter(const std::string& key, const std::string& value) {
  QStringList entries = ParameterEntries(FParameters);
  const QString name = QString::fromStdString(key);
  const int at = FindParameter(entries, name);
  if (value.empty()) {
    if (at >= 0) entries.removeAt(at);
  } else if (at >= 0) {
    const int equals = entries[at].indexOf(u'=');
    entries[at] = (equals < 0 ? entries[at] : entries[at].left(equals)) + u'=' + QString::fromStdString(value);
  } else {
    entries.append(name + u'=' + QString::fromStdString(value));
  }
  QString text;
  for (const QString& entry : entries) text += entry + u';';
  FParameters = text.toUtf8();
}

TProject::TSimulationSettings::TSimulationSettings()
    : UserSettings(std::make_unique<TUserSettings>()),
      Remote(std::make_unique<TRemote>()),
      Security(std::make_unique<TSecurity>()) {
  Reset();
}

TProject::TSimulationSettings::~TSimulationSettings() = default;

void TProject::TSimulationSettings::Reset() {
  StepRateS = 0.1;
  StartTimeS = 0;
  EndTimeS = 1.0;
  WatchdogTimeS = 0;
  Flags = TFlags();
  StartScriptSource.clear();
  Modules.clear();
  HideNames.clear();
  // The nested objects too: a new or opened project keeps nothing of the one before.
  UserSettings->FSource.clear();
  UserSettings->FParameter.clear();
  Remote->FEnabled = false;
  Remote->FClearConsolBeforeUpload = true;
  Remote->FTarget.clear();
  Remote->FParameters.clear();
  Security->FLocalSimulation = TSecurity::DefaultLocalSimulation;
  Security->FTargetSimulation = TSecurity::DefaultTargetSimulation;
  Security->FMainLuaThread = TSecurity::DefaultMainLuaThread;
  MD5.clear();
}

void TProject::TSimulationSettings::Read(TLoader& loader) {
  Reset();
  const std::unique_ptr<TLoader::TTable> table = loader.GetTable("simulationsettings");
  if (!table) return;
  const auto number = [&](const char* key, double missing) { return table->Find(key) ? table->AsNumber() : missing; };
  StepRateS = number("stepRateS", 0.01);
  StartTimeS = number("startTimeS", 0);
  EndTimeS = number("endTimeS", 0);
  WatchdogTimeS = number("watchdogTimeS", 0);
  Flags.SetWord(table->Find("flags") ? std::uint32_t(table->AsInteger()) : 0u);
  StartScriptSource = table->Find("startScriptSource") ? table->AsString() : std::string();
  MD5 = table->Find("md5") ? table->AsString() : std::string();
  for (auto [key, list] : {std::pair{"modules", &Modules}, std::pair{"hidenames", &HideNames}}) {
    if (!table->Find(key)) continue;
    list->clear();
    if (auto items = table->SubTable()) items->ReadStrings(*list);
  }
  table->ReadProperties(*Remote);
  table->ReadProperties(*Security);
  table->ReadProperties(*UserSettings);
  ::CheckTiming(StepRateS, StartTimeS, EndTimeS, __LINE__);
}

void TProject::TSimulationSettings::Write(TSaver& saver) { WriteTable(saver, true); }

std::string TProject::TSimulationSettings::Text() {
  // The md5 digests fields that are written anyway, and needs the digest library that
  // an open has only started to load.
  TSaver text(TLineEnds::LF);
  WriteTable(text, false);
  return text.TakeText();
}

void TProject::TSimulationSettings::WriteTable(TSaver& saver, bool withDigest) {
  saver.Open("simulationsettings");
  saver.WriteNumber("stepRateS", StepRateS);
  saver.WriteNumber("startTimeS", StartTimeS);
  saver.WriteNumber("endTimeS", EndTimeS);
  saver.WriteNumber("watchdogTimeS", WatchdogTimeS);
  saver.WriteInteger("flags", std::int32_t(Flags.GetWord()));
  saver.WriteString("startScriptSource", StartScriptSource);
  saver.Open("modules");
  saver.WriteStrings(Modules);
  saver.Close();
  saver.Open("hidenames");
  saver.WriteStrings(HideNames);
  saver.Close();
  saver.WriteProperties(*Remote);
  saver.WriteProperties(*Security);
  saver.WriteProperties(*UserSettings);
  if (withDigest) {
    TMD5Context context;
    MD5Init(context);
    Digest(context);
    MD5Final(context);
    saver.WriteMD5("md5", context);
  }
  saver.Close();
}

void TProject::TSimulationSettings::GenerateLua(TGenerator& generator) const {
  ::CheckTiming(StepRateS, StartTimeS, EndTimeS, __LINE__);
  const int first = Flags.GetWord() & (1u << SimulationStepsStartWith1) ? 1 : 0;
  TGenerator own(1);
  own.WriteNumber("stepRateS", StepRateS);
  if (StartTimeS > 0) own.WriteNumber("startTimeS", StartTimeS);
  // No end time, 0 or math.huge, writes none: the run goes on until it is stopped.
  if (EndTimeS > 0 && std::isfinite(EndTimeS)) own.WriteNumber("endTimeS", EndTimeS);
  own.WriteNumber("timeS", StartTimeS);
  own.WriteInteger("step", first);
  own.WriteNumber("stepT0", first + StartTimeS / StepRateS);
  generator.Append(own);
}

void TProject::TSimulationSettings::Digest(TMD5Context& context) const {
  MD5UpdateDouble(context, StepRateS);
  MD5UpdateDouble(context, StartTimeS);
  MD5UpdateDouble(context, EndTimeS);
  MD5UpdateDouble(context, WatchdogTimeS);
  Flags.AddToMD5(context);
  MD5UpdateStrings(context, Modules);
  MD5UpdateStrings(context, HideNames);
}

void TProject::TSimulationSettings::CheckTiming(double stepRateS, double startTimeS, double endTimeS) {
  ::CheckTiming(stepRateS, startTimeS, endTimeS, __LINE__);
}

std::string TProject::TSimulationSettings::FlagName(int flag) {
  return flag >= 0 && flag < FlagCount ? FlagTexts[flag].Name : "";
}

int TProject::TSimulationSettings::FlagIndex(const std::string& name) {
  for (int flag = 0; flag < FlagCount; ++flag)
    if (name == FlagTexts[flag].Name) return flag;
  return -1;
}

QString TProject::TSimulationSettings::FlagCaption(int flag) {
  return flag >= 0 && flag < FlagCount ? QString::fromLatin1(FlagTexts[flag].Caption) : QString();
}

bool TProject::TSimulationSettings::IsHiddenName(const QString& name) const {
  return HideNames.contains(name.toLower(), Qt::CaseInsensitive);
}

void TProject::TSimulationSettings::ToggleHiddenName(const QString& name) {
  const QString lower = name.toLower();
  const int at = HideNames.indexOf(lower);
  if (at >= 0) {
    HideNames.removeAt(at);
    return;
  }
  for (int i = 0; i < HideNames.size(); ++i)
    if (HideNames[i].compare(lower, Qt::CaseInsensitive) == 0) {
      HideNames.removeAt(i);
      return;
    }
  HideNames.append(lower);
}

// ---------------------------------------------------------------------------------------
// The project

namespace {

TProject::TModelFactory ModelFactory = nullptr;

void SetProjectToken(const QString& directory) {
  if (TTokens* tokens = ProgramTokens()) tokens->Set("project", directory.toStdString());
}

QString Join(const QString& folder, const QString& name) {
  if (folder.isEmpty() || folder.endsWith(u'/')) return folder + name;
  return folder + u'/' + name;
}

// What the base block check needs of a project.
bool ReadCheckSettings(TProject* project, TBlockCheckSettings& settings) {
  if (!project) return false;
  TProject::TSimulationSettings& s = project->GetSettings();
  settings.RunInRealtime = s.Flags.Test(TProject::TSimulationSettings::RunInRealtime);
  settings.Endless = s.Flags.Test(TProject::TSimulationSettings::Endless);
  settings.EndTimeS = s.EndTimeS;
  settings.Modules = s.Modules;
  settings.Target = s.Remote->FTarget.toStdString();
  settings.LocalSimulationMask = s.Security->FLocalSimulation;
  settings.UserLevel = TLicence().GetLevel();
  settings.ModulesFolder = GetResourcesModulesPath();
  return true;
}

// A save that finds "Project.vela" holding its text leaves the file alone, yet the
// recent projects tell the project's age by its time: the time is renewed in place, with
// no write and no backup. A file that refuses it (another account's) keeps its time; a
// link is not followed out of the folder.
void RenewProjectFileTime(const QString& path) {
  // Nothing else under its name (a folder someone put there) is touched.
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), nullptr, AT_SYMLINK_NOFOLLOW);
}

// Every level's folder lies in its parent's, named after the sub-system's block file.
void PointLevelsAt(TBlockPool& pool, const QString& folder) {
  pool.SetFolder(folder);
  for (int i = 0; i < pool.Count(); ++i) {
    TBlock* block = pool.Get(i);
    if (TBlockPool* nested = block ? block->GetNestedBlockPool() : nullptr)
      PointLevelsAt(*nested, Join(folder, QString::fromStdString("." + block->GetClassName() + "--" + block->GetName())));
  }
}

}  // namespace

void TProject::SetModelFactory(TModelFactory factory) { ModelFactory = factory; }

TProject::TProject() : FSettings(std::make_unique<TSimulationSettings>()) {
  if (ModelFactory) FModel = ModelFactory(this, FRunnable);
  if (!FModel) {
    auto runnable = std::make_unique<TRunnableModel>(this);
    FRunnable = runnable.get();
    FModel = std::move(runnable);
  }
  // The runs read the timing, flags and modules of this project.
  FModel->SetSimulationSettings(FSettings.get());
  BlockCheck::SetSettingsSource(&ReadCheckSettings);
}

TProject::~TProject() {
  try {
    Close();
  } catch (const TError& error) {
    TError::Show(error);
  }
}

bool TProject::IsProjectDirectory(const QString& folder) {
  if (folder.isEmpty()) return false;
  return QFileInfo(Join(folder, ProjectFileName)).isFile();
}

bool TProject::HasProjectFile() const { return IsProjectDirectory(FDirectory); }

QString TProject::GetDirectory() const { return FDirectory; }

QString TProject::FilePath(const QString& name) const {
  if (FDirectory.isEmpty()) return {};
  return Join(FDirectory, name);
}

void TProject::SetDirectory(const QString& folder) {
  FDirectory = folder;
  // Another folder's project file is another file.
  FKnown = {};
  FConfinement.reset();
  FReadable.reset();
  if (!folder.isEmpty()) {
    FConfinement = std::make_unique<TWriteConfinement>(folder);
    FReadable = std::make_unique<TLuaReadableFolder>(folder);
  }
}

void TProject::Fail(const TError& error) {
  SetDirectory(QString());
  FModel->SetDirectory(QString());
  TError::Show(error);
}

void TProject::CreateDirectory(const QString& folder) {
  SetDirectory(folder);
  try {
    if (QFileInfo::exists(folder))
      throw TError(Source, __LINE__, "Project directory '" + folder.toStdString() + "' already exists");
    // A project there could never be opened, and the next Save as would remove it.
    if (const QString words = FolderCopyWords(folder); !words.isEmpty())
      throw TError(Source, __LINE__, QStringLiteral("Can't creat project directory '%1': %2").arg(folder, words));
    if (folder.isEmpty() || !QDir().mkpath(folder))
      throw TError(Source, __LINE__, "Can't creat project directory '" + folder.toStdString() + "'");
    FSettings->Reset();
    FModel->SetDirectory(folder);
  } catch (const TError& error) {
    Fail(error);
  }
}

void TProject::Open(const QString& folder) {
  Close();
  try {
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
      throw TError(Source, __LINE__, "Project directory '" + folder.toStdString() + "' not exists");
    // The hidden folder of a Save as copy holds a part of a project at most, and the next
    // Save as to its name removes it with whatever was saved there.
    if (const QString words = FolderCopyWords(folder); !words.isEmpty())
      throw TError(Source, __LINE__, QStringLiteral("Can't open '%1' as a project: %2").arg(folder, words));
    if (!IsProjectDirectory(folder)) throw TError(Source, __LINE__, "Can't find 'Project.vela'");
    SetDirectory(folder);
    std::unique_ptr<TLoader> loader;
    std::string bytes;
    TFileLook look;
    try {
      loader = std::make_unique<TLoader>(FilePath(ProjectFileName).toStdString(), bytes, look);
    } catch (const TError&) {
      // The reader has shown its Lua error window already.
      SetDirectory(QString());
      FModel->SetDirectory(QString());
      return;
    }
    // Saving it digests its settings: the digest library loads meanwhile.
    PrepareCrypto();
    FModel->Load(folder);
    FSettings->Read(*loader);
    KnowProjectFile(bytes, look);
    SetProjectToken(FDirectory);
    SetFolderIcon();
  } catch (const TError& error) {
    Fail(error);
  }
}

bool TProject::Save(const std::function<void(const TError&)>& failed) {
  // Block files changed outside this vela since their blocks read them are kept, and
  // their blocks' edits dropped: the user is told once, after the save.
  TBlockKeptFiles kept(FDirectory);
  try {
    if (FDirectory.isEmpty()) throw TError(Source, __LINE__, "No project is open");
    SetFolderIcon();
    // Every file that holds its text already is left alone, the project file as the block
    // files, whatever marks say: a save with nothing changed writes nothing, pushes no copy
    // of the same version into the backups and cannot fail on a full disk. The project
    // file joins the block files' group: one pass makes every new file durable before any
    // is put in place, and the backups of each rotate once all are in place.
    FModel->GetBlockPool()->SetFolder(FDirectory);
    TBlockStoreGroup group;
    // The project file is kept with this vela's settings not written (see KeepsProjectFile).
    bool unsaved = false;
    try {
      FModel->StoreAll();
      TSaver text(TLineEnds::CRLF);
      FSettings->Write(text);
      const QString projectFile = FilePath(ProjectFileName);
      try {
        bool differs = false;
        struct stat before {};
        const QByteArray name = QFile::encodeName(projectFile);
        const bool there = ::stat(name.constData(), &before) == 0;
        bool keep = KeepsProjectFile(projectFile, text.Text(), differs, unsaved);
        // The file is replaced only while the lock of the folder's backups is held, and is
        // compared with what this vela knows under that lock: where the lock is taken only
        // now (after a wait for another vela's save, maybe) and the file looks different
        // since, it is compared again.
        if (!keep && group.HoldFolderOf(projectFile)) {
          struct stat again {};
          const bool thereNow = ::stat(name.constData(), &again) == 0;
          if (thereNow != there || (thereNow && !(FileLookOf(again) == FileLookOf(before))))
            keep = KeepsProjectFile(projectFile, text.Text(), differs, unsaved);
        }
        if (!keep) {
          group.Add(projectFile, text.Text(), BackupCount, differs);
          FKnown.Queued = true;
          FKnown.QueuedBytes = text.Text();
          FKnown.QueuedSettings = FSettings->Text();
        }
      } catch (const TError& error) {
        // Words of their own (a save given up, one that could not start) stay as they are.
        if (error.Kind() != TError::TKind::Error) throw;
        // The group names block files; this one is the project file.
        const std::string& message = error.Message();
        const auto reason = message.find("': ");
        throw TError(Source, __LINE__,
                     "Can't write file '" + projectFile.toStdString() + "'" +
                         (reason == std::string::npos ? std::string() : message.substr(reason + 1)));
      }
    } catch (const TError& error) {
      // A file that cannot be written stops the whole save: nothing is put in place, so
      // the project stays as one version, and the message says which files were not
      // saved.
      group.Abandon(error);
    }
    group.Commit();
    RenewProjectFileTime(FilePath(ProjectFileName));
    if (FKnown.Queued) {
      FKnown.Known = true;
      FKnown.Bytes = std::move(FKnown.QueuedBytes);
      FKnown.Settings = std::move(FKnown.QueuedSettings);
      FKnown.Queued = false;
    }
    // In place now, with its time renewed: how the file looks is learnt when the next
    // save reads it.
    FKnown.Look = {};
    kept.Report();
    // The settings in vela are in no file: whoever asked for the save learns that it did
    // not save them (why has been said or asked), and keeps them marked as not saved.
    return !unsaved;
  } catch (const TError& error) {
    if (failed)
      failed(error);
    else
      TError::Show(error);
    kept.Report();
    return false;
  }
}

void TProject::MoveToCopy(const QString& folder) {
  // The copy's project file holds what this vela knew of the original's: the save into
  // the copy compares with that, not with a file it never read.
  TKnownProjectFile known = std::move(FKnown);
  SetDirectory(folder);
  FKnown = std::move(known);
  FKnown.Look = {};
  PointLevelsAt(*FModel->GetBlockPool(), folder);
  SetProjectToken(FDirectory);
}

void TProject::KnowProjectFile(const std::string& bytes, const TFileLook& look) {
  FKnown.Known = true;
  FKnown.Bytes = bytes;
  FKnown.Look = look;
  FKnown.Settings = FSettings->Text();
  FKnown.Queued = false;
  FKnown.QueuedBytes.clear();
  FKnown.QueuedSettings.clear();
}

std::unique_ptr<TLoader> TProject::ReadSettingsOf(const QString& path, const std::string& bytes) {
  std::unique_ptr<TLoader> loader;
  try {
    loader = std::make_unique<TLoader>(bytes, TLoader::TFromText{});
  } catch (const TError&) {
    return nullptr;  // the reader has shown its Lua error window
  }
  // A file without the settings' table holds no settings at all (it is empty, or holds
  // something else), and so does a table that holds none of the settings this vela holds
  // ("simulationsettings = {}", a digest alone): its settings are not those of a new
  // project, and taking them so would put a new project's defaults in place of another
  // vela's settings, or write them over the user's at the next save.
  QString none;
  if (const std::unique_ptr<TLoader::TTable> table = loader->GetTable("simulationsettings"); !table)
    none = QStringLiteral("no table \"simulationsettings\"");
  else if (!HoldsASetting(*table, *FSettings))
    none = QStringLiteral("its table \"simulationsettings\" holds none of them");
  if (!none.isEmpty()) {
    TError error(Source, __LINE__,
                 QStringLiteral("Project file '%1' holds no project settings (%2): the settings in vela stay as they are.")
                     .arg(path, none));
    error.SetKind(TError::TKind::Warning, "Project file not read");
    TError::Show(error);
    return nullptr;
  }
  // Read once to check: settings that do not read leave every setting as it was.
  try {
    TSimulationSettings check;
    check.Read(*loader);
  } catch (TError& error) {
    error.AddLine("in the project file '" + path.toStdString() + "'");
    TError::Show(error);
    return nullptr;
  }
  return loader;
}

bool TProject::KeepsProjectFile(const QString& path, const std::string& text, bool& differs, bool& unsaved) {
  differs = false;
  unsaved = false;
  struct stat st {};
  const QByteArray name = QFile::encodeName(path);
  // No file (a new project, or one removed meanwhile) takes the text.
  if (::stat(name.constData(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    // A folder (or anything else but a file) took the project file's name: it holds no
    // settings, and vela neither writes into it nor removes what it did not write. The
    // settings stay as they are in vela, not saved; each save says so until it is gone.
    const QString words =
        QStringLiteral("Project file '%1' is no file (%2): it is kept as it is, and the settings in vela stay as they "
                       "are, not saved. Move it away, then save again.")
            .arg(path, S_ISDIR(st.st_mode) ? QStringLiteral("a folder") : QStringLiteral("no regular file"));
    TError error(Source, __LINE__, words);
    error.SetKind(TError::TKind::Warning, "Project file not saved");
    TError::Show(error);
    Services::Console().AddLine(2, words);
    unsaved = true;
    return true;
  }
  // A file that looks as it did when this vela read or wrote it holds what it held then.
  if (FKnown.Known && FKnown.Look.Known && FileLookOf(st) == FKnown.Look) {
    differs = FKnown.Bytes != text;
    return !differs;
  }
  std::string bytes;
  std::string message;
  TFileLook look;
  // A file that cannot be read is the group's to report.
  if (!ReadRegularFile(name.toStdString(), bytes, message, look)) return false;
  if (FKnown.Queued && bytes == FKnown.QueuedBytes) {
    // The group of an earlier save put it in place before it failed.
    FKnown.Known = true;
    FKnown.Bytes = std::move(FKnown.QueuedBytes);
    FKnown.Settings = std::move(FKnown.QueuedSettings);
    FKnown.Queued = false;
  }
  if (bytes == text) {
    // It holds this vela's text already: nobody else's work, nothing to write.
    KnowProjectFile(bytes, look);
    return true;
  }
  if (FKnown.Known && bytes == FKnown.Bytes) {
    FKnown.Look = look;
    differs = true;
    return false;
  }

  // Changed outside this vela since it read or wrote the file (or never read by it). A
  // file that does not read as a project file (no settings table among its failures)
  // says why, once, before anything is asked.
  const std::unique_ptr<TLoader> other = ReadSettingsOf(path, bytes);
  const bool changedHere = !FKnown.Known || FSettings->Text() != FKnown.Settings;
  if (!changedHere && other) {
    // Nothing of this vela's to lose: the other file stands, and its settings hold here.
    FSettings->Read(*other);
    KnowProjectFile(bytes, look);
    return true;
  }
  const QString question =
      other ? QStringLiteral("Project file '%1' was changed outside vela. Overwrite it with the project's settings in "
                             "vela?\nNo keeps the file and reloads the settings from it.")
                  .arg(path)
            : QStringLiteral("Project file '%1' was changed outside vela. Overwrite it with the project's settings in "
                             "vela?\nIt does not read as a project file: No keeps it, and the settings in vela stay as "
                             "they are, not saved.")
                  .arg(path);
  // Yes 6, No 7 (closing the box keeps the file too); where no window is up to ask,
  // nobody answers (0). Meanwhile another vela that waits for this save can tell why.
  const int answer = [&] {
    const TSaveAsksUser asking;
    return Services::MessageBox().ShowMessageBox(question, QStringLiteral("vela"), 4 | 32);
  }();
  if (answer == 6) {
    differs = true;
    return false;
  }
  if (other) FSettings->Read(*other);
  Services::Console().AddLine(
      2, other ? QStringLiteral("Project file '%1' was changed outside vela: the file is kept and the settings reloaded "
                               "from it")
                     .arg(path)
               : QStringLiteral("Project file '%1' was changed outside vela: the file is kept; it does not read as a "
                                "project file, so the settings in vela stay as they are, not saved")
                     .arg(path));
  // Unasked, the settings' changes are gone: the save tells the user once, in the message
  // of the kept files.
  if (answer == 0 && other) TBlockKeptFiles::NoteProjectFile(path);
  // A file that does not read stays unknown, so that the next save asks again; the
  // settings in vela are saved nowhere then.
  if (other)
    KnowProjectFile(bytes, look);
  else
    unsaved = true;
  return true;
}

void TProject::Close() {
  FModel->SetDirectory(QString());
  SetDirectory(QString());
  SetProjectToken(FDirectory);
}

void TProject::SetFolderIcon() {
  if (FDirectory.isEmpty()) return;
  const QString icon = Join(GetResourcesPath(), FolderIconName);
  const QString target = FilePath(FolderIconName);
  // An icon in place already is left as it is.
  if (QFileInfo(icon).isFile() && !SameContent(icon, target)) {
    // A failed copy leaves the folder without its icon, nothing more.
    const QString temporary = target + QStringLiteral(".~copy");
    QFile::remove(temporary);
    if (QFile::copy(icon, temporary)) {
      QFile::remove(target);
      if (!QFile::rename(temporary, target)) QFile::remove(temporary);
    }
  }
  // The folder's custom settings as the desktop's folder customisation writes them.
  try {
    TIniFile ini(FilePath(QStringLiteral("desktop.ini")));
    ini.SetAutoUpdate(false);
    ini.SetCrLf(true);
    ini.WriteString(QStringLiteral(".ShellClassInfo"), QStringLiteral("IconFile"), QString::fromLatin1(FolderIconName));
    ini.WriteString(QStringLiteral(".ShellClassInfo"), QStringLiteral("IconIndex"), QStringLiteral("0"));
    ini.WriteString(QStringLiteral(".ShellClassInfo"), QStringLiteral("InfoTip"), QString::fromLatin1(FolderInfoTip));
    ini.UpdateFile();
  } catch (const TError&) {
    // The marks are a convenience; a folder that refuses them still holds the project.
  }
}

std::unique_ptr<TSaver> TProject::CreateSaver(const QString& fileName) const {
  if (FDirectory.isEmpty()) return nullptr;
  return std::make_unique<TSaver>(FilePath(fileName).toStdString());
}

std::unique_ptr<TLoader> TProject::CreateLoader(const QString& fileName) const {
  if (FDirectory.isEmpty()) return nullptr;
  return std::make_unique<TLoader>(FilePath(fileName).toStdString());
}

TBlock* TProject::ShowBlock(const std::string& blockFileName) {
  const std::size_t separator = blockFileName.find("--");
  if (separator == std::string::npos) return nullptr;
  const std::string className = blockFileName.substr(0, separator);
  const std::string name = blockFileName.substr(separator + 2);
  TBlock* block = FModel->GetBlockPool()->FindByName(name);
  if (!block || block->GetClassName() != className) return nullptr;
  block->ShowForm(false);
  return block;
}

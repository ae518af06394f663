/*
 * Lists a host folder and passes the file paths to a target's Lua script. Inject and
 * CallTargetFunction each build a fresh Lua state, run the script so that it defines target, call
 * target:init, set target.parameter and only then call the wanted function; RunScript just runs
 * the text it is given. Inject and RunScript tie a progress object to the state, whose hook turns
 * a stop request into a Lua error that UntilStopped absorbs. Both need the host folder as the
 * current directory.
 */
#include "Targets/Injector.h"

#include "Core/Assert.h"
#include "Core/Error.h"
#include "Core/Services.h"
#include "Core/Usul.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibrary.h"
#include "Model/RunLibraries.h"
#include "Targets/InjectorProcess.h"
#include "Targets/LuaLibInjectorInternal.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <memory>

namespace {

const char Source[] = "Targets\\Injector";

// The script libraries of an injector state, in opening order (class names without
// "TLuaLib").
constexpr const char* LibraryNames[] = {"Sys",  "Pack",        "Struct", "Socket",      "Token",
                                        "GUI",  "JSON",        "BASE64", "Zip",         "MessagePack",
                                        "M1COM", "TinkerForge", "Serial", "Injector"};

// The state of one injector operation. Its hook keeps the windows live and turns the
// progress window's stop event into the Lua error "<STOP>".
class TLuaInjector : public TLua {
public:
  explicit TLuaInjector(const std::string& script) : TLua(QStringLiteral("TLuaInjector"), script, MaskAll) {
    ExtendHook();
    // A name for which Create returns null is passed over, and the state opens without that
    // library.
    for (const char* name : LibraryNames)
      if (TLuaLibrary* library = RunLibraries::Create(name)) AddLibrary(library, true);
    // Local targets run the model as a program of their own.
    AddLibrary(new TLuaLibProcess, true);
    SetPackagePath(InjectorPackagePath());
    FSincePump.start();
  }

  // Only the pointer is kept, so the function must outlive the state; the callers pass a member of
  // the injector.
  void SetPrintEcho(const std::function<void(std::string_view)>* echo) { FPrintEcho = echo; }

  void SetProgress(TInjectorProgress* progress) {
    FProgress = progress;
    SetSlot(InjectorProgressSlot, progress);
  }

protected:
  void DoHook(lua_State* L, lua_Debug*) override {
    // Pending window messages every few milliseconds, not on every line: pumping costs
    // far more than a line of script, and the window stays just as live.
    if (FSincePump.elapsed() >= PumpIntervalMs) {
      QCoreApplication::processEvents();
      // Restarted after the pump, so that time spent in event handlers does not count towards the
      // next 10 ms.
      FSincePump.restart();
    }
    // Checked on every hook call, and after the pumping, so that a stop click delivered just now
    // takes effect at once.
    const bool stop = FProgress && FProgress->IsStopRequested();
    if (stop) TLua::Error(L, "<STOP>");  // nothing of C++ is alive below this frame
  }

  void DoPrint(lua_State* L, const char* text, size_t length) override {
    TLua::DoPrint(L, text, length);
    // The pointer is null until SetPrintEcho is called, and the function behind it may be empty;
    // calling an empty std::function would throw.
    if (FPrintEcho && *FPrintEcho) (*FPrintEcho)(std::string_view(text, length));
  }

private:
  static constexpr int PumpIntervalMs = 10;
  const std::function<void(std::string_view)>* FPrintEcho = nullptr;
  TInjectorProgress* FProgress = nullptr;
  QElapsedTimer FSincePump;
};

// Appends one folder's entries to lines as nested tags, two spaces per level, and each file's path
// to hostFiles as well. chain holds the canonical paths of the folders open from the root down to
// this one.
void ListFolder(const QString& folder, int level, QStringList& lines, QStringList& hostFiles, QStringList& chain) {
  const QString indent(2 * level, QLatin1Char(' '));
  const QFileInfoList entries =
      QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
  for (const QFileInfo& entry : entries) {
    const QString name = entry.fileName();
    // QDir::Hidden lets dot names through on Unix; they are dropped here, a folder together with
    // everything below it.
    if (name.startsWith(QLatin1Char('.'))) continue;
    const QString path = QDir(folder).filePath(name);
    if (entry.isDir()) {
      lines << indent + QStringLiteral("<directory=\"") + name + QStringLiteral("\">");
      const QString canonical = entry.canonicalFilePath();
      // A link back to a folder that is still open gives an empty directory element instead of
      // endless recursion.
      if (!chain.contains(canonical)) {
        chain << canonical;
        ListFolder(path, level + 1, lines, hostFiles, chain);
        // Taken off again, so that two sibling links to one folder are both listed in full.
        chain.removeLast();
      }
      lines << indent + QStringLiteral("</directory>");
    } else {
      hostFiles << path;
      lines << indent + QStringLiteral("<file=\"") + path + QStringLiteral("\"/>");
    }
  }
}

bool SameFolder(const QString& a, const QString& b) {
  const QString ca = QFileInfo(a).canonicalFilePath();
  const QString cb = QFileInfo(b).canonicalFilePath();
  // canonicalFilePath is empty for a path that does not exist; two missing folders must not count
  // as the same.
  return !ca.isEmpty() && ca == cb;
}

}  // namespace

std::string InjectorPackagePath() {
  const QString resources = GetResourcesPath();
  std::string path;
  // Every template gets a leading ";", the first one too. Lua tries templates from left to right,
  // so a module in Common wins over one of the same name in User.
  for (const char* folder : {"Modules/Common", "Modules/Local", "Modules/User", "Modules/Local/Socket"})
    path += ";" + QDir(resources).filePath(QString::fromLatin1(folder) + QStringLiteral("/?.lua")).toStdString();
  return path;
}

TInjector::TInjector(const QString& projectDirectory, const QString& hostDirectory)
    : FProjectDirectory(projectDirectory), FHostDirectory(hostDirectory) {}

TInjector::TInjector(const QString& projectDirectory, const QString& hostDirectory, const std::string& injector,
                     const std::string& parameters)
    : FProjectDirectory(projectDirectory), FHostDirectory(hostDirectory), FInjector(injector), FParameters(parameters) {
  if (FInjector.empty())
    throw TError(Source, __LINE__, "Injector name is not set. In simulation setting set the remote taget.");
  ReadTargetScript();  // only to fail early; the text is read again where it runs
}

void TInjector::ListFiles(const QString& folder, int level, QStringList& lines, QStringList& hostFiles) {
  // The root starts the chain, so a link back to it is caught as well.
  QStringList chain{QFileInfo(folder).canonicalFilePath()};
  ListFolder(folder, level, lines, hostFiles, chain);
}

QString TInjector::RemotePath(const QString& hostDirectory, const QString& hostFile) {
  QString prefix = hostDirectory;
  // The closing slash keeps a sibling from matching: with "/work/out", "/work/out/lib/a.lua"
  // becomes "lib/a.lua", while "/work/out2/a.lua" stays whole.
  if (!prefix.endsWith(QLatin1Char('/'))) prefix += QLatin1Char('/');
  const QString below = hostFile.startsWith(prefix) ? hostFile.mid(prefix.size()) : hostFile;
  return QDir::fromNativeSeparators(below);
}

void TInjector::DiscardTFTPOffers() { InjectorLib::DiscardTFTPOffers(); }

QString TInjector::TargetScriptPath(const std::string& injector) {
  QString relative = QString::fromStdString(injector);
  // Points separate folders: "a.b" leads to Remote/a/b.lua below the resources.
  relative.replace(QLatin1Char('.'), QLatin1Char('/'));
  return QDir(GetResourcesPath()).filePath(QStringLiteral("Remote/") + relative + QStringLiteral(".lua"));
}

std::string TInjector::ReadTargetScript() const {
  const QString path = TargetScriptPath(FInjector);
  QFile file(path);
  QByteArray text;
  if (file.open(QIODevice::ReadOnly)) text = file.readAll();
  // An empty script file ends here too, with the same message as one that cannot be opened.
  if (text.isEmpty()) throw TError(Source, __LINE__, "Can't open remote injector script '" + path + "'");
  return text.toStdString();
}

namespace {

// Runs work; a stop from the progress window ends it without an error.
template <class Work>
void UntilStopped(TInjectorProgress& progress, Work work) {
  try {
    work();
  } catch (const TLuaError& e) {
    // Other Lua errors, and errors of other types, go on to the caller. The Lua state is local to
    // work, so it is already destroyed when the label appears.
    if (e.Kind() != TLuaError::KindStop) throw;
    progress.AddLabel(QStringLiteral("<b>Stopped!</b>"));
    progress.SetState(TInjectorProgress::StateCountdown);
  }
}

}  // namespace

void TInjector::RunScript(TInjectorProgress& progress, const std::string& script) {
  // Relative paths that a script opens resolve against the current directory.
  VELA_ASSERT(SameFolder(QDir::currentPath(), FHostDirectory));
  UntilStopped(progress, [&] {
    TLuaInjector lua(script);
    lua.SetPrintEcho(&FPrintEcho);
    progress.SetState(TInjectorProgress::StateStop);
    lua.SetProgress(&progress);
    lua.Run(LUA_MULTRET);
  });
}

void TInjector::Inject(TInjectorProgress& progress) {
  VELA_ASSERT(SameFolder(QDir::currentPath(), FHostDirectory));
  QStringList lines;
  QStringList files;
  // Listed before any script code runs, so files that the script creates are not among those
  // passed on.
  ListFiles(FHostDirectory, 0, lines, files);
  const std::string script = ReadTargetScript();
  UntilStopped(progress, [&] {
    TLuaInjector lua(script);
    lua.SetPrintEcho(&FPrintEcho);
    progress.SetState(TInjectorProgress::StateStop);
    lua.SetProgress(&progress);
    lua.Run(0);
    lua.Call("target:init");
    // Tested after target:init, so a script may also define the function there.
    if (!lua.IsFunction("target.inject")) throw TError(Source, __LINE__, "Missing 'target.inject' function");
    // The parameters are the inside of a Lua table: "port = 80" gives target.parameter = { port =
    // 80 }. The line break before the brace keeps a trailing "--" comment from swallowing it.
    if (!FParameters.empty()) lua.DoString("target.parameter = {\n" + FParameters + "\n}");
    lua_State* L = lua.State();
    lua_createtable(L, int(files.size()), 0);
    for (int i = 0; i < files.size(); ++i) {
      lua_createtable(L, 0, 2);
      const std::string host = files[i].toStdString();
      const std::string remote = RemotePath(FHostDirectory, files[i]).toStdString();
      // Each lua_setfield pops the string just pushed, which leaves the entry table on top for the
      // next field.
      lua_pushlstring(L, host.data(), host.size());
      lua_setfield(L, -2, "host");
      lua_pushlstring(L, remote.data(), remote.size());
      lua_setfield(L, -2, "remote");
      // Lua arrays count from 1. This pops the entry and leaves the file table on top.
      lua_rawseti(L, -2, i + 1);
    }
    std::string listing;
    for (const QString& line : lines) listing += line.toStdString() + "\n";
    lua_pushlstring(L, listing.data(), listing.size());
    const std::string host = FHostDirectory.toStdString();
    lua_pushlstring(L, host.data(), host.size());
    // The three arguments are the values left on the stack, in the order pushed: file table,
    // listing text, host folder.
    lua.CallWithArguments("target:inject", 3, true);
  });
}

void TInjector::CallTargetFunction(const std::string& name) {
  try {
    // Read inside the try, so a missing script is shown like any other error here. No progress
    // object is set, so the hook pumps events but has no stop request to follow.
    TLuaInjector lua(ReadTargetScript());
    lua.SetPrintEcho(&FPrintEcho);
    lua.Run(0);
    lua.Call("target:init");
    if (!lua.IsFunction("target." + name))
      throw TError(Source, __LINE__, "Missing 'target." + name + "' function");
    if (!FParameters.empty()) lua.DoString("target.parameter = {\n" + FParameters + "\n}");
    lua.Call("target:" + name);
  } catch (const TLuaError& e) {
    ShowLuaError(e);
  } catch (const TError& e) {
    Services::ErrorDisplay().ShowError(e);
  }
}

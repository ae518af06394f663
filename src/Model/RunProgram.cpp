// TModel::GenerateLua: the run program "startup.lua" of a model, built from nine
// sections (each in a writer of its own, framed by comment markers), put together in
// a fixed order. A remote target's script may replace or extend every section.

#include "Model/Model.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include "Blocks/Block.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Generic.h"
#include "Core/Error.h"
#include "Core/Generator.h"
#include "Core/Loader.h"
#include "Core/LuaLiteral.h"
#include "Core/LuaText.h"
#include "Core/Services.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibrary.h"
#include "Model/BlockCalls.h"
#include "Model/RunLibraries.h"
#include "Model/Sequencer.h"

using namespace BlockCalls;
using TSettings = TProject::TSimulationSettings;

TProject::TSimulationSettings& TModel::GetSimulationSettings() {
  if (FSettings) return *FSettings;
  if (!FDefaultSettings) FDefaultSettings = std::make_unique<TProject::TSimulationSettings>();
  return *FDefaultSettings;
}

QString TModel::GetProjectDirectory() const { return FBlockPool ? FBlockPool->GetFolder() : QString(); }

namespace {

struct TSection {
  const char* Marker;      // "GENERATOR_HEADER": markers and placeholder
  const char* TargetName;  // the name target:generate gets
};
constexpr TSection Sections[9] = {
    {"GENERATOR_HEADER", "GENERATOR_HEADER"},
    {"GENERATOR_REQUIRE", "GENERATOR_REQUIRE"},
    {"GENERATOR_SIMULATION_LIST", "GENERATOR_SIMULATION_LIST"},
    {"GENERATOR_HELPER_FUNCTIONS", "GENERATOR_HELPER_FUNCTIONS"},
    {"GENERATOR_BLOCK_REQUIRE_FUNCTION", "GENERATOR_BLOCK_REQUIRE_FUNCTIONS"},
    {"GENERATOR_START_FUNCTION", "GENERATOR_START_FUNCTION"},
    {"GENERATOR_STEP_FUNCTION", "GENERATOR_STEP_FUNCTION"},
    {"GENERATOR_STOP_FUNCTION", "GENERATOR_STOP_FUNCTION"},
    {"GENERATOR_MAIN", "GENERATOR_MAIN"},
};
enum { Header, Require, SimulationList, Helper, BlockRequire, Start, Step, Stop, Main };

bool Has(const TFlags& flags, int bit) { return (flags.GetWord() >> bit) & 1u; }

// Lines in order; nothing is written for a null entry.
void Lines(TGenerator& g, std::initializer_list<const char*> lines) {
  for (const char* line : lines)
    if (*line)
      g.Line(line);
    else
      g.NewLine();
}

QString FromBackslashes(QString path) { return path.replace('\\', '/'); }

QString Join(const QString& folder, const QString& part) {
  if (QDir::isAbsolutePath(part)) return part;
  if (folder.endsWith('/')) return folder + part;
  return folder + '/' + part;
}

QString LastPart(const QString& entry) {
  const QString path = FromBackslashes(entry);
  return path.mid(path.lastIndexOf('/') + 1);
}

// True when path, with its links followed, does not lie inside folder (or when either
// cannot be resolved). A path that does not exist lies nowhere and counts as inside:
// nothing is copied from it.
bool LeadsOutOf(const QString& path, const QString& folder) {
  if (!QFileInfo::exists(path)) return false;
  const QString real = QFileInfo(path).canonicalFilePath();
  const QString root = QFileInfo(folder).canonicalFilePath();
  if (real.isEmpty() || root.isEmpty()) return true;
  return real != root && !real.startsWith(root.endsWith('/') ? root : root + '/');
}

// A module entry is a path below its root folder: one that is absolute or climbs with
// ".." could name any file of the machine, so it is refused with the entry named.
void CheckModuleEntry(const QString& entry, const QString& rest) {
  const QString path = FromBackslashes(rest);
  bool bad = path.isEmpty() || path.startsWith('/') || QDir::isAbsolutePath(path);
  for (const QString& part : path.split('/'))
    if (part == QLatin1String("..")) bad = true;
  if (bad)
    throw TError("Model", __LINE__,
                 "Module entry '" + QString::fromStdString(CommentText(entry.toStdString())) +
                     "' is refused: a module entry names a path below its folder, without '..'");
}

void CheckModuleSource(const QString& entry, const QString& source, const QString& folder, const char* what) {
  if (LeadsOutOf(source, folder))
    throw TError("Model", __LINE__,
                 "Module entry '" + QString::fromStdString(CommentText(entry.toStdString())) +
                     "' is refused: it leads out of " + what + " '" + folder + "' through a symbolic link");
}

void CopyOrFail(const QString& source, const QString& destination, const QString& runFolder) {
  if (!CopyRunFile(source, destination, runFolder))
    throw TError("Model", __LINE__, "Can't copy '" + source + "' to '" + destination + "'");
}

// The user settings hook: userSettings:generate(target) gives the user start and stop
// code. Errors are shown and generation goes on with what was set.
void RunUserSettings(const QByteArray& source, const std::string& target, std::string& startCode,
                     std::string& stopCode) {
  if (source.isEmpty()) return;
  try {
    TLua lua("TModel::GenerateLua UserSettings", source.toStdString(), TLua::MaskRestricted);
    lua.SetWatchdog(new TLua::TWatchdog(TModel::GetGuiScriptTimeLimit()));
    RunLibraries::AddAll(RunLibraries::UserSettingsNames(), [&](TLuaLibrary* l) { lua.AddLibrary(l, true); });
    lua.Run(0);
    lua.CallFormat("userSettings:generate", "A>AA", target, &startCode, &stopCode);
  } catch (const TLuaError& error) {
    ShowLuaError(error);
  } catch (const TError& error) {
    Services::ErrorDisplay().ShowError(error);
  }
}

// Copies a table the data reader holds into the table on top of the stack.
void CopyTable(TLoader::TTable& from, lua_State* L, int depth) {
  if (depth > 32) throw TError("Model", __LINE__, "Target parameters nest too deeply");
  while (from.Next()) {
    const int keyType = from.KeyType();
    if (keyType == LUA_TNUMBER) {
      if (from.IsIntegerKey())
        lua_pushinteger(L, lua_Integer(std::stoll(from.Key())));
      else
        lua_pushnumber(L, std::stod(from.Key()));
    } else if (keyType == LUA_TSTRING) {
      const std::string key = from.Key();
      lua_pushlstring(L, key.data(), key.size());
    } else {
      continue;
    }
    switch (from.ValueType()) {
      case LUA_TBOOLEAN: lua_pushboolean(L, from.AsBoolean()); break;
      case LUA_TNUMBER:
        if (from.IsIntegerValue())
          lua_pushinteger(L, from.AsInteger());
        else
          lua_pushnumber(L, from.AsNumber());
        break;
      case LUA_TSTRING: {
        const std::string value = from.AsString();
        lua_pushlstring(L, value.data(), value.size());
        break;
      }
      case LUA_TTABLE: {
        lua_newtable(L);
        if (auto sub = from.SubTable()) CopyTable(*sub, L, depth + 1);
        break;
      }
      default: lua_pop(L, 1); continue;
    }
    lua_rawset(L, -3);
  }
}

// target.parameter: the stored parameter text read as a Lua table by the data reader,
// so that the text never runs as code in the target script's state.
void SetTargetParameter(TLua& lua, const std::string& value) {
  TLoader loader("parameter = {\n" + value + "\n}", TLoader::TFromText{});
  auto table = loader.GetTable("parameter");
  lua_State* L = lua.State();
  const int top = lua_gettop(L);
  lua_getglobal(L, "target");
  if (!lua_istable(L, -1)) {
    lua_settop(L, top);
    return;
  }
  lua_newtable(L);
  if (table) CopyTable(*table, L, 0);
  lua_setfield(L, -2, "parameter");
  lua_settop(L, top);
}

// The text of a section writer without the line breaks at its start.
std::string SectionText(const TGenerator& g) {
  std::string text = g.Text();
  size_t start = 0;
  while (start < text.size() && (text[start] == '\n' || text[start] == '\r')) ++start;
  return text.substr(start);
}

}  // namespace

void TModel::CallTargetGenerate(TLua& lua, TGenerator& section, const std::string& name, bool commentsOff) {
  std::string text;
  bool replace = false;
  const int results = lua.CallFormat("target:generate", "AA>Ab", name, SectionText(section), &text, &replace);
  if (results < 1) return;
  if (replace) {
    section.Clear();
    if (!commentsOff) section.Line("--<" + name + "> (target:generate replace)");
    section.Line(text);
    if (!commentsOff) section.Line("--</" + name + "> (target:generate replace)");
  } else {
    section.Line(text);
    if (!commentsOff) section.Line("--</" + name + "> (target:generate add)");
  }
}

void TModel::GenerateLua(const QString& runFolder, const std::string& target, TGenerator& output,
                         TSequencer& sequencer) {
  TSettings& settings = GetSimulationSettings();
  const TFlags& flags = settings.Flags;
  const bool comments = !Has(flags, TSettings::SupressCommends);
  const bool local = target.empty();
  const bool profiling = Has(flags, TSettings::DoProfiling);
  const bool endless = Has(flags, TSettings::Endless);
  const bool saveMemory = Has(flags, TSettings::SaveMemory);
  const QString projectDirectory = GetProjectDirectory();
  // Timing the run cannot take (a NaN or infinite time, a step below 1 µs) is refused
  // before anything is run or copied.
  {
    TGenerator timing(1);
    settings.GenerateLua(timing);
  }

  std::string userStart, userStop;
  if (settings.UserSettings) RunUserSettings(settings.UserSettings->FSource, target, userStart, userStop);

  TGenerator sections[9];
  auto open = [&](int n) {
    if (comments) sections[n].Line(std::string("--<") + Sections[n].Marker + ">");
  };
  auto close = [&](int n) {
    if (comments) sections[n].Line(std::string("--</") + Sections[n].Marker + ">");
  };

  // 1. Header.
  {
    TGenerator& g = sections[Header];
    open(Header);
    Lines(g, {"", "function mangle(name)", "  return name", "end", "", "function foralli(a, f)", "  local q = {}",
              "  for i, v in ipairs(a) do", "    q[i] = type(v) == 'table' and foralli(v, f) or f(v)", "  end",
              "  return q", "end", "", "function concat(t1, t2)",
              "  if type(t1) ~= 'table' or type(t2) ~= 'table' then", "    error('concat need two tables', 2)",
              "  end", "  for j = 1, #t2 do", "    table.insert(t1, t2[j])", "  end", "  return t1", "end"});
    close(Header);
  }

  // 2. Require, with the copies of modules and project files.
  {
    TGenerator& g = sections[Require];
    open(Require);
    g.NewLine();
    if (local) {
      if (!saveMemory)
        Lines(g, {"__require = require", "require = function(path)", "  local ok, modul = pcall(__require, path)",
                  "  if ok then", "    return modul", "  end", "  error('<REQUIREFAIL:' .. path .. '>' .. modul, 2)",
                  "end", ""});
      Lines(g, {"sys = require 'sys'", "korva = require 'korva'", "token = require 'token'",
                "chartShow = require 'chartShow'", "tableShow = require 'tableShow'", "report = require 'report'",
                "parallel = require 'parallel'"});
    } else if (Has(flags, TSettings::TargetCompile)) {
      Lines(g, {"__require = require", "require = function(p)", "  p = p:gsub('%.', '/')",
                "  local i = io.open(p .. '.lua', 'r')", "  local s = i:read('*a')", "  i:close()",
                "  local f, s = load(s)", "  if not f then error(s) end"});
      g.Line(std::string("  s, f = string.dump(f, ") + (Has(flags, TSettings::StripDebug) ? "true" : "false") + ")");
      Lines(g, {"  p = p .. '_C'", "  local o = io.open(p .. '.lua', 'wb')", "  o:write(s)", "  o:close()",
                "  print('precompile ' .. p .. ' ' .. s:len())", "  return __require(p)", "end", ""});
    }
    if (profiling) g.Line("profiler = require 'profiler'");

    const QString modulesPath = GetResourcesModulesPath();
    for (const QString& entry : settings.Modules) {
      const bool shared = entry.startsWith("Common\\") || entry.startsWith("User\\") ||
                          (local && entry.startsWith("Local\\")) || (!local && entry.startsWith("Remote\\"));
      if (shared) {
        CheckModuleEntry(entry, entry.mid(entry.indexOf('\\') + 1));
        const QString source = Join(modulesPath, FromBackslashes(entry));
        CheckModuleSource(entry, source, modulesPath, "the program's module folder");
        const QString destination = Join(runFolder, LastPart(entry));
        if (comments) {
          g.Line("-- Copy modul " + CommentText(entry.toStdString()));
          g.Line("--   from " + CommentText(source.toStdString()));
          g.Line("--   to " + CommentText(destination.toStdString()));
        }
        const QFileInfo info(source);
        if (info.isFile()) {
          CopyOrFail(source, destination, runFolder);
        } else if (info.isDir()) {
          g.Line("do");
          g.Indent(1);
          g.Line("local directory = " + LuaQuoteString(LastPart(entry).toStdString()));
          g.Line("package.path = package.path .. ';' .. directory");
          g.Line("package.path = package.path .. ';' .. directory .. '/?.lua'");
          g.Line("package.cpath = package.cpath .. ';' .. directory .. '/?.so'");
          g.IndentLine(-1, "end");
          if (!CopyDirectory(source, destination))
            throw TError("Model", __LINE__, "Can't copy '" + source + "' to '" + destination + "'");
        }
      } else if (entry.startsWith("Project\\")) {
        CheckModuleEntry(entry, entry.mid(8));
        const QString rest = FromBackslashes(entry.mid(8));
        const QString source = Join(projectDirectory, rest);
        CheckModuleSource(entry, source, projectDirectory, "the project folder");
        if (QFileInfo(source).isFile()) CopyOrFail(source, Join(runFolder, LastPart(rest)), runFolder);
      }
    }
    close(Require);

    if (!projectDirectory.isEmpty()) {
      const QFileInfoList files =
          QDir(projectDirectory).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
      for (const QFileInfo& file : files) {
        const QString name = file.fileName();
        if (name.startsWith('.') || name == "desktop.ini") continue;
        if (file.suffix().isEmpty() || file.suffix().compare("vela", Qt::CaseInsensitive) == 0) continue;
        // A link that leads out of the project is not followed: its file is not copied.
        if (LeadsOutOf(file.absoluteFilePath(), projectDirectory)) continue;
        CopyOrFail(file.absoluteFilePath(), Join(runFolder, name), runFolder);
      }
    }
  }

  // 3. Simulation list.
  {
    TGenerator& g = sections[SimulationList];
    open(SimulationList);
    g.Line("sim = {");
    if (!saveMemory) {
      g.Line("  directory = " + LuaQuoteString(runFolder.toStdString()) + ",");
      // The project's own folder, also where the run folder lies elsewhere (a project
      // this account may only read runs in the user's cache).
      const QString project = projectDirectory.isEmpty() ? QFileInfo(runFolder).path() : projectDirectory;
      g.Line("  projectDirectory = " + LuaQuoteString(project.toStdString()) + ",");
      const QLocale locale = QLocale::system();
      const QDateTime now =
          FGenerationTime ? QDateTime::fromMSecsSinceEpoch(FGenerationTime) : QDateTime::currentDateTime();
      const QString stamp = locale.toString(now.date(), QLocale::ShortFormat) + ' ' +
                            locale.toString(now.time(), QLocale::LongFormat);
      g.Line("  timeStamp = " + LuaQuoteString(stamp.toStdString()) + ",");
    }
    g.Line("  assert = function(block, ok, message)");
    if (Has(flags, TSettings::AddBlockName))
      g.Line("    assert(ok, '*** sim.assert ' .. (block and block.name or '') .. (message or ''))");
    else
      g.Line("    assert(ok, '*** sim.assert ' .. (message or ''))");
    g.Line("  end,");
    settings.GenerateLua(g);
    if (!endless) g.Line("  finish = false,");
    g.Line("}");
    close(SimulationList);
  }

  // 4. Helper functions; block.b and block.w take the names beyond the short forms.
  {
    TGenerator& g = sections[Helper];
    open(Helper);
    if (!endless)
      Lines(g, {"token.set('sim.finish.block', false)", "function finish(block, message, level)",
                "  sim.finish = {['block'] = block, ['message'] = message, ['level'] = level or 0}",
                "  token.set('sim.finish.block', block)", "  token.set('sim.finish.message', message)",
                "  token.set('sim.finish.level', level or 0)", "end"});
    g.NewLine();
    g.Line("block = {");
    g.Line("  ellapsedS = " + LuaNumberLiteral(settings.StepRateS));
    g.Line("}");
    g.Line("block.b = {}");
    g.Line("block.w = {}");
    close(Helper);
  }

  // Realtime blocks need "Run in realtime".
  if (!Has(flags, TSettings::RunInRealtime)) {
    for (const auto* list : {&sequencer.InitialBlocks, &sequencer.EnableBlocks, &sequencer.SequenceBlocks})
      for (TBlock* block : *list)
        if (block->IsRealtime())
          throw TError("Model", __LINE__,
                       "This model has realtime block(s).\nIn simulation setting set the option 'Run in realtime'");
  }

  const TBlockList& initial = sequencer.InitialBlocks;
  const TBlockList& sequence = sequencer.SequenceBlocks;
  // Every section reaches a block or signal by the same access text.
  for (int n : {BlockRequire, Start, Step, Stop}) RegisterNames(sections[n], {&initial, &sequence});

  // 5. Block requires.
  {
    TGenerator& g = sections[BlockRequire];
    open(BlockRequire);
    GenerateBlockRequires(g, flags, initial, "");
    GenerateBlockRequires(g, flags, sequence, "");
    close(BlockRequire);
  }

  // 6. Start.
  {
    TGenerator& g = sections[Start];
    open(Start);
    if (!userStart.empty()) {
      g.Line("do -- user settings start");
      g.IndentLine(1, userStart);
      g.IndentLine(-1, "end");
      g.NewLine();
    }
    // A model of one block gets the same calls as any other: its step gets its inputs
    // and defaults, which a bare assignment of its functions would drop.
    g.Line("block.start = function()");
    g.Indent(1);
    if (comments) g.Line("-- Start all initial blocks in alphabetic ascending order");
    GenerateStartCalls(g, flags, initial);
    if (comments) g.Line("-- Start all simulation blocks in dependency order");
    GenerateStartCalls(g, flags, sequence);
    g.IndentLine(-1, "end");
    close(Start);
  }

  // 7. Step.
  {
    TGenerator& g = sections[Step];
    open(Step);
    g.Line("block.step = function()");
    g.Indent(1);
    // A local alias of the block table: every access of the step saves a global
    // look-up, and block modules see the same table.
    g.Line("local block = block");
    for (TBlock* block : initial)
      if ((block->Flags().GetWord() >> TBlock::IsSubSystem) & 1u)
        g.Line(BlockAccessName(g, block->GetName()) + ".step()");
    GenerateStepCalls(g, flags, sequence, target);
    g.IndentLine(-1, "end");
    close(Step);
  }

  // 8. Stop.
  if (!endless) {
    TGenerator& g = sections[Stop];
    open(Stop);
    g.Line("block.stop = function()");
    g.Indent(1);
    if (comments) g.Line("-- Stop all simulation blocks in reverse dependency order");
    GenerateStopCalls(g, flags, sequence);
    if (comments) g.Line("-- Stop all initial blocks in alphabetic descending order");
    GenerateStopCalls(g, flags, initial);
    g.NewLine();
    if (!userStop.empty()) {
      g.Line("do -- user settings stop");
      g.IndentLine(1, userStop);
      g.IndentLine(-1, "end");
      g.NewLine();
    }
    g.IndentLine(-1, "end");
    close(Stop);
  }

  // 9. Main.
  {
    TGenerator& g = sections[Main];
    auto p = [&](const char* line) {
      if (profiling) g.Line(line);
    };
    open(Main);
    p("profiler.start()");
    p("profiler.enter('<start>')");
    g.Line("block.start()");
    if (Has(flags, TSettings::FreeBlockStartCode)) g.Line("block.start = nil");
    p("profiler.exit('<start>')");
    g.NewLine();
    p("profiler.enter('<simulation>')");
    if (comments) g.Line("-- Main simulation loop");
    if (local) {
      // Simulation time is the start time plus steps times the step rate: a running
      // sum would drift by rounding over long runs.
      g.Line("local simTime0, simStep0 = sim.timeS, sim.step");
      g.Line(endless ? "while true do" : "while not sim.finish do");
      g.Indent(1);
      p("profiler.enter('<step>')");
      g.Line("block.step()");
      p("profiler.exit('<step>')");
      Lines(g, {"sim.step = sim.step + 1", "sim.timeS = simTime0 + (sim.step - simStep0) * sim.stepRateS",
                "sim.stepT0 = sim.stepT0 + 1", "token.set('sim.step', sim.step)"});
      if (!endless)
        Lines(g, {"if sim.endTimeS and sim.timeS >= sim.endTimeS then", "  finish('', 'End time reached')",
                  "  break", "end", "if token.get('sim.stop') == 'yes' then", "  finish('', 'Stop request')",
                  "  break", "end"});
      g.Line(Has(flags, TSettings::RunInRealtime) ? "sys.idle(sim.stepRateS)" : "sys.idle()");
      if (Has(flags, TSettings::CallGarbageCollectorEveryStep)) {
        p("profiler.enter('<collectgarbage>')");
        g.Line("collectgarbage()");
        p("profiler.exit('<collectgarbage>')");
      }
      if (Has(flags, TSettings::SignalProbing))
        // The probed name is a dotted path of Lua names, resolved by walking tables;
        // it is never compiled.
        Lines(g, {"do", "  local name = token.get('.probe.signal')", "  if name ~= '' then",
                  "    local value, ok = _G, true", "    for part in (name .. '.'):gmatch('(.-)%.') do",
                  "      if type(value) ~= 'table' or not part:match('^[%a_][%w_]*$') then",
                  "        ok = false", "        break", "      end", "      value = rawget(value, part)", "    end",
                  "    if ok then",
                  "      token.set('.probe.value', name .. '=' .. require('messagePack').pack(value), true)",
                  "    end", "  end", "end"});
      g.IndentLine(-1, "end");
      g.NewLine();
      if (profiling) {
        g.NewLine();
        g.Line("profiler.exit('<simulation>')");
      }
      p("profiler.enter('<stop>')");
      g.Line("block.stop()");
      p("profiler.exit('<stop>')");
      p("profiler.stop()");
    }
    close(Main);
  }

  // Remote target: its script may replace or extend each section.
  if (!local) {
    QString name = QString::fromStdString(target);
    name.replace('.', '/');
    const QString script = Join(GetResourcesPath(), "Remote/" + name + ".lua");
    if (!QFileInfo(script).isFile())
      throw TError("Model", __LINE__,
                   "Can't open injector for target '" + QString::fromStdString(target) + "'\n('" + script +
                       "')\n\nPlease check the simulation settings, target page!\n");
    TLua lua("TFrameRemote", ReadTextFile(script), TLua::MaskRestricted);
    lua.SetWatchdog(new TLua::TWatchdog(TModel::GetGuiScriptTimeLimit()));
    RunLibraries::AddAll(RunLibraries::TargetScriptNames(), [&](TLuaLibrary* l) { lua.AddLibrary(l, true); });
    lua.Run(0);
    if (!lua.IsFunction("target.generate")) throw TError("Model", __LINE__, "Missing 'target.generate' function");
    if (settings.Remote) {
      const std::string parameter = settings.Remote->GetParameter(settings.Remote->FTarget.toStdString());
      if (!parameter.empty()) SetTargetParameter(lua, parameter);
    }
    for (int n = 0; n < 9; ++n) CallTargetGenerate(lua, sections[n], Sections[n].TargetName, !comments);
  }

  // Assembly.
  GenerateBlockComment(output, "0", Join(runFolder, "startup.lua").toStdString());
  std::string text = output.Text();
  for (int n = 0; n < 9; ++n) {
    text += "\n";
    text += SectionText(sections[n]);
    text += "\n";
  }
  output.Clear();
  // One line per assembled line, so the writer's depth applies as for any text.
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    output.Line(std::string_view(text).substr(start, end - start));
    start = end + 1;
  }
}

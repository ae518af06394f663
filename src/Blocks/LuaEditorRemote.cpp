#include "Blocks/LuaEditorRemote.h"

#include <QDir>

#include "Blocks/BlockServices.h"
#include "Blocks/SourceSearch.h"
#include "Core/Error.h"
#include "Core/Generator.h"
#include "Core/LuaText.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibs/LuaLibBASE64.h"
#include "Lua/LuaLibs/LuaLibJSON.h"
#include "Lua/LuaLibs/LuaLibMessagePack.h"
#include "Lua/LuaLibs/LuaLibPack.h"
#include "Lua/LuaLibs/LuaLibSolve.h"
#include "Lua/LuaLibs/LuaLibStruct.h"
#include "Lua/LuaLibs/LuaLibSys.h"
#include "Lua/LuaLibs/LuaLibToken.h"
#include "Lua/LuaLibs/LuaLibZip.h"
#include "Lua/LuaUtils.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

using LuaEditorRemote::TConfig;
using LuaEditorRemote::TQuantizer;

namespace {

const char SourceName[] = "Blocks\\LuaEditorRemote";

// Standard libraries of the evaluation: everything but io, os and debug.
constexpr unsigned EvaluationMask = 1487;

bool HasFunction(lua_State* L, int index, const char* name) {
  const int ref = LuaGetFunctionRef(L, index, name);
  if (ref == 0) return false;
  luaL_unref(L, LUA_REGISTRYINDEX, ref);
  return true;
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  if (what.empty()) return;
  std::size_t at = 0;
  while ((at = text.find(what, at)) != std::string::npos) {
    text.replace(at, what.size(), with);
    at += with.size();
  }
}

std::string Trimmed(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

// A text for between single quotes in generated Lua: it always stays one string.
std::string Quoted(const std::string& text) {
  std::string out;
  for (char c : EscapeLuaString(text)) {
    if (c == '\'' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string PinList(TBlock& block, bool inputs) {
  std::string list;
  const int count = inputs ? block.Inputs().Count() : block.Outputs().Count();
  for (int i = 0; i < count; ++i) {
    const std::string& name = inputs ? block.Inputs().GetPin(i)->GetName() : block.Outputs().GetPin(i)->GetName();
    if (!IsLuaName(name))
      throw TError(SourceName, __LINE__,
                   "The pin name '" + name + "' of block '" + block.GetName(false) + "' is not a valid Lua name");
    AppendWrapped(list, name, 0x7FFFFFFF);
  }
  return list;
}

}  // namespace

bool LuaEditorRemote::KeyMayGoTo(const TConfig& config, const std::string& host, std::uint16_t port) {
  return host == LocalTargetAddress && port == config.Port();
}

// --- TQuantizer ------------------------------------------------------------------------

TQuantizer::TQuantizer(const std::string& text) {
  std::string line;
  auto take = [&] {
    const std::size_t comment = line.find("--");
    if (comment != std::string::npos) line.erase(comment);
    line = Trimmed(line);
    if (!line.empty()) FLines.push_back(line);
    line.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      take();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  take();
}

std::string TQuantizer::Next(std::size_t limit) {
  std::string piece;
  while (FIndex < FLines.size()) {
    const std::string& line = FLines[FIndex];
    if (piece.size() + line.size() + 1 >= limit) {
      // A line that fits no piece goes alone rather than stalling the upload.
      if (piece.empty()) {
        piece = line + "\n";
        ++FIndex;
      }
      break;
    }
    piece += line;
    piece += '\n';
    ++FIndex;
  }
  return piece;
}

// --- TBlockLuaEditorRemote -------------------------------------------------------------

TBlockLuaEditorRemote::TBlockLuaEditorRemote(const std::string& name)
    : TBlock(name, QString()), FConfig(std::make_unique<TConfig>()) {
  Flags().Set(Realtime);
  Flags().Set(RemoteBlock);
}

TBlockLuaEditorRemote::~TBlockLuaEditorRemote() = default;

TBlock* TBlockLuaEditorRemote::NewInstance(const std::string& name) { return new TBlockLuaEditorRemote(name); }

TBlock* TBlockLuaEditorRemote::NewInstanceWithUUID(const std::string& name, const TUUID& uuid) {
  auto* block = new TBlockLuaEditorRemote(name);
  block->SetUUID(uuid);
  return block;
}

TFormBase* TBlockLuaEditorRemote::CreateForm(bool forParent) { return BlockServices::CreateForm(*this, forParent); }

std::uint32_t TBlockLuaEditorRemote::GetEditableFlags() const {
  return (1u << BreakAlgebraLoop) | (1u << IsEnabledSubSystem) | (1u << MouseReactiv);
}

void TBlockLuaEditorRemote::Load(TLoader& loader, bool keepUUID) {
  auto table = loader.GetTable(TableName());
  if (!table) return;
  LoadCommonKeys(*table, keepUUID);
  table->ReadProperties(*FConfig);
  FConfig->TolmRemotePort = FConfig->Port();
  bool breakLoop = false;
  if (table->Find("breakalgebraloop")) breakLoop = table->AsBoolean();
  if (breakLoop)
    Flags().Set(BreakAlgebraLoop);
  else
    Flags().Clear(BreakAlgebraLoop);
  if (table->Find("flags")) Flags().SetWord(static_cast<std::uint32_t>(table->AsInteger()));
  if (table->Find("source")) FSource = table->AsString();
  if (table->Find("sourcegenerator")) FSourceGenerator = table->AsString();
  if (table->Find("sourceavatar")) FSourceAvatar = table->AsString();
}

void TBlockLuaEditorRemote::Save(TSaver& saver, TGenericUUID* map) {
  saver.Open(TableName());
  saver.WriteBoolean("disabled", IsDisabled());
  saver.WriteInteger("rateDivider", StepRate().GetRequested());
  saver.WriteUUID("uuid", GetUUID(), map);
  saver.WriteInteger("flags", Flags().GetWord());
  saver.WriteProperties(*FConfig);
  Inputs().Save(saver, map);
  Outputs().Save(saver, map);
  saver.WriteLongString("source", FSource);
  saver.WriteLongString("sourcegenerator", FSourceGenerator);
  saver.WriteLongString("sourceavatar", FSourceAvatar);
  saver.Close();
}

void TBlockLuaEditorRemote::Reload() { ReloadFile(); }

void TBlockLuaEditorRemote::Store() { StoreFile(); }

void TBlockLuaEditorRemote::GenerateCode(TProgressService*, std::string&, const QString&, const QString&,
                                         const std::string&) {}

std::string TBlockLuaEditorRemote::GetAvatarSource() {
  TDefaultAvatarConfig config;
  if (!Trimmed(FSourceAvatar).empty())
    config.CenterDrawSource = FSourceAvatar;
  else
    config.CenterDrawSource = "draw.line(px(30), 5, px(70), 5)\ndraw.line(px(30), 10, px(50), 10)";
  return GetDefaultAvatar(config);
}

void TBlockLuaEditorRemote::FindText(TStructureTree& tree, TStructureTree::TNode node, const std::string& text) {
  FindTextInSource(tree, node, FSource, text);
}

void TBlockLuaEditorRemote::SetSource(const std::string& text) {
  FSource = text;
  try {
    TLua lua(QString::fromStdString(GetName(false)), text, EvaluationMask);
    lua.Sandbox(ScriptInstructionLimit, ScriptMemoryLimit);
    lua_State* L = lua.State();
    const int count = lua.Run(1);
    if (count > 0 && lua_type(L, -1) == LUA_TTABLE) {
      const int index = lua_gettop(L);
      struct {
        const char* Key;
        int Bit;
      } const keys[] = {{"breakAlgebraLoop", BreakAlgebraLoop},
                        {"isEnabledSubSystem", IsEnabledSubSystem},
                        {"mouseReactiv", MouseReactiv}};
      for (const auto& key : keys) {
        if (LuaGetBooleanField(L, index, key.Key, Flags().Test(key.Bit)))
          Flags().Set(key.Bit);
        else
          Flags().Clear(key.Bit);
      }
      HasFunction(L, index, "start") ? Flags().Clear(SupressStartFunctionCall) : Flags().Set(SupressStartFunctionCall);
      HasFunction(L, index, "stop") ? Flags().Clear(SupressStopFunctionCall) : Flags().Set(SupressStopFunctionCall);
      if (Flags().Test(BreakAlgebraLoop)) {
        if (!HasFunction(L, index, "stepFirst")) throw TError(SourceName, 138, "Missing 'stepFirst' function");
        if (!HasFunction(L, index, "stepLast")) throw TError(SourceName, 140, "Missing 'stepLast' function");
      } else if (!HasFunction(L, index, "step")) {
        throw TError(SourceName, 143, "Missing 'step' function");
      }
    }
  } catch (TError& e) {
    e.AddLine("While the Lua block has an error the model is not able to run!");
    TError::Show(e);
  }
}

std::string TBlockLuaEditorRemote::SubstituteGeneratorConstants(const std::string& text) {
  TLua lua(QStringLiteral("TBlockLuaEditorRemote::Generate"), FSourceGenerator, EvaluationMask);
  lua.Sandbox(ScriptInstructionLimit, ScriptMemoryLimit);
  lua.AddLibrary(new TLuaLibSys, true);
  lua.AddLibrary(new TLuaLibToken, true);
  lua.AddLibrary(new TLuaLibPack, true);
  lua.AddLibrary(new TLuaLibStruct, true);
  lua.AddLibrary(new TLuaLibMessagePack, true);
  lua.AddLibrary(new TLuaLibSolve, true);
  lua.AddLibrary(new TLuaLibJSON, true);
  lua.AddLibrary(new TLuaLibBASE64, true);
  lua.AddLibrary(new TLuaLibZip, true);
  lua.Run(LUA_MULTRET);
  lua_State* L = lua.State();
  std::vector<std::pair<std::string, std::string>> constants;
  lua_pushglobaltable(L);
  const int globals = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, globals) != 0) {
    std::string key, value;
    if (lua_type(L, -2) == LUA_TSTRING || lua_type(L, -2) == LUA_TNUMBER) {
      lua_pushvalue(L, -2);  // a copy, so that a number key stays a number for lua_next
      std::size_t length = 0;
      const char* text = lua_tolstring(L, -1, &length);
      key.assign(text, length);
      lua_pop(L, 1);
    }
    if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
      lua_pushvalue(L, -1);
      std::size_t length = 0;
      const char* text = lua_tolstring(L, -1, &length);
      value.assign(text, length);
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    if (key.empty() || key[0] == '_') continue;
    std::string upper = key;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (upper == key) constants.emplace_back(key, value);
  }
  lua_settop(L, globals - 1);
  std::string result = text;
  for (const auto& [key, value] : constants) ReplaceAll(result, key, value);
  return result;
}

std::string TBlockLuaEditorRemote::UploadText() {
  std::string text = SubstituteGeneratorConstants(FSource);
  ReplaceAll(text, "SIMULATION_SETTINGS", BlockServices::SimulationSettingsLua(*this));
  return text;
}

std::string TBlockLuaEditorRemote::RemoteScriptText() {
  TGenerator g;
  g.Line("--{" + GetUUIDText() + "} ");
  g.Line(UploadText());
  return g.Text();
}

std::string TBlockLuaEditorRemote::ProxyText(const std::string& folderText) {
  const std::string n = GetName(false);
  // The name is code on the target and inside quotes here: only a Lua name may be used.
  if (!IsLuaName(n))
    throw TError(SourceName, __LINE__, "The block name '" + n + "' is not a valid Lua name for the target");
  const std::string in = PinList(*this, true);
  PinList(*this, false);
  const std::string ip = Quoted(FConfig->TolmRemoteIP.toStdString());
  const std::string p = std::to_string(FConfig->Port());
  const std::string pMinus1 = std::to_string(int(FConfig->Port()) - 1);
  const std::string u = UploadText();
  TGenerator g;
  auto lines = [&g](std::initializer_list<std::string> list) {
    for (const std::string& line : list) g.Line(line);
  };
  g.Line("--{" + GetUUIDText() + "} ");
  g.Line("-- " + folderText + "\\" + n + ".lua");
  lines({"local block = {}", "", "block.log = function(...)"});
  if (FConfig->Debug) g.Line(" print('[" + ip + ":" + p + "]', ...)");
  lines({"end", ""});
  // A target on this computer deployed by the shipped local target runs only texts that
  // prove the key of its last upload; the key itself never leaves this computer's user.
  // The proxy reads the key at every start, only while a model of this user alone listens
  // on the address and port the target's loop binds (a start without one stops before any
  // text is sent), picks a nonce for the run (a new one after a text without an answer:
  // the loop keeps a bounded list of nonces and never takes one again that left it), and
  // sends each text as restricted.prove writes it, with a counter that grows with every
  // text. It takes only the answer sealed for the text it sent last; a late answer to an
  // earlier text is dropped. A datagram from the target's port that does not prove the
  // key, or a missing answer while the port is no longer this user's alone or holds
  // another Upload's model, stops the run at once: the model has ended. Other targets get
  // the texts as they are and may answer from any port of their address (a socket for
  // sending, address translation on the way).
  const bool keyAllowed = LuaEditorRemote::KeyMayGoTo(*FConfig, FConfig->TolmRemoteIP.toStdString(), FConfig->Port());
  const std::string keyFile = keyAllowed ? BlockServices::LocalTargetKeyFile(*this) : std::string();
  const bool keyed = !keyFile.empty();
  const std::string where = ip + " port " + p;
  if (keyed)
    lines({"block.key = function()", "  local key, reason = block.restricted.key('" + Quoted(keyFile) + "', " + p + ")",
           "  if not key then",
           "    error('The model of the local target does not run, no text is sent to " + where +
               " (' .. reason .. ')', 2)",
           "  end", "  return key", "end", "",
           // The marker keeps the reason whole in the error display, whatever it holds.
           "block.ended = function(reason)", "  block.gone = true",
           "  error('[sys.stopOnError == true]\\nThe model of the local target has ended, no more texts go to " +
               where + " (' .. reason .. ')', 3)",
           "end", "", "block.alive = function()",
           "  local key, reason = block.restricted.key('" + Quoted(keyFile) + "', " + p + ")",
           "  if not key then", "    block.ended(reason)", "  elseif key ~= block.secret then",
           "    block.ended('a new Upload made a new key')", "  end", "end", ""});
  lines({"block.send = function(s)", "  block.log('send:', s)"});
  if (keyed)
    lines({"  if block.waiting then", "    block.nonce, block.counter = block.restricted.nonce(), 0", "  end",
           "  block.counter, block.waiting = block.counter + 1, true",
           "  assert(block.udp:sendto(block.restricted.prove(block.secret, block.nonce, block.counter, s), '" + ip +
               "', " + p + "))"});
  else
    g.Line("  assert(block.udp:sendto(s, '" + ip + "', " + p + "))");
  lines({"end", ""});
  // Whatever is no answer changes nothing: it is counted, and the console says how many
  // after 1, 2, 4, 8, ...
  lines({"block.drop = function()", "  block.dropped = block.dropped + 1", "  if block.dropped >= 2 * block.told then",
         "    block.told = block.dropped",
         "    print('Remote block " + n + ": ' .. block.told .. ' datagrams that are no answer of " + where +
             " dropped')",
         "  end", "end", ""});
  if (keyed)
    lines({"block.take = function(s, ip, port)", "  if ip == block.peer and port == " + p + " then",
           "    local answer, why = block.restricted.answer(block.secret, s, block.nonce, block.counter)",
           "    if answer then", "      block.waiting = false", "      return answer", "    end",
           "    if why == 'forged' then", "      block.drop()",
           "      block.ended('an answer from " + where + " does not prove the key')", "    end", "  end",
           "  block.drop()", "  return nil", "end", ""});
  else
    lines({"block.take = function(s, ip, port)", "  if ip == block.peer then", "    return s", "  end",
           "  block.drop()", "  return nil", "end", ""});
  // The messages name the target and keep their words together: the error display shows
  // the text up to its first colon, and takes the line after the marker of a library
  // error whole, so the target's own reason (a script error, a refused function, the
  // watchdog) shows as it came, made one line, after the words scripts look for.
  lines({"block.recv = function(retry)", "  local deadline = block.socket.gettime() + 5", "  local s, ip, port",
         "  repeat", "    local left = deadline - block.socket.gettime()", "    if left > 0 then",
         "      block.udp:settimeout(left)", "      s, ip, port = block.udp:receivefrom(65536)", "    else",
         "      s, ip = nil, 'timeout'", "    end", "    if not s then"});
  if (keyed) g.Line("      block.alive()");
  lines({"      if retry then", "        return false", "      end",
         "      error('[sys.stopOnError == true]\\nblock.recv: Socket error ' .. ip .. ' (the target " + where +
             " does not answer)', 2)",
         "    end",
         "    s = block.take(s, ip, port)", "  until s", "  block.log('recv:', s)",
         "  local t = table.pack(sys.fromString(s))", "  if not table.remove(t, 1) then",
         "    local reason = tostring(t[1] or 'unknown')",
         "    reason = reason:gsub('%[sys%.stopOnError == true%]\\n', ''):gsub('%s*[\\r\\n]+%s*', ' ')",
         "    error('[sys.stopOnError == true]\\nblock.recv: Target error from " + where + ": ' .. reason, 2)", "  end",
         "  return t", "end", ""});
  // The reply to the first step of a block that breaks the algebraic loop must be a
  // success; anything else stops the run with the reply's message.
  if (Flags().Test(BreakAlgebraLoop))
    lines({"block.check = function(recv, text)", "  if not recv then", "    error(text .. ': no reply', 2)",
           "  end", "  return recv", "end", ""});
  lines({"block.start = function()", "  block.log('start()')", "  block.dropped, block.told = 0, 0"});
  if (keyed)
    lines({"  block.restricted = require('sys.restricted')", "  block.secret = block.key()",
           "  block.nonce, block.counter, block.gone, block.waiting = block.restricted.nonce(), 0, false, false"});
  // The socket listens on the loopback address for a target on this computer.
  lines({"  block.socket = require 'socket'", "  block.peer = block.socket.dns.toip('" + ip + "') or '" + ip + "'",
         "  block.udp = assert(block.socket.udp())",
         "  block.udp:setsockname(block.peer:find('^127%.') and '127.0.0.1' or '*', " + pMinus1 + ")",
         "  block.log('Erase input buffer')", "  block.udp:settimeout(0.0)",
         "  for _ = 1, 10000 do", "    if not block.udp:receive() then", "      break", "    end", "  end",
         "  block.log('Delete block')", "  block.send('block = nil')",
         "  block.recv()", "  block.log('Upload Lua script')"});
  if (u.size() <= UploadLimit) {
    lines({"  block.send(" + LuaLongString(u, 2) + ")", "  block.recv()"});
  } else if (FConfig->TolmUploadMode == TConfig::SDCard) {
    lines({"  block.send('f = io.open([[2:upload.lua]], [[w]])')", "  block.recv()"});
    TQuantizer q(u);
    while (!q.AtEnd())
      lines({"  block.send(" + LuaLongString("io.write(f, " + LuaLongString(q.Next(UploadLimit), 2) + ")", 10) + ")",
             "  block.recv()"});
    lines({"  block.send('f = nil; assert(loadfile([[2:upload.lua]]))()')", "  block.recv()"});
  } else {
    lines({"  block.send('collectgarbage(); s = {}')", "  block.recv()"});
    TQuantizer q(u);
    std::string names;
    for (int i = 1; !q.AtEnd(); ++i) {
      const std::string index = std::to_string(i);
      lines({"  block.send(" + LuaLongString("s[" + index + "] = " + LuaLongString(q.Next(UploadLimit), 2), 10) + ")",
             "  block.recv()"});
      if (!names.empty()) names += "..";
      names += "s[" + index + "]";
    }
    lines({"  block.send('s = " + names + "')", "  block.recv()", "  block.send('" + n + " = load(s)()')",
           "  block.recv()", "  block.send('s = nil')", "  block.recv()"});
  }
  lines({"  block.send('return " + n + ".start()')", "  block.recv()"});
  if (Flags().Test(BreakAlgebraLoop))
    lines({"  block.log('Send trigger message')", "  block.send('return " + n + ".step()')",
           "  block.check(block.recv(), 'Execute block.step function first time as trigger')"});
  lines({"end", ""});
  if (Flags().Test(BreakAlgebraLoop)) {
    lines({"block.stepFirst = function()", "  block.log('stepFirst()')", "  local recv = block.recv()",
           "  return table.unpack(recv)", "end", "", "block.stepLast = function(" + in + ")",
           "  block.log('stepLast()')", "  block.send('return " + n + ".step(' .. sys.toString(" + in + ") .. ')')",
           "end"});
  } else {
    lines({"block.step = function(" + in + ")", "  block.log('step()')", "  local recv", "  for i = 1, 10 do",
           "    block.send('return " + n + ".step(' .. sys.toString(" + in + ") .. ')')",
           "    recv = block.recv(i < 10)", "    if recv then", "      break", "    end", "  block.log('Retry', i)",
           "    sys.sleep(0.01)", "  end", "  return table.unpack(recv)", "end"});
  }
  // After the local target's model has ended, nothing more goes to its port.
  lines({"", "block.stop = function()", "  block.log('stop()')",
         keyed ? "  if not block.gone then\n    block.send('return " + n + ".stop()')\n  end"
               : "  block.send('return " + n + ".stop()')",
         "  block.udp:close()", "  block.socket = nil", "end", "", "return block"});
  return g.Text();
}

namespace {

QString BlockFile(const QString& folder, const QString& subFolder, const std::string& name) {
  const QString dir = subFolder.isEmpty() ? folder : QDir(folder).filePath(subFolder);
  return QDir(dir).filePath(QString::fromStdString(name) + ".lua");
}

}  // namespace

void TBlockLuaEditorRemote::GenerateProxyCode(const QString& folder, const QString& subFolder) {
  const QString dir = subFolder.isEmpty() ? folder : QDir(folder).filePath(subFolder);
  TGenerator g;
  g.Line(ProxyText(dir.toStdString()));
  g.SaveToFile(BlockFile(folder, subFolder, GetName(false)));
}

void TBlockLuaEditorRemote::GenerateRemoteScript(const QString& folder, const QString& subFolder) {
  TGenerator g;
  g.Line(RemoteScriptText());
  g.SaveToFile(BlockFile(folder, subFolder, GetName(false)));
}

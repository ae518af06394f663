// The chart block's run modules: for the local run they hand the inputs to the
// chartShow library; on a remote target they send them back to the user's computer as
// message-pack datagrams over UDP (targets named "NUC..."), through the W5500 library
// (targets named "Tolm.CN1..."), or as appends to a Redis database (every other target).
//
// Texts from the block file (the IP text, pin names) never become code: the IP text is
// escaped inside its quotes, and pin names must be Lua names. The target modules send
// only; they never run text they receive. Every variant offers start, step and stop,
// since the generated program calls all three.
#include "Blocks/ChartShow.h"

#include "Blocks/BlockServices.h"
#include "Blocks/ShowData.h"
#include "Core/Error.h"
#include "Core/Generator.h"
#include "Core/LuaText.h"
#include "Core/UUID.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include <QDir>

#include <initializer_list>

namespace {

const char SourceName[] = "Blocks\\ChartShowCode";

// The input names in pin order joined by ", ". A name that is no Lua name raises.
std::string InputList(TBlock& block) {
  std::string list;
  for (int i = 0; i < block.Inputs().Count(); ++i) {
    const std::string& name = block.Inputs().GetPin(i)->GetName();
    if (!IsLuaName(name))
      throw TError(SourceName, __LINE__,
                   "The input name '" + name + "' of block '" + block.GetName() + "' is not a valid Lua name");
    AppendWrapped(list, name, 0x7FFFFFFF);
  }
  return list;
}

void Lines(TGenerator& g, std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) g.Line(line);
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A text for between single quotes in generated Lua: escaped, quotes included, so that
// it always stays one string.
std::string Quoted(const std::string& text) {
  std::string out;
  for (char c : EscapeLuaString(text)) {
    if (c == '\'' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

int TBlockChartShow::SupportsTarget(const std::string& target) {
  if (target.empty()) return 1;
  if (StartsWith(target, "Tolm.CN1")) return 0x10009;
  return 9;
}

std::string TBlockChartShow::ModuleText(const std::string& target) {
  TGenerator g;
  const std::string inputs = InputList(*this);
  const bool hasInputs = !inputs.empty();
  g.Line("--{" + GetUUIDText() + "} ");
  const std::string ip = Quoted(FTargetLink.Ip);
  if (target.empty()) {
    FData->SetInputCount(Inputs().Count());
    g.Line("local block = {id = " + std::to_string(FId) + "}");
    Lines(g, {"", "block.start = function ()", "  chartShow.start(block.id)", "end", ""});
    if (hasInputs) {
      g.Line("block.step = function(" + inputs + ")");
      g.Line(std::string(FSettingsX.Mode != 0 ? "  chartShow.set(block.id, " : "  chartShow.add(block.id, ") + inputs +
             ")");
      g.Line("end");
    } else {
      Lines(g, {"block.step = function()", "end"});
    }
    Lines(g, {"", "block.stop = function ()", "  chartShow.stop(block.id)", "end", "", "return block"});
  } else if (StartsWith(target, "NUC")) {
    // A connected socket takes datagrams only from the configured host; the module
    // never reads them.
    Lines(g, {"local block = {}", "", "block.start = function()", "  block.socket = require 'socket'",
              "  block.udp = block.socket.udp()", "  block.udp:setsockname('*', 13538 + 1)",
              "  block.udp:setoption('broadcast', true)", "  block.udp:settimeout(0)"});
    g.Line("  block.udp:setpeername('" + ip + "', 13538)");
    Lines(g, {"end", ""});
    if (hasInputs) {
      Lines(g, {"block.step = function(...)", "  local function add(v)", "    local s = ''",
                "    if type(v) == 'boolean' then", "      if v then", "        return string.char(0xC3)", "      end",
                "      return string.char(0xC2)", "    end", "    if math.type(v) == 'integer' then",
                "      return string.char(0xD3) .. string.pack('>i8', v)", "    end",
                "    return string.char(0xCB) .. string.pack('>n', v)", "  end", "  if block.socket then",
                "    local s = ''", "    do"});
      g.Line("      local uuid = '" + UUIDToString(GetUUID()) + "'");
      Lines(g, {"      s = string.char(0xDA) .. string.pack('>I2',#uuid) .. uuid", "    end",
                "    local args = {...}", "    for i = 1, #args do", "      local v = args[i]",
                "      s = s .. add(v)", "    end", "    if #s > 0 then", "      block.udp:send(s)", "    end",
                "  end", "end"});
    } else {
      Lines(g, {"block.step = function()", "end"});
    }
    Lines(g, {"", "block.stop = function()", "  if block.socket then", "    block.udp:close()",
              "    block.socket = nil", "  end", "end", "", "return block"});
  } else if (StartsWith(target, "Tolm.CN1")) {
    // Received datagrams are drained and dropped, never run.
    Lines(g, {"local block = {}", "", "block.start = function()", "  block.w5500 = require 'w5500'",
              "  block.messagePack = require 'messagePack'",
              "  block.socket = block.w5500.create('UDP', 13538 + 1, function(socket, ip, port, events, status)",
              "    block.w5500.recv(socket)", "  end)", "  block.w5500.open(block.socket)", "end", ""});
    if (hasInputs) {
      Lines(g, {"block.step = function(...)", "  if block.socket then"});
      g.Line("    local s = block.messagePack.pack('" + UUIDToString(GetUUID()) + "', ...)");
      Lines(g, {"    if s:len() > 0 then", "      local stopOnError = sys.setStopOnError(false)"});
      g.Line("      local ok, message = block.w5500.send(block.socket, s, block.w5500.stringToIP('" + ip +
             "'), 13538)");
      Lines(g, {"      if not ok then", "        block.socket = nil", "        print('ChartShow: ' .. message)",
                "      end", "      sys.setStopOnError(stopOnError)", "    end", "  end", "end"});
    } else {
      Lines(g, {"block.step = function()", "end"});
    }
    Lines(g, {"", "block.stop = function()", "  block.socket = nil", "end", "", "return block"});
  } else {
    Lines(g, {"local block = {}", "", "block.start = function()", "  local socket = require 'socket'",
              "  block.tcp = socket.tcp()"});
    g.Line("  if (block.tcp:connect('" + ip + "', 6379)) then");
    Lines(g, {"    block.redis = function(...)", "      local arg = {...}", "      local n = #arg",
              "      block.tcp:send(string.format('*%d\\r\\n', n))", "      for i = 1, n do",
              "        local s = tostring(arg[i])",
              "        block.tcp:send(string.format('$%d\\r\\n%s\\r\\n', #s, s))", "      end",
              "      local status = assert(block.tcp:receive(1))", "      if status == '$' then",
              "        local l = assert(tonumber(assert(block.tcp:receive('*l'))))", "        if l < 0 then return end",
              "        local s = assert(block.tcp:receive(l))", "        assert(block.tcp:receive())",
              "        return s", "      end", "      return block.tcp:receive('*l')", "    end",
              "    print('Select DB 1', block.redis('select', 1))", "  end", "end", ""});
    if (hasInputs) {
      Lines(g, {"block.step = function(...)", "  if block.redis then", "    local arg = {...}", "    local s = ''",
                "    for i = 1, #arg do", "      s = s .. tostring(arg[i]) .. ','", "    end"});
      g.Line("    block.redis('append', '" + Quoted(GetName() + ":Chart") + "', s .. ';')");
      Lines(g, {"  end", "end"});
    } else {
      Lines(g, {"block.step = function()", "end"});
    }
    Lines(g, {"", "block.stop = function()", "  if block.tcp then", "    block.tcp:close()", "  end",
              "  block.redis = nil", "  block.tcp = nil", "end", "", "return block"});
  }
  return g.Text();
}

void TBlockChartShow::GenerateCode(TProgressService*, std::string&, const QString& subFolder,
                                   const QString& runFolder, const std::string& target) {
  TGenerator g;
  g.Line(ModuleText(target));
  QString folder = runFolder;
  if (!subFolder.isEmpty()) folder = QDir(runFolder).filePath(subFolder);
  const std::string name = GetName(BlockServices::UsesNameMangling(*this));
  g.SaveToFile(QDir(folder).filePath(QString::fromStdString(name) + ".lua"));
}

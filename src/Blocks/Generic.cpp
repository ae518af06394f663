// The generic block: its restricted Lua state, the script protocol, the block file, the
// Lua functions only generic blocks have, and its run code.
#include "Blocks/Generic.h"

#include "Blocks/BlockPool.h"
#include "Blocks/LibraryPath.h"
#include "Blocks/BlockServices.h"
#include "Blocks/LuaEditor.h"
#include "Blocks/SourceSearch.h"
#include "Core/Error.h"
#include "Core/Generator.h"
#include "Core/Utils.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Lua/LuaStock.h"
#include "Lua/LuaThrowAway.h"
#include "Lua/LuaLib.h"
#include "Lua/LuaLibrary.h"
#include "Pins/PinPool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* SourceName = "Blocks\\Generic";
constexpr const char* FaultState = "Lua VM of a generic block is in fault state";
constexpr const char* NotGeneric = "This block must be a generic block";

// The libraries of a generic block's state in the order they are added: class name
// without "TLuaLib", Lua name, and the global whose first use opens the library (null:
// it opens at once). "Block" is the block's own look-up table. The two whose tables
// are large wait: gui (most scripts reach it only in their window) and solve, which
// goes into math (a standard library that waits itself).
struct TStateLibrary {
  const char* ClassName;
  const char* LuaName;
  const char* FirstUse;
};
constexpr TStateLibrary StateLibraries[] = {
    {"Sys", "sys", nullptr},     {"Block", "block", nullptr},         {"GUI", "gui", "gui"},
    {"Solve", "solve", "math"},  {"Token", "token", nullptr},         {"BASE64", "base64", nullptr},
    {"MessagePack", "messagePack", nullptr}, {"TinkerForge", "tinkerForge", nullptr},
    {"WinFACT", "winFACT", nullptr}, {"DLLBlock", "dllBlock", nullptr}};

// The global table "block" of a generic block's state: every field is looked up in the
// block of item slot 1 (TBlock::FindLuaFunction), so a kind can add its own functions.
int BlockIndex(lua_State* L) {
  const char* name = lua_tostring(L, 2);
  auto* block = static_cast<TBlock*>(LuaGetSlot(L, 1));
  TLuaCFunction function = block && name ? block->FindLuaFunction(name) : nullptr;
  if (!function) {
    lua_pushnil(L);
    return 1;
  }
  LuaPushFunction(L, function);
  return 1;
}

class TBlockLookupLibrary : public TLuaLibrary {
 public:
  void Open(lua_State* L) override {
    lua_newtable(L);
    lua_newtable(L);
    LuaPushFunction<BlockIndex>(L);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "block");
  }
};

// The libraries of the generic blocks' states, in the order of StateLibraries: made
// once for the registered service and shared by every state opened meanwhile (their
// Open only fills preloads and globals of the state it is given), where each state
// kept ten objects of its own. A set stays until the program ends, so that a state
// needs no hold on it (a program registers one service; tests a few).
struct TSharedStateLibraries {
  std::unique_ptr<TLuaLibrary> Libraries[std::size(StateLibraries)];
  // The global whose first use opens each (a stand-in for a missing one opens at once).
  const char* FirstUse[std::size(StateLibraries)] = {};
};

// The set for the service registered now: the one made last unless another service was
// registered since.
const TSharedStateLibraries& SharedStateLibraries() {
  static std::mutex mutex;
  static std::vector<std::unique_ptr<TSharedStateLibraries>> made;
  static std::uint64_t madeFor = 0;
  std::lock_guard<std::mutex> lock(mutex);
  const std::uint64_t generation = BlockServices::GenericLibrariesGeneration();
  if (!made.empty() && madeFor == generation) return *made.back();
  auto libraries = std::make_unique<TSharedStateLibraries>();
  for (std::size_t i = 0; i < std::size(StateLibraries); ++i) {
    const TStateLibrary& entry = StateLibraries[i];
    if (std::strcmp(entry.ClassName, "Block") == 0) {
      libraries->Libraries[i] = std::make_unique<TBlockLookupLibrary>();
    } else if (TLuaLibrary* library = BlockServices::GenericLibraries().CreateLibrary(entry.ClassName)) {
      libraries->Libraries[i].reset(library);
      libraries->FirstUse[i] = entry.FirstUse;
    } else {
      libraries->Libraries[i] = std::make_unique<TLuaLibUnavailable>(entry.LuaName);
    }
  }
  made.push_back(std::move(libraries));
  madeFor = generation;
  return *made.back();
}

void AddStateLibraries(TLua& lua, const TSharedStateLibraries& libraries) {
  for (std::size_t i = 0; i < std::size(StateLibraries); ++i)
    lua.AddLibrary(libraries.Libraries[i].get(), false, libraries.FirstUse[i]);
}

// A stock's helper adds the libraries to its states as the block would (their Open only
// fills the state's own preloads and globals, and the sets are made where the stock
// opens, not on the helper); each such state holds in its registry, under this key,
// the set it was given, until the block takes it.
std::atomic<const TSharedStateLibraries*> StockLibraries{nullptr};
const char StockLibrariesKey = 0;

void AddStockLibraries(TLua& lua) {
  const TSharedStateLibraries* libraries = StockLibraries.load(std::memory_order_acquire);
  if (!libraries) return;
  AddStateLibraries(lua, *libraries);
  lua_pushlightuserdata(lua.State(), const_cast<TSharedStateLibraries*>(libraries));
  lua_rawsetp(lua.State(), LUA_REGISTRYINDEX, &StockLibrariesKey);
}

// Whether the stock's helper gave the state that set already; the mark goes.
bool TakeStockLibraries(TLua& lua, const TSharedStateLibraries& libraries) {
  lua_State* L = lua.State();
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &StockLibrariesKey) == LUA_TNIL) {
    lua_pop(L, 1);
    return false;
  }
  const bool same = lua_touserdata(L, -1) == &libraries;
  lua_pop(L, 1);
  lua_pushnil(L);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &StockLibrariesKey);
  return same;
}

// --- Lua functions only generic blocks have ----------------------------------------

// A coordinate or size from a script, truncated to an integer and clamped below half the
// 32-bit range, so that a position plus a size still fits (NaN gives 0): a block script
// that asks for 1e300 gets the largest rectangle, never an undefined conversion.
int RectNumber(lua_State* L, int index) {
  constexpr double Limit = (1 << 30) - 1;
  const double value = std::trunc(luaL_checknumber(L, index));
  if (!(value == value)) return 0;
  return static_cast<int>(std::clamp(value, -Limit, Limit));
}

int SetSize(lua_State* L) {
  TBlockGeneric* block = GetGenericBlock(L);
  if (!block) return LuaLibReturnError(L, NotGeneric);
  const int w = RectNumber(L, 1);
  const int h = RectNumber(L, 2);
  block->SetDefaultRect(TRect{50, 50, 50 + w, 50 + h});
  return 0;
}

int SetRect(lua_State* L) {
  TBlockGeneric* block = GetGenericBlock(L);
  if (!block) return LuaLibReturnError(L, NotGeneric);
  const int x = RectNumber(L, 1);
  const int y = RectNumber(L, 2);
  const int w = RectNumber(L, 3);
  const int h = RectNumber(L, 4);
  block->SetDefaultRect(TRect{x, y, x + w, y + h});
  return 0;
}

int GetLibraryPath(lua_State* L) {
  TBlockGeneric* block = GetGenericBlock(L);
  if (!block) return LuaLibReturnError(L, NotGeneric);
  const QByteArray path = block->GetLibraryPath().toUtf8();
  lua_pushlstring(L, path.constData(), std::size_t(path.size()));
  return 1;
}

int SetLibraryPath(lua_State* L) {
  TBlockGeneric* block = GetGenericBlock(L);
  if (!block) return LuaLibReturnError(L, NotGeneric);
  const char* path = luaL_checkstring(L, 1);
  block->SetLibraryPath(QString::fromUtf8(path));
  return 0;
}

// Runs through the trampoline: a failing sibling's error leaves as a C++ exception.
int CallSiblings(lua_State* L) {
  TBlockGeneric* block = GetGenericBlock(L);
  if (!block) return LuaLibReturnError(L, NotGeneric);
  const char* name = luaL_checkstring(L, 1);
  const char* argument = luaL_optstring(L, 2, "");
  std::vector<TBlockGeneric*> blocks;
  if (TBlockPool* pool = block->GetOwner()) {
    for (int i = 0; i < pool->Count(); ++i)
      if (auto* generic = dynamic_cast<TBlockGeneric*>(pool->Get(i))) blocks.push_back(generic);
  } else {
    blocks.push_back(block);
  }
  std::vector<std::string> texts;
  for (TBlockGeneric* generic : blocks) {
    std::string text = generic->Call(name, argument);
    if (!text.empty()) texts.push_back(std::move(text));
  }
  if (!lua_checkstack(L, int(texts.size()) + 1)) throw TError(SourceName, __LINE__, "block.callSiblings: too many results");
  for (const std::string& text : texts) lua_pushlstring(L, text.data(), text.size());
  return int(texts.size());
}

int ShowInputPinsPanel(lua_State* L) {
  TBlockGeneric* block = GetGenericBlock(L);
  if (!block) return LuaLibReturnError(L, NotGeneric);
  luaL_checkany(L, 1);
  block->SetShowPinsPanels(lua_toboolean(L, 1) != 0, block->ShowOutputPinsPanel());
  return 0;
}

int ShowOutputPinsPanel(lua_State* L) {
  TBlockGeneric* block = GetGenericBlock(L);
  if (!block) return LuaLibReturnError(L, NotGeneric);
  luaL_checkany(L, 1);
  block->SetShowPinsPanels(block->ShowInputPinsPanel(), lua_toboolean(L, 1) != 0);
  return 0;
}

const TBlockLuaFunction GenericFunctions[] = {
    {"setSize", &SetSize},
    {"setRect", &SetRect},
    {"getLibraryPath", &GetLibraryPath},
    {"setLibraryPath", &SetLibraryPath},
    {"callSiblings", &CallSiblings},
    {"showInputPinsPanel", &ShowInputPinsPanel},
    {"showOutputPinsPanel", &ShowOutputPinsPanel},
};

const char* TypeName(int type) {
  static const char* const names[] = {"nil",      "boolean", "lightuserdata", "number", "string",
                                      "table",    "function", "userdata",     "thread"};
  return type >= 0 && type < 9 ? names[type] : "none";
}

}  // namespace

// block.codeInfo (texts...): the code-information bits of the texts it knows, as a light
// user-data value. The common block library offers it; generic blocks fall back to
// this one while no library entry of that name is registered.
int GenericCodeInfo(lua_State* L) {
  std::uintptr_t bits = 0;
  const int n = lua_gettop(L);
  for (int i = 1; i <= n; ++i) {
    const char* text = lua_tostring(L, i);
    if (!text) continue;
    if (std::strcmp(text, "Lua51") == 0) bits |= 2;
    else if (std::strcmp(text, "Lua52") == 0) bits |= 4;
    else if (std::strcmp(text, "Lua53") == 0) bits |= 8;
    else if (std::strcmp(text, "TargetSpecial") == 0) bits |= 0x10000;
  }
  lua_pushlightuserdata(L, reinterpret_cast<void*>(bits));
  return 1;
}

TBlockGeneric* GetGenericBlock(lua_State* L) {
  if (!L || !LuaHostRecord(L)) return nullptr;
  return dynamic_cast<TBlockGeneric*>(static_cast<TBlock*>(LuaGetSlot(L, 1)));
}

struct TBlockGeneric::TGenerateResult {
  TLua::TAny First;
  int Count = 0;
  int Info = 1;
};

// --- Construction --------------------------------------------------------------------

TBlockGeneric::TBlockGeneric(const std::string& className, const std::string& name)
    : TBlock(name, QString()), FClassName(className) {}

TBlockGeneric::TBlockGeneric(const std::string& className, const std::string& name, const QString& libraryPath,
                             const std::string& source)
    : TBlock(name, QString()), FClassName(className), FSource(TSharedText::Intern(source)), FLibraryPath(libraryPath) {
  try {
    if (TLua* lua = GetLua()) {
      lua->Run(0);
      Init();
    }
  } catch (...) {
    CloseLua();
  }
}

TBlockGeneric::~TBlockGeneric() { CloseLua(); }

TBlock* TBlockGeneric::NewInstance(const std::string& name) {
  auto* block = new TBlockGeneric(FClassName, name);
  block->FSource = FSource;
  block->FLibraryPath = FLibraryPath;
  block->Init();
  return block;
}

TBlock* TBlockGeneric::NewInstanceWithUUID(const std::string& name, const TUUID& uuid) {
  TBlock* block = NewInstance(name);
  block->SetUUID(uuid);
  return block;
}

bool TBlockGeneric::SetClassName(const std::string& className) {
  FClassName = className;
  return true;
}

TRect TBlockGeneric::GetDefaultRect() const { return FDefaultRect; }

TBlockGeneric::TDefaultAvatarConfig& TBlockGeneric::MaskDefaultAvatarConfig() {
  if (!FAvatarConfig) FAvatarConfig = std::make_unique<TDefaultAvatarConfig>();
  return *FAvatarConfig;
}

const TBlockGeneric::TDefaultAvatarConfig& TBlockGeneric::MaskDefaultAvatarConfigOrDefault() const {
  static const TDefaultAvatarConfig Defaults;
  return FAvatarConfig ? *FAvatarConfig : Defaults;
}

TFormBase* TBlockGeneric::CreateForm(bool asParent) {
  if (!GetLua() || !FLua->IsFunction("generic.dialog")) return FormMaker ? FormMaker(*this, asParent) : nullptr;
  try {
    bool changed = false;
    if (FLua->CallFormat("generic:dialog", ">b", &changed) == 1 && changed) Touch();
  } catch (const TLuaError& e) {
    ShowLuaError(e);
    CloseLua();
  } catch (const TError& e) {
    TError::Show(e);
    CloseLua();
  }
  return nullptr;
}

// --- Lua state -----------------------------------------------------------------------

TLua* TBlockGeneric::CreateLua(bool collectAfterRun) {
  if (FLua) return FLua.get();
  // Mask 1487: every standard library but io, os and debug; such a state loads no
  // native code either. A project holds many generic blocks, most of whose scripts
  // name few standard libraries: each opens on its first use.
  FLua = TLuaStock::NewState(QString::fromStdString(FClassName + "--" + GetName()), FSource, TLua::MaskRestricted,
                             TLua::TOpening::OnFirstUse);
  // Opening, viewing and editing a project must be safe whatever its scripts hold.
  FLua->Sandbox(ScriptInstructionLimit, ScriptMemoryLimit);
  if (ScriptTimeLimit > 0) FLua->SetWatchdog(new TLua::TWatchdog(ScriptTimeLimit));
  FLua->SetSlot(1, static_cast<TBlock*>(this));
  const TSharedStateLibraries& libraries = SharedStateLibraries();
  if (!TakeStockLibraries(*FLua, libraries)) AddStateLibraries(*FLua, libraries);
  if (!collectAfterRun) FLua->LeaveCollectingToCaller();
  FLua->Run(0);
  NoteParameterDefaults();
  return FLua.get();
}

std::unique_ptr<TLuaStock> OpenGenericStateStock(std::size_t count) {
  if (count < TLuaStock::WorthFrom) return nullptr;
  // The restriction is the same for every block (CreateLua repeats it, which changes
  // nothing then), and so are the libraries of the service registered now (CreateLua
  // adds them only to a state that lacks them); the watchdog is each block's own.
  StockLibraries.store(&SharedStateLibraries(), std::memory_order_release);
  return std::make_unique<TLuaStock>(count, TLua::MaskRestricted, TLua::TOpening::OnFirstUse, [](TLua& lua) {
    lua.Sandbox(TBlockGeneric::ScriptInstructionLimit, TBlockGeneric::ScriptMemoryLimit);
    AddStockLibraries(lua);
  });
}

TLua* TBlockGeneric::GetLua() {
  if (FLua) return FLua.get();
  // Without a source there is no protocol to talk to: fault state, not a state whose
  // generic:init is missing.
  if (FSource.empty()) return nullptr;
  try {
    TLua* lua = CreateLua();
    FFault.clear();
    return lua;
  } catch (const TLuaError& e) {
    FFault = PlaceInBlockFile(e);
  } catch (const TError& e) {
    FFault = e.Message();
  }
  CloseLua();
  return nullptr;
}

std::string TBlockGeneric::PlaceInBlockFile(const TLuaError& error) {
  std::string description = error.Description();
  while (!description.empty() && static_cast<unsigned char>(description.front()) <= ' ') description.erase(0, 1);
  if (description.empty()) description = error.Message().empty() ? error.RawMessage() : error.Message();
  if (error.Line() <= 0) return description;
  // The source stands in the block file as the long string of "source"; Lua skips the
  // line break that opens it, so source line n is file line (opening line + n).
  const QString path = GetOwnDataPath(false);
  int opening = 0;
  if (!path.isEmpty()) {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
      for (int n = 1; !file.atEnd(); ++n) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith("source = [")) {
          opening = n;
          break;
        }
      }
    }
  }
  if (opening == 0) return description + " (line " + std::to_string(error.Line()) + " of the block's script)";
  return path.toStdString() + ":" + std::to_string(opening + error.Line()) + ": " + description;
}

void TBlockGeneric::ThrowFault(int line) const {
  TError error(SourceName, line, FaultState);
  if (!FFault.empty()) error.AddLine(FFault);
  throw error;
}

void TBlockGeneric::CloseLua() {
  try {
    FLua.reset();
  } catch (...) {
  }
  FLua.reset();
}

void TBlockGeneric::RestartLua() {
  CloseLua();
  GetLua();
}

// --- Protocol ------------------------------------------------------------------------

void TBlockGeneric::Init() {
  if (!FLua) return;
  FLua->Call("generic:init");
  Inputs().UpdateSpare(nullptr);
  Outputs().UpdateSpare(nullptr);
  Touch();
}

bool TBlockGeneric::Apply() {
  if (!FLua) return true;
  bool result = true;
  const int count = FLua->CallFormat("generic:apply", ">b", &result);
  if (count == 0) result = true;
  Inputs().UpdateSpare(nullptr);
  Outputs().UpdateSpare(nullptr);
  Touch();
  return result;
}

void TBlockGeneric::Close() {
  if (!FLua) return;
  FLua->Call("generic:close");
  Touch();
}

bool TBlockGeneric::Tick() {
  if (!FLua || FTickFailed) return false;
  if (!FLua->IsFunction("generic.tick")) return false;
  try {
    bool result = false;
    FLua->CallFormat("generic:tick", ">b", &result);
    if (result) Touch();
    return result;
  } catch (...) {
    FTickFailed = true;
    throw;
  }
}

std::string TBlockGeneric::Call(const std::string& name, const std::string& argument) {
  if (!FLua || !FLua->IsFunction("generic." + name)) return {};
  std::string result;
  FLua->CallFormat("generic:" + name, "A>A", argument, &result);
  return result;
}

std::string TBlockGeneric::GetAvatarSource() {
  if (!FLua) return {};
  if (FLua->IsFunction("generic.avatar")) {
    try {
      std::string source;
      if (FLua->CallFormat("generic:avatar", ">A", &source) >= 1) return source;
    } catch (const TError& e) {
      TError::Show(e);
    }
  }
  return TBlock::GetAvatarSource();
}

TLuaCFunction TBlockGeneric::FindLuaFunction(const char* name) {
  if (!name) return nullptr;
  for (const TBlockLuaFunction& entry : GenericFunctions)
    if (std::strcmp(entry.Name, name) == 0) return entry.Function;
  if (TLuaCFunction function = TBlock::FindLuaFunction(name)) return function;
  if (std::strcmp(name, "codeInfo") == 0) return &GenericCodeInfo;
  return nullptr;
}

// --- Parameters ----------------------------------------------------------------------

namespace {

// The text of generic.parameter at that indent depth, its keys in the order given;
// empty when generic or its parameter is no table. The stack is left as found.
std::string ParameterText(TLua* lua, int depth, const TKeyOrder& order) {
  if (!lua) return {};
  lua_State* L = lua->State();
  const int top = lua_gettop(L);
  std::string text;
  if (lua_getglobal(L, "generic") == LUA_TTABLE && lua_getfield(L, -1, "parameter") == LUA_TTABLE) {
    TGenerator generator(depth);
    try {
      generator.DumpTable(L, '\n', &order);
    } catch (...) {
      lua_settop(L, top);
      throw;
    }
    text = generator.Text();
  }
  lua_settop(L, top);
  return text;
}

}  // namespace

namespace {

bool SameOrder(const TKeyOrder& a, const TKeyOrder& b) {
  if (a.Keys != b.Keys || a.Tables.size() != b.Tables.size()) return false;
  for (auto i = a.Tables.begin(), j = b.Tables.begin(); i != a.Tables.end(); ++i, ++j)
    if (i->first != j->first || !SameOrder(i->second, j->second)) return false;
  return true;
}

}  // namespace

const TKeyOrder& TBlockGeneric::ParameterOrder() const {
  static const TKeyOrder none;
  return FParameterOrder ? *FParameterOrder : none;
}

std::string TBlockGeneric::GetParameterText() { return ParameterText(FLua.get(), 0, ParameterOrder()); }

void TBlockGeneric::SetParameterText(const std::string& text) {
  if (!FLua || text.empty()) return;
  FLua->DoString("generic.parameter = {\n" + text + "\n}");
  TKeyOrder order = TKeyOrder::OfFields(text);
  if (order.Empty() && order.Tables.empty()) {
    FParameterOrder.reset();
    return;
  }
  // The order set last is shared while some block holds it.
  static std::mutex mutex;
  static std::weak_ptr<const TKeyOrder> last;
  std::lock_guard<std::mutex> lock(mutex);
  std::shared_ptr<const TKeyOrder> shared = last.lock();
  if (!shared || !SameOrder(*shared, order)) {
    shared = std::shared_ptr<const TKeyOrder>(new TKeyOrder(std::move(order)));
    last = shared;
  }
  FParameterOrder = std::move(shared);
}

// --- Block file ----------------------------------------------------------------------

void TBlockGeneric::Save(TSaver& saver, TGenericUUID* map) {
  saver.Open("blockGeneric");
  saver.WriteString("libraryPath", FLibraryPath);
  SaveCommonKeys(saver, map);
  const std::string parameter = ParameterText(FLua.get(), saver.Depth(), ParameterOrder());
  if (!parameter.empty()) saver.WriteLongString("parameter", parameter);
  // A block without source (one whose file had none) writes none either: an empty
  // source section reads back as "Can't find 'source' section".
  if (!FSource.empty()) saver.WriteLongString("source", FSource);
  saver.Close();
}

void TBlockGeneric::Load(TLoader& loader, bool keepUUID) {
  FUnknownKind = false;
  auto table = loader.GetTable("blockGeneric");
  if (!table) {
    // A file of a kind this vela does not know, whatever it holds (its kind's table,
    // another one, none, no byte at all): what every block file holds is read where the
    // kind's table has it, so that the block takes part in names and wires; Reload keeps
    // the file's text as it is.
    if (auto own = loader.GetTable(TableName())) LoadCommonKeys(*own, keepUUID);
    FUnknownKind = true;
    return;
  }
  bool hasParameter = false;
  std::string parameter;
  try {
    LoadCommonKeys(*table, keepUUID);
    // A path that an older file stored absolute is kept relative to its library folder.
    if (table->Find("libraryPath")) FLibraryPath = LibraryPath::Relative(QString::fromStdString(table->AsString()));
    if (table->Find("source")) {
      std::string source = table->AsString();
      if (source.empty()) throw TError(SourceName, __LINE__, "Can't find 'source' section");
      FSource = TSharedText::Intern(std::move(source));
    }
    if (table->Find("parameter")) {
      hasParameter = true;
      parameter = table->AsString();
    }
  } catch (TError& e) {
    e.AddLine("while loading " + FClassName + "--" + GetName());
    throw;
  }
  // The script: a block whose script fails (an error, a refused function, the
  // instruction or memory limit) is shown with its error and stays in fault state,
  // so that the rest of the project still opens.
  if (FSource.empty() && !FLua) return;
  // What failed is kept for the fault-state error of every later use of the block.
  try {
    if (!FLua) CreateLua(false);  // collected below
    FFault.clear();
    if (hasParameter) SetParameterText(parameter);
    Init();
    // A project holds many blocks, each with a small state: what loading left behind
    // (the compiled chunks, the parameter text) goes now, not when each state's own
    // collector gets round to it.
    lua_gc(FLua->State(), LUA_GCCOLLECT, 0);
  } catch (TLuaError& e) {
    CloseLua();
    e.AddTextObject(0, QString::fromStdString("Loading " + FClassName + "--" + GetName()));
    // Where in the block file the script failed.
    e.SetMessage(PlaceInBlockFile(e));
    FFault = e.Message();
    ShowLuaError(e);
  } catch (TError& e) {
    CloseLua();
    FFault = e.Message();
    e.AddLine("while loading " + FClassName + "--" + GetName());
    TError::Show(e);
  }
}

void TBlockGeneric::Reload() {
  CloseLua();
  Inputs().Clear();
  Outputs().Clear();
  ReadOwnFile([this](TLoader& loader, const std::string& bytes) {
    FKeptText.clear();
    FKeptCommon.clear();
    FKeepsText = false;
    Load(loader, false);
    AutoAddPins();
    if (FUnknownKind && FSource.empty()) {
      FKeptText = bytes;
      FKeptCommon = CommonKeysText();
      FKeepsText = true;
    }
  });
}

std::string TBlockGeneric::CommonKeysText() {
  TSaver saver(TLineEnds::CRLF);
  saver.Open(TableName());
  SaveCommonKeys(saver, nullptr);
  saver.Close();
  const std::string text = saver.TakeText();
  // The lines between the table's opening line and its closing brace.
  const auto first = text.find('\n');
  const auto last = text.rfind("\n}");
  if (first == std::string::npos || last == std::string::npos || last <= first) return {};
  return text.substr(first + 1, last - first);
}

bool TBlockGeneric::KeptTextTakesChanges() {
  if (!IsOfUnknownKind()) return true;
  return CommonKeysText() == FKeptCommon || (!FKeptCommon.empty() && FKeptText.find(FKeptCommon) != std::string::npos);
}

std::string TBlockGeneric::FileBytes() {
  if (!IsOfUnknownKind()) return TBlock::FileBytes();
  // The file's own text, which holds what this vela cannot read; the keys every block
  // file holds take the block's present values where the text holds them as this vela
  // writes them.
  const std::string common = CommonKeysText();
  if (common == FKeptCommon || FKeptCommon.empty()) return FKeptText;
  std::string text = FKeptText;
  if (const auto at = text.find(FKeptCommon); at != std::string::npos) text.replace(at, FKeptCommon.size(), common);
  return text;
}

void TBlockGeneric::Store() { StoreFile(); }

void TBlockGeneric::Check(TProject* project, TIssues* issues, bool adding) {
  TBlock::Check(project, issues, adding);
  if (adding) return;
  if (!FLua) ThrowFault(__LINE__);
  if (FLua->IsFunction("generic.generate")) {
    std::string ignored;
    FLua->CallFormat("generic:generate", "b>A", false, &ignored);
  }
  CheckParameterDefaults(issues);
}

void TBlockGeneric::FillStructureTree(TStructureTree& tree, TStructureTree::TNode node, bool namesOnly) {
  TBlock::FillStructureTree(tree, node, namesOnly);
  TLua* lua = GetLua();
  if (!lua) return;
  std::string code;
  try {
    if (!lua->IsFunction("generic.generate")) return;
    lua->CallFormat("generic:generate", "b>A", false, &code);
  } catch (const TLuaError&) {
    return;
  } catch (const TError&) {
    return;
  }
  // Trimmed of blanks and control characters at both ends.
  const auto first = std::find_if(code.begin(), code.end(), [](char c) { return static_cast<unsigned char>(c) > 32; });
  const auto last = std::find_if(code.rbegin(), code.rend(), [](char c) { return static_cast<unsigned char>(c) > 32; });
  if (first == code.end()) return;
  code = std::string(first, last.base());
  const TLuaCodeSizes sizes = LuaBytecodeSizes(code);
  tree.SetColumnText(node, 1, TBlockLuaEditor::FormatBytecodeSizes(sizes.Unstripped, sizes.Stripped));
}

void TBlockGeneric::FindText(TStructureTree& tree, TStructureTree::TNode node, const std::string& text) {
  FindTextInSource(tree, node, GetSource(), text);
}

// --- Code generation -----------------------------------------------------------------

void TBlockGeneric::CallGenerate(const std::string& target, TGenerateResult& result) {
  lua_State* L = FLua->State();
  const int top = lua_gettop(L);
  if (!target.empty()) {
    // "*" keeps the results on the stack, so the second one is read as it is: only a
    // light user-data value (block.codeInfo) is code information.
    result.Count = FLua->CallFormat("generic:generate", "A>#*", target, &result.First);
    if (result.Count >= 2 && lua_type(L, top + 2) == LUA_TLIGHTUSERDATA)
      result.Info = static_cast<int>(reinterpret_cast<std::uintptr_t>(lua_touserdata(L, top + 2)));
    lua_settop(L, top);
    if (result.Count < 1) throw TError(SourceName, __LINE__, "generic:generate('" + target + "') must return a result");
  } else {
    result.Count = FLua->CallFormat("generic:generate", "b>#", false, &result.First);
    lua_settop(L, top);
    if (result.Count < 1) throw TError(SourceName, __LINE__, "generic:generate(false) must return a result");
  }
  if ((result.Info & 0x1E) == 0) result.Info |= 8;
  switch (result.First.Type) {
    case LUA_TNIL:
    case LUA_TSTRING:
      return;
    case LUA_TBOOLEAN:
      if (result.First.Bool) throw TError(SourceName, __LINE__, "generic:generate returns unexpected value 'true'");
      if (!target.empty()) throw TError(SourceName, __LINE__, "Can't generate code for target");
      throw TError(SourceName, __LINE__, "Can't generate code for local simulation");
    default:
      throw TError(SourceName, __LINE__,
                   std::string("generic:generate returns wrong datatype: ") + TypeName(result.First.Type));
  }
}

namespace {

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

}  // namespace

int TBlockGeneric::SupportsTarget(const std::string& target) {
  if (!FLua) ThrowFault(__LINE__);
  if (!Flags().Test(CanGenerateCode)) return 0;
  try {
    if (!FLua->IsFunction("generic.generate")) throw TError(SourceName, __LINE__, "Can't find function generic:generate");
    TGenerateResult result;
    CallGenerate(target, result);
    if (result.First.Type == LUA_TNIL) return 0;
    return Trimmed(result.First.Text).empty() ? 0 : result.Info;
  } catch (TError& e) {
    if (!target.empty()) e.AddLine(target);
    throw;
  }
}

std::string TBlockGeneric::GenerateTargetCode(const std::string& target) {
  if (!Flags().Test(Inline)) throw TError(SourceName, __LINE__, "Flags.Contains(TBlock::Inline)");
  if (!FLua) ThrowFault(__LINE__);
  if (!Flags().Test(CanGenerateCode)) return {};
  try {
    if (!FLua->IsFunction("generic.generate")) throw TError(SourceName, __LINE__, "Can't find function generic:generate");
    TGenerateResult result;
    CallGenerate(target, result);
    return result.First.Type == LUA_TSTRING ? result.First.Text : std::string();
  } catch (TError& e) {
    if (!target.empty()) e.AddLine(target);
    throw;
  }
}

// --- Errors in run modules -----------------------------------------------------------

namespace {

// The run modules generic blocks wrote, with their lines, so that an error in one can
// be placed in the block's own file. Written on the GUI thread while a run is made,
// read on the run thread when an error is parsed.
struct TWrittenModule {
  std::string Path;
  std::vector<std::string> Lines;
  std::string BlockFile;
  std::string BlockName;
};
std::mutex WrittenModulesMutex;
// In the order written; a path written again leaves an empty entry where it was.
std::vector<TWrittenModule> WrittenModules;
std::unordered_map<std::string, std::size_t> WrittenModuleAt;  // path -> its entry
std::size_t EmptyModules = 0;

std::vector<std::string> SplitText(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Templates of string.format write "%%" for every "%" of the code they make.
std::string Unpercent(std::string text) {
  for (size_t p = text.find("%%"); p != std::string::npos; p = text.find("%%", p + 1)) text.erase(p, 1);
  return text;
}

class TModulePlacer : public TLuaErrorPlacer {
 public:
  bool Place(const std::string& file, int line, std::string& place) override {
    std::string name = file;
    for (char& c : name)
      if (c == '\\') c = '/';
    while (name.rfind("./", 0) == 0) name.erase(0, 2);
    if (name.empty()) return false;
    TWrittenModule module;
    {
      std::lock_guard lock(WrittenModulesMutex);
      auto found = std::find_if(WrittenModules.rbegin(), WrittenModules.rend(), [&](const TWrittenModule& m) {
        return m.Path == name || (m.Path.size() > name.size() && m.Path[m.Path.size() - name.size() - 1] == '/' &&
                                  m.Path.compare(m.Path.size() - name.size(), name.size(), name) == 0);
      });
      if (found == WrittenModules.rend()) return false;
      module = *found;
    }
    const std::string block = " (block '" + module.BlockName + "')";
    if (line >= 1 && line <= int(module.Lines.size()) && !module.BlockFile.empty()) {
      const std::string wanted = Trimmed(module.Lines[std::size_t(line - 1)]);
      QFile blockFile(QString::fromStdString(module.BlockFile));
      if (!wanted.empty() && blockFile.open(QIODevice::ReadOnly)) {
        for (int n = 1; !blockFile.atEnd(); ++n) {
          const std::string text = Trimmed(blockFile.readLine().toStdString());
          if (text == wanted || Unpercent(text) == wanted) {
            place = module.BlockFile + " line " + std::to_string(n) + block;
            return true;
          }
        }
      }
    }
    place = module.Path + " line " + std::to_string(line) + ", run module of " + module.BlockFile + block;
    return true;
  }
};

}  // namespace

void RegisterGenericErrorPlacer() {
  static TModulePlacer placer;
  LuaServices::SetLuaErrorPlacer(&placer);
}

void TBlockGeneric::NoteModule(const QString& path, const std::string& text) {
  TWrittenModule module;
  module.Path = QDir::cleanPath(path).toStdString();
  module.Lines = SplitText(!text.empty() && text.front() == '\n' ? text.substr(1) : text);
  module.BlockFile = GetOwnDataPath(false).toStdString();
  module.BlockName = GetName();
  std::lock_guard lock(WrittenModulesMutex);
  // Each start writes every module again: a look-up by path instead of a search keeps
  // that linear in the number of blocks.
  if (const auto at = WrittenModuleAt.find(module.Path); at != WrittenModuleAt.end()) {
    WrittenModules[at->second] = TWrittenModule();
    ++EmptyModules;
  }
  WrittenModuleAt[module.Path] = WrittenModules.size();
  WrittenModules.push_back(std::move(module));
  if (EmptyModules > WrittenModules.size() / 2) {
    std::vector<TWrittenModule> kept;
    kept.reserve(WrittenModules.size() - EmptyModules);
    for (TWrittenModule& m : WrittenModules)
      if (!m.Path.empty()) {
        WrittenModuleAt[m.Path] = kept.size();
        kept.push_back(std::move(m));
      }
    WrittenModules = std::move(kept);
    EmptyModules = 0;
  }
}

// --- Run files -------------------------------------------------------------------

QString PreviousRunFolder(const QString& runFolder) { return QDir::cleanPath(runFolder) + ".previous"; }

namespace {

// True when path is a regular file that holds exactly bytes.
bool HoldsBytes(const QByteArray& native, const std::string& bytes) {
  struct stat st {};
  if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode) || std::size_t(st.st_size) != bytes.size())
    return false;
  return ReadRegularFile(QFile::decodeName(native), bytes.size() + 1) == bytes;
}

// Moves the file of the previous run folder that stands where path stands in runFolder
// into place when unchanged(its native name) says it may. Only a regular file reached
// through real folders of the previous folder is taken: no link leads out of the
// project.
template <class Unchanged>
bool TakeOverFromPrevious(const QString& path, const QString& runFolder, Unchanged unchanged) {
  const QString run = QDir::cleanPath(QFileInfo(runFolder).absoluteFilePath());
  const QString target = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  if (!target.startsWith(run + '/')) return false;
  const QString previous = PreviousRunFolder(run);
  const QString old = previous + target.mid(run.size());
  struct stat st {};
  if (::lstat(QFile::encodeName(previous).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const QByteArray native = QFile::encodeName(old);
  if (!unchanged(native)) return false;
  const QString real = QFileInfo(old).canonicalFilePath();
  if (real.isEmpty() || real != QFileInfo(previous).canonicalFilePath() + target.mid(run.size())) return false;
  return ::rename(native.constData(), QFile::encodeName(target).constData()) == 0;
}

bool TakeOverUnchanged(const QString& path, const std::string& bytes, const QString& runFolder) {
  return TakeOverFromPrevious(path, runFolder, [&](const QByteArray& native) { return HoldsBytes(native, bytes); });
}

}  // namespace

void SaveRunFile(TGenerator& generator, const QString& path, const QString& runFolder) {
  if (path.isEmpty()) return;
  // The bytes TGenerator::SaveToFile writes: the text from its first line, one line feed.
  const std::string bytes = generator.Text() + "\n";
  // Written already in this build of the folder (a block asked twice), or unchanged
  // since the last one.
  if (HoldsBytes(QFile::encodeName(path), bytes) || TakeOverUnchanged(path, bytes, runFolder)) return;
  generator.SaveToFile(path);
}

bool CopyRunFile(const QString& source, const QString& destination, const QString& runFolder) {
  struct stat from {};
  if (::stat(QFile::encodeName(source).constData(), &from) == 0 && S_ISREG(from.st_mode)) {
    // A copy keeps the time and mode of its source: the same size, time and mode tell
    // that the last run's copy is this file's copy still.
    const auto unchanged = [&](const QByteArray& native) {
      struct stat old {};
      return ::lstat(native.constData(), &old) == 0 && S_ISREG(old.st_mode) && old.st_size == from.st_size &&
             old.st_mtim.tv_sec == from.st_mtim.tv_sec && old.st_mtim.tv_nsec == from.st_mtim.tv_nsec &&
             (old.st_mode & 07777) == (from.st_mode & 07777);
    };
    if (TakeOverFromPrevious(destination, runFolder, unchanged)) return true;
  }
  return CopyFileTo(source, destination, false);
}

QString TBlockGeneric::ModuleFileName(const QString& subFolder, const QString& runFolder) const {
  QString folder = runFolder;
  if (!subFolder.isEmpty()) folder = QDir(runFolder).filePath(subFolder);
  const std::string name = GetName(BlockServices::UsesNameMangling(*this));
  return QDir(folder).filePath(QString::fromStdString(name) + ".lua");
}

void TBlockGeneric::GenerateCode(TProgressService*, std::string&, const QString& subFolder, const QString& runFolder,
                                 const std::string& target) {
  if (!FLua) ThrowFault(__LINE__);
  if (Flags().Test(Inline)) return;
  try {
    TGenerator generator;
    generator.Line("--{" + GetUUIDText() + "} ");
    const QString path = ModuleFileName(subFolder, runFolder);
    if (FLua->IsFunction("generic.generate")) {
      std::string code;
      try {
        if (!target.empty()) {
          std::string slashed = target;
          for (char& c : slashed)
            if (c == '\\') c = '/';
          FLua->CallFormat("generic:generate", "A>A", slashed, &code);
        } else {
          FLua->CallFormat("generic:generate", "b>A", false, &code);
        }
      } catch (const TError& e) {
        // The script's own error: the block has no module for this run, the rest goes on.
        TError::Show(e);
        code.clear();
      }
      if (!code.empty()) {
        generator.Line(code);
        SaveRunFile(generator, path, runFolder);
        NoteModule(path, generator.Text());
      }
    } else {
      for (const char* line : {"local block = {}", "", "block.start = function()", "end", "", "block.step = function()",
                               "end", "", "block.stop = function()", "end", "", "return block"})
        generator.Line(line);
      SaveRunFile(generator, path, runFolder);
      NoteModule(path, generator.Text());
    }
  } catch (TLuaError& e) {
    e.AddTextObject(0, QString::fromStdString("Block " + FClassName + "--" + GetName()));
    e.AddTextObject(0, QString::fromStdString("Generating code for target '" + target + "'"));
    throw;
  } catch (TError& e) {
    e.AddLine("Block " + FClassName + "--" + GetName());
    e.AddLine("Generating code for target '" + target + "'");
    throw;
  }
}

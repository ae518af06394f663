// The script library "block": the base function table of block scripts.
//
// Each function either answers, raises an argument or count error, or reports a message
// through LuaLibReturnError (raised or returned as nil and the message by the
// stopOnError rule). Reports happen in frames that hold no C++ objects with
// destructors: the texts they name live in the Lua state or in the block.

#include "Model/LuaLibBlock.h"

#include "Avatar/Avatar.h"
#include "Blocks/BlockPool.h"
#include "Core/Assert.h"
#include "Core/Error.h"
#include "Core/LuaText.h"
#include "Core/Services.h"
#include "Core/Utils.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include <lua.hpp>

#include <cmath>
#include <cstring>

namespace {

// Both hooks stay null until they are set through BlockScript. Call and SetMaskDefaultAvatar test
// them first, so the library also runs where none is installed.
BlockScript::TCallHook CallHook = nullptr;
BlockScript::TMaskAvatarHook MaskAvatarHook = nullptr;

// The service used while no other is set: it answers that no port is available and names no
// device, so the COM functions need no case of their own for a missing service.
class TNoComPorts : public TComPortService {
public:
  bool IsAvailable(int) override { return false; }
  std::string GetDevice(int) override { return {}; }
};
TNoComPorts NoComPorts;
// Never null: SetComPorts puts NoComPorts back when it is given null, and IsCOMAvail and
// GetCOMDevice call through this pointer unchecked.
TComPortService* ComPorts = &NoComPorts;

const char* const PinOutOfRange = "Pin number out of range";

// Relies on the assertion in GetBlock; a state without a block in slot 1 must not reach these
// functions.
TBlock& Self(lua_State* L) { return *BlockScript::GetBlock(L); }

TPinPool& Pool(lua_State* L, bool inputs) {
  TBlock& block = Self(L);
  // The casts give both branches one common type, so that the conditional yields a reference to
  // the block's own pool.
  return inputs ? static_cast<TPinPool&>(block.Inputs()) : static_cast<TPinPool&>(block.Outputs());
}

// Pin k (1-based; -1000 the spare pin) of the pool, or null.
TPin* PinAt(lua_State* L, bool inputs, lua_Integer k) {
  // Tested before the narrowing to int, where a huge script number could wrap round to a valid
  // index. Script pin 1 becomes index 0, and -1000 becomes -1001.
  if (k < -1000 || k > 0x7FFFFFFF) return nullptr;
  return Pool(L, inputs).GetPin(static_cast<int>(k - 1));
}

// Passes the length along, so a zero byte inside the text does not cut it short.
void PushText(lua_State* L, const std::string& text) { lua_pushlstring(L, text.data(), text.size()); }


// These readers throw TError instead of raising a Lua error: their callers hold C++
// objects that the trampoline's unwinding frees.
bool FieldInteger(lua_State* L, int table, const char* key, lua_Integer& value) {
  // A missing or nil field returns false and leaves value untouched, which is how callers keep an
  // earlier setting. The field is popped before the throw, so the stack is level on both ways out.
  lua_getfield(L, table, key);
  const bool present = !lua_isnil(L, -1);
  int isInteger = 0;
  if (present) value = lua_tointegerx(L, -1, &isInteger);
  lua_pop(L, 1);
  if (present && !isInteger) throw TError("Model\\LuaLibBlock", __LINE__, std::string("Field '") + key + "' must be an integer");
  return present;
}

bool FieldText(lua_State* L, int table, const char* key, std::string& value) {
  lua_getfield(L, table, key);
  const bool present = !lua_isnil(L, -1);
  // lua_tostring also accepts a number. The conversion works on the copy that lua_getfield pushed,
  // so the script's table keeps its number.
  const char* text = present ? lua_tostring(L, -1) : nullptr;
  // Copied before the pop: once the string is off the stack, Lua may free it.
  if (text) value = text;
  lua_pop(L, 1);
  if (present && !text) throw TError("Model\\LuaLibBlock", __LINE__, std::string("Field '") + key + "' must be a string");
  return present;
}

lua_Integer OptInteger(lua_State* L, int index, lua_Integer absent) {
  // Nil counts the same as a missing argument, so a script can skip one in the middle and still
  // give those after it.
  if (lua_isnoneornil(L, index)) return absent;
  int isInteger = 0;
  const lua_Integer value = lua_tointegerx(L, index, &isInteger);
  if (!isInteger) throw TError("Model\\LuaLibBlock", __LINE__, "Argument " + std::to_string(index) + " must be an integer");
  return value;
}

std::string OptText(lua_State* L, int index) {
  if (lua_isnoneornil(L, index)) return {};
  const char* text = lua_tostring(L, index);
  if (!text) throw TError("Model\\LuaLibBlock", __LINE__, "Argument " + std::to_string(index) + " must be a string");
  return text;
}

// ---------------------------------------------------------------------------------------
// Names, identity, avatar

int GetName(lua_State* L) {
  LuaLibCheckArgs(L, 0, "S[,S].");
  TBlock& block = Self(L);
  PushText(L, block.GetName());
  // The second result exists only when there is a second name; a script that asks for two values
  // gets nil for it otherwise.
  if (block.GetSecondName().isEmpty()) return 1;
  PushText(L, block.GetSecondName().toStdString());
  return 2;
}

int GetClassName(lua_State* L) {
  LuaLibCheckArgs(L, 0, "S.");
  PushText(L, Self(L).GetClassName());
  return 1;
}

int GetUniqueName(lua_State* L) {
  LuaLibCheckArgs(L, 0, "S.");
  TBlock& block = Self(L);
  TBlockPool* owner = block.GetOwner();
  const std::string folder = owner ? owner->GetFolder().toStdString() : std::string();
  // Folder "a" and name "B" go into ToIdentifier as "a_B". A block without an owner has an empty
  // folder, so its text starts with the underscore.
  PushText(L, ToIdentifier(folder + "_" + block.GetName()));
  return 1;
}

int GetUUID(lua_State* L) {
  LuaLibCheckArgs(L, 0, "S.");
  PushText(L, UUIDToString(Self(L).GetUUID()));
  return 1;
}

int GetAvatarInfo(lua_State* L) {
  LuaLibCheckArgs(L, 0, "nil|left,top,width,height,isselected.");
  TBlock& block = Self(L);
  TModel* model = block.GetModel();
  const TAvatar* avatar = model ? model->FindAvatarByUUID(block.GetUUID()) : nullptr;
  // A block without a model or an avatar still answers five values, the fixed numbers and false,
  // so a script can unpack the result without testing for nil first.
  if (!avatar) {
    for (int v : {50, 50, 51, 51}) lua_pushinteger(L, v);
    lua_pushboolean(L, 0);
    return 5;
  }
  const TRect& r = avatar->GetRect();
  lua_pushinteger(L, r.Left);
  lua_pushinteger(L, r.Top);
  lua_pushinteger(L, r.Width());
  lua_pushinteger(L, r.Height());
  lua_pushboolean(L, avatar->IsSelected());
  return 5;
}

// ---------------------------------------------------------------------------------------
// Pins

int GetInputsPinCount(lua_State* L) {
  LuaLibCheckArgs(L, 0, "I.");
  lua_pushinteger(L, Self(L).Inputs().Count());
  return 1;
}

int GetOutputsPinCount(lua_State* L) {
  LuaLibCheckArgs(L, 0, "I.");
  lua_pushinteger(L, Self(L).Outputs().Count());
  return 1;
}

// Answers a table of the names from pin i1 to pin i2, both included and both optional; without
// arguments the range is the whole pool. The message is the text reported when the range runs
// backwards.
int PinNames(lua_State* L, bool inputs, const char* signature, const char* message) {
  LuaLibCheckArgRange(L, 0, 2, signature);
  TPinPool& pool = Pool(L, inputs);
  const lua_Integer count = pool.Count();
  const lua_Integer i1 = luaL_optinteger(L, 1, 1);
  lua_Integer i2 = luaL_optinteger(L, 2, count);
  // A negative end counts back from the pin count: with 5 pins, -1 becomes 4, so the last pin is
  // left out.
  if (i2 < 0) i2 += count;
  // An end of 0 is let through, because a block without pins has the default range 1 to 0 and must
  // answer an empty table, not an error.
  if (i2 != 0 && i2 < i1) return LuaLibReturnError(L, "%s", message);
  lua_newtable(L);
  for (lua_Integer k = i1; k <= i2; ++k) {
    // Numbers outside the pool get an empty name instead of an error. The keys remain the pin
    // numbers: a call with 2 and 3 fills t[2] and t[3], and t[1] stays nil.
    const TPin* pin = (k >= 1 && k <= count) ? pool.GetPin(static_cast<int>(k - 1)) : nullptr;
    if (pin)
      PushText(L, pin->GetName());
    else
      lua_pushliteral(L, "");
    lua_rawseti(L, -2, k);
  }
  return 1;
}

int GetInputsPinNames(lua_State* L) { return PinNames(L, true, "L.[index1[,index2]]", "I1 mus less then I2"); }
int GetOutputsPinNames(lua_State* L) { return PinNames(L, false, "I.", "Index 1 must less then index 2"); }

int GetInputPinTypeRestrains(lua_State* L) {
  LuaLibCheckArgs(L, 1, "I.index");
  TPin* pin = PinAt(L, true, luaL_checkinteger(L, 1));
  if (!pin) return LuaLibReturnError(L, PinOutOfRange);
  // This is the same word that the number form of SetPinTypeRestrains takes, so a script can carry
  // the restraints of one pin over to another.
  lua_pushinteger(L, pin->TypeRestraints().GetWord());
  return 1;
}

int GetInputPinSignals(lua_State* L) {
  LuaLibCheckArgs(L, 1, "S,S,S.index");
  TPin* pin = PinAt(L, true, luaL_checkinteger(L, 1));
  if (!pin) return LuaLibReturnError(L, PinOutOfRange);
  PushText(L, pin->GetSignal(TPin::SlotSignal));
  PushText(L, pin->GetSignal(TPin::SlotDefault));
  return 2;
}

int SetPinCount(lua_State* L, bool inputs) {
  LuaLibCheckArgs(L, 1, ".I");
  lua_Integer n = luaL_checkinteger(L, 1);
  // Counts out of range are clamped without an error: -5 gives 0 pins and 250 gives 100.
  n = n < 0 ? 0 : (n > 100 ? 100 : n);
  TBlock& block = Self(L);
  TPinPool& pool = Pool(L, inputs);
  // Pins come and go at the end of the pool only, so those that stay keep their numbers and
  // settings. Going from 2 to 4 makes pins with the default names for 2 and 3; going from 4 to 2
  // deletes index 2 twice.
  while (pool.Count() < n) {
    const int count = pool.Count();
    if (inputs)
      pool.Add(new TInputPin(DefaultInputPinName(count)));
    else
      pool.Add(new TOutputPin(DefaultOutputPinName(count)));
  }
  while (pool.Count() > n) pool.Delete(static_cast<int>(n));
  block.Touch();
  return 0;
}

int SetInputsPinCount(lua_State* L) { return SetPinCount(L, true); }
int SetOutputsPinCount(lua_State* L) { return SetPinCount(L, false); }

int SetPinName(lua_State* L, bool inputs) {
  LuaLibCheckArgs(L, 2, ".I,S");
  TPin* pin = PinAt(L, inputs, luaL_checkinteger(L, 1));
  // Read before the pin is tested, so a bad name argument raises its argument error even when the
  // pin number is out of range too.
  const char* name = luaL_checkstring(L, 2);
  if (!pin) return LuaLibReturnError(L, PinOutOfRange);
  pin->SetName(name);
  return LuaLibReturnTrue(L);
}

int SetInputPinName(lua_State* L) { return SetPinName(L, true); }
int SetOutputPinName(lua_State* L) { return SetPinName(L, false); }

int SetInputPinDefault(lua_State* L) {
  LuaLibCheckArgs(L, 2, ".I,S");
  TPin* pin = PinAt(L, true, luaL_checkinteger(L, 1));
  if (!pin) return LuaLibReturnError(L, PinOutOfRange);
  // Declared after the last report on purpose: a raised Lua error could jump out of this frame
  // without running the destructor.
  std::string value;
  // The actual Lua type decides. Booleans become the words true and false, numbers and strings
  // their text, and anything else, such as nil or a table, empties the default.
  switch (lua_type(L, 2)) {
    case LUA_TBOOLEAN:
      value = lua_toboolean(L, 2) ? "true" : "false";
      break;
    case LUA_TNUMBER:
    case LUA_TSTRING: {
      lua_pushvalue(L, 2);  // lua_tostring converts a number in place: work on a copy
      size_t length = 0;
      const char* text = lua_tolstring(L, -1, &length);
      // Taken with its length, so zero bytes in the string survive, and before the pop, after
      // which the pointer may no longer hold.
      value.assign(text, length);
      lua_pop(L, 1);
      break;
    }
    default:
      break;
  }
  pin->SetSignal(value, TPin::SlotDefault);
  return LuaLibReturnTrue(L);
}

// The place of a name is its restraint bit: "number" is bit 3 and "string" bit 4, so the two
// together make the word 8 + 16 = 24. A new order would change what the words passed by scripts
// mean.
const char* const TypeNames[9] = {"nil",      "boolean",  "lightuserdata", "number", "string",
                                  "table",    "function", "userdata",      "thread"};

int SetPinTypeRestrains(lua_State* L, bool inputs) {
  const int count = LuaLibCheckArgRange(L, 1, 10, ".I{S},");
  TPin* pin = PinAt(L, inputs, luaL_checkinteger(L, 1));
  if (!pin) return LuaLibReturnError(L, PinOutOfRange);
  TFlags& restraints = pin->TypeRestraints();
  // Looks at the real type, so a string of digits is not taken for a word but goes on to the names
  // below, where it is reported as unknown.
  if (count == 2 && lua_type(L, 2) == LUA_TNUMBER) {
    restraints.SetWord(static_cast<std::uint32_t>(luaL_checkinteger(L, 2)));
    Self(L).Touch();
    return 0;
  }
  // The names replace the earlier restraints and do not add to them. A call with the pin number
  // alone therefore clears them all.
  restraints.SetWord(0);
  for (int i = 2; i <= count; ++i) {
    const char* name = luaL_checkstring(L, i);
    bool matched = false;
    for (int bit = 0; bit < 9; ++bit) {
      // "any" matches in each round and so sets all nine bits, the word 511. The loop has no early
      // exit for this reason.
      if (std::strcmp(name, TypeNames[bit]) == 0 || std::strcmp(name, "any") == 0) {
        restraints.Set(bit);
        matched = true;
      }
    }
    // The names before the unknown one are already set and the old restraints are gone, so the
    // block has changed and is touched before the report.
    if (!matched) {
      Self(L).Touch();
      return LuaLibReturnError(L, "Unknown type name '%s'", name);
    }
  }
  Self(L).Touch();
  return 0;
}

int SetInputPinTypeRestrains(lua_State* L) { return SetPinTypeRestrains(L, true); }
int SetOutputPinTypeRestrains(lua_State* L) { return SetPinTypeRestrains(L, false); }

int SetPinClass(lua_State* L, bool inputs) {
  LuaLibCheckArgs(L, 2, ".I,S");
  TPin* pin = PinAt(L, inputs, luaL_checkinteger(L, 1));
  if (!pin) return LuaLibReturnError(L, PinOutOfRange);
  // Only a real string sets the class; a number, nil or any other value empties it.
  pin->Appearance().Class = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : "";
  Self(L).Touch();
  return 0;
}

int SetInputPinClass(lua_State* L) { return SetPinClass(L, true); }
int SetOutputPinClass(lua_State* L) { return SetPinClass(L, false); }

// An integer field of the table on top, when present and not nil.


int SetPinAppearance(lua_State* L, bool inputs, const char* signature) {
  const int count = LuaLibCheckArgRange(L, 1, 6, signature);
  TPin* pin = PinAt(L, inputs, luaL_checkinteger(L, 1));
  if (!pin) return LuaLibReturnError(L, PinOutOfRange);
  TPin::TAppearance& a = pin->Appearance();
  constexpr auto Unset = TPin::TAppearance::Unset;
  // The table form changes just the fields it names, while the list form below writes length,
  // direction, x, y and tag each time and resets those left out. So {x=5} keeps a length set
  // earlier, but a call with pin and length drops an earlier x. Fan and class can be set in the
  // table form only and are left alone by the list form.
  if (count == 2 && lua_istable(L, 2)) {
    lua_Integer v = 0;
    if (FieldInteger(L, 2, "length", v)) a.Length = static_cast<std::int32_t>(v);
    if (FieldInteger(L, 2, "direction", v)) a.Direction.SetDegrees(static_cast<double>(v));
    if (FieldInteger(L, 2, "x", v)) a.X = static_cast<std::int32_t>(v);
    if (FieldInteger(L, 2, "y", v)) a.Y = static_cast<std::int32_t>(v);
    FieldText(L, 2, "tag", a.Tag);
    if (FieldInteger(L, 2, "fan", v)) a.Fan = static_cast<std::int32_t>(v);
    FieldText(L, 2, "class", a.Class);
  } else {
    a.Length = count >= 2 ? static_cast<std::int32_t>(luaL_checkinteger(L, 2)) : Unset;
    if (count >= 3)
      a.Direction.SetDegrees(static_cast<double>(luaL_checkinteger(L, 3)));
    else
      a.Direction.Clear();
    a.X = count >= 4 ? static_cast<std::int32_t>(luaL_checkinteger(L, 4)) : Unset;
    a.Y = count >= 5 ? static_cast<std::int32_t>(luaL_checkinteger(L, 5)) : Unset;
    a.Tag = count >= 6 ? luaL_checkstring(L, 6) : "";
  }
  Self(L).Touch();
  return 0;
}

int SetInputPinAppearance(lua_State* L) {
  return SetPinAppearance(L, true, ".I,length=20,direction=-1,x=-1,y=-1,tag=''/.I,T");
}
int SetOutputPinAppearance(lua_State* L) {
  return SetPinAppearance(L, false, ".I,length=20,direction=-1,x=-1,y=-1,tag=''/T");
}

int AddSpareInputPin(lua_State* L) {
  LuaLibCheckArgs(L, 0, ".");
  TBlock& block = Self(L);
  block.Inputs().SetSparePin(new TInputPin(std::string()), TPinPool::SpareIndex);
  block.Touch();
  // The script hands this number to the pin functions like an ordinary one; PinAt accepts it as
  // its lowest value.
  lua_pushinteger(L, -1000);
  return 1;
}

// ---------------------------------------------------------------------------------------
// Default avatar

int GetDefaultPinInfos(lua_State* L) {
  LuaLibCheckArgRange(L, 0, 6, "S.");
  // The config holds texts, which is why the parser reports a bad argument by throwing: unwinding
  // frees them, where a Lua error could skip their destructors.
  TBlock::TDefaultAvatarConfig config;
  BlockScript::ParseDefaultAvatarConfig(L, config);
  PushText(L, Self(L).GetDefaultPinInfos(config));
  return 1;
}

int GetDefaultAvatar(lua_State* L) {
  LuaLibCheckArgRange(L, 0, 6, "S.");
  TBlock::TDefaultAvatarConfig config;
  BlockScript::ParseDefaultAvatarConfig(L, config);
  PushText(L, Self(L).GetDefaultAvatar(config));
  return 1;
}

int SetMaskDefaultAvatar(lua_State* L) {
  LuaLibCheckArgRange(L, 0, 6, ".");
  TBlock::TDefaultAvatarConfig config;
  BlockScript::ParseDefaultAvatarConfig(L, config);
  // The arguments are parsed before this test, so a bad one is reported even without a hook; with
  // good ones the call then does nothing.
  if (MaskAvatarHook) MaskAvatarHook(&Self(L), config);
  return 0;
}

// ---------------------------------------------------------------------------------------
// Class, rate, priority, flags, theme, modules

int SetClassName(lua_State* L) {
  LuaLibCheckArgs(L, 1, "oldname|E.newname");
  const char* name = luaL_checkstring(L, 1);
  TBlock& block = Self(L);
  bool done = false;
  {
    // The old name must be copied before SetClassName replaces it. The inner scope ends its life
    // before the report below, which may leave by a Lua error, and done carries the outcome out of
    // the scope.
    const std::string old = block.GetClassName();
    if (block.SetClassName(name)) {
      PushText(L, old);
      done = true;
    }
  }
  if (done) return 1;
  return LuaLibReturnError(L, "Can't set class name of block '%s'", block.GetName().c_str());
}

int SetRate(lua_State* L) {
  const int count = LuaLibCheckArgRange(L, 1, 2, ".rate[,mode]");
  TBlock& block = Self(L);
  lua_Integer rate = 0;
  if (count == 2) {
    const char* mode = luaL_checkstring(L, 2);
    if (std::strcmp(mode, "time") == 0) {
      // The time between two runs of the block, in seconds, as a divider of the step time.
      const double time = luaL_checknumber(L, 1);
      // Written as a negated comparison so that NaN is refused as well, since it fails every
      // ordering test.
      if (!(time > 0.0)) return LuaLibReturnError(L, "Time must be > 0.0");
      TProject* project = block.GetProject();
      if (!project) return LuaLibReturnError(L, "The rate mode 'time' needs the block's project");
      const double step = project->GetSettings().StepRateS;
      // Rounds to the nearest whole number of steps. With a step of 0.01, a time of 0.25 gives 25;
      // a time of 0.002 gives 0, which is raised to 1 below.
      const double divider = std::round(time / step);
      // Must come before the cast to an integer, which has no defined result for values too large.
      // It also catches the infinity that a step of zero gives.
      if (!(divider < 2147483647.0)) return LuaLibReturnError(L, "Rate must be >= 1");
      rate = divider < 1.0 ? 1 : static_cast<lua_Integer>(divider);
    } else if (std::strcmp(mode, "divider") == 0) {
      rate = luaL_checkinteger(L, 1);
    } else {
      return LuaLibReturnError(L, "Unknown mode '%s'", mode);
    }
  } else {
    rate = luaL_checkinteger(L, 1);
  }
  // The common gate for all ways of giving the rate; the upper bound keeps the cast to int from
  // changing the number.
  if (rate < 1 || rate > 0x7FFFFFFF) return LuaLibReturnError(L, "Rate must be >= 1");
  block.StepRate().SetRequested(static_cast<int>(rate));
  block.Touch();
  return 0;
}

int SetPrioritys(lua_State* L) {
  Self(L).SetPriority(static_cast<int>(luaL_checkinteger(L, 1)));
  return 0;
}

// The flag bit of a script name, or -1.
int FlagByScriptName(const char* name) {
  // Flags that have no script name are passed over, so a script cannot reach them even if it knows
  // what FlagName returns for them.
  for (int bit = 0; bit < TBlock::FlagCount; ++bit)
    if (TBlock::FlagHasScriptName(bit) && TBlock::FlagName(bit) == name) return bit;
  return -1;
}

int ModifyFlags(lua_State* L) {
  const int count = lua_gettop(L);
  TBlock& block = Self(L);
  // Arguments come in pairs of name and value, and the value follows Lua truth: only false and nil
  // clear the flag. A last name without a value clears it too, because lua_toboolean reads a
  // missing argument as false.
  for (int i = 1; i <= count; i += 2) {
    const char* name = luaL_checkstring(L, i);
    const int bit = FlagByScriptName(name);
    // Pairs before the unknown name stay applied, hence the touch before the report.
    if (bit < 0) {
      block.Touch();
      return LuaLibReturnError(L, "Unknow flag name '%s'", name);
    }
    if (lua_toboolean(L, i + 1))
      block.Flags().Set(bit);
    else
      block.Flags().Clear(bit);
  }
  block.Touch();
  return LuaLibReturnTrue(L);
}

int Theme(lua_State* L) {
  const int count = LuaLibCheckArgRange(L, 0, 1, ".[S]");
  // A call without an argument sets an empty theme.
  Self(L).SetTheme(count == 1 ? luaL_checkstring(L, 1) : "");
  return 0;
}

int Modules(lua_State* L) {
  const int count = LuaLibCheckArgRange(L, 2, 65535, ".{S}");
  QStringList& modules = Self(L).Modules();
  // The new list replaces the old one. In the loop, luaL_checkstring runs before the QString is
  // made, so an argument error leaves no temporary behind.
  modules.clear();
  for (int i = 1; i <= count; ++i) modules.append(QString::fromUtf8(luaL_checkstring(L, i)));
  return 0;
}

// ---------------------------------------------------------------------------------------
// Siblings

int GetSiblingBlocks(lua_State* L) {
  LuaLibCheckArgs(L, 0, "{uuid}.");
  TBlock& block = Self(L);
  TBlockPool* pool = block.GetOwner();
  if (!pool) return 0;
  // Each uuid is a result of its own, not an entry of a table, so room for the whole pool is
  // reserved first; Lua guarantees a C function only a few free slots.
  luaL_checkstack(L, pool->Count(), "too many sibling blocks");
  int results = 0;
  for (int i = 0; i < pool->Count(); ++i) {
    TBlock* other = pool->Get(i);
    // The block itself is no sibling: a pool of four blocks answers three uuids.
    if (!other || other == &block) continue;
    PushText(L, UUIDToString(other->GetUUID()));
    ++results;
  }
  return results;
}

int FindBlocksGlobalByClassName(lua_State* L) {
  LuaLibCheckArgs(L, 1, "{uuid}.classname");
  const char* className = luaL_checkstring(L, 1);
  TModel* model = Self(L).GetModel();
  if (!model) return 0;
  int results = 0;
  {
    const QStringList uuids = model->FindBlocksByClassName(className);
    // Not luaL_checkstack as in GetSiblingBlocks, because its Lua error could skip the destructor
    // of uuids; the throw unwinds the list properly.
    if (!lua_checkstack(L, static_cast<int>(uuids.size())))
      throw TError("Model\\LuaLibBlock", __LINE__, "Stack overflow (too many blocks)");
    for (const QString& uuid : uuids) PushText(L, uuid.toStdString());
    results = static_cast<int>(uuids.size());
  }
  return results;
}

int Call(lua_State* L) {
  const int count = LuaLibCheckArgRange(L, 2, 3, ".uuid,function[,S]");
  const char* uuidText = luaL_checkstring(L, 1);
  const char* function = luaL_checkstring(L, 2);
  const char* argument = count == 3 ? luaL_checkstring(L, 3) : "";
  TUUID uuid;
  ParseUUID(uuid, uuidText);  // raises the UUID parse error
  TModel* model = Self(L).GetModel();
  TBlock* target = model ? model->FindBlockByUUID(uuid) : nullptr;
  std::string result;
  // The order of the tests matters: the hook is reached only with a found target. No model, an
  // unknown uuid, no hook and a hook that answers false all end in the same nil and message, which
  // are returned directly, outside the stopOnError rule.
  if (target && CallHook && CallHook(target, function, argument, result)) {
    PushText(L, result);
    return 1;
  }
  lua_pushnil(L);
  lua_pushliteral(L, "Can't find generic block");
  return 2;
}

// ---------------------------------------------------------------------------------------
// Functions that do not use the block

int WrapString(lua_State* L) {
  const int count = LuaLibCheckArgRange(L, 1, 2, ".S[,level]");
  size_t length = 0;
  const char* text = luaL_checklstring(L, 1, &length);
  const lua_Integer level = count == 2 ? luaL_checkinteger(L, 2) : 0;
  PushText(L, LuaQuoteString(std::string_view(text, std::strlen(text)), level < 0 ? 0 : static_cast<int>(level)));
  return 1;
}

int CodeInfo(lua_State* L) {
  const int count = lua_gettop(L);
  std::uintptr_t info = 0;
  for (int i = 1; i <= count; ++i) {
    const char* name = lua_tostring(L, i);
    // Values that are neither text nor number are skipped, and unknown names add nothing.
    if (!name) continue;
    if (std::strcmp(name, "Lua51") == 0) info += 2;
    else if (std::strcmp(name, "Lua52") == 0) info += 4;
    else if (std::strcmp(name, "Lua53") == 0) info += 8;
    else if (std::strcmp(name, "TargetSpecial") == 0) info += 0x10000;
  }
  // The sum itself travels as the pointer value, so it must never be followed as an address.
  // "Lua53" with "TargetSpecial" gives 0x10008; a name given twice is added twice.
  lua_pushlightuserdata(L, reinterpret_cast<void*>(info));
  return 1;
}

int IsSimulationRunning(lua_State* L) {
  LuaLibCheckArgs(L, 0, "B.");
  lua_pushboolean(L, Services::ShellState().IsSimulationRunning());
  return 1;
}

int ComPort(lua_State* L) {
  const lua_Integer n = static_cast<lua_Integer>(lua_tonumber(L, 1));
  // Brings the number into 0 to 255: 257 becomes 1 and -1 becomes 255. The remainder is taken
  // twice because in C++ it keeps the sign of a negative number. An argument that is no number
  // reads as 0.
  return static_cast<int>(((n % 256) + 256) % 256);
}

int IsCOMAvail(lua_State* L) {
  LuaLibCheckArgs(L, 1, "B.com");
  lua_pushboolean(L, ComPorts->IsAvailable(ComPort(L)));
  return 1;
}

int GetCOMDevice(lua_State* L) {
  LuaLibCheckArgs(L, 1, "B.com");
  PushText(L, ComPorts->GetDevice(ComPort(L)));
  return 1;
}

// ---------------------------------------------------------------------------------------
// The table

using BlockScript::Function;

// Scripts reach the functions by the names given here, so renaming one breaks the scripts that
// call it. The table has no end entry and is handed on together with its count.
const TBlockLuaFunction BaseFunctions[] = {
    Function<GetName>("getName"),
    Function<GetClassName>("getClassName"),
    Function<GetUniqueName>("getUniqueName"),
    Function<GetUUID>("getUUID"),
    Function<GetAvatarInfo>("getAvatarInfo"),
    Function<GetInputsPinCount>("getInputsPinCount"),
    Function<GetOutputsPinCount>("getOutputsPinCount"),
    Function<GetInputsPinNames>("getInputsPinNames"),
    Function<GetOutputsPinNames>("getOutputsPinNames"),
    Function<GetInputPinTypeRestrains>("getInputPinTypeRestrains"),
    Function<GetInputPinSignals>("getInputPinSignals"),
    Function<GetDefaultPinInfos>("getDefaultPinInfos"),
    Function<GetDefaultAvatar>("getDefaultAvatar"),
    Function<SetClassName>("setClassName"),
    Function<SetInputsPinCount>("setInputsPinCount"),
    Function<SetInputPinName>("setInputPinName"),
    Function<SetInputPinDefault>("setInputPinDefault"),
    Function<SetInputPinTypeRestrains>("setInputPinTypeRestrains"),
    Function<SetInputPinClass>("setInputPinClass"),
    Function<SetInputPinAppearance>("setInputPinAppearance"),
    Function<SetOutputsPinCount>("setOutputsPinCount"),
    Function<SetOutputPinName>("setOutputPinName"),
    Function<SetOutputPinTypeRestrains>("setOutputPinTypeRestrains"),
    Function<SetOutputPinClass>("setOutputPinClass"),
    Function<SetOutputPinAppearance>("setOutputPinAppearance"),
    Function<SetRate>("setRate"),
    Function<SetPrioritys>("setPrioritys"),
    Function<SetMaskDefaultAvatar>("setMaskDefaultAvatar"),
    Function<ModifyFlags>("modifyFlags"),
    Function<GetSiblingBlocks>("getSiblingBlocks"),
    Function<FindBlocksGlobalByClassName>("findBlocksGlobalByClassName"),
    Function<Call>("call"),
    Function<WrapString>("wrapString"),
    Function<CodeInfo>("codeInfo"),
    Function<LuaLibNeedVelaVersion>("needVelaVersion"),
    Function<Theme>("theme"),
    Function<Modules>("modules"),
    Function<IsSimulationRunning>("isSimulationRunning"),
    Function<IsCOMAvail>("isCOMAvail"),
    Function<GetCOMDevice>("getCOMDevice"),
    Function<AddSpareInputPin>("addSpareInputPin"),
};
constexpr int BaseFunctionCount = sizeof BaseFunctions / sizeof BaseFunctions[0];
// Stops the build when an entry is added or lost without this number being changed as well.
static_assert(BaseFunctionCount == 41);

// __index of the table `block`: the function of that name of the block in slot 1.
int Index(lua_State* L) {
  const char* name = lua_tostring(L, 2);
  TBlock* block = BlockScript::GetBlock(L);
  // Asked anew at each access, so the answer follows the block that slot 1 holds at that moment.
  // An unknown name gives nil, and the script fails only when it calls it.
  TLuaCFunction function = name ? block->FindLuaFunction(name) : nullptr;
  if (function)
    lua_pushcfunction(L, function);
  else
    lua_pushnil(L);
  return 1;
}

}  // namespace

void TLuaLibBlock::Open(lua_State* L) {
  // Done before the global exists, so that the base functions are in place when a script first
  // looks one up.
  BlockScript::RegisterFunctionTable();
  // The global stays an empty table whose metatable sends lookups to Index. Filling it with
  // functions would bypass Index, since Lua asks __index only for keys that are absent. Each
  // setter pops what it stores, so the stack ends as it began.
  lua_newtable(L);
  lua_newtable(L);
  lua_pushcfunction(L, &LuaTrampoline<Index>);
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, -2);
  lua_setglobal(L, "block");
}

void BlockScript::RegisterFunctionTable() { TBlock::SetLuaFunctionTable(BaseFunctions, BaseFunctionCount); }

TLuaCFunction BlockScript::Find(const TBlockLuaFunction* list, const char* name) {
  if (!list || !name) return nullptr;
  // The list must end with an entry whose Name is null, as no count is passed. BaseFunctions has
  // no such entry and must not be given to this function.
  for (; list->Name; ++list)
    if (std::strcmp(list->Name, name) == 0) return list->Function;
  return nullptr;
}

TBlock* BlockScript::GetBlock(lua_State* L) {
  // Slot 1 must be filled with the block before any function of the library runs on this state.
  auto* block = static_cast<TBlock*>(LuaGetSlot(L, 1));
  VELA_ASSERT_AT(block, "Blocks\\Block", __LINE__);
  return block;
}

void BlockScript::ParseDefaultAvatarConfig(lua_State* L, TBlock::TDefaultAvatarConfig& config) {
  const int count = lua_gettop(L);
  // A table counts as the named form only when it is the sole argument. With more arguments it
  // falls to the list form, where it is refused as the integer in first place. Fields the table
  // leaves out keep what the caller's config holds.
  if (count == 1 && lua_istable(L, 1)) {
    lua_Integer v = 0;
    if (FieldInteger(L, 1, "Type", v)) config.Type = static_cast<std::int16_t>(v);
    FieldText(L, 1, "RectRestrains", config.RectRestrains);
    FieldText(L, 1, "DrawSymbolHighlight", config.DrawSymbolHighlight);
    FieldText(L, 1, "DrawSymbol", config.DrawSymbol);
    FieldText(L, 1, "CenterTextSource", config.CenterTextSource);
    FieldText(L, 1, "CenterDrawSource", config.CenterDrawSource);
    FieldText(L, 1, "FillColorSource", config.FillColorSource);
    FieldText(L, 1, "LineColorSource", config.LineColorSource);
    FieldText(L, 1, "PinNameColorSource", config.PinNameColorSource);
    FieldText(L, 1, "PinSignalColorSource", config.PinSignalColorSource);
    FieldText(L, 1, "SelectColorSource", config.SelectColorSource);
    FieldText(L, 1, "InputPinsSource", config.InputPinsSource);
    FieldText(L, 1, "OutputPinsSource", config.OutputPinsSource);
    if (FieldInteger(L, 1, "DragInfo", v)) config.DragInfo = static_cast<std::int32_t>(v);
    return;
  }
  // Unlike the table form, arguments left out here overwrite the config, with 0, empty texts and
  // -1. Fields without a place in the list, such as DrawSymbol, are not touched.
  config.Type = static_cast<std::int16_t>(OptInteger(L, 1, 0));
  config.CenterTextSource = OptText(L, 2);
  config.CenterDrawSource = OptText(L, 3);
  config.FillColorSource = OptText(L, 4);
  config.LineColorSource = OptText(L, 5);
  config.DragInfo = static_cast<std::int32_t>(OptInteger(L, 6, -1));
}

void BlockScript::SetCallHook(TCallHook hook) { CallHook = hook; }
void BlockScript::SetMaskAvatarHook(TMaskAvatarHook hook) { MaskAvatarHook = hook; }
// The service is not owned: nothing here deletes it, so the caller must keep it alive until
// another one, or null, is set.
void BlockScript::SetComPorts(TComPortService* service) { ComPorts = service ? service : &NoComPorts; }

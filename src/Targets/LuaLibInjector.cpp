/*
 * Builds the Lua table "injector", through which a script drives a progress display, project
 * flags, the IP pool, console windows and message boxes. Entries pairs each Lua name with its C++
 * function and a signature text, and Open registers the whole table. The display functions fetch
 * their progress object from a slot of the Lua state, while the flag and console functions go
 * through the registered window service. Rows are named by handles that the add functions return
 * and the later calls pass back.
 */
#include "Targets/LuaLibInjector.h"

#include "Core/Color.h"
#include "Core/Error.h"
#include "Core/Flags.h"
#include "Core/LuaText.h"
#include "Core/Services.h"
#include "Core/TextHash.h"
#include "Core/Utils.h"
#include "Lua/LuaUtils.h"
#include "Model/Project.h"
#include "Targets/IPPool.h"
#include "Targets/Injector.h"
#include "Targets/InjectorServices.h"
#include "Targets/LuaLibInjectorInternal.h"

#include <lua.hpp>

#include <cstdint>
#include <string>

// Every function does its C++ work in an inner block or a lambda and leaves it before
// raising or returning an error, so that no destructor is skipped.

namespace InjectorLib {

void PushText(lua_State* L, std::string_view text) { lua_pushlstring(L, text.data(), text.size()); }

// Expects the error text on top of the stack, left there by the step that failed. It goes through
// "%s" so that percent signs in the text are not read as a format.
int Failed(lua_State* L) { return LuaLibReturnError(L, "%s", lua_tostring(L, -1)); }

void RefuseRestricted(lua_State* L, const char* name) {
  // luaL_error does not return, so the lines after a call to this function run only in a state
  // that is not sandboxed.
  if (TLua::Sandboxed(L)) luaL_error(L, "injector.%s is not available outside a run", name);
}

// The view points into the string Lua owns, so it holds only while that value stays on the stack.
// Zero bytes inside the text are kept. A value that is neither string nor number raises a Lua
// error, so call this before creating objects with destructors.
std::string_view Bytes(lua_State* L, int index) {
  size_t length = 0;
  const char* text = luaL_checklstring(L, index, &length);
  return std::string_view(text, length);
}

}  // namespace InjectorLib

using namespace InjectorLib;

namespace {

// Raises no type error: nil, a boolean or a table gives a null QString, while a number is
// converted to a string in its stack slot. Functions that insist on a text therefore call
// luaL_checkstring first, at a point where no QString exists whose destructor the error jump would
// skip.
QString Text(lua_State* L, int index) {
  size_t length = 0;
  const char* text = lua_tolstring(L, index, &length);
  return text ? QString::fromUtf8(text, qsizetype(length)) : QString();
}

// Null when the slot is empty. Callers test for that and then skip the display work, so a script
// can run without a display; the add functions return handle 0 in that case.
TInjectorProgress* Progress(lua_State* L) {
  return static_cast<TInjectorProgress*>(LuaGetSlot(L, InjectorProgressSlot));
}

// Row handles travel through scripts as light userdata holding the number.
void PushHandle(lua_State* L, int handle) {
  // The pointer is only a carrier for the number and must not be dereferenced. The step through
  // intptr_t widens the int to pointer size, so Handle gets the same number back.
  lua_pushlightuserdata(L, reinterpret_cast<void*>(static_cast<std::intptr_t>(handle)));
}
int Handle(lua_State* L, int index) {
  // Plain Lua integers are accepted too. Anything else, such as nil, 1.5 or the string "3",
  // becomes 0, the value the add functions return without a progress object.
  if (lua_islightuserdata(L, index)) return int(reinterpret_cast<std::intptr_t>(lua_touserdata(L, index)));
  return lua_isinteger(L, index) ? int(lua_tointeger(L, index)) : 0;
}

// The values' texts, each followed by one blank.
void PushJoined(lua_State* L, int count) {
  luaL_Buffer buffer;
  luaL_buffinit(L, &buffer);
  for (int i = 1; i <= count; ++i) {
    // luaL_tolstring pushes the text and luaL_addvalue pops it into the buffer, so the stack stays
    // balanced as the buffer requires. It also honours __tostring, so nil and tables can be
    // joined: the arguments 1 and true give "1 true " with the trailing blank.
    luaL_tolstring(L, i, nullptr);
    luaL_addvalue(&buffer);
    luaL_addchar(&buffer, ' ');
  }
  luaL_pushresult(&buffer);
}

int Debug(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 65535, "{S}");
  PushJoined(L, n);
  DebugTraceText(Text(L, -1));
  return 0;
}

int Log(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 65535, "{S}");
  PushJoined(L, n);
  if (TInjectorProgress* progress = Progress(L)) progress->AddLog(Text(L, -1));
  return 0;
}

int AddLabel(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 2, "H.S[,size]");
  // Fractions are accepted and cut toward zero, so 12.9 becomes 12; a missing size is passed on as
  // 0.
  const int size = n >= 2 ? int(luaL_checknumber(L, 2)) : 0;
  int handle = 0;
  if (TInjectorProgress* progress = Progress(L)) handle = progress->AddLabelRow(Text(L, 1), size);
  PushHandle(L, handle);
  return 1;
}

// One body serves both setLabel (false) and appendLabel (true); Entries instantiates each form.
template <bool Append>
int ChangeLabel(lua_State* L) {
  LuaLibCheckArgs(L, 2, ".H,S");
  if (TInjectorProgress* progress = Progress(L)) {
    if (Append)
      progress->AppendLabel(Handle(L, 1), Text(L, 2));
    else
      progress->SetLabel(Handle(L, 1), Text(L, 2));
  }
  return 0;
}

int AddFileList(lua_State* L) {
  LuaLibCheckArgs(L, 1, "H.S[,S]");
  int handle = 0;
  if (TInjectorProgress* progress = Progress(L)) handle = progress->AddFileList(Text(L, 1));
  PushHandle(L, handle);
  return 1;
}

int AddFile(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 2, 3, ".H,S[,S]");
  if (TInjectorProgress* progress = Progress(L))
    progress->AddFile(Handle(L, 1), Text(L, 2), n >= 3 ? Text(L, 3) : QString());
  return 0;
}

int AddProgressBar(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 2, 3, "H.S,max[,infinite]");
  // The number is checked before any QString is made, because a failed check leaves the function
  // by a jump.
  const int maximum = int(luaL_checknumber(L, 2));
  const bool infinite = n >= 3 && lua_toboolean(L, 3);
  int handle = 0;
  if (TInjectorProgress* progress = Progress(L)) handle = progress->AddProgressBar(Text(L, 1), maximum, infinite);
  PushHandle(L, handle);
  return 1;
}

int SetProgressBar(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 2, 3, ".H,S");
  const int position = int(luaL_checknumber(L, 2));
  const int maximum = n >= 3 ? int(luaL_checknumber(L, 3)) : 0;
  if (TInjectorProgress* progress = Progress(L)) {
    // The two-argument form uses the overload without a maximum, so the placeholder 0 above never
    // reaches the bar.
    if (n >= 3)
      progress->SetProgressBar(Handle(L, 1), position, maximum);
    else
      progress->SetProgressBar(Handle(L, 1), position);
  }
  return 0;
}

int Assert(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 2, ".[cond],text");
  if (n == 2 && lua_toboolean(L, 1)) return 0;
  // The text is the last argument, so the count is also its index: 1 for assert(text), which fails
  // unconditionally, and 2 for assert(cond, text). Only nil and false fail as a condition; the
  // number 0 counts as true in Lua.
  const int text = n;
  luaL_checkstring(L, text);
  // The temporary QStrings die inside this block, before lua_error jumps out of the function.
  if (TInjectorProgress* progress = Progress(L)) {
    progress->AddLabel(QStringLiteral("<FONT color=\"#800000\"><b>") + Text(L, text) + QStringLiteral("</b></FONT>"));
    progress->SetState(TInjectorProgress::StateCountdown);
  }
  // Raising the value itself with lua_error adds no script position, so the script's handler sees
  // the text exactly as given.
  lua_pushvalue(L, text);
  return lua_error(L);
}

int Close(lua_State* L) {
  LuaLibCheckArgs(L, 0, ".");
  if (TInjectorProgress* progress = Progress(L)) progress->SetState(TInjectorProgress::StateFinished);
  return 0;
}

int DelayedClose(lua_State* L) {
  LuaLibCheckArgs(L, 0, ".");
  // Sets the same state as a failed assert, whereas close goes straight to StateFinished.
  if (TInjectorProgress* progress = Progress(L)) progress->SetState(TInjectorProgress::StateCountdown);
  return 0;
}

// The flag numbers of the arguments; -1 after pushing the error for an unknown name or
// a missing project.
int CheckFlags(lua_State* L, int count, int* flags) {
  // Names are resolved before the project is looked up, so an unknown name is reported even when
  // no project is open. The first bad name ends the loop and leaves the rest of flags unfilled;
  // the array must have room for count numbers.
  for (int i = 1; i <= count; ++i) {
    const char* name = luaL_checkstring(L, i);
    flags[i - 1] = TProject::TSimulationSettings::FlagIndex(name);
    if (flags[i - 1] < 0) {
      lua_pushfstring(L, "Unknown flag '%s'", name);
      return -1;
    }
  }
  if (!TargetsServices::InjectorWindows().ProjectFlags()) {
    lua_pushliteral(L, "No project is open");
    return -1;
  }
  return 0;
}

int ProjectHasFlags(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 0, 19, "B.{S}");
  // The array size matches the upper argument limit given above; the two must change together, or
  // CheckFlags would write past the end.
  int flags[19];
  if (CheckFlags(L, n, flags) < 0) return Failed(L);
  // CheckFlags has just seen a non-null project, which this dereference depends on.
  TFlags& set = *TargetsServices::InjectorWindows().ProjectFlags();
  // Starts as true, so a call without names answers true as long as a project is open. The loop
  // stops at the first flag that is not set.
  bool all = true;
  for (int i = 0; i < n && all; ++i) all = set.Test(flags[i]);
  lua_pushboolean(L, all);
  return 1;
}

int ProjectSetFlags(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 0, 19, "B.{S}");
  int flags[19];
  if (CheckFlags(L, n, flags) < 0) return Failed(L);
  TFlags& set = *TargetsServices::InjectorWindows().ProjectFlags();
  // Every name has been resolved by now, so a call with one good and one unknown name fails
  // without changing any flag.
  for (int i = 0; i < n; ++i) set.Set(flags[i]);
  return 0;
}

int Hash(lua_State* L) {
  LuaLibCheckArgs(L, 1, "I.S");
  // Hashes the raw bytes of the Lua string, with no UTF-8 decoding in between.
  lua_pushinteger(L, static_cast<lua_Integer>(HashText(Bytes(L, 1))));
  return 1;
}

int WrapString(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 2, "S.S,level=0");
  const std::string_view text = Bytes(L, 1);
  const int level = n >= 2 ? int(luaL_checkinteger(L, 2)) : 0;
  {
    const std::string quoted = LuaQuoteString(text, level);
    PushText(L, quoted);
  }
  return 1;
}

int IpPoolAdd(lua_State* L) {
  LuaLibCheckArgs(L, 2, ".ip,name");
  luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  TIPPool::Instance().Add(Text(L, 1), Text(L, 2));
  return 0;
}

int IpPoolWrite(lua_State* L) {
  LuaLibCheckArgs(L, 3, ".ip,key,value");
  luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  luaL_checkstring(L, 3);
  TIPPool::Instance().Write(Text(L, 1), Text(L, 2), Text(L, 3));
  return 0;
}

int CreateDirectory(lua_State* L) {
  LuaLibCheckArgs(L, 1, "B.S");
  RefuseRestricted(L, "createDirectory");
  luaL_checkstring(L, 1);
  lua_pushboolean(L, CreateDirectoryChecked(Text(L, 1)));
  return 1;
}

int SpanLuaConsole(lua_State* L) {
  const int n = LuaLibCheckArgRange(
      L, 2, 7, ".name,source,fontcolor=black,backcolor=white,width=default,height=default,terminalEmulation=''");
  RefuseRestricted(L, "spanLuaConsole");
  luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  const int fontColor = n >= 3 ? int(LuaToColor(L, 3, clBlack)) : int(clBlack);
  const int backColor = n >= 4 ? int(LuaToColor(L, 4, clWhite)) : int(clWhite);
  // A nil width also becomes 0, the default size, so a script can leave the width out and still
  // give a height.
  const int width = n >= 5 ? int(luaL_optinteger(L, 5, 0)) : 0;
  const int height = n >= 6 ? int(luaL_optinteger(L, 6, 0)) : 0;
  // Checked here because Bytes inside the lambda would otherwise raise its error while string
  // temporaries are alive.
  if (n >= 7) luaL_checkstring(L, 7);
  int id = 0;
  if (!Guarded(L, [&] {
        id = TargetsServices::InjectorWindows().OpenLuaConsole(
            std::string(Bytes(L, 1)), std::string(Bytes(L, 2)), fontColor, backColor, width, height,
            n >= 7 ? std::string(Bytes(L, 7)) : std::string());
      }))
    return Failed(L);
  lua_pushinteger(L, id);
  return 1;
}

int CloseLuaConsole(lua_State* L) {
  LuaLibCheckArgs(L, 1, ".name");
  luaL_checkstring(L, 1);
  TargetsServices::InjectorWindows().CloseLuaConsole(Text(L, 1));
  return 0;
}

int MessageBox(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 2, 3, ".text,caption,flags=0");
  luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  // Scripts combine one button value with an icon value: MB_YESNO | MB_ICONQUESTION is 4 | 32 =
  // 36, and that number is handed to ShowMessageBox as it is.
  const unsigned flags = n >= 3 ? unsigned(luaL_checkinteger(L, 3)) : 0u;
  lua_pushinteger(L, Services::MessageBox().ShowMessageBox(Text(L, 1), Text(L, 2), flags));
  return 1;
}

// The signature texts of the functions defined above repeat the ones in their argument checks, so
// change both together. New entries belong between the header and LuaLibEnd, which closes the
// list.
TLuaLibraryEntry Entries[] = {
    LuaLibHeader("injector"),
    LuaLibFunction<Debug>("debug", "{S}"),
    LuaLibFunction<Log>("log", "{S}"),
    LuaLibFunction<AddLabel>("addLabel", "H.S[,size]"),
    LuaLibFunction<ChangeLabel<false>>("setLabel", ".H,S"),
    LuaLibFunction<ChangeLabel<true>>("appendLabel", ".H,S"),
    LuaLibFunction<AddFileList>("addFileList", "H.S[,S]"),
    LuaLibFunction<AddFile>("addFile", ".H,S[,S]"),
    LuaLibFunction<AddProgressBar>("addProgressBar", "H.S,max[,infinite]"),
    LuaLibFunction<SetProgressBar>("setProgressBar", ".H,S"),
    LuaLibFunction<Assert>("assert", ".[cond],text"),
    LuaLibFunction<Close>("close", "."),
    LuaLibFunction<DelayedClose>("delayedClose", "."),
    LuaLibFunction<LuaLibNeedVelaVersion>("needVelaVersion", ".A,B,C"),
    LuaLibFunction<ProjectHasFlags>("projectHasFlags", "B.{S}"),
    LuaLibFunction<ProjectSetFlags>("projectSetFlags", "B.{S}"),
    LuaLibFunction<Hash>("hash", "I.S"),
    LuaLibFunction<WrapString>("wrapString", "S.S,level=0"),
    LuaLibFunction<IpPoolAdd>("ipPoolAdd", ".ip,name"),
    LuaLibFunction<IpPoolWrite>("ipPoolWrite", ".ip,key,value"),
    LuaLibFunction<CreateDirectory>("createDirectory", "B.S"),
    LuaLibFunction<SpanLuaConsole>(
        "spanLuaConsole",
        ".name,source,fontcolor=black,backcolor=white,width=default,height=default,terminalEmulation=''"),
    LuaLibFunction<CloseLuaConsole>("closeLuaConsole", ".name"),
    LuaLibFunction<MessageBox>("messageBox", ".text,caption,flags=0"),
    LuaLibFunction<NewFTP>("newFTP", "."),
    LuaLibFunction<NewTFTPServer>("newTFTPServer", "."),
    LuaLibFunction<NewFatFs>("newFatFs", ".sectorCount"),
    LuaLibFunction<UdpSend>("udpSend", "I.host,port,data"),
    LuaLibFunction<UdpReceive>("udpReceive", "S,S,I.port,timeout=1000,address='127.0.0.1'"),
    LuaLibFunction<TcpRequest>("tcpRequest", "S.host,port,data,timeout=2000"),
    LuaLibFunction<TftpGet>("tftpGet", "S.host,port,name,timeout=5000"),
    LuaLibFunction<Adb>("adb", "I,S.{S}"),
    LuaLibInteger("MB_OK", 0),
    LuaLibInteger("MB_OKCANCEL", 1),
    LuaLibInteger("MB_ABORTRETRYIGNORE", 2),
    LuaLibInteger("MB_YESNOCANCEL", 3),
    LuaLibInteger("MB_YESNO", 4),
    LuaLibInteger("MB_RETRYCANCEL", 5),
    LuaLibInteger("MB_CANCELTRYCONTINUE", 6),
    LuaLibInteger("MB_DONTSHOWAGAIN", 65536),
    LuaLibInteger("MB_TIMED_POSITIVE", 32768),
    LuaLibInteger("MB_TIMED_NEGATIVE", 16384),
    LuaLibInteger("MB_ICONHAND", 16),
    LuaLibInteger("MB_ICONQUESTION", 32),
    LuaLibInteger("MB_ICONEXCLAMATION", 48),
    LuaLibInteger("MB_ICONASTERISK", 64),
    LuaLibInteger("MR_OK", 1),
    LuaLibInteger("MR_CANCEL", 2),
    LuaLibInteger("MB_ABORT", 3),
    LuaLibInteger("MR_YES", 6),
    LuaLibInteger("MR_NO", 7),
    LuaLibEnd(),
};

}  // namespace

void TLuaLibInjector::Open(lua_State* L) { LuaLibRegisterTable(L, nullptr, "injector", Entries, "injector"); }

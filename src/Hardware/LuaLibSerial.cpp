/*
 * Gives scripts the module "serial", whose "new" makes channel objects around TSerialChannel. A
 * channel is created for a port number, given by the script or picked by the user in a window, and
 * has to be opened before it can send, receive, switch lines or report its configuration. The
 * methods check and convert the Lua arguments, run the channel's work under Guarded and turn a
 * TError into a Lua error result through Failed. The Lorenz packet functions hang on the same
 * objects but use no channel. A list of live objects decides whether a channel may still be used
 * or deleted.
 */
#include "Hardware/LuaLibSerial.h"

#include "Base/ModalAnswerer.h"
#include "Base/WindowPlacement.h"
#include "Core/Error.h"
#include "Hardware/DialogSelectCOM.h"
#include "Hardware/Lorenz.h"
#include "Hardware/SerialChannel.h"
#include "Lua/LuaLibs/LiveObjects.h"

#include <QApplication>
#include <QThread>

#include <string>
#include <vector>

// Every function does its C++ work in an inner block and leaves it before raising or
// returning an error, so that no destructor is skipped: a failure's message waits on the
// Lua stack meanwhile.

namespace {

// Its address, not its value, marks an object as a serial channel.
int ChannelTag = 0;

TSerialChannel* Self(lua_State* L) { return LuaLibGetLiveSelf<TSerialChannel>(L, &ChannelTag); }

void PushText(lua_State* L, const std::string& text) { lua_pushlstring(L, text.data(), text.size()); }

// Runs the call; on TError pushes its message and returns false.
template <class F>
bool Guarded(lua_State* L, F&& call) {
  // The message is copied to the Lua stack because the exception ends with the handler. Exceptions
  // other than TError pass through.
  try {
    call();
    return true;
  } catch (const TError& e) {
    PushText(L, e.Message());
    return false;
  }
}

// Expects the message on top of the stack. It goes through "%s" so that a percent sign in it is
// not read as a format.
int Failed(lua_State* L) { return LuaLibReturnError(L, "%s", lua_tostring(L, -1)); }

// The channel of argument 1, open; null after pushing the error text otherwise.
TSerialChannel* OpenSelf(lua_State* L) {
  TSerialChannel* channel = Self(L);
  if (channel->IsOpen()) return channel;
  lua_pushliteral(L, "Serial channel not open");
  return nullptr;
}

bool Boolean(lua_State* L, int index) { return lua_toboolean(L, index) != 0; }

int ChannelOpen(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 2, 5, "true|E:baudrate,databits=8,parity='N',stopbits=1");
  TSerialChannel* channel = Self(L);
  const int baud = static_cast<int>(luaL_checkinteger(L, 2));
  const int dataBits = n >= 3 ? static_cast<int>(luaL_checkinteger(L, 3)) : 8;
  size_t length = 0;
  const char* parity = n >= 4 ? luaL_checklstring(L, 4, &length) : "N";
  // The default "N" does not come from luaL_checklstring, so its length has to be set by hand.
  if (n < 4) length = 1;
  const int stopBits = n >= 5 ? static_cast<int>(luaL_checkinteger(L, 5)) : 1;
  if (!Guarded(L, [&] { channel->Open(baud, dataBits, std::string_view(parity, length), stopBits); })) return Failed(L);
  return LuaLibReturnTrue(L);
}

// Uses Self and not OpenSelf, so closing a channel that is not open is not refused here.
int ChannelClose(lua_State* L) {
  LuaLibCheckArgs(L, 1, ":");
  Self(L)->Close();
  return LuaLibReturnTrue(L);
}

int ChannelSend(lua_State* L) {
  LuaLibCheckArgs(L, 2, "count|E:send");
  TSerialChannel* channel = OpenSelf(L);
  if (!channel) return Failed(L);
  size_t length = 0;
  const char* data = luaL_checklstring(L, 2, &length);
  int count = 0;
  if (!Guarded(L, [&] { count = channel->Send(std::string_view(data, length)); })) return Failed(L);
  lua_pushinteger(L, count);
  return 1;
}

// The type of the second argument decides where the timeouts start. recv(0.5) has no pattern and
// both timeouts at 0.5; recv("ok", 1, 0.2) has one pattern, 1 for the first timeout and 0.2 for
// the interval. A string that reads as a number, such as "10", also counts as a timeout, unless it
// stands in a table of patterns.
int ChannelRecv(lua_State* L) {
  const int n =
      LuaLibCheckArgRange(L, 1, 4, "recv|E:stoppattern='',timeoutfirst=0.0,timeoutinterval=timeoutfirst");
  TSerialChannel* channel = OpenSelf(L);
  if (!channel) return Failed(L);
  int results = 0;
  bool ok = true;
  {
    std::vector<std::string> patterns;
    int firstTimeout = 0;  // the argument of timeoutfirst, 0 for none
    if (n >= 2) {
      if (lua_istable(L, 2)) {
        const lua_Integer count = static_cast<lua_Integer>(lua_rawlen(L, 2));
        for (lua_Integer i = 1; i <= count; ++i) {
          lua_rawgeti(L, 2, i);
          size_t length = 0;
          const char* text = lua_tolstring(L, -1, &length);
          // An entry that is no text becomes an empty pattern instead of being dropped, so the
          // patterns after it keep their places.
          patterns.emplace_back(text ? std::string(text, length) : std::string());
          lua_pop(L, 1);
        }
        firstTimeout = 3;
      } else if (lua_isnumber(L, 2)) {
        firstTimeout = 2;
      } else {
        size_t length = 0;
        const char* text = lua_tolstring(L, 2, &length);
        patterns.emplace_back(text ? std::string(text, length) : std::string());
        firstTimeout = 3;
      }
    }
    const double first = firstTimeout && n >= firstTimeout ? lua_tonumber(L, firstTimeout) : 0.0;
    const double interval = firstTimeout && n >= firstTimeout + 1 ? lua_tonumber(L, firstTimeout + 1) : first;
    // With a timeout in force a match is led by true, so that the script can tell it from the
    // false and text of a timeout. Without one, a match returns just the text and the index.
    const bool timed = first > 0 || interval > 0;
    TSerialChannel::TRecvResult result;
    ok = Guarded(L, [&] { result = channel->Recv(patterns, first, interval); });
    if (ok) {
      using TKind = TSerialChannel::TRecvResult::TKind;
      switch (result.Kind) {
        case TKind::Bytes:
          PushText(L, result.Text);
          results = 1;
          break;
        case TKind::Match:
          if (timed) lua_pushboolean(L, 1);
          PushText(L, result.Text);
          lua_pushinteger(L, result.Index);
          results = timed ? 3 : 2;
          break;
        case TKind::NoMatch:
          lua_pushboolean(L, 0);
          results = 1;
          break;
        case TKind::Timeout:
          lua_pushboolean(L, 0);
          PushText(L, result.Text);
          results = 2;
          break;
      }
    }
  }
  if (!ok) return Failed(L);
  return results;
}

int ChannelSetStuffing(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 2, ":S");
  TSerialChannel* channel = OpenSelf(L);
  if (!channel) return Failed(L);
  // -1 stands for no stuffing character. A number is cut to its low byte, so 269 gives 13, and a
  // negative one gives -1. The type is tested without conversion: the string "7" means the
  // character with code 55. The unsigned cast keeps bytes from 128 up from turning negative.
  if (n < 2 || lua_isnil(L, 2)) {
    channel->SetStuffing(-1);
  } else if (lua_type(L, 2) == LUA_TNUMBER) {
    const lua_Integer c = static_cast<lua_Integer>(lua_tonumber(L, 2));
    channel->SetStuffing(c < 0 ? -1 : static_cast<int>(c & 0xFF));
  } else {
    size_t length = 0;
    const char* text = lua_tolstring(L, 2, &length);
    channel->SetStuffing(text && length > 0 ? static_cast<unsigned char>(text[0]) : -1);
  }
  return 0;
}

int ChannelSetDebug(lua_State* L) {
  LuaLibCheckArgs(L, 2, ":B");
  TSerialChannel* channel = OpenSelf(L);
  if (!channel) return Failed(L);
  channel->SetDebug(Boolean(L, 2));
  return 0;
}

// The setter is a template argument, so each line gets a C function of its own and needs no
// upvalue to tell them apart.
template <void (TSerialChannel::*Set)(bool)>
int ChannelSetLine(lua_State* L) {
  LuaLibCheckArgs(L, 2, "true|E:B");
  TSerialChannel* channel = OpenSelf(L);
  if (!channel) return Failed(L);
  const bool on = Boolean(L, 2);
  if (!Guarded(L, [&] { (channel->*Set)(on); })) return Failed(L);
  return LuaLibReturnTrue(L);
}

template <bool (TSerialChannel::*Get)()>
int ChannelGetLine(lua_State* L) {
  LuaLibCheckArgs(L, 1, "B|E:");
  TSerialChannel* channel = OpenSelf(L);
  if (!channel) return Failed(L);
  bool on = false;
  if (!Guarded(L, [&] { on = (channel->*Get)(); })) return Failed(L);
  lua_pushboolean(L, on);
  return 1;
}

int ChannelGetConfig(lua_State* L) {
  LuaLibCheckArgs(L, 1, "port,baud,databits,parity,stopbits:/E:");
  TSerialChannel* channel = OpenSelf(L);
  if (!channel) return Failed(L);
  const TSerialChannel::TConfig config = channel->Config();
  lua_pushinteger(L, config.Port);
  lua_pushinteger(L, config.BaudRate);
  lua_pushinteger(L, config.DataBits);
  // Parity is a single character without a terminating zero, hence the explicit length.
  lua_pushlstring(L, &config.Parity, 1);
  lua_pushinteger(L, config.StopBits);
  return 5;
}

// The view points into the Lua string and holds only while that value stays on the stack. A value
// that is neither string nor number gives an empty view.
std::string_view Bytes(lua_State* L, int index) {
  size_t length = 0;
  const char* text = lua_tolstring(L, index, &length);
  return text ? std::string_view(text, length) : std::string_view();
}

// Called with a dot, so argument 1 is the packet text and not a channel.
int LorenzCalChecksums(lua_State* L) {
  LuaLibCheckArgs(L, 1, "ok,checksum,wchecksum.s");
  const Lorenz::TChecksums sums = Lorenz::CalChecksums(Bytes(L, 1));
  lua_pushboolean(L, sums.Ok);
  lua_pushinteger(L, sums.Checksum);
  lua_pushinteger(L, sums.Weighted);
  return 3;
}

std::uint8_t LowByte(lua_State* L, int index) {
  int isNumber = 0;
  const lua_Number value = lua_tonumberx(L, index, &isNumber);
  // Casting a number outside the range of long long is undefined, so such values give 0. The
  // negated test also catches NaN, which fails both comparisons. Otherwise the fraction is dropped
  // and the low byte kept: 257 gives 1, -1 gives 255, 3.9 gives 3.
  if (!isNumber || !(value > -9.2e18 && value < 9.2e18)) return 0;
  return static_cast<std::uint8_t>(static_cast<long long>(value) & 0xFF);
}

int LorenzMakePacket(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 3, 4, "S|E,checksum,wchecksum.command,receiverid,transmitterid,parameter");
  const std::uint8_t command = LowByte(L, 1), receiver = LowByte(L, 2), transmitter = LowByte(L, 3);
  const std::string_view parameter = n >= 4 ? Bytes(L, 4) : std::string_view();
  bool ok = true;
  {
    Lorenz::TChecksums sums;
    std::string packet;
    ok = Guarded(L, [&] { packet = Lorenz::MakePacket(command, receiver, transmitter, parameter, &sums); });
    if (ok) {
      PushText(L, packet);
      lua_pushinteger(L, sums.Checksum);
      lua_pushinteger(L, sums.Weighted);
    }
  }
  if (!ok) return Failed(L);
  return 3;
}

int LorenzSplitPacket(lua_State* L) {
  LuaLibCheckArgs(L, 1,
                  "command,receiverid,transmitterid,parameter|E.S/command,receiverid,transmitterid|E.S");
  int results = 0;
  bool ok = true;
  {
    Lorenz::TFields fields;
    ok = Guarded(L, [&] { fields = Lorenz::SplitPacket(Bytes(L, 1)); });
    if (ok) {
      lua_pushinteger(L, fields.Command);
      lua_pushinteger(L, fields.Receiver);
      lua_pushinteger(L, fields.Transmitter);
      results = 3;
      // An empty parameter is left out, so the script gets three results instead of four.
      if (!fields.Parameter.empty()) {
        PushText(L, fields.Parameter);
        results = 4;
      }
    }
  }
  if (!ok) return Failed(L);
  return results;
}

int ChannelFinalise(lua_State* L) {
  void* object = LuaLibGetSelf(L, &ChannelTag);
  // The channel is deleted only if it was still on the live list, so an object already taken off
  // it is not deleted a second time.
  if (LuaLibRemoveLive(object)) delete static_cast<TSerialChannel*>(object);  // closes the port
  return 0;
}

const TLuaLibraryMethod Methods[] = {
    LuaLibMethod<ChannelOpen>("open"),
    LuaLibMethod<ChannelClose>("close"),
    LuaLibMethod<ChannelSend>("send"),
    LuaLibMethod<ChannelRecv>("recv"),
    LuaLibMethod<ChannelSetStuffing>("setStuffing"),
    LuaLibMethod<ChannelSetDebug>("setDebug"),
    LuaLibMethod<ChannelSetLine<&TSerialChannel::SetDTR>>("setDTR"),
    LuaLibMethod<ChannelSetLine<&TSerialChannel::SetRTS>>("setRTS"),
    LuaLibMethod<ChannelSetLine<&TSerialChannel::SetBreak>>("setBREAK"),
    LuaLibMethod<ChannelGetLine<&TSerialChannel::CTS>>("getCTS"),
    LuaLibMethod<ChannelGetLine<&TSerialChannel::DSR>>("getDSR"),
    LuaLibMethod<ChannelGetLine<&TSerialChannel::RLSD>>("getRLSD"),
    LuaLibMethod<ChannelGetLine<&TSerialChannel::RING>>("getRING"),
    LuaLibMethod<ChannelGetConfig>("getConfig"),
    LuaLibMethod<LorenzCalChecksums>("lorenzCalChecksums"),
    LuaLibMethod<LorenzMakePacket>("lorenzMakePacket"),
    LuaLibMethod<LorenzSplitPacket>("lorenzSplitPacket"),
    LuaLibMethodEnd(),
};

// The port the user picks in the selection window, or -1. Only the GUI thread shows it:
// a script on another thread gets the cancel answer.
int SelectPort(const QString& mask) {
  if (!qApp || QThread::currentThread() != qApp->thread()) return -1;
  // Over the window the user works in, a child of one that stays (see DialogOwner).
  TDialogSelectCOM dialog(DialogOwner(), mask);
  StandOver(dialog, DialogFront());
  if (ExecModal(dialog) != QDialog::Accepted) return -1;
  return dialog.SelectedPort();
}

// A port from 1 to 255 is used as it is and the filter is ignored. Any other number is an error
// without a filter; with one, as in new(0, "USB"), it opens the selection window. The sandbox test
// comes first and raises an error instead of returning one.
int New(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 2, ".channel,filter");
  if (TLua::Sandboxed(L)) {
    lua_pushliteral(L, "serial.new is not available outside a run");
    return lua_error(L);
  }
  lua_Integer port = luaL_checkinteger(L, 1);
  if (port < 1 || port > 255) {
    if (n < 2) return LuaLibReturnError(L, "Wrong COM port number (valid is 1 to 255)");
    const std::string_view mask = Bytes(L, 2);
    int selected = -1;
    if (!Guarded(L, [&] { selected = SelectPort(QString::fromUtf8(mask.data(), static_cast<qsizetype>(mask.size()))); }))
      return Failed(L);
    if (selected < 0) return LuaLibReturnError(L, "COM port selection aborted");
    port = selected;
  }
  auto* channel = new TSerialChannel(static_cast<int>(port));
  // Self looks channels up as live objects and the finaliser deletes only listed ones, so the
  // channel is listed before Lua gets its object.
  LuaLibAddLive(channel);
  LuaLibNewObject(L, &ChannelTag, channel, &ChannelFinalise, Methods);
  return 1;
}

TLuaLibraryEntry Entries[] = {
    LuaLibHeader("serial"),
    LuaLibFunction<New>("new", ".channel,filter"),
    LuaLibEnd(),
};

}  // namespace

void TLuaLibSerial::Open(lua_State* L) { LuaLibPreloadModule<Entries>(L); }

// The object kinds of the injector library: the FTP client, the TFTP server and the
// FAT image.
#include "Targets/FATDrive.h"
#include "Targets/Injector.h"
#include "Targets/FTPClient.h"
#include "Targets/InjectorServices.h"
#include "Targets/LuaLibInjectorInternal.h"
#include "Targets/TFTPServer.h"
#include "Lua/LuaLibs/LiveObjects.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <lua.hpp>

#include <memory>
#include <mutex>
#include <vector>

using namespace InjectorLib;

namespace {

const char Source[] = "Targets\\LuaLibInjector";

// ---------------------------------------------------------------------------- FTP

int FTPTag = 0;

// The FTP object: no client until connect.
struct TFTPObject {
  // Null means not connected; destroying the client is how the other functions here disconnect.
  std::unique_ptr<TFTPClient> Client;
};

// Keeps the windows live while a transfer runs, as the injector's hook does between
// script lines, and ends the transfer once the progress window's Stop was pressed.
std::function<bool()> KeepLive(lua_State* L) {
  // Looked up once, when the function is made, and captured as a plain pointer, so the window must
  // outlive every call of the function. It may be null, and then no stop is ever reported.
  auto* progress = static_cast<TInjectorProgress*>(LuaGetSlot(L, InjectorProgressSlot));
  // Held by pointer so that the lambda, whose captures are const, can restart it, and so that
  // copies of the std::function share one clock.
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  return [progress, clock] {
    // Events are handled at most once every 20 ms, so frequent calls do not slow a transfer much.
    if (clock->elapsed() >= 20 && QCoreApplication::instance()) {
      QCoreApplication::processEvents();
      clock->restart();
    }
    return progress && progress->IsStopRequested();
  };
}

// The address of the tag tells the object kinds apart; the values of the three tags are all 0.
TFTPObject* FTPSelf(lua_State* L) { return LuaLibGetLiveSelf<TFTPObject>(L, &FTPTag); }

// The options of the ftpoptions table (names of the client's properties) and of the
// ssloptions table (verify, cafile, implicit).
void ReadOptions(lua_State* L, int ftpIndex, int sslIndex, TFTPOptions& options) {
  // Index 0 means that the table was not given. The indexes must be absolute, because the loop
  // pushes onto the stack. Time-outs come in milliseconds and are kept in whole seconds, rounded
  // down but at least 1: 2500 gives 2 and 400 gives 1.
  if (ftpIndex) {
    lua_pushnil(L);
    while (lua_next(L, ftpIndex)) {
      // lua_tostring would change a numeric key in place and confuse lua_next, so the type is
      // tested first. Such a key becomes an empty name and is refused as unknown.
      const std::string key = lua_type(L, -2) == LUA_TSTRING ? lua_tostring(L, -2) : std::string();
      if (key == "Port")
        options.Port = int(lua_tointeger(L, -1));
      else if (key == "Passive")
        options.Passive = lua_toboolean(L, -1);
      else if (key == "TransferTimeout" || key == "ReadTimeout")
        options.TransferTimeoutS = std::max<long>(1, long(lua_tointeger(L, -1) / 1000));
      else if (key == "ConnectTimeout")
        options.ConnectTimeoutS = std::max<long>(1, long(lua_tointeger(L, -1) / 1000));
      else {
        // Removes key and value, so that the error message is not left above remains of the loop.
        lua_pop(L, 2);
        throw TError(Source, __LINE__, "Can't connect: unknown FTP option '" + key + "'");
      }
      // Drops the value only; lua_next needs the key to find the next entry.
      lua_pop(L, 1);
    }
  }
  if (sslIndex) {
    // The mere presence of the table turns TLS on, even when it is empty.
    options.Tls = true;
    lua_getfield(L, sslIndex, "verify");
    // A missing verify keeps the default of TFTPOptions, whereas a missing implicit counts as
    // false.
    if (!lua_isnil(L, -1)) options.Verify = lua_toboolean(L, -1);
    lua_getfield(L, sslIndex, "implicit");
    options.Implicit = lua_toboolean(L, -1);
    lua_getfield(L, sslIndex, "cafile");
    if (lua_isstring(L, -1)) options.CAFile = lua_tostring(L, -1);
    lua_pop(L, 3);
  }
}

// Builds a new client, sets its idle function and connects it; the object takes it over only when
// all of that succeeded. After a failure the object has no client, and transfers report "Not
// connected".
int FTPConnect(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 4, 6, ".host,user,password,{ftpoptions},{ssloptions}");
  TFTPObject* self = FTPSelf(L);
  luaL_checkstring(L, 2);
  luaL_checkstring(L, 3);
  luaL_checkstring(L, 4);
  // Something other than a table, such as nil, is skipped, so a script can pass nil here and still
  // give ssloptions.
  const int ftpIndex = n >= 5 && lua_istable(L, 5) ? 5 : 0;
  const int sslIndex = n >= 6 && lua_istable(L, 6) ? 6 : 0;
  if (!Guarded(L, [&] {
        // The old connection ends before the options are read, so even a bad option loses it.
        self->Client.reset();
        TFTPOptions options;
        ReadOptions(L, ftpIndex, sslIndex, options);
        auto client = std::make_unique<TFTPClient>();
        // Set before Connect, so that it is already in place while the connection is being made.
        client->SetIdle(KeepLive(L));
        client->Connect(std::string(Bytes(L, 2)), std::string(Bytes(L, 3)), std::string(Bytes(L, 4)), options);
        self->Client = std::move(client);
      }))
    return Failed(L);
  return LuaLibReturnTrue(L);
}

int FTPDisconnect(lua_State* L) {
  LuaLibCheckArgs(L, 1, ".");
  // Without a client this does nothing, so disconnect may be called twice.
  FTPSelf(L)->Client.reset();
  return 0;
}

// A transfer on the connected client; "Not connected" without one.
template <class F>
int WithClient(lua_State* L, F&& transfer) {
  // Shared frame of the transfers. The callback must push exactly one value, because 1 is returned
  // as the number of results. An exception from it becomes a message and goes through Failed; the
  // client is kept, so the script can try again or disconnect.
  TFTPObject* self = FTPSelf(L);
  if (!self->Client) {
    lua_pushliteral(L, "Not connected");
    return Failed(L);
  }
  if (!Guarded(L, [&] { transfer(*self->Client); })) return Failed(L);
  return 1;
}

// The arguments are checked before WithClient, since a Lua error inside the callback could skip
// the destructors of its strings. Put's result goes to the script as an integer.
int FTPPut(lua_State* L) {
  LuaLibCheckArgs(L, 3, ":sourcepath,targetpath");
  luaL_checkstring(L, 2);
  luaL_checkstring(L, 3);
  return WithClient(L, [&](TFTPClient& c) {
    lua_pushinteger(L, lua_Integer(c.Put(std::string(Bytes(L, 2)), std::string(Bytes(L, 3)))));
  });
}

int FTPGet(lua_State* L) {
  LuaLibCheckArgs(L, 3, ":sourcepath,targetpath");
  luaL_checkstring(L, 2);
  luaL_checkstring(L, 3);
  return WithClient(L, [&](TFTPClient& c) {
    lua_pushinteger(L, lua_Integer(c.Get(std::string(Bytes(L, 2)), std::string(Bytes(L, 3)))));
  });
}

// The first argument is the content itself, not a path as in put.
int FTPPutString(lua_State* L) {
  LuaLibCheckArgs(L, 3, ":S,targetpath");
  luaL_checkstring(L, 2);
  luaL_checkstring(L, 3);
  return WithClient(L, [&](TFTPClient& c) {
    lua_pushinteger(L, lua_Integer(c.PutString(std::string(Bytes(L, 2)), std::string(Bytes(L, 3)))));
  });
}

// Hands the fetched content to the script as a string instead of writing a file.
int FTPGetString(lua_State* L) {
  LuaLibCheckArgs(L, 2, "S:sourcepath");
  luaL_checkstring(L, 2);
  return WithClient(L, [&](TFTPClient& c) { PushText(L, c.GetString(std::string(Bytes(L, 2)))); });
}

// The client is closed when the object goes (a script that forgot disconnect does not
// keep the connection).
int FTPFinalise(lua_State* L) {
  void* object = LuaLibGetSelf(L, &FTPTag);
  // Only the call that takes the object off the live list deletes it, so a repeated finalise does
  // not delete twice. Deleting it destroys the client too.
  if (LuaLibRemoveLive(object)) delete static_cast<TFTPObject*>(object);
  return 0;
}

const TLuaLibraryMethod FTPMethods[] = {
    LuaLibMethod<FTPConnect>("connect"),     LuaLibMethod<FTPDisconnect>("disconnect"),
    LuaLibMethod<FTPPut>("put"),             LuaLibMethod<FTPGet>("get"),
    LuaLibMethod<FTPPutString>("putString"), LuaLibMethod<FTPGetString>("getString"),
    LuaLibMethodEnd(),
};

// ---------------------------------------------------------------------------- TFTP

int TFTPTag = 0;

// The servers that target scripts made: each offers its file until it is closed.
std::mutex OffersLock;
// Guarded by OffersLock. A script's close leaves the pointer in the list; only DiscardTFTPOffers
// empties it.
std::vector<TTFTPServer*> Offers;

TTFTPServer* TFTPSelf(lua_State* L) { return LuaLibGetLiveSelf<TTFTPServer>(L, &TFTPTag); }

int TFTPOpen(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 3, ".port=69,address=''");
  TTFTPServer* server = TFTPSelf(L);
  const int port = n >= 2 ? int(luaL_checkinteger(L, 2)) : 69;
  if (n >= 3) luaL_checkstring(L, 3);
  bool opened = false;
  if (!Guarded(L, [&] {
        std::string error;
        // Open reports failure by its result and not only by an exception. Guarded then still
        // gives true, so opened is tested separately; on both paths the message is on top of the
        // stack when Failed runs.
        opened = server->Open(port, n >= 3 ? QString::fromUtf8(lua_tostring(L, 3)) : QString(), error);
        if (!opened) PushText(L, error.empty() ? std::string("Can't open") : "Can't open: " + error);
      }))
    return Failed(L);
  if (!opened) return Failed(L);
  return LuaLibReturnTrue(L);
}

int TFTPClose(lua_State* L) {
  LuaLibCheckArgs(L, 1, ".");
  TFTPSelf(L)->Close();
  return 0;
}

// Returns three values: the name of the state, the message and the percentage.
int TFTPStatus(lua_State* L) {
  LuaLibCheckArgs(L, 1, "S.");
  TTFTPServer* server = TFTPSelf(L);
  int state = 0, percent = 0;
  {
    std::string message;
    server->Status(state, message, percent);
    lua_pushstring(L, TTFTPServer::StateName(state));
    PushText(L, message);
  }
  lua_pushinteger(L, percent);
  return 3;
}

int TFTPAddFileContent(lua_State* L) {
  LuaLibCheckArgs(L, 3, ".name,content");
  luaL_checkstring(L, 2);
  luaL_checkstring(L, 3);
  // Name and content are passed with their lengths, so binary content may hold zero bytes.
  TFTPSelf(L)->SetFile(std::string(Bytes(L, 2)), std::string(Bytes(L, 3)));
  return 0;
}

const TLuaLibraryMethod TFTPMethods[] = {
    LuaLibMethod<TFTPOpen>("open"),
    LuaLibMethod<TFTPClose>("close"),
    LuaLibMethod<TFTPStatus>("status"),
    LuaLibMethod<TFTPAddFileContent>("addFileContent"),
    LuaLibMethodEnd(),
};

// ---------------------------------------------------------------------------- FAT

int FatTag = 0;

TFatFsImage* FatSelf(lua_State* L) { return LuaLibGetLiveSelf<TFatFsImage>(L, &FatTag); }

int FatClear(lua_State* L) {
  LuaLibCheckArgs(L, 1, ".");
  TFatFsImage* image = FatSelf(L);
  if (!Guarded(L, [&] { image->Format(); })) return Failed(L);
  return 0;
}

int FatShowDirectory(lua_State* L) {
  LuaLibCheckArgs(L, 2, ".path");
  TFatFsImage* image = FatSelf(L);
  luaL_checkstring(L, 2);
  if (!Guarded(L, [&] {
        // The tree is read completely before the window opens; if the path fails, the script gets
        // the error and no window appears.
        const TFatTreeNode root = image->Directory(QString::fromUtf8(lua_tostring(L, 2)));
        TargetsServices::InjectorWindows().ShowTree(QStringLiteral("Content of FatFs image"), root);
      }))
    return Failed(L);
  return 0;
}

int FatCopyToImage(lua_State* L) {
  LuaLibCheckArgs(L, 3, ".sourecepath,destinationpath");
  TFatFsImage* image = FatSelf(L);
  luaL_checkstring(L, 2);
  luaL_checkstring(L, 3);
  int used = 0;
  if (!Guarded(L, [&] {
        // The count comes from the image and is returned to the script once the copy has
        // succeeded.
        used = image->CopyToImage(QString::fromUtf8(lua_tostring(L, 2)), QString::fromUtf8(lua_tostring(L, 3)));
      }))
    return Failed(L);
  lua_pushinteger(L, used);
  return 1;
}

int FatGetSectorCount(lua_State* L) {
  LuaLibCheckArgs(L, 1, "I.");
  lua_pushinteger(L, FatSelf(L)->SectorCount());
  return 1;
}

int FatCrunch(lua_State* L) {
  LuaLibCheckArgs(L, 1, ".");
  TFatFsImage* image = FatSelf(L);
  if (!Guarded(L, [&] { image->Crunch(); })) return Failed(L);
  return 0;
}

// Passes the directory's path to the image and returns the count of used sectors that it reports.
int FatBuildFromDirectory(lua_State* L) {
  LuaLibCheckArgs(L, 2, "usedsectors.");
  TFatFsImage* image = FatSelf(L);
  luaL_checkstring(L, 2);
  int used = 0;
  if (!Guarded(L, [&] { used = image->BuildFromDirectory(QString::fromUtf8(lua_tostring(L, 2))); }))
    return Failed(L);
  lua_pushinteger(L, used);
  return 1;
}

int FatGet(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 2, "S.ignoreemptytail=true");
  TFatFsImage* image = FatSelf(L);
  // Only a missing argument means true. An explicit nil converts to false, so get() and get(nil)
  // differ.
  const bool ignoreTail = n < 2 || lua_toboolean(L, 2);
  {
    const std::string bytes = image->Get(ignoreTail);
    PushText(L, bytes);
  }
  return 1;
}

// Scripts call the methods by these strings, so changing a spelling breaks existing scripts.
const TLuaLibraryMethod FatMethods[] = {
    LuaLibMethod<FatClear>("clear"),
    LuaLibMethod<FatShowDirectory>("schowDirectory"),
    LuaLibMethod<FatCopyToImage>("copyToImage"),
    LuaLibMethod<FatGetSectorCount>("getSectorCount"),
    LuaLibMethod<FatCrunch>("crunch"),
    LuaLibMethod<FatBuildFromDirectory>("buildFromDirectory"),
    LuaLibMethod<FatGet>("get"),
    LuaLibMethodEnd(),
};

}  // namespace

namespace InjectorLib {

int NewFTP(lua_State* L) {
  LuaLibCheckArgs(L, 0, ".");
  RefuseRestricted(L, "newFTP");
  auto* object = new TFTPObject;
  // Registered as live before Lua gets the object, because FTPSelf looks the object up as a live
  // one on each call.
  LuaLibAddLive(object);
  LuaLibNewObject(L, &FTPTag, object, &FTPFinalise, FTPMethods);
  return 1;
}

// The server outlives the script that opened it (a target fetches its file after the
// upload has returned) until the script's close.
int NewTFTPServer(lua_State* L) {
  LuaLibCheckArgs(L, 0, ".");
  RefuseRestricted(L, "newTFTPServer");
  auto* server = new TTFTPServer;
  LuaLibAddLive(server);
  {
    // Target scripts and DiscardTFTPOffers share the list. The lock ends with this block, before
    // Lua is called.
    std::lock_guard lock(OffersLock);
    Offers.push_back(server);
  }
  // No finaliser: collecting the Lua object must not end an offer that a target may still be
  // fetching.
  LuaLibNewObject(L, &TFTPTag, server, nullptr, TFTPMethods);
  return 1;
}

int NewFatFs(lua_State* L) {
  LuaLibCheckArgs(L, 1, ".sectorCount");
  RefuseRestricted(L, "newFatFs");
  const lua_Integer count = luaL_checkinteger(L, 1);
  TFatFsImage* drive = nullptr;
  if (!Guarded(L, [&] {
        // The limit is 2097152 sectors. It is tested on the Lua integer, before the cast to int
        // could cut the number.
        if (count < 1 || count > (1 << 21)) throw TError(Source, __LINE__, "Can't create a FatFs image of " + std::to_string(count) + " sectors");
        // Instance gives a reference to an object that this library does not own, hence no
        // finaliser below.
        drive = &TFatFsDrive::Instance(int(count));
      }))
    return Failed(L);
  // Instance may return an object that is already registered, and it must not be added a second
  // time.
  if (!LuaLibIsLive(drive)) LuaLibAddLive(drive);
  LuaLibNewObject(L, &FatTag, drive, nullptr, FatMethods);
  return 1;
}

void DiscardTFTPOffers() {
  std::vector<TTFTPServer*> offers;
  {
    std::lock_guard lock(OffersLock);
    // The swap empties the shared list under the lock, and closing happens after it is released,
    // so a slow Close does not block newTFTPServer. Servers that their script has closed are
    // closed once more.
    offers.swap(Offers);
  }
  // The objects stay: a script that still holds one may open it again.
  for (TTFTPServer* server : offers) server->Close();
}

}  // namespace InjectorLib

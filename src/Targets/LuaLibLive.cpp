/*
 * Gives scripts the table `live`, which drives one TLive client shared by the whole process.
 * attach creates the client; transmit, install and remove pass their arguments to it and silently
 * do nothing without one. detache and Reset destroy it. The client is used only under one lock, so
 * calls from several threads run one after another.
 */
#include "Targets/LuaLibLive.h"

#include "Targets/Live.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}
// Null while not attached; hold Lock() for as long as the reference is used.
std::unique_ptr<TLive>& Client() {
  static std::unique_ptr<TLive> client;
  return client;
}
// Atomic because SetPort writes it without the lock. A change takes effect at the next attach.
std::atomic<uint16_t> Port{TLive::DefaultPort};

std::string Text(lua_State* L, int index) {
  size_t length = 0;
  const char* text = luaL_checklstring(L, index, &length);
  return std::string(text, length);
}

int Attach(lua_State* L) {
  LuaLibCheckArgs(L, 1, "");
  const std::string host = Text(L, 1);
  std::lock_guard guard(Lock());
  // The old client goes first, and the new one is stored only after Attach returns.
  Client().reset();
  auto client = std::make_unique<TLive>();
  client->Attach(QString::fromStdString(host), Port.load());
  Client() = std::move(client);
  return 0;
}

int Detache(lua_State* L) {
  LuaLibCheckArgs(L, 0, "");
  std::lock_guard guard(Lock());
  Client().reset();
  return 0;
}

int Transmit(lua_State* L) {
  LuaLibCheckArgs(L, 1, "");
  const std::string command = Text(L, 1);
  std::lock_guard guard(Lock());
  if (Client()) Client()->Transmit(command);
  return 0;
}

int Install(lua_State* L) {
  LuaLibCheckArgs(L, 3, "");
  const std::string name = Text(L, 1), set = Text(L, 2), restore = Text(L, 3);
  std::lock_guard guard(Lock());
  if (Client()) Client()->Install(name, set, restore);
  return 0;
}

int Remove(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 0, 2, "");
  // No name, or nil, removes everything.
  const bool named = n >= 1 && !lua_isnil(L, 1);
  const std::string name = named ? Text(L, 1) : std::string();
  std::lock_guard guard(Lock());
  if (!Client()) return 0;
  if (named)
    Client()->Remove(name);
  else
    Client()->RemoveAll();
  return 0;
}

TLuaLibraryEntry Entries[] = {
    LuaLibHeader("live"),
    LuaLibFunction<Attach>("attach", ""),
    LuaLibFunction<Detache>("detache", ""),
    LuaLibFunction<Transmit>("transmit", ""),
    LuaLibFunction<Install>("install", ""),
    LuaLibFunction<Remove>("remove", ""),
    LuaLibEnd(),
};

}  // namespace

void TLuaLibLive::Open(lua_State* L) { LuaLibRegisterTable(L, nullptr, "live", Entries, nullptr); }

void TLuaLibLive::SetPort(uint16_t port) { Port = port; }

void TLuaLibLive::Reset() {
  std::lock_guard guard(Lock());
  Client().reset();
}

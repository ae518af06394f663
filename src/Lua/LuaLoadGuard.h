#pragma once
// The load of a text in a restricted state, which ends in bounded time. Lua's compiler
// raises no hook event, and some small texts make texts that keep it busy for many
// seconds: each name is looked up through the locals and upvalues of every enclosing
// function (nesting times locals, up to about 90,000 steps a name), a chain of `and`
// or `or` walks its whole jump list at every step, constants whose hashes collide walk
// one chain each, and goto statements waiting for their label are matched and moved
// one by one. Two measures bound that work:
// - the text reaches the compiler in pieces of at most LuaLoadPiece bytes, as the
//   compiler asks for them. Before each piece the state's limits are checked (an
//   expired watchdog or a used-up instruction limit ends the load with its error, and
//   each piece counts against the instruction limit as the string functions count
//   bytes), and the load ends once it has taken LuaLoadSeconds of the thread's
//   processor time (a reader function's calls, which the compiler makes, included).
//   The work between two pieces grows with the text's size at most, per name or
//   constant: a few tens of milliseconds.
// - the only work that does not wait for the next piece is that of goto, break and
//   label statements (one `end` or label may match thousands of waiting gotos against
//   thousands of labels, and moves each one it closes). Their worst case between two
//   pieces is followed as the pieces go to the compiler (LuaGotoWork): the words of
//   each piece before the compiler gets it, and at most 16 KB more, the limits
//   checked as it goes, its memory taken from the state (so that it counts against a
//   sandbox's cap); a text whose worst case passes LuaGotoWorkLimit ends there with
//   words that say so. Until the text so far holds a few hundred such words
//   their work cannot pass the limit, and nothing is followed.
// A text is compiled only as far as the compiler reads it: one whose syntax error
// comes early fails as fast as in Lua's own load, and a reader function is called
// exactly when Lua's own load would call it. Everyday chunks and generated code of
// ordinary size compile as Lua's own load compiles them, with the same results and
// messages.

#include <cstddef>
#include <cstdint>
#include <string>

struct lua_State;
class TLua;

inline constexpr std::size_t LuaLoadPiece = 256;
inline constexpr double LuaLoadSeconds = 0.5;

// The worst case of the goto, break and label statements of a text: the most steps
// (a pending goto matched against a label, or moved in the pending list) that Lua's
// compiler may take on them between reading two pieces; the most gotos and breaks
// waiting in one block, and the most labels of one block.
struct TLuaGotoWork {
  double Worst = 0;
  std::int64_t Pending = 0;
  std::int64_t Labels = 0;
};
TLuaGotoWork LuaGotoWork(const char* text, std::size_t size);
// A step takes under a nanosecond here: a limit of some 80 ms between two pieces.
inline constexpr double LuaGotoWorkLimit = 1e8;

// The words of the refusal of a text whose goto work passes the limit; empty when it
// does not.
std::string LuaGotoRefusal(const char* text, std::size_t size);

// Compiles the text [text, text + size) as lua_load does in mode "t", in pieces, with
// the limits of lua (none: no watchdog or instruction limit checks, the processor time
// bound only): pushes the function or the message; Lua's status. The text must stay
// alive until it returns (a string on the stack). A text refused for its goto work, or
// for the processor time of its compile, gives an error status and the refusal's words.
int LuaLoadBounded(lua_State* L, TLua* lua, const char* text, std::size_t size, const char* chunkName);
// The same for the text of the reader function at index reader, called as Lua's own
// load calls it: each time the compiler needs more text, until it gives nil or an
// empty string; a value that is no string ends the load with "reader function must
// return a string" (with the position of the caller of the running C function, as
// luaL_error gives it), an error of the function with its error. For a C function that
// Lua called, such as load.
int LuaLoadBoundedReader(lua_State* L, TLua* lua, int reader, const char* chunkName);

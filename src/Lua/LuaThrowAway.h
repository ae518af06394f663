#pragma once
// Throw-away Lua states: each function creates its own Lua state for one question and
// closes it again. Bad Lua text never raises: compile and run errors become false, -1
// or an empty list, and the Lua library's message is dropped.
//
// Expressions are evaluated in a sandbox: a state with no standard library at all (so
// no os, io, load, require, string methods ...), a cap on its memory
// (LuaExpressionMemoryLimit) and on the number of VM instructions it may execute
// (LuaExpressionInstructionLimit). Texts such as pin default values come from project
// files and are evaluated at every start; they can neither reach the system nor hang
// or exhaust the program. A name of a standard library ("print", "math.pi") is
// therefore nil there.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TLuaSandbox;

// Lua type codes as the Lua library numbers them (LUA_TNIL ... LUA_TTHREAD); -1 is an
// error.
inline constexpr int LuaTypeError = -1;

inline constexpr std::size_t LuaExpressionMemoryLimit = 16u * 1024u * 1024u;
inline constexpr int LuaExpressionInstructionLimit = 1000000;

// Sizes in bytes of the bytecode of one text, unstripped and stripped of debug
// information; -1 for a text that does not compile.
struct TLuaCodeSizes {
  int Unstripped = -1;
  int Stripped = -1;
};

// Compiles the Lua file source (text or bytecode) and writes its bytecode to target,
// without debug information when strip is set. Source and target may be the same
// file. True when the source compiled and the target was written completely. The
// target is replaced atomically (temporary file and rename): a missing or failing
// source, a target that can't be created and a failed write all answer false and
// leave the target as it was.
bool LuaCompileFile(const std::string& sourceFileName, const std::string& targetFileName, bool strip);

// Size in bytes of the bytecode of the text (the text is also the chunk's source
// name, which the unstripped form carries), -1 when it does not compile.
int LuaBytecodeSize(const std::string& text, bool strip);

// LuaBytecodeSize of the text without and with strip.
TLuaCodeSizes LuaBytecodeSizes(const std::string& text);

// Type code of the value of "return " + expression, evaluated in the sandbox; an
// expression without a value gives nil (0); a load or run error, the memory cap and
// the instruction limit give -1.
int LuaExpressionType(const std::string& expression);

// Type codes of all values of "return " + expression, in order; empty on error and
// when the expression has no value.
std::vector<int> LuaExpressionTypes(const std::string& expression);

// True when the text is one Lua expression that stays in its place wherever generated
// code puts it: no byte below 32 other than the tab (no line break can end a line of
// generated code early), and both "return " + text and "return (" + text + ")" compile
// as text on their own: its brackets are balanced, so it cannot close a bracket of the
// code around it ("1) or f(" is refused); no comment swallows what follows it ("1 --");
// and it is one value, not a list ("1, 2"). Nothing is run.
bool IsSingleLuaExpression(std::string_view text);

// LuaExpressionType for many texts in a row (the default values of a model's pins):
// one sandbox serves every text, each evaluated with a fresh, empty global table, so
// no text sees what another one left behind. Answers are remembered per text. Same
// answers, limits and sandbox as LuaExpressionType.
class TLuaExpressionTyper {
public:
  TLuaExpressionTyper();
  ~TLuaExpressionTyper();
  TLuaExpressionTyper(const TLuaExpressionTyper&) = delete;
  TLuaExpressionTyper& operator=(const TLuaExpressionTyper&) = delete;

  int Type(const std::string& expression);

private:
  int Evaluate(const std::string& expression);
  std::unique_ptr<TLuaSandbox> FSandbox;
  std::unordered_map<std::string, int> FKnown;
};

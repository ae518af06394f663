#pragma once
// TGenerator: builds Lua source line by line in memory (the run program, block code,
// parameter tables, the one-line calls of the diagram editor). Every line is a line
// feed, two blanks per depth and the line's text, so a fresh text starts with a line
// feed; Text and SaveToFile drop it. Keys and texts are written so that they read back
// unchanged and never become code (see LuaLiteral.h).

#include "Core/UUID.h"

#include <QtCore/qcontainerfwd.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

struct lua_State;
struct TKeyOrder;

// One argument of TGenerator::Call; the format letter says how it is written and must
// fit the argument's kind.
class TCallArgument {
public:
  enum TKind { Boolean, Integer, Double, Float, Text, UUID };

  TCallArgument(bool value) : FKind(Boolean), FInteger(value ? 1 : 0) {}
  TCallArgument(int value) : FKind(Integer), FInteger(value) {}
  TCallArgument(long value) : FKind(Integer), FInteger(value) {}
  TCallArgument(long long value) : FKind(Integer), FInteger(value) {}
  TCallArgument(double value) : FKind(Double), FDouble(value) {}
  TCallArgument(float value) : FKind(Float), FDouble(value) {}
  TCallArgument(const char* value) : FKind(Text), FText(value ? value : "") {}
  TCallArgument(const std::string& value) : FKind(Text), FText(value) {}
  TCallArgument(std::string_view value) : FKind(Text), FText(value) {}
  TCallArgument(const QString& value);
  TCallArgument(const TUUID& value) : FKind(UUID), FUUID(value) {}

  TKind Kind() const { return FKind; }
  std::int64_t IntegerValue() const { return FInteger; }
  double DoubleValue() const { return FDouble; }
  const std::string& TextValue() const { return FText; }
  const TUUID& UUIDValue() const { return FUUID; }

private:
  TKind FKind;
  std::int64_t FInteger = 0;
  double FDouble = 0;
  std::string FText;
  TUUID FUUID{TUUID::Nil};
};

class TGenerator {
public:
  // Names registered by the users of a generator (block and signal names of the run
  // program), sorted and compared without regard to letter case.
  class TNames {
  public:
    // False when the name was registered already.
    bool Add(std::string_view name);
    bool Contains(std::string_view name) const;
    int Count() const { return int(FNames.size()); }
    void Clear() { FNames.clear(); }

  private:
    std::map<std::string, std::string> FNames;  // folded name -> name
  };

  explicit TGenerator(int depth = 0) : FDepth(depth) {}

  TNames& Names() { return FNames; }
  int Depth() const { return FDepth; }

  // 2 x depth copies of c (a negative depth is set to 0 first).
  std::string IndentText(char c);
  // One "key = value," entry of a dumped table on a line of its own (c starts it).
  void Entry(char c, std::string_view key, std::string_view value);
  void Indent(int delta) { FDepth += delta; }
  void NewLine() { FText += '\n'; }
  void Line(std::string_view text);
  void IndentLine(int delta, std::string_view text);
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  void OpenBrace();
  // The key is written as given (a name or a key form the caller made).
  void OpenTable(std::string_view key);
  void OpenIndex(std::int64_t index);
  // c: ',' or 0.
  void CloseTable(char c = 0);
  void Item(std::string_view text);

  void WriteBoolean(std::string_view key, bool value);
  void WriteInteger(std::string_view key, std::int64_t value);
  void WriteNumber(std::string_view key, double value);
  void WriteString(std::string_view key, std::string_view value);
  void IndexBoolean(std::int64_t index, bool value);
  void IndexInteger(std::int64_t index, std::int64_t value);
  void IndexNumber(std::int64_t index, double value);
  void IndexPoint(std::int64_t index, double x, double y);

  // Appends "return name(arguments)". Format letters: b boolean (or integer), i 32-bit
  // and I 64-bit integer, D and d number, s and A text (quoted and escaped), U UUID in
  // single quotes; a '>' ends the argument letters. An unknown letter, a letter that
  // does not fit its argument, or a count that differs raises TError; nothing is
  // appended then.
  template <class... TArgs>
  void Call(std::string_view name, std::string_view format, const TArgs&... arguments) {
    CallList(name, format, {TCallArgument(arguments)...});
  }
  void CallList(std::string_view name, std::string_view format, std::initializer_list<TCallArgument> arguments);

  // The table on top of the Lua stack as key/value lines, each begun by c ('\n' for
  // one pair per line, ' ' for one line). The keys come in a fixed order: those of the
  // order first, as it lists them, then the others (integers by value, then other
  // numbers, then texts by their bytes); see KeyOrder.h. The stack is left as it was.
  // A table that holds itself raises TError.
  void DumpTable(lua_State* L, char c, const TKeyOrder* order = nullptr);

  // The other generator's text, every line indented by this depth.
  void Append(const TGenerator& other);
  void Replace(std::string_view oldText, std::string_view newText);
  void Clear();
  // The text from its first character of code 32 or more.
  std::string Text() const;
  // Writes the text (its leading line feed removed from the generator too) and one
  // line feed, with LF line ends, replacing the file through a temporary file. An
  // empty name writes nothing; a failed write raises TError.
  void SaveToFile(const QString& fileName);

  // Key(k): ['k'] for reserved words, a name as it is, else a bracketed string literal.
  static std::string Key(std::string_view key);
  // Quote(s): a Lua string literal that reads back as s.
  static std::string Quote(std::string_view text);

private:
  void DumpLevel(lua_State* L, char c, int level, std::map<const void*, bool>& path, const TKeyOrder* order);

  TNames FNames;
  int FDepth;
  std::string FText;
};

// The notice that ends every generated module: an empty line and three comment lines
// (copyright, licence, "Generated by vela").
void GenerateNotice(TGenerator& generator);

// Appends ", " (when the list is not empty), a line feed when the list's last line is
// at least width characters long, and the item.
void AppendWrapped(std::string& list, std::string_view item, int width);

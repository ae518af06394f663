#pragma once
// A small, lenient reader of JSON text into a tree of text entries. Targets announce
// themselves with a JSON array of objects, and the quick-start panel reads a JSON
// object from a file; both walk the result by index.
//
// Every value is kept as text without its type: the string "12" and the number 12
// give the same entry, and so do the string "true" and the literal true. An object
// member is one entry "name\tvalue" (an empty value reads "null"); an array element is
// one entry holding its text; a nested container is an entry holding its name (empty
// when it has none) and the container.
//
// Lenient on purpose: control characters (1..31) read as blanks, inside strings too;
// numbers are any run of "0123456789+-.Ee" that starts with a sign or a digit (so
// "+5", "-" and "1.2.3" pass as literals); objects may hold unnamed containers and
// arrays may hold named ones ("name": [ ... ]); a member whose value is missing is
// dropped. Text after the top-level container is not read.
//
// Positions, lines and columns count UTF-16 code units. A syntax error throws
// TJSONScanner::TError by value; catch it by reference.

#include <QString>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

class TJSONScanner {
public:
  enum : std::uint8_t { tkEnd = 0, tkError = 1, tkString = 2, tkLiteral = 3 };

  // A syntax error: the token that was expected ('-' for a general syntax error, or one
  // of ':' '[' ']' '{' '}'), and the number of characters read, the line (0-based,
  // counted by line feeds) and the column at that moment.
  class TError : public std::exception {
  public:
    TError(char expected, int position, int line, int column)
        : Expected(expected), Position(position), Line(line), Column(column) {}
    // message + " at position " + position + " in line " + line + ", columne " + column.
    QString Text() const;
    const char* what() const noexcept override;

    char Expected;
    int Position;
    int Line;
    int Column;

  private:
    mutable std::string FWhat;
  };

  explicit TJSONScanner(const QString& text);

  // The current token: tkEnd, tkError, tkString, tkLiteral or a punctuation character.
  std::uint8_t Token() const { return FToken; }
  // The decoded content of a string token, the characters of a literal token.
  const QString& TokenText() const { return FTokenText; }

  void NextToken();
  // When the current token is the given one: reads the next token and returns true.
  bool Accept(std::uint8_t token);
  // The same, but raises TError(token) when the current token is another one.
  void Expect(std::uint8_t token);
  // Raises a syntax error for the current position.
  [[noreturn]] void Raise(char expected) const;

private:
  void NextChar();
  void ScanString();
  void ScanWord(const char* word);

  QString FText;
  int FPosition = 1;  // 1-based index of the next character to read
  int FLine = 0;
  int FColumn = 0;
  char16_t FChar = 0;
  std::uint8_t FToken = tkEnd;
  QString FTokenText;
};

class TJSONObject;

// The layout of the text writer: the line break, the indent unit (empty: everything on
// one line) and the blank written after a separator.
struct TJSONFormat {
  QString LineBreak;
  QString Indent;
  QString Blank;
};

// A text as a JSON string's content: backslash, double quote and every control
// character escaped ("\n", "\t", "\r", "\f", "\b", else "\u00XX").
QString JSONEscape(const QString& text);

// The entries of an object or an array.
class TJSONBase {
public:
  explicit TJSONBase(bool owning) : FOwning(owning) {}
  virtual ~TJSONBase();
  TJSONBase(const TJSONBase&) = delete;
  TJSONBase& operator=(const TJSONBase&) = delete;

  // The container as JSON text at the nesting level. Simple values are written as
  // literals when they are "true", "false", "null" or a JSON number, else as strings;
  // the reader reads the text back to the same entries.
  virtual QString Text(const TJSONFormat& format, int level = 0) const = 0;

  int Count() const { return static_cast<int>(FEntries.size()); }
  // The entry text before its first tab (the whole text without a tab); empty out of range.
  QString Name(int index) const;
  // The entry text after its first tab (the whole text without a tab); empty out of range.
  QString Value(int index) const;
  // The nested object of the entry; null for a nested array, a simple entry or an index
  // out of range.
  TJSONObject* Object(int index) const;
  // The nested container of the entry, object or array; null otherwise.
  TJSONBase* Container(int index) const;

  void AddText(const QString& text);
  // Adds name + tab + value, "null" for an empty value.
  void AddValue(const QString& name, const QString& value);
  // Adds the name with the container (taken over when this one is owning).
  void AddObject(const QString& name, TJSONBase* object);

protected:
  // One entry as the writer puts it into a container.
  QString EntryText(int index, const TJSONFormat& format, int level) const;
  // Parses the nested container that begins at the current token and adds it under
  // the name.
  void ParseNested(TJSONScanner& scanner, const QString& name, int depth);

private:
  struct TEntry {
    QString Text;
    TJSONBase* Object = nullptr;
  };
  bool FOwning;
  std::vector<TEntry> FEntries;

  friend class TJSONObject;
  friend class TJSONArray;
};

class TJSONObject : public TJSONBase {
public:
  // Parses a JSON object; raises TJSONScanner::TError.
  explicit TJSONObject(const QString& text);
  // An empty container.
  explicit TJSONObject(bool owning) : TJSONBase(owning) {}
  void Parse(TJSONScanner& scanner, int depth = 0);
  QString Text(const TJSONFormat& format, int level = 0) const override;
};

class TJSONArray : public TJSONBase {
public:
  // Parses a JSON array; raises TJSONScanner::TError.
  explicit TJSONArray(const QString& text);
  explicit TJSONArray(bool owning) : TJSONBase(owning) {}
  void Parse(TJSONScanner& scanner, int depth = 0);
  QString Text(const TJSONFormat& format, int level = 0) const override;
};

// Deepest nesting of containers the reader follows; deeper text is a syntax error, so
// that hostile input cannot exhaust the stack.
inline constexpr int JSONMaxDepth = 512;

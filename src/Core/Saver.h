#pragma once
// TSaver: the one writer of the Lua-table text in which the program stores its own
// files (project file, block files, input histories, library blocks made from a
// sub-system, clipboard entries). The text is a Lua chunk of global assignments of
// table constructors; TLoader reads it back by running it in a bare Lua state.
//
// Callers decide the structure; the writer fixes the layout: every item starts on a
// line of its own, indented by two blanks per open table; entries end in ","; a
// nested table ends in "}," and a global table in "}" and a line feed. Keys and
// texts are written so that they read back unchanged (see LuaLiteral.h).
//
// With a file name the text is written to that file when the writer is committed or
// destroyed: with CR LF line ends, through a temporary file that replaces the old one,
// so that a failed save leaves the previous file as it was. Write failures raise
// TError.
//
// A writer made with TLineEnds::CRLF keeps its text with CR LF line ends from the start
// (every line feed it would write, those inside values included, as CR LF): the same
// bytes that the file on disk gets, without a second pass over the text.

#include <QtCore/qcontainerfwd.h>

#include <cstdint>
#include <string>
#include <string_view>

class QObject;
class TReplacingGroup;
class TUUID;
struct TMD5Context;

// Gives the text that stands for a UUID in written Lua-table text. The base class
// writes the UUID in single quotes, the same as writing without a map; a map that
// writes "regainUUID('...')" makes the reader hand out fresh UUIDs for copied content.
class TGenericUUID {
public:
  virtual std::string ToText(const TUUID& uuid);
  virtual ~TGenericUUID() = default;
};

class TSharedText;

enum class TLineEnds { LF, CRLF };

class TSaver {
public:
  // The deepest nesting of tables that the reader is sure to load. Lua's compiler
  // keeps every open table constructor in one of its 255 registers, and a key that is
  // no small constant (a regainUUID call, or any key once a chunk has more than 256
  // constants) in a second one.
  static constexpr int MaxDepth = 120;

  // An empty file name keeps the text in memory only.
  explicit TSaver(std::string fileName = {});
  // In memory only, with the line ends given.
  explicit TSaver(TLineEnds lineEnds);
  // The group form: Commit writes the file's new content into the group, and the file
  // is replaced when the caller commits the group (many files with one sync pass).
  TSaver(std::string fileName, TReplacingGroup& group);
  // Writes the file (as Commit does) unless it was committed already, the file name is
  // empty, or an exception is on its way out of the scope that held the writer (the
  // text is then incomplete and the old file stays). A write failure raises TError;
  // hold the writer as a local object, or call Commit, to receive it.
  ~TSaver() noexcept(false);
  TSaver(const TSaver&) = delete;
  TSaver& operator=(const TSaver&) = delete;

  // Writes the text to the file now (nothing for an empty file name; in the group form
  // to the group's temporary) and marks the writer as committed. Raises TError when
  // the file cannot be written.
  void Commit();

  const std::string& Text() const { return FText; }
  // The text, moved out: the writer is empty afterwards.
  std::string TakeText() { return std::move(FText); }
  const std::string& FileName() const { return FFileName; }
  int Depth() const { return FDepth; }

  // One comment line per line of the text, "-- " in front, never indented.
  void Comment(std::string_view text);
  // Opens a keyed table. A global table (depth 0) needs a Lua name other than "_ENV":
  // any other name raises TError. Open, OpenIndex and OpenUUID raise TError when
  // MaxDepth tables are open already.
  void Open(std::string_view key);
  void OpenIndex(std::int64_t index);
  void OpenUUID(const TUUID& uuid, TGenericUUID* map = nullptr);
  void Close();

  void WriteInteger(std::string_view key, std::int64_t value);
  void WriteBoolean(std::string_view key, bool value);
  void WriteNumber(std::string_view key, double value);
  // A text that reads back unchanged as a number ("7", "2.5") is written as that
  // number; every other text as a string.
  void WriteString(std::string_view key, std::string_view value);
  void WriteString(std::string_view key, const char* value) { WriteString(key, std::string_view(value)); }
  void WriteString(std::string_view key, const std::string& value) { WriteString(key, std::string_view(value)); }
  void WriteString(std::string_view key, const QString& value);
  void WriteUUID(std::string_view key, const TUUID& uuid, TGenericUUID* map = nullptr);
  // A finished digest as its 32-digit text (MD5ToHex).
  void WriteMD5(std::string_view key, const TMD5Context& context);
  // Usually Lua source: a long bracket with a line feed behind the opener (LuaLongString).
  void WriteLongString(std::string_view key, std::string_view text);
  // The same for a text that many blocks share (one library source): quoted once.
  void WriteLongString(std::string_view key, const TSharedText& text);
  // A list entry (implicit integer key), always a string.
  void WriteItem(std::string_view text);
  void WriteStrings(const QStringList& list);
  void WriteIndexed(std::int64_t index, std::string_view text);
  // The object's "__" properties as a table of their own (Core/PublishedProperties.h).
  void WriteProperties(const QObject& object);

private:
  void CheckDepth();
  void ItemStart();
  // Appends text that may hold line feeds (as CR LF in a CRLF writer).
  void Append(std::string_view text);
  void Key(std::string_view key);
  // Appends a string value in its quoted form (LuaQuoteString).
  void Quoted(std::string_view text);
  void Keyed(std::string_view key, std::string_view valueText);
  // For value texts that hold no line feed (numbers, UUIDs, words).
  void KeyedPlain(std::string_view key, std::string_view valueText);

  std::string FFileName;
  TReplacingGroup* FGroup = nullptr;
  std::string FText;
  int FDepth = 0;
  bool FCRLF = false;
  bool FCommitted = false;
  int FUncaught;
};

#pragma once
// TLoader: reads the Lua-table text that TSaver writes by running it in a bare Lua
// state (no standard library at all; the only global is regainUUID) and hands out
// cursors (TLoader::TTable) that walk the global tables the text assigned. Texts in
// the plain form the writer uses are read directly instead, with the same result
// (Core/LoaderText.h); every other text runs in the state.
//
// Reading is data, not code: the chunk runs under an instruction limit and a memory
// cap (both grow with the size of the text), binary chunks are refused, and a text
// that fails to load or run shows the Lua error window and raises TError
// "Loader failure ...".
//
// A text that assigns or declares _ENV fails like a text that does not compile: the
// global tables after it would be missing. Only regular files are read.
//
// regainUUID(old) hands out a fresh UUID for every distinct old UUID; every new pair
// counts against the memory cap of the loader that made it. The pairs live
// for one insertion: open a TLoader::TRegainScope around all loaders of one paste or
// library insertion so that they share their pairs; outside a scope every loader
// keeps its own pairs.

#include <QtCore/qcontainerfwd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Core/UUID.h"

class QObject;
struct lua_State;
class TLuaSandbox;
namespace LoaderText {
class TDocument;
struct TEntry;
struct TTableData;
}  // namespace LoaderText

struct stat;

// How a file looked (device, inode, size, times) when it was read, for telling later
// whether it still holds what was read without reading it again. Known only for a
// regular file whose times lay a few seconds in the past when it was looked at: file
// systems keep times in steps of up to two seconds, so a change right after a recent
// look could leave the look as it was.
struct TFileLook {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::int64_t Size = -1;
  std::int64_t Modified = 0;  // nanoseconds
  std::int64_t Changed = 0;   // nanoseconds
  bool Known = false;
  bool operator==(const TFileLook&) const = default;
};
// The look of what stat or fstat reported (now).
TFileLook FileLookOf(const struct stat& status);
// The bytes of a regular file and how it looked before they were read. Anything but a
// regular file (a named pipe would wait for a writer, a device never ends) is refused.
// False with Lua's message for a file that cannot be read.
bool ReadRegularFile(const std::string& fileName, std::string& bytes, std::string& message, TFileLook& look);

class TLoader {
public:
  class TTable;
  class TRegainScope;
  class TReadAhead;
  struct TFromText {};
  struct TThroughLua {};

  // Runs a Lua-table text (CR LF line ends are read as line feeds).
  TLoader(const std::string& text, TFromText);
  // The same, always in the Lua state (to compare both readings).
  TLoader(const std::string& text, TFromText, TThroughLua);
  // Runs a Lua-table file.
  explicit TLoader(const std::string& fileName);
  // The same; bytes receives the file's bytes as read, look how the file looked before
  // they were read.
  TLoader(const std::string& fileName, std::string& bytes, TFileLook& look);
  ~TLoader();
  TLoader(const TLoader&) = delete;
  TLoader& operator=(const TLoader&) = delete;

  // A cursor on the global table of that name; null when it is missing or no table.
  // Destroy cursors in the reverse order of their creation, and before the loader.
  std::unique_ptr<TTable> GetTable(const std::string& name);

  // The Lua message of a failed run (the constructor has raised then); empty after a
  // successful run.
  const std::string& ErrorText() const { return FErrorText; }
  // True when the text was read directly, without a Lua state.
  bool ReadWithoutState() const { return FDocument != nullptr; }

  // Limits of one run: base plus a multiple of the chunk's size.
  static constexpr std::uint64_t InstructionBase = 1000000;
  static constexpr std::uint64_t InstructionsPerByte = 64;
  static constexpr std::size_t MemoryBase = std::size_t(64) << 20;
  static constexpr std::size_t MemoryPerByte = 32;

private:
  void LoadFile(const std::string& fileName, std::string* bytes, TFileLook* look);
  void Start(std::size_t chunkSize);
  // Loads (true) or fails with the error text; fileName names the chunk of a file.
  bool Run(const std::string& text, const std::string& fileName);
  void Fail(int line, const std::string& message, const std::string& text, const std::string& fileName);

  // Reads the chunk directly; false when it must run in the state.
  bool ReadDirectly(std::string& chunk);

  std::unique_ptr<LoaderText::TDocument> FDocument;
  std::unique_ptr<TLuaSandbox> FSandbox;
  std::uint64_t FInstructionLimit = 0;
  std::unordered_map<std::string, TUUID> FOwnPairs;
  std::exception_ptr FParked;
  bool FPairsRefused = false;
  std::string FErrorText;

  friend int RegainUUIDFunction(lua_State* L);
};

// All loaders created while a scope is open (on this thread) share one table of
// regainUUID pairs. Scopes nest: an inner scope joins the outer one.
class TLoader::TRegainScope {
public:
  TRegainScope();
  ~TRegainScope();
  TRegainScope(const TRegainScope&) = delete;
  TRegainScope& operator=(const TRegainScope&) = delete;

  // The pairs of the open scope, or null when no scope is open.
  static std::unordered_map<std::string, TUUID>* Current();

private:
  std::unordered_map<std::string, TUUID> FPairs;
  TRegainScope* FOuter;
};

// While it lives, a helper thread reads the files of the list ahead, in list order (a
// level's block files: in a virtual machine opening and reading a file costs more than
// reading its text), and a loader made on this thread for one of them takes its bytes,
// or the failure, from there. A file is read as the loader reads it (regular files
// only, never waiting on a pipe), at most a window of files ahead of use. The loader
// never waits for the helper: a file the helper has not finished is read on the spot.
class TLoader::TReadAhead {
public:
  explicit TReadAhead(std::vector<std::string> fileNames);
  ~TReadAhead();
  TReadAhead(const TReadAhead&) = delete;
  TReadAhead& operator=(const TReadAhead&) = delete;

  // The outcome of reading fileName, when a read-ahead of this thread holds it (true);
  // false when the caller reads it itself.
  static bool Take(const std::string& fileName, bool& read, std::string& bytes, std::string& message,
                   TFileLook& look);
  // How many files were taken read ahead (for tests).
  std::size_t Taken() const;
  // How many files the helper has read so far (for tests).
  std::size_t ReadAhead() const;
  // For tests: when set, called on the helper before it reads each file (set it before
  // the read-ahead is made, reset it after it ends).
  static inline void (*BeforeHelperRead)(const std::string& fileName) = nullptr;

private:
  struct TData;
  void Work();
  std::unique_ptr<TData> FData;
  TReadAhead* FOuter;
};

// A cursor on one Lua table on the loader's stack (above the table it keeps the
// current key, the current value and a copy of the key), or on a table read directly.
class TLoader::TTable {
public:
  ~TTable();
  TTable(const TTable&) = delete;
  TTable& operator=(const TTable&) = delete;

  // Advances to the next entry (Lua's traversal order); false at the end, after which
  // the cursor is spent and only destroyed.
  bool Next();
  // Looks a key up; true when its value is not nil.
  bool Find(int index);
  bool Find(const char* name);
  bool Find(const std::string& name);

  // The current key as text (numbers in Lua's number text, other kinds empty).
  std::string Key();
  // The current value: text of strings and numbers (else empty), Lua truth, 64-bit
  // integer of integral numbers and numeric strings (else 0), double (else 0).
  std::string AsString();
  bool AsBoolean();
  std::int64_t AsInteger();
  double AsNumber();
  // True when the current value is a string or a number.
  bool IsString();
  // The Lua type numbers (LUA_TSTRING, ...) of the current key and value, and whether
  // a number there is an integer; for copying a table into another state faithfully.
  int KeyType();
  int ValueType();
  bool IsIntegerKey();
  bool IsIntegerValue();
  // A cursor on the current value when it is a table, else null.
  std::unique_ptr<TTable> SubTable();
  // Adds every value (as AsString) in traversal order; the cursor is spent afterwards.
  void ReadStrings(QStringList& list);
  // Sets the object's "__" properties from the sub-table of its class, if there is
  // one (Core/PublishedProperties.h); missing keys leave their properties unchanged.
  void ReadProperties(QObject& object);

private:
  friend class TLoader;
  explicit TTable(lua_State* state);
  TTable(LoaderText::TDocument& document, LoaderText::TTableData& data);

  bool FindPushedKey();
  // The entry a direct cursor stands on, or null before, after or off the table.
  const LoaderText::TEntry* Current() const;
  lua_State* FL = nullptr;
  int FTop = 0;
  LoaderText::TDocument* FDocument = nullptr;
  LoaderText::TTableData* FData = nullptr;
  // Of a direct cursor: the entry, Before the first, Missing after a failed look-up,
  // Spent after the last.
  std::ptrdiff_t FAt = 0;
  // Key() has turned the current number key into text, as lua_tolstring does.
  bool FKeyIsText = false;
};

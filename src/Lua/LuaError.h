#pragma once
// TLuaError: the record of a failed Lua load or call, or of an exception that ended
// a Lua thread. Thrown by value, caught by reference. At construction it copies what
// explains the failure later: the state's name and script, its trace, the package
// paths, and the error message taken apart into file, line, description and
// further lines; it recognises a stop signal, a failed require, an index into a nil
// global and a block that needs a newer program.

#include "Lua/Lua.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

class TLuaError : public std::exception {
public:
  enum TKind : uint8_t { KindPlain = 0, KindStop = 1, KindRequire = 2, KindNilGlobal = 3, KindTooOld = 4 };

  // A line that a caller adds for the error dialog, with its tag (a colour).
  struct TTextObject {
    QString Text;
    uint32_t Tag;
  };

  // From a bare state: no name, an empty trace, line 0.
  TLuaError(lua_State* L, int status, const std::string& script, const std::string& text);
  // From a TLua: its name, script and a copy of its trace; line = the trace's last line.
  TLuaError(const TLua& lua, int status, const std::string& text);
  // From a TLua and a host exception: status -1.
  TLuaError(const TLua& lua, std::exception_ptr exception);

  // Fills the parsed fields from the value on top of the stack (left there) and status.
  void Parse(lua_State* L, int status);

  // The display message, else the raw message, else the context text.
  const char* what() const noexcept override;

  int Status() const { return FStatus; }
  const std::exception_ptr& Exception() const { return FException; }
  const TLua::TTraceRecorder& Trace() const { return FTrace; }
  TKind Kind() const { return FKind; }
  const std::string& RawMessage() const { return FRawMessage; }
  const std::string& Text() const { return FText; }
  const std::string& PackagePath() const { return FPackagePath; }
  const std::string& PackageCPath() const { return FPackageCPath; }
  const std::string& LoadError() const { return FLoadError; }
  const std::string& File() const { return FFile; }
  const std::string& Chunk() const { return FChunk; }
  int Line() const { return FLine; }
  const std::string& Description() const { return FDescription; }
  const std::string& StateName() const { return FStateName; }
  const std::string& Script() const { return FScript; }
  const std::vector<std::string>& Lines() const { return FLines; }
  // The display message.
  const std::string& Message() const { return FMessage; }
  const std::string& Module() const { return FModule; }
  const std::string& Global() const { return FGlobal; }
  const std::vector<TTextObject>& Extras() const { return FExtras; }

  void AddTextObject(uint32_t tag, const QString& text);
  // Replaces the display message, for an owner that knows better where the error lies
  // (a block names the line in its own file).
  void SetMessage(std::string message) { FMessage = std::move(message); }

private:
  std::vector<TTextObject> FExtras;
  int FStatus = 0;
  std::exception_ptr FException;
  TLua::TTraceRecorder FTrace;
  TKind FKind = KindPlain;
  std::string FRawMessage;
  std::string FText;
  std::string FPackagePath;
  std::string FPackageCPath;
  std::string FLoadError;
  std::string FFile;
  std::string FChunk;
  int FLine = 0;
  std::string FDescription;
  std::string FStateName;
  std::string FScript;
  std::vector<std::string> FLines;
  std::string FMessage;
  std::string FModule;
  std::string FGlobal;
};

// Appends a text with its tag to a list of text objects.
void AddTextObject(std::vector<TLuaError::TTextObject>& list, uint32_t tag, const QString& text);

// Shows the record in the Lua error dialog of the shell (LuaServices::LuaErrorDisplay).
void ShowLuaError(const TLuaError& error);

// The shell's Lua error dialog. The shell registers its implementation at start-up;
// until then (and in tests and headless tools) the default writes the record to
// standard error.
class TLuaErrorDisplayService {
public:
  virtual ~TLuaErrorDisplayService() = default;
  // Shows the record modally, with its extra lines in order.
  virtual void ShowLuaError(const TLuaError& error) = 0;
};

// Where an error in a generated file really lies: the block layer knows which block
// wrote a run module and finds the line in that block's own file. Called on any thread.
class TLuaErrorPlacer {
public:
  virtual ~TLuaErrorPlacer() = default;
  // The place ("<block file> line <n>") of line `line` of the file named by a Lua
  // message; false when the file is no module a block wrote.
  virtual bool Place(const std::string& file, int line, std::string& place) = 0;
};

// The message a person reads: the record's message, or for a message that was raised
// without a position (error(message, 0) of a script, whose text before its first colon
// names no chunk) the raw message's first line as it was raised, with no place made of
// the message's own words. Empty only where both are.
std::string LuaErrorShownMessage(const TLuaError& error);

namespace LuaServices {
// Registers the placer (null: none); the caller keeps ownership.
void SetLuaErrorPlacer(TLuaErrorPlacer* placer);
TLuaErrorDisplayService& LuaErrorDisplay();
// Registers an implementation; null restores the headless default. The caller keeps
// ownership and must unregister before destroying it.
void SetLuaErrorDisplay(TLuaErrorDisplayService* service);
}  // namespace LuaServices

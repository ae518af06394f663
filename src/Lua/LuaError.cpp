/*
 * Turns a failed Lua call, or a host exception, into a record with a readable message, and shows
 * that record. The constructors copy the context first (text, script, trace and state name where
 * there is a TLua) and then call Parse, which reads the error value from the Lua stack without
 * removing it and splits the message by the helpers at the top. Parse asks the registered placer,
 * if there is one, to translate file and line into a better place. To show a record, ShowLuaError
 * hands it to the display in the service slot; the headless one takes its wording from
 * LuaErrorShownMessage. The placer is the one piece of state shared here between threads without a
 * lock, hence its atomic pointer.
 */
#include "Lua/LuaError.h"

#include "Core/Error.h"
#include "Core/ServiceSlot.h"
#include "Core/Utils.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

// The decimal integer a text spells, if it spells one.
bool TextToInt(const std::string& text, int& value) {
  // Only blanks are trimmed, and one plus sign is skipped because from_chars accepts a minus but
  // no plus. The whole rest must be digits: " 12 " gives 12, while "12a", an empty text or a
  // number too large for int gives false. On false the value stays untouched, and Parse relies on
  // this to keep the line it already has.
  size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  if (b < e && text[b] == '+') ++b;
  const char* first = text.data() + b;
  const char* last = text.data() + e;
  int v = 0;
  const auto result = std::from_chars(first, last, v);
  if (first == last || result.ec != std::errc() || result.ptr != last) return false;
  value = v;
  return true;
}

// A file path inside a message: with a drive letter (":\", texts from Windows) or an
// absolute path, which begins with "/" at the start of the text or after a blank, a
// tab or a quote.
bool ContainsPath(const std::string& text) {
  // Parse asks this before it cuts a description at a colon, since a path may hold colons itself.
  // A relative path such as "lib/a.lua" does not count, because its slash follows a letter.
  if (text.find(":\\") != std::string::npos) return true;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '/') continue;
    if (i == 0) return true;
    const char before = text[i - 1];
    if (before == ' ' || before == '\t' || before == '\'' || before == '"') return true;
  }
  return false;
}

// The lines of a text, as a string list takes them: a final line feed adds no
// empty line, and a carriage return before a line feed is dropped.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Empty lines inside the text are kept: "a\r\n\nb\n" gives "a", "" and "b". An empty text gives
  // no lines at all.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    size_t stop = end;
    if (stop > start && text[stop - 1] == '\r') --stop;
    lines.push_back(text.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

// Reads the error value and leaves the stack as it was. A value that is neither string nor number,
// such as a table, gives an empty text, and no metamethod is run to convert it.
std::string TopText(lua_State* L) {
  if (!L || lua_gettop(L) == 0) return std::string();
  const int type = lua_type(L, -1);
  if (type == LUA_TSTRING) {
    size_t length = 0;
    // The length is taken from Lua because a Lua string may hold zero bytes, at which a plain C
    // string copy would end.
    const char* s = lua_tolstring(L, -1, &length);
    return std::string(s, length);
  }
  if (type != LUA_TNUMBER || !lua_checkstack(L, 1)) return std::string();
  // A number is converted in a copy: the value on the stack stays a number.
  lua_pushvalue(L, -1);
  std::string text = lua_tostring(L, -1);
  lua_pop(L, 1);
  return text;
}

// Not owned. Records may be built on any thread while a placer is being registered, so access goes
// through acquire and release: whoever sees the pointer also sees the finished object behind it.
std::atomic<TLuaErrorPlacer*> ErrorPlacer{nullptr};

// Whether a message begins with the position Lua puts before it: "<chunk>:<line>:", the
// chunk a file name, "[string ...]" or "=name", without a line feed before the line.
bool HasPosition(const std::string& message) {
  // Both branches leave `at` on the colon before the line number. "a.lua:12: oops" passes, as "12"
  // is followed by a colon; "oops: no file" fails because no digit follows its first colon.
  std::size_t at = 0;
  if (!message.empty() && message[0] == '[') {
    at = message.find("]:");
    if (at == std::string::npos) return false;
    at += 1;
  } else {
    at = message.find(':');
    if (at == std::string::npos || at == 0 || message.find('\n') < at) return false;
  }
  std::size_t digits = at + 1;
  while (digits < message.size() && message[digits] >= '0' && message[digits] <= '9') ++digits;
  return digits > at + 1 && digits < message.size() && message[digits] == ':';
}

// Without a placer, a file name or a positive line the answer is false and place is not touched,
// so callers can fall back to a text of their own.
bool PlaceOf(const std::string& file, int line, std::string& place) {
  TLuaErrorPlacer* placer = ErrorPlacer.load(std::memory_order_acquire);
  return placer && !file.empty() && line > 0 && placer->Place(file, line, place);
}

// The found flag tells an empty text between the two marks from a missing mark; both return an
// empty string.
std::string Between(const std::string& text, const char* open, const char* close, bool& found) {
  found = false;
  const size_t a = text.find(open);
  if (a == std::string::npos) return std::string();
  const size_t from = a + std::strlen(open);
  const size_t b = text.find(close, from);
  if (b == std::string::npos) return std::string();
  found = true;
  return text.substr(from, b - from);
}

}  // namespace

TLuaError::TLuaError(lua_State* L, int status, const std::string& script, const std::string& text)
    : FText(text), FScript(script) {
  Parse(L, status);
}

// The trace's line is set before Parse, which replaces it only when the message holds a readable
// line number or is a bare stopOnError message.
TLuaError::TLuaError(const TLua& lua, int status, const std::string& text) : FText(text) {
  lua.Trace().CopyTo(FTrace);
  FLine = lua.Trace().Line();
  FStateName = lua.Name().toStdString();
  FScript = lua.Script();
  Parse(lua.State(), status);
}

// The exception must be stored before Parse runs, since status -1 makes Parse rethrow it to get
// its message.
TLuaError::TLuaError(const TLua& lua, std::exception_ptr exception) : FException(std::move(exception)) {
  lua.Trace().CopyTo(FTrace);
  FLine = lua.Trace().Line();
  FStateName = lua.Name().toStdString();
  FScript = lua.Script();
  Parse(lua.State(), -1);
}

void TLuaError::Parse(lua_State* L, int status) {
  FStatus = status;
  FKind = KindPlain;
  FLines.clear();

  if (status == LUA_ERRRUN || status == LUA_ERRSYNTAX || status == LUA_ERRERR) {
    FRawMessage = TopText(L);
    // An error value without text, for example error({}), leaves the caller's context text as the
    // message.
    if (FRawMessage.empty()) {
      FMessage = FText;
    } else {
      bool found = false;
      bool parsed = false;
      std::string requireMessage;
      if (FRawMessage.find("<STOP>") != std::string::npos) FKind = KindStop;
      if (const size_t p = FRawMessage.find("<REQUIREFAIL:"); p != std::string::npos) {
        FKind = KindRequire;
        std::string work = FRawMessage.substr(p + 13);
        FModule = SplitAtChar(work, '>');
        if (const size_t q = work.find("\n\t"); q != std::string::npos) {
          work.erase(0, q + 2);
          FFile = SplitAtChar(work, ':');
          TextToInt(SplitAtChar(work, ':'), FLine);
          FLoadError = work;
          parsed = true;
        } else {
          FFile = SplitAtChar(work, ':');
          TextToInt(SplitAtChar(work, ':'), FLine);
          FLoadError = ContainsPath(work) ? work : SplitAtChar(work, ':');
        }
        // The internal marker never reaches a person: the module's last part is the
        // block's module name.
        const size_t dot = FModule.find_last_of('.');
        const std::string block = dot == std::string::npos ? FModule : FModule.substr(dot + 1);
        std::string where = FFile;
        if (std::string place; PlaceOf(FFile, FLine, place))
          where = place;
        else if (FLine > 0)
          where += ":" + std::to_string(FLine);
        std::string message = FLoadError;
        while (!message.empty() && static_cast<unsigned char>(message.front()) <= ' ') message.erase(0, 1);
        if (!message.empty() && message.back() == '\n') message.pop_back();
        requireMessage = "Module '" + FModule + "' of block '" + block + "' failed to load: " +
                         (where.empty() ? message : where + ": " + message);
      }
      if (!parsed) {
        // The checks from here on run only while the kind is still plain, so the first match
        // decides and a marker found above is not overruled.
        if (FKind == KindPlain) {
          const std::string module = Between(FRawMessage, "module '", "' not found:", found);
          if (found) {
            FKind = KindRequire;
            FModule = module;
          }
        }
        if (FKind == KindPlain) {
          const std::string global = Between(FRawMessage, "attempt to index a nil value (global '", "')", found);
          if (found) {
            FKind = KindNilGlobal;
            FGlobal = global;
          }
        }
        if (FKind == KindPlain &&
            FRawMessage.find("This block needs a vela version equal or newer then") != std::string::npos)
          FKind = KindTooOld;
        if (!FRawMessage.empty() && FRawMessage.back() == '\n') FRawMessage.pop_back();

        // A library error raised by the stopOnError rule carries its marker line
        // instead of a position (or after one, when a script re-raised it with
        // error()): the text after the marker is what went wrong.
        static const std::string stopMarker = "[sys.stopOnError == true]\n";
        // This must come before the general splitting, which would take the marker's opening
        // bracket for a chunk name. "a.lua:7: " before the marker gives file and line; with
        // nothing before it both are cleared, so the trace's line is not shown as the place. Of
        // the text after it, the first line becomes the description and the rest the further
        // lines.
        if (const size_t m = FRawMessage.find(stopMarker); m != std::string::npos) {
          std::string prefix = FRawMessage.substr(0, m);
          if (!prefix.empty()) {
            FFile = SplitAtChar(prefix, ':');
            TextToInt(SplitAtChar(prefix, ':'), FLine);
          } else {
            FFile.clear();
            FLine = 0;
          }
          FLines = SplitLines(FRawMessage.substr(m + stopMarker.size()));
          if (!FLines.empty()) {
            FDescription = FLines.front();
            FLines.erase(FLines.begin());
          }
          std::string place;
          if (FLine > 0 && !FFile.empty() && !PlaceOf(FFile, FLine, place)) place = FFile + " line " + std::to_string(FLine);
          FMessage = place.empty() ? FDescription : FDescription + " in " + place;
          if (!requireMessage.empty()) FMessage = requireMessage;
          return;
        }

        std::string work = FRawMessage;
        // "[string \"x\"]:12: oops" puts the bracket's content into FChunk, and the second split
        // drops the colon after the bracket so that the line number comes next. Other messages
        // begin with the file name.
        if (!work.empty() && work[0] == '[') {
          FChunk = SplitAtChar(work, ']').substr(1);
          SplitAtChar(work, ':');
        } else {
          FFile = SplitAtChar(work, ':');
        }
        TextToInt(SplitAtChar(work, ':'), FLine);
        FDescription = ContainsPath(work) ? work : SplitAtChar(work, ':');
        SplitAtChar(work, '\n');
        if (!work.empty()) FLines = SplitLines(work);

        size_t b = 0;
        while (b < FDescription.size() && static_cast<unsigned char>(FDescription[b]) <= ' ') ++b;
        // The description still has the blank that follows the position, so blanks are skipped
        // before the test. A text such as " <STOP>" gets no display message, and readers fall back
        // to the raw one.
        if (b >= FDescription.size() || FDescription[b] != '<') {
          std::string place;
          if (!PlaceOf(FFile, FLine, place)) place = FFile + " line " + std::to_string(FLine);
          FMessage = FDescription + " in " + place;
        }
      }
      // Set last, so that the require text wins over a message the general splitting has just
      // made.
      if (!requireMessage.empty()) FMessage = requireMessage;
    }
  } else if (status == LUA_ERRMEM) {
    FRawMessage = TopText(L);
    FMessage = "Memory error";
  } else if (status == LUA_ERRGCMM) {
    FRawMessage = TopText(L);
    FMessage = "Error in __gc metamethod";
  } else if (status == -1) {
    // Hardware faults of the platform have no record of their own here: every
    // exception is reported by its message.
    if (FException) {
      // Rethrowing is how the type behind an exception_ptr is reached; nothing leaves this block,
      // as the last handler takes whatever the first two do not.
      try {
        std::rethrow_exception(FException);
      } catch (const TError& e) {
        FMessage = "VCL Exeption: " + e.Message();
      } catch (const std::exception& e) {
        FMessage = std::string("VCL Exeption: ") + e.what();
      } catch (...) {
        FMessage = "VCL Exeption: Unknown exeption";
      }
    }
  } else {
    FRawMessage = "Unknown result " + std::to_string(status);
    FMessage = FRawMessage;
  }

  if (L) {
    FPackagePath = LuaGetPackagePath(L);
    FPackageCPath = LuaGetPackageCPath(L);
  }
}

// The pointer belongs to the record: it is valid only while the record lives and its message is
// not replaced. It is never null, but the text may be empty.
const char* TLuaError::what() const noexcept {
  if (!FMessage.empty()) return FMessage.c_str();
  if (!FRawMessage.empty()) return FRawMessage.c_str();
  return FText.c_str();
}

// The leading :: is needed, because inside the class the member's name hides the free function.
void TLuaError::AddTextObject(uint32_t tag, const QString& text) { ::AddTextObject(FExtras, tag, text); }

void AddTextObject(std::vector<TLuaError::TTextObject>& list, uint32_t tag, const QString& text) {
  list.push_back({text, tag});
}

// ----------------------------------------------------------------------------
// Display service

namespace {

class THeadlessLuaErrorDisplay final : public TLuaErrorDisplayService {
public:
  void ShowLuaError(const TLuaError& error) override {
    // The record is put together as one text and written in a single call: state name and context
    // text where present, then the message, then the extra lines in their order.
    std::string text = "Lua error";
    if (!error.StateName().empty()) text += " in " + error.StateName();
    text += ": ";
    if (!error.Text().empty()) text += error.Text() + "\n";
    text += LuaErrorShownMessage(error);
    text += "\n";
    for (const auto& extra : error.Extras()) text += extra.Text.toStdString() + "\n";
    WriteToStandardError(text);
  }
};

TServiceSlot<TLuaErrorDisplayService, THeadlessLuaErrorDisplay> LuaErrorDisplaySlot;

}  // namespace

namespace LuaServices {

TLuaErrorDisplayService& LuaErrorDisplay() { return LuaErrorDisplaySlot.Get(); }

void SetLuaErrorDisplay(TLuaErrorDisplayService* service) { LuaErrorDisplaySlot.Set(service); }

// A thread that has already loaded the previous placer may still be inside its Place when this
// returns, so the old object must outlive such calls.
void SetLuaErrorPlacer(TLuaErrorPlacer* placer) { ErrorPlacer.store(placer, std::memory_order_release); }

}  // namespace LuaServices

std::string LuaErrorShownMessage(const TLuaError& error) {
  const std::string& raw = error.RawMessage();
  // For error("oops: no file", 0) Parse takes "oops" for a file name, so its message would name a
  // false place; here the raw first line "oops: no file" is returned instead. Messages with a
  // marker or a recognised kind keep the parsed text. For a message without a position this also
  // passes over a text given through SetMessage.
  if (error.Status() == LUA_ERRRUN && error.Kind() == TLuaError::KindPlain && !raw.empty() && raw[0] != '<' &&
      raw.find("[sys.stopOnError == true]") == std::string::npos && !HasPosition(raw))
    return raw.substr(0, raw.find('\n'));
  return error.Message().empty() ? raw : error.Message();
}

void ShowLuaError(const TLuaError& error) { LuaServices::LuaErrorDisplay().ShowLuaError(error); }

#pragma once
// The Lua that turns status values into readable text: display formulas ("format"),
// hint bodies, the sliders' formulas, and the format snippets file. Formulas, hints and
// snippet files are text the user writes: each runs in a fresh state that is closed at
// once, restricted (no io, no os but its time functions for snippet files, no C
// modules), with the instruction and memory limits of the block windows' label
// formulas, so that a formula can neither reach the system nor freeze the window.
//
// Also the text forms the status-code window sends on: the forwarded snapshot.

#include "Targets/StatusValue.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <string>
#include <vector>

class TStatusCode;

// Limits of every formula state (those of the block windows' label formulas).
inline constexpr unsigned long long StatusFormulaInstructionLimit = 1000000;
inline constexpr std::size_t StatusFormulaMemoryLimit = std::size_t(32) << 20;

struct TStatusFormatResult {
  std::string Text;
  // The picture of the "Value(s)" cell chosen by a second result: 3 + 2 x result +
  // (1 when the value is true); -1 when the formula returned fewer than two values.
  int Picture = -1;
  // 0x00BBGGRR: navy for a formula's text, red for an error, black without a format.
  uint32_t Colour = 0;
  bool Error = false;
};

// The text of a value through a format: "convert = function(a, t) return " + format +
// " end", called with the value and its kind. An empty format gives the value's own
// text in black; an error the text "Error " + message in red.
TStatusFormatResult EvaluateStatusFormat(const std::string& format, const TStatusValue& value);

// The hint text of a value: the hint is unescaped as a Lua string body and becomes the
// body of "hint = function(a) ... end". Empty for an empty hint. error is set when the
// hint fails; the text is then "Error " + message.
std::string EvaluateStatusHint(const std::string& hint, const TStatusValue& value, bool& error);

// The slider's label text: "convert = function(a) return " + format + " end"; the
// value's own text without a format; "Error " + message on failure.
std::string EvaluateSliderFormat(const std::string& format, const TStatusValue& value);

// One submenu of the format snippets: its caption and the first lines of its entries.
struct TFormatSnippetGroup {
  QString Caption;
  QStringList Entries;
};
// Runs the snippets file (a Lua chunk that returns a table of tables of strings or
// functions that return strings). A missing or empty file, or a chunk that does not
// return one table, gives no groups. Raises TLuaError for a failing chunk or entry.
std::vector<TFormatSnippetGroup> LoadFormatSnippets(const QString& fileName);

// A snippet's caption as a format: every "&" removed, blanks trimmed.
std::string SnippetToFormat(const QString& caption);

// The forwarded text of a snapshot: "index=value text" per code, joined by ",".
std::string StatusCodeForwardText(const std::vector<TStatusCode>& codes);

/*
 * Collects an error's text on its way up the call stack, shows it in the way its kind asks for,
 * and writes development traces to standard error. The constructors and the line-adding overloads
 * convert their argument and end in the std::string form, which keeps the joined text and the list
 * of lines in step. Show traces the error first and then hands it to one of two display services.
 * Traces pass one check before they are written under a mutex.
 */
#include "Core/Error.h"

#include "Core/Services.h"

#include <QString>

#include <cstdio>
#include <mutex>
#include <cstring>
#include <cstdlib>

TError::TError(const char* sourceName, int line, std::string text)
    : FSourceName(sourceName ? sourceName : ""), FLine(line), FText(std::move(text)) {
  // Copies the member, since the parameter was moved from just above.
  FLines.push_back(FText);
}

TError::TError(const char* sourceName, int line, const QString& text)
    : TError(sourceName, line, text.toStdString()) {}

TError::TError(const char* sourceName, int line, const char* text)
    : TError(sourceName, line, std::string(text ? text : "")) {}

// FText stays the entries of FLines joined by line feeds: "A" and an added "B" give "A\nB" and two
// entries.
void TError::AddLine(const std::string& line) {
  FText += '\n';
  FText += line;
  FLines.push_back(line);
}

void TError::AddLine(const QString& line) { AddLine(line.toStdString()); }

void TError::AddLine(const char* line) { AddLine(std::string(line ? line : "")); }

void TError::AddBlock(const std::string& blockName) { AddLine("Block '" + blockName + "'"); }

std::string TError::Text() const {
  std::string name = FSourceName;
  const auto cut = name.find_last_of("\\/");
  if (cut != std::string::npos) name.erase(0, cut + 1);
  return "File: " + name + " Line: " + std::to_string(FLine) + "\n" + FText;
}

const char* TError::what() const noexcept {
  try {
    // The returned pointer needs a string that outlives the call, hence the member; the next
    // what() call overwrites it.
    FWhat = Text();
    return FWhat.c_str();
  } catch (...) {
    // Building the text may run out of memory, and an exception leaving a noexcept function would
    // end the program.
    return FText.c_str();
  }
}

TError& TError::SetKind(TKind kind, std::string caption) {
  FKind = kind;
  FCaption = std::move(caption);
  return *this;
}

void TError::Show(const TError& error) {
  DebugTraceText(QString::fromStdString(error.Text()));
  if (error.Kind() == TKind::Error) {
    Services::ErrorDisplay().ShowError(error);
    return;
  }
  // The values of the message box's flags: OK, and the sign of a warning or an information.
  constexpr unsigned Exclamation = 48, Asterisk = 64;
  Services::MessageBox().ShowMessageBox(QString::fromStdString(error.Message()), QString::fromStdString(error.Caption()),
                                        error.Kind() == TKind::Warning ? Exclamation : Asterisk);
}

namespace {

struct TShellError {
  int Code;
  // The row's own line in this table; it becomes the line of the thrown error and so tells which
  // row matched.
  int Line;
  const char* Text;
};

constexpr TShellError ShellErrors[] = {
    {2, __LINE__, "The specified file was not found"},
    {3, __LINE__, "The specified path was not found"},
    {11, __LINE__, "The .exe file is invalid (non-Win32 .exe or error in .exe image)"},
    {5, __LINE__, "The operating system denied access to the specified file"},
    {27, __LINE__, "The file name association is incomplete or invalid"},
    {30, __LINE__, "The DDE transaction could not be completed because other DDE transactions were being processed"},
    {29, __LINE__, "The DDE transaction failed"},
    {28, __LINE__, "The DDE transaction could not be completed because the request timed out"},
    {32, __LINE__, "The specified DLL was not found"},
    {31, __LINE__, "There is no application associated with the given file name extension. This error will also be "
                   "returned if you attempt to print a file that is not printable"},
    {8, __LINE__, "There was not enough memory to complete the operation"},
    {26, __LINE__, "A sharing violation occurred"},
};

std::mutex TraceMutex;

// Whether a debugger follows the process (as one reads the debugger output of a program
// elsewhere); asked once.
bool DebuggerAttached() {
  // Initialised once even when threads race here; a debugger attached after the first call goes
  // unnoticed.
  static const bool attached = [] {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (!status) return false;
    char line[256];
    long tracer = 0;
    while (std::fgets(line, sizeof line, status))
      if (std::sscanf(line, "TracerPid: %ld", &tracer) == 1) break;
    std::fclose(status);
    return tracer != 0;
  }();
  return attached;
}

// The traces reach standard error only where somebody reads them: under a debugger, or
// with VELA_DEBUG_TRACE set. Otherwise a large project would write a line per block.
bool TraceWanted() {
  const char* wanted = std::getenv("VELA_DEBUG_TRACE");
  return (wanted && *wanted && std::strcmp(wanted, "0") != 0) || DebuggerAttached();
}

void WriteTrace(const std::string& body) {
  std::lock_guard lock(TraceMutex);
  std::fprintf(stderr, "%10s%s%80s\n", "", body.c_str(), "");
  std::fflush(stderr);
}

}  // namespace

void ThrowShellExecuteError(int result) {
  // 33 returns here, 2 throws its row's text, and 4, which has no row, leaves the loop without a
  // throw.
  if (result > 32) return;
  for (const auto& e : ShellErrors)
    if (e.Code == result) throw TError("Error", e.Line, std::string(e.Text));
}

void DebugTraceText(const QString& text) {
  if (TraceWanted()) WriteTrace(text.toStdString());
}

void DebugTrace(const char* sourceName, int line, const QString& text) {
  // Checked before the strings are built, so an unwanted trace costs no concatenation.
  if (!TraceWanted()) return;
  WriteTrace("[" + std::string(sourceName ? sourceName : "") + ":" + std::to_string(line) + "] " + text.toStdString());
}

#pragma once
// TError: the program's own exception. It names the source ("Blocks\Block") and the
// line of the place that failed and carries the message; catchers on the way up may
// add lines of context before the last one shows it or turns it into a text.
//
// Thrown by value and caught by reference (`catch (TError& e)`); it derives from
// std::exception, whose what() gives TError::Text.

#include <exception>
#include <string>
#include <vector>

class QString;

class TError : public std::exception {
public:
  TError(const char* sourceName, int line, std::string text);
  TError(const char* sourceName, int line, const QString& text);
  // A literal text; without it a literal would fit both overloads above.
  TError(const char* sourceName, int line, const char* text);

  // Appends a line feed and the line to the text.
  void AddLine(const std::string& line);
  void AddLine(const QString& line);
  void AddLine(const char* line);
  // Adds "Block '<name>'".
  void AddBlock(const std::string& blockName);

  // The text alone (first text and added lines).
  const std::string& Message() const { return FText; }
  // "File: " + source name without folder + " Line: " + line + "\n" + text.
  std::string Text() const;
  const char* what() const noexcept override;

  const std::string& SourceName() const { return FSourceName; }
  int Line() const { return FLine; }
  // The lines the error dialog shows below the position label: the first text, then
  // each added line, in order.
  const std::vector<std::string>& Lines() const { return FLines; }

  // How the error display shows it. Error: the error window with the failing place.
  // Warning and Notice are no fault of the program (something was not done and why; what
  // became of the user's own choice): a message box of their own caption with the text
  // alone, with a warning or an information sign.
  enum class TKind { Error, Warning, Notice };
  TKind Kind() const { return FKind; }
  const std::string& Caption() const { return FCaption; }
  TError& SetKind(TKind kind, std::string caption);
  // The kind and caption of another error: for a catcher that words an error anew.
  TError& SetKindOf(const TError& other) { return SetKind(other.FKind, other.FCaption); }

  // Writes Text to the debugger output (standard error) and shows the error through
  // the error display service. Call on the GUI thread.
  static void Show(const TError& error);

private:
  std::string FSourceName;
  int FLine;
  std::string FText;
  std::vector<std::string> FLines;
  TKind FKind = TKind::Error;
  std::string FCaption;
  mutable std::string FWhat;
};

// Turns the result of a shell-execute call into a TError: the listed codes throw,
// every other value passes.
void ThrowShellExecuteError(int result);

// Development traces to the debugger output: standard error here, while a debugger
// follows the process or the environment sets VELA_DEBUG_TRACE (not "0").
void DebugTraceText(const QString& text);
void DebugTrace(const char* sourceName, int line, const QString& text);

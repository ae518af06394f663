#pragma once
// Shared helpers of the test programs: recording fakes of the shell's services and
// a scoped installer for them.

#include "Core/Error.h"
#include "Core/Services.h"

#include <QString>
#include <QStringList>

#include <map>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <type_traits>
#include <utility>
#include <vector>

class TRecordingConsole : public TConsoleService {
public:
  void Print(std::string_view text) override { Printed += text; }
  void AddLine(int level, const QString& text) override { Lines.emplace_back(level, text); }
  void Clear() override { ++Clears; }

  std::string Printed;
  std::vector<std::pair<int, QString>> Lines;
  int Clears = 0;
};

class TRecordingErrorDisplay : public TErrorDisplayService {
public:
  void ShowError(const TError& error) override { Errors.push_back(error.Text()); }
  void ShowLuaTextError(const QString& name, const std::string& message, const QString& sourceFile,
                        const std::string& sourceText) override {
    LuaTextErrors.push_back({name, message, sourceFile, sourceText});
  }

  struct TLuaTextError {
    QString Name;
    std::string Message;
    QString SourceFile;
    std::string SourceText;
  };
  std::vector<std::string> Errors;
  std::vector<TLuaTextError> LuaTextErrors;
};

class TRecordingMessageBox : public TMessageBoxService {
public:
  int ShowMessageBox(const QString& text, const QString& caption, unsigned flags) override {
    Texts.push_back(text);
    return Answer;
  }
  std::vector<QString> Texts;
  int Answer = 1;
};

class TRecordingProgress : public TProgressService {
public:
  void AddLabel(const QString& html, int) override { Labels.push_back(html); }
  void AddLogLines(const QString& title, const QStringList& lines) override { Logs.emplace_back(title, lines); }
  void AddSeparator() override { ++Separators; }
  std::vector<QString> Labels;
  std::vector<std::pair<QString, QStringList>> Logs;
  int Separators = 0;
};


// Installs recording fakes of every service for the lifetime of the object.
struct TScopedServices {
  TScopedServices() {
    Services::SetConsole(&Console);
    Services::SetErrorDisplay(&ErrorDisplay);
    Services::SetMessageBox(&MessageBox);
    Services::SetProgress(&Progress);
  }
  ~TScopedServices() {
    Services::SetConsole(nullptr);
    Services::SetErrorDisplay(nullptr);
    Services::SetMessageBox(nullptr);
    Services::SetProgress(nullptr);
  }
  TRecordingConsole Console;
  TRecordingErrorDisplay ErrorDisplay;
  TRecordingMessageBox MessageBox;
  TRecordingProgress Progress;
};

// The folder the test programs find their data in (tests/data of the checkout).
QString TestDataPath(const QString& relative);
// The text of one line of our own source (file given below src/, "Model/Sequencer.cpp"),
// trimmed; empty when there is no such file or line. An error's line must name the
// place that raised it: that line holds "__LINE__".
std::string OwnSourceLine(const QString& file, int line);
// How a file looks: inode, size, modification and status change time (ns). A file
// written anew, written in place, or given another mode or owner looks different.
struct TFileLookNow {
  ino_t Inode = 0;
  qint64 Size = 0;
  qint64 Modified = 0;
  qint64 Changed = 0;
  bool operator==(const TFileLookNow&) const = default;
};
std::ostream& operator<<(std::ostream& out, const TFileLookNow& look);
// Every file below the folder, hidden ones too (the backups' lock file among them), by
// path, with its look.
std::map<std::string, TFileLookNow> FileLooks(const QString& folder);
// The id of a process that has ended (a child that exited and was waited for), which no
// running process holds until the kernel hands the number out again.
pid_t EndedProcess();

#pragma once
// The pattern wizard: a test bench for Lua string patterns. On every change it writes a
// small Lua program that applies the pattern with the chosen string function to the
// subject, runs it in a fresh state and shows the returned values as a tree. Named test
// sets live in "Misc\PatterWizard.cfg" in the Resources folder.
//
// The program runs in a restricted state (TLua::Sandbox: instruction and memory limits,
// pattern guards) with base, table and string only, so a pattern that would run long
// stops with an error instead of hanging the window.
//
// GUI thread only.

#include <QDialog>

#include <memory>
#include <string>

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class TFrameListBrowser;
class TIniFile;
class TLua;

namespace PatternWizard {
enum TMode { ModeFind = 0, ModeMatch = 1, ModeGMatch = 2, ModeIterate = 3, ModeGSub = 4 };
enum TEOL { EolLF = 0, EolCR = 1, EolCRLF = 2 };
// The mode captions (the function names the program calls).
const char* ModeCaption(int mode);
// The text as a Lua literal in single quotes, or in double quotes when it holds a
// single quote; TError when it holds both. Nothing inside is escaped.
std::string Quote(const std::string& text);
// The subject as it goes into the program: a final CR LF dropped, line ends made as
// the mode says, then CR and LF written as \r and \n.
std::string PrepareSubject(const std::string& memoText, int eol);
// The test program's text (lines joined with LF).
std::string Program(const std::string& memoText, int eol, int mode, const std::string& pattern,
                    const std::string& replace);
}  // namespace PatternWizard

class TDialogPatternWizard : public QDialog {
  Q_OBJECT

public:
  explicit TDialogPatternWizard(QWidget* owner);
  ~TDialogPatternWizard() override;

  std::string GetPattern() const;

  // Controls for the handlers and tests.
  void SetSubject(const QString& text);
  void SetPattern(const QString& text);
  void SetReplace(const QString& text);
  void SetMode(int mode);
  void SetEOL(int eol);
  void SetSetName(const QString& name);
  int Mode() const;
  // Runs the test (StringChange).
  void StringChange();
  // The error memo (program text, and the error after a failure) and whether it shows.
  QString ErrorText() const;
  bool ErrorShown() const;
  TFrameListBrowser* ResultTree() const { return FTree; }
  void ButtonLoadClick();
  void ButtonSaveClick();
  QStringList SetNames() const;
  void UpdateStatus();
  QString LineCountText() const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  std::unique_ptr<TIniFile> FIni;
  std::unique_ptr<TLua> FLua;
  QComboBox* FName = nullptr;
  QPlainTextEdit* FMemoString = nullptr;
  QButtonGroup* FEOL = nullptr;
  QButtonGroup* FModeGroup = nullptr;
  QLineEdit* FReplace = nullptr;
  QLabel* FReplaceLabel = nullptr;
  QLineEdit* FPattern = nullptr;
  QLabel* FLineCount = nullptr;
  QLabel* FPosition = nullptr;
  QPushButton* FSave = nullptr;
  TFrameListBrowser* FTree = nullptr;
  QPlainTextEdit* FMemoError = nullptr;
  bool FLoading = false;
};

#pragma once
// The two windows that show failed Lua code.
//
// TDialogLuaError2 shows any TLuaError (the Lua error service of the shell opens it): the
// error explained in coloured HTML lines with a hint for four typical causes (a stop
// signal, a module that require could not load, an unknown global name, a program
// too old for a block), and further pages only when they have content: the failing
// file with the line marked, the trace of the last lines run, the module search paths,
// the message as Lua gave it, the current directory and, for a host exception, its
// stack trace.
//
// TDialogLuaError is the simpler window of the Lua-table file reader: the message and
// the Lua text it came from, with the file that the message names when it exists.
//
// GUI thread only; each lives for one modal showing.

#include "Frames/FrameBar.h"

#include <QDialog>

#include <cstdint>
#include <string>

class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QWidget;
class TFrameAdvMemo;
class TLuaError;

class TDialogLuaError2 : public QDialog, public TBarLinkReceiver {
  Q_OBJECT

public:
  // Page indices of PageControl.
  enum TPage : int { PageError, PageFile, PageTrace, PageSearchPathes, PageOrginalMessage, PageCurrentDirectory,
                     PageException };

  // The record stays the caller's and must outlive the dialog.
  TDialogLuaError2(QWidget* owner, const TLuaError& error);

  // Appends an information line: marker in the colour, white background.
  void AddInfo(std::uint32_t colour, const QString& html);
  // A number opens that page, "http..." the browser, "DialogSimulationSettings.<page>"
  // the simulation settings on that page; anything else nothing.
  void OpenLink(const QString& target);
  void BarLinkClicked(const QString& link) override { OpenLink(link); }

  // The hint of the record's kind (empty for none).
  static QString Hint(const TLuaError& error);

  QTabWidget* PageControl() const { return FPageControl; }
  bool PageVisible(int page) const;
  TFrameBarContainer* FrameBarContainer() const { return FBars; }
  TFrameAdvMemo* FrameAdvMemo() const { return FMemo; }
  QLineEdit* EditFile() const { return FEditFile; }
  QTreeWidget* ListViewTrace() const { return FTrace; }
  QListWidget* ListBoxSearchResult() const { return FSearchResult; }
  QPlainTextEdit* MemoSearchPatternLua() const { return FPatternLua; }
  QPlainTextEdit* MemoSearchPatternC() const { return FPatternC; }
  QPlainTextEdit* MemoOrginalMessage() const { return FOrginalMessage; }
  // A double click on the trace row.
  void ListViewTraceDblClick(int row);
  void ButtonStackTraceClick();

private:
  void FormCreate();
  void ShowPage(int page, bool visible);
  void LoadFile(const QString& fileName);

  const TLuaError& FError;
  QTabWidget* FPageControl = nullptr;
  TFrameBarContainer* FBars = nullptr;
  TFrameAdvMemo* FMemo = nullptr;
  QLineEdit* FEditFile = nullptr;
  QTreeWidget* FTrace = nullptr;
  QListWidget* FSearchResult = nullptr;
  QPlainTextEdit* FPatternLua = nullptr;
  QPlainTextEdit* FPatternC = nullptr;
  QPlainTextEdit* FOrginalMessage = nullptr;
  QPushButton* FButtonClose = nullptr;
};

// ShowLuaError's window: built with the main window as owner, one information line per
// extra entry of the record, shown modally.
void ShowLuaErrorDialog(const TLuaError& error);

class TDialogLuaError : public QDialog {
  Q_OBJECT

public:
  // The message, then the file it names when that exists.
  TDialogLuaError(QWidget* owner, const std::string& message, const QString& name);
  // The message and the source it came from.
  TDialogLuaError(QWidget* owner, const std::string& source, const std::string& message, const QString& name);

  void SetSource(const std::string& text);
  // Loads a regular file into the editor (a pipe or device is never waited for) and
  // enables "Save"; false when it can't be read.
  bool LoadSourceFile(const QString& fileName);
  // The path a message names ("<name>: <path>:<line>: ..."), shown above the editor and
  // loaded when it exists (".\" meaning the current directory).
  void LocateFile(const std::string& message);

  QPlainTextEdit* Memo() const { return FMemoText; }
  QWidget* PanelFile() const { return FPanelFile; }
  QComboBox* ComboBoxPath() const { return FPath; }
  QPushButton* ButtonSave() const { return FSave; }
  TFrameAdvMemo* FrameAdvMemo() const { return FMemo; }
  void ButtonSaveClick();

private:
  void Build(const std::string& message, const QString& name);

  QPlainTextEdit* FMemoText = nullptr;
  QWidget* FPanelFile = nullptr;
  QComboBox* FPath = nullptr;
  QPushButton* FSave = nullptr;
  TFrameAdvMemo* FMemo = nullptr;
};

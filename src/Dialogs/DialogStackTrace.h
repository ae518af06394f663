#pragma once
// TDialogStackTrace: where a caught exception came from, as far as the program can
// tell: the return addresses of the current thread's stack, taken when the dialog is
// made, with the procedure at each; the source file, module, procedure and line of the
// selected entry; and a text form of the whole trace for the clipboard.
//
// Addresses are looked up through the debug information of the program's own file and
// of the shared objects it loaded (libbacktrace, dladdr); an address without debug
// information has no location.
//
// GUI thread only; shown modally by the Lua error dialog's "Stack trace" button.

#include <QDialog>

#include <cstdint>
#include <exception>
#include <vector>

class QLineEdit;
class QTreeWidget;

class TDialogStackTrace : public QDialog {
  Q_OBJECT

public:
  struct TEntry {
    std::uintptr_t Address = 0;
    QString Procedure;
    bool Found = false;  // a location (file and line) is known
    QString File;
    QString Module;
    int Line = 0;
  };

  // The exception stays the caller's.
  TDialogStackTrace(QWidget* owner, std::exception_ptr exception);

  // The main window's caption, the dialog's caption, then one line per entry with a
  // location: file;module;procedure;line.
  QString ToString() const;
  const std::vector<TEntry>& Entries() const { return FEntries; }
  QTreeWidget* ListView() const { return FListView; }
  QLineEdit* EditFile() const { return FEditFile; }
  QLineEdit* EditModule() const { return FEditModule; }
  QLineEdit* EditProcedure() const { return FEditProcedure; }
  QLineEdit* EditLine() const { return FEditLine; }

  // The stack of the calling thread from the caller's frame on.
  static std::vector<TEntry> CurrentStack();
  // What the debug information says of one code address (an address of no code gives
  // an entry without location or procedure).
  static TEntry Lookup(std::uintptr_t address);

private:
  void ListViewChange();
  void ButtonCopyToCliboardClick();
  void ButtonTerminateClick();

  std::exception_ptr FException;
  std::vector<TEntry> FEntries;
  QTreeWidget* FListView = nullptr;
  QLineEdit* FEditFile = nullptr;
  QLineEdit* FEditModule = nullptr;
  QLineEdit* FEditProcedure = nullptr;
  QLineEdit* FEditLine = nullptr;
};

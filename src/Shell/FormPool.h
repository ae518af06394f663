#pragma once
// TFormPool: a list of the free-standing windows that belong to the open project. The
// main window keeps two: the block windows and the report windows. The pool lets the
// shell save, list and close them together; the Windows menu shows them.
//
// The pool does not own its windows while they are open, but CloseAll closes and deletes
// them. A window leaves the pool by itself when it is destroyed, so the pool never holds
// a dangling window.
//
// GUI thread only.

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QMenu;
class QWidget;
class TBlock;
class TDialogReport;
class TMessageReport;

class TFormPool {
public:
  TFormPool() = default;
  TFormPool(const TFormPool&) = delete;
  TFormPool& operator=(const TFormPool&) = delete;

  int Count() const { return int(FWindows.size()); }
  // None for an index outside 0 .. Count() - 1.
  QWidget* Get(int index) const;
  // Appends the window; its index. A window already in the pool keeps its place.
  int Add(QWidget* window);
  // The window's former index, or -1 when it was not in the pool.
  int Remove(QWidget* window);

  // Every pooled block window (a TFormBase) saves, in pool order; other windows are
  // skipped.
  void SaveAll();
  // Asks every pooled window, first to last, to close, and deletes each that agrees;
  // false as soon as one refuses (it and the rest stay open), true when all are gone.
  // Closing the project closes locked block windows too (the top-level window that the
  // user may not close at user level 1); those that stay open are locked again.
  bool CloseAll();
  // The title of the window that refused the last CloseAll; empty after one that
  // closed every window.
  const QString& RefusedTitle() const { return FRefusedTitle; }
  // Rebuilds the menu's items: one per window in pool order, captioned with the window's
  // title; choosing one restores the window when minimized and brings it to the front.
  // The menu is enabled exactly when the pool is not empty.
  void FillMenu(QMenu* menu) const;

  // Shows a report's page (report-window pool): the pooled report window of the same
  // report takes the message; without one a new report window, owned by owner and
  // captioned with the report's name, is shown, pooled and given it. A window that
  // closes leaves the pool and is deleted. Returns the window.
  TDialogReport* ShowReport(std::unique_ptr<TMessageReport> message, QWidget* owner);

  // Restores a minimized window and brings it to the front.
  static void ActivateWindow(QWidget* window);

private:
  QList<QWidget*> FWindows;
  QString FRefusedTitle;
  // Receives the windows' destruction; its own end cuts those links.
  QObject FWatcher;
};

// What the shell asks of a pooled window: a block window is a TFormBase, and these
// call its operations. For any other window (a report window) they read as not
// modified, do nothing, or give no block.
namespace BlockWindow {

bool IsBlockWindow(QWidget* window);
bool IsModified(QWidget* window);
void SetModified(QWidget* window, bool modified);
void Save(QWidget* window);
TBlock* GetBlock(QWidget* window);
void BeforeRun(QWidget* window);

}  // namespace BlockWindow

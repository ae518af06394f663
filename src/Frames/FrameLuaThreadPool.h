#pragma once
// TFrameLuaThreadPool: the main window's page "Lua thread list". It lists the live Lua
// threads with their states, refreshed every second, and the trace (the last lines
// run, newest first) of the thread chosen in the list. Threads are looked up by name
// each time, so a thread that ended meanwhile is simply not found.
//
// ReadableLua says when the GUI thread may read a thread's Lua state: only a thread made
// on the calling thread, and only while it cannot run Lua code (held in a pause, waiting
// for its next console command, not started or ended). A running thread is never read.
//
// GUI thread only.

#include <QWidget>

class QPushButton;
class QTabWidget;
class QTimer;
class QTreeWidget;
class TLua;
class TLuaThread;

// The thread's state when the calling thread may read it now, else null.
TLua* ReadableLua(TLuaThread* thread);

class TFrameLuaThreadPool : public QWidget {
  Q_OBJECT

public:
  explicit TFrameLuaThreadPool(QWidget* parent = nullptr);

  // Rewrites the thread list (the timer's work).
  void Timer1Timer();
  // Lists the trace of the thread selected in the list, when it still exists.
  void ListViewClick();
  // Does nothing: the timer refreshes.
  void ButtonRefreshClick() {}

  QTreeWidget* ListView() const { return FListView; }
  QTreeWidget* ListViewTrace() const { return FListViewTrace; }
  QTimer* Timer() const { return FTimer1; }

private:
  QTreeWidget* FListView;
  QTabWidget* FPageControl1;
  QTreeWidget* FListViewTrace;
  QPushButton* FButtonRefresh;
  QTimer* FTimer1;
};

// Fills a two-column list (name, state) with the pool's threads, keeping the selected
// name selected.
void FillThreadList(QTreeWidget* list);

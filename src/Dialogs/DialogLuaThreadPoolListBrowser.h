#pragma once
// TDialogLuaThreadPoolListBrowser ("List Browser"): a modal debugging window that lists
// the live Lua threads (once, when it opens) and browses the global variables of the
// one chosen, with a chosen depth, item limit and set of highlighted types.
//
// A thread's globals are read only when the GUI thread may read its state now (see
// ReadableLua): held at a breakpoint, waiting for its next console command, or ended.
// For a thread that runs Lua code, or one made by another thread (a parallel instance),
// the browser says so in its tree instead of reading the state. "__tostring" does not
// run on a thread's state: browsing must not run the script's code.
//
// GUI thread only.

#include <QDialog>

class QListWidget;
class QSpinBox;
class QTreeWidget;
class QPushButton;
class TFrameListBrowser;

class TDialogLuaThreadPoolListBrowser : public QDialog {
  Q_OBJECT

public:
  explicit TDialogLuaThreadPoolListBrowser(QWidget* owner);

  void FormCreate();
  // Browses the globals of the thread selected in the list, when it still exists.
  void ListViewClick();
  // The ticked types become the browser's highlighted types.
  void ListViewHighligtTypesClick();
  void ButtonCloseClick();

  QTreeWidget* ListView() const { return FListView; }
  QListWidget* ListViewHighligtTypes() const { return FListViewHighligtTypes; }
  QSpinBox* SpinEditMaxLevel() const { return FSpinEditMaxLevel; }
  QSpinBox* SpinEditMaxItems() const { return FSpinEditMaxItems; }
  TFrameListBrowser* FrameListBrowser() const { return FFrameListBrowser; }

private:
  QTreeWidget* FListView;
  QListWidget* FListViewHighligtTypes;
  QSpinBox* FSpinEditMaxLevel;
  QSpinBox* FSpinEditMaxItems;
  TFrameListBrowser* FFrameListBrowser;
  QPushButton* FButtonClose;
};

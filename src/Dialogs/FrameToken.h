#pragma once
// TFrameToken: the main window's "Token" page. It shows the token store, the named
// values that scripts, servers and windows share while the program runs, as a flat
// list ("List") and as a tree ("Tree"), renewed by "Refresh" or, with "Auto refresh",
// every 250 ms. Tokens whose names begin with "." are listed only with "Show hidden
// token". The list's pop-up menu copies a row and decodes the selected token's value
// (MessagePack into the value browser, CAN frames into a CAN monitor window reached
// through the CAN monitor service; base64 through a tool that this build may not have).
//
// The store is read through its copying readers: the rows are taken under the store's
// lock and the widgets are filled from the copy afterwards, so a slow paint never
// holds up a run thread that writes tokens.
//
// GUI thread only.

#include <QWidget>

#include <string>

class QAction;
class QCheckBox;
class QMenu;
class QPushButton;
class QTabWidget;
class QTimer;
class QTreeWidget;
class TTokens;

class TFrameToken : public QWidget {
  Q_OBJECT

public:
  // tokens: the store shown (kept by the caller); null: the program's store.
  explicit TFrameToken(TTokens* tokens = nullptr, QWidget* parent = nullptr);

  // "Refresh" (button, pop-up item and timer): the list and the tree from the store.
  void ButtonRefreshClick();
  void CheckBoxAutoRefreshClick();
  void TimerTimer();
  // Enables "Copy" and "Decode as" while a row of the list is selected.
  void ApplicationEventsIdle();
  void MenuItemCopyNameClick();
  void MenuItemCopyValueClick();
  void MenuItemCopyBothClick();
  // The selected token's value decoded as MessagePack, shown in the value browser as
  // the list of the decoded values.
  void MenuItemMessagePackClick();
  void MenuItemBASE64Click();
  void MenuItemMessagePackInBASE64Click() {}
  void MenuItemCANClick();

  // The name of the token of the selected row (its caption without the " (V)" of a
  // volatile token); empty when no row is selected.
  std::string SelectedToken() const;

  QTreeWidget* ListViewToken() const { return FListViewToken; }
  QTreeWidget* TreeListToken() const { return FTreeListToken; }
  QTabWidget* PageControlTopen() const { return FPageControlTopen; }
  QPushButton* ButtonRefresh() const { return FButtonRefresh; }
  QCheckBox* CheckBoxShowHidden() const { return FCheckBoxShowHidden; }
  QCheckBox* CheckBoxAutoRefresh() const { return FCheckBoxAutoRefresh; }
  QTimer* Timer() const { return FTimer; }
  QMenu* PopupMenu() const { return FPopupMenu; }
  // The pop-up menu's items by their component names ("MenuItemCopy", "MenuItemDecodeAs",
  // "MenuItemCopyName", ...).
  QAction* MenuItem(const QString& name) const;

private:
  TTokens& Tokens() const;
  // Runs a command of the pop-up menu; its errors are shown, never passed on.
  template <class F> void Guarded(F command);
  void CopyText(const QString& text);

  TTokens* FTokens;
  QTabWidget* FPageControlTopen;
  QTreeWidget* FListViewToken;
  QTreeWidget* FTreeListToken;
  QPushButton* FButtonRefresh;
  QCheckBox* FCheckBoxShowHidden;
  QCheckBox* FCheckBoxAutoRefresh;
  QTimer* FTimer;
  QMenu* FPopupMenu;
  QMenu* FMenuCopy;
  QMenu* FMenuDecodeAs;
};

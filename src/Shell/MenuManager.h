#pragma once
// TMenuManager: mirrors the button bar into the menu bar. Every labelled panel becomes a
// menu whose items repeat the panel's buttons with the same caption, icon, enabled state,
// click and shortcut; afterwards SetEnabled keeps a button and its item together, and
// Update lets menus and items follow what the window shows.
//
// A panel is a direct child widget of a page with a non-empty "statusBarText" property
// (the label under the panel), enabled, at least one child, and a "menuTag" property that
// is not negative (missing counts as 0). A button is a direct child button of such a panel
// with a "menuTag" that is not negative. A panel without one such button makes no menu.
// Each item is named after its button: "ButtonProjectNew" gives "MenuItemProjectNew".
//
// A button's hint (tool tip) that begins with a shortcut in brackets, as in
// "[F9] Start simulation. Hold [SHIFT] ...", gives the item that shortcut; a text the
// key parser does not know gives none.
//
// The menus are made once, for the panels of every page, in page and panel order right
// after the first menu of the bar. A menu is shown while its page's tab and its panel are
// shown, an item while its button is not hidden (Update): a page or panel that the user
// level or the project's settings show later gets its menu then, and one they hide loses
// it. The enabled state follows only through SetEnabled, so a button switched directly
// leaves its item as it was.
//
// GUI thread only.

#include <QKeySequence>
#include <QList>
#include <QPointer>

class QAbstractButton;
class QAction;
class QMenu;
class QMenuBar;
class QTabWidget;
class QWidget;

class TMenuManager {
public:
  // pageControl null: nothing is built (the compact layout). insert false: the menus are
  // built but stay out of the menu bar (the tabbed-GUI layout).
  TMenuManager(QMenuBar* menuBar, QTabWidget* pageControl, bool insert = true);

  // Sets the button's enabled state and that of its item, if it has one.
  void SetEnabled(QAbstractButton* button, bool enabled);
  // With a button: sets the enabled state of both the button and the given item.
  static void SetEnabledPair(QAbstractButton* button, QAction* item, bool enabled);
  // Shows each menu while its page's tab and its panel are shown, each item while its
  // button is not hidden.
  void Update();

  // The item of a mirrored button (null when it has none), the menu of a panel (null
  // when it has none) and the menus made, in their order.
  QAction* Item(const QAbstractButton* button) const;
  QMenu* Menu(const QWidget* panel) const;
  const QList<QMenu*>& Menus() const { return FMenus; }

  // The shortcut a hint names: the text from its second character up to the first "]".
  static QKeySequence HintShortcut(const QString& hint);

private:
  struct TPanelMenu {
    QPointer<QWidget> Page;
    QPointer<QWidget> Panel;
    QPointer<QMenu> Menu;
  };
  struct TButtonItem {
    QPointer<QAbstractButton> Button;
    QPointer<QAction> Item;
  };

  QMenuBar* FMenuBar;
  QPointer<QTabWidget> FPageControl;
  QList<TPanelMenu> FPanels;
  QList<TButtonItem> FItems;
  QList<QMenu*> FMenus;
};

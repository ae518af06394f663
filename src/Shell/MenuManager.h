#pragma once
// TMenuManager: mirrors the button bar into the menu bar. Every labelled panel of a
// visible page becomes a menu whose items repeat the panel's buttons with the same
// caption, icon, enabled state, click and shortcut; afterwards SetEnabled keeps a button
// and its item together.
//
// A panel is a direct child widget of a page with a non-empty "statusBarText" property
// (the label under the panel), enabled, not hidden, at least one child, and a "menuTag"
// property that is not negative (missing counts as 0). A button is a direct child button
// of such a panel with a "menuTag" that is not negative. The link of a mirrored button to
// its item is kept by the manager (the button's tag in the original).
//
// A button's hint (tool tip) that begins with a shortcut in brackets, as in
// "[F9] Start simulation. Hold [SHIFT] ...", gives the item that shortcut; a text the
// key parser does not know gives none.
//
// The menus are built once and never rebuilt. GUI thread only.

#include <QHash>
#include <QKeySequence>
#include <QPointer>

class QAbstractButton;
class QAction;
class QMenu;
class QMenuBar;
class QTabWidget;

class TMenuManager {
public:
  // pageControl null: nothing is built (the compact layout). insert false: the menus are
  // built but stay out of the menu bar (the tabbed-GUI layout).
  TMenuManager(QMenuBar* menuBar, QTabWidget* pageControl, bool insert = true);

  // Sets the button's enabled state and that of its item, if it has one.
  void SetEnabled(QAbstractButton* button, bool enabled);
  // With a button: sets the enabled state of both the button and the given item.
  static void SetEnabledPair(QAbstractButton* button, QAction* item, bool enabled);

  // The item of a mirrored button (null when it has none) and the menus made.
  QAction* Item(QAbstractButton* button) const;
  const QList<QMenu*>& Menus() const { return FMenus; }

  // The shortcut a hint names: the text from its second character up to the first "]".
  static QKeySequence HintShortcut(const QString& hint);

private:
  QMenuBar* FMenuBar;
  QTabWidget* FPageControl;
  QHash<QAbstractButton*, QPointer<QAction>> FItems;
  QList<QMenu*> FMenus;
};

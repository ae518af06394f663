// The menu manager.
#include "Shell/MenuManager.h"

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QVariant>

namespace {

// Builds menus from the panels and buttons of a tab widget and keeps them in step with it. The
// constructor walks pages, panels and buttons once, recording each menu with its page and panel
// and each item with its button; Update, Item, Menu and SetEnabled then work from these records.
// The records hold guarded pointers, so entries whose widgets are gone read as null and are
// skipped. Visibility follows when Update is called, the enabled state when SetEnabled is.
int MenuTag(const QObject* object) {
  const QVariant tag = object->property("menuTag");
  return tag.isValid() ? tag.toInt() : 0;
}

// "ButtonProjectNew" -> "MenuItemProjectNew"; other names get the prefix.
QString ItemName(const QString& buttonName) {
  const QLatin1String button("Button");
  return QStringLiteral("MenuItem") + (buttonName.startsWith(button) ? buttonName.mid(button.size()) : buttonName);
}

}  // namespace

QKeySequence TMenuManager::HintShortcut(const QString& hint) {
  const qsizetype end = hint.indexOf(QLatin1Char(']'));
  if (end < 0) return {};
  const QString text = hint.mid(1, end - 1);
  // "[F9] Start" gives "F9". A sequence such as "Ctrl+K, Ctrl+C" parses to two combinations and is
  // refused; testing the count first also keeps keys[0] from being read on an empty result.
  const QKeySequence keys = QKeySequence::fromString(text, QKeySequence::PortableText);
  // Only a text that is one key combination: anything else yields no shortcut.
  if (keys.count() != 1 || keys[0].key() == Qt::Key_unknown) return {};
  return keys;
}

TMenuManager::TMenuManager(QMenuBar* menuBar, QTabWidget* pageControl, bool insert)
    : FMenuBar(menuBar), FPageControl(pageControl) {
  // Without a bar or pages the lists stay empty, so Item and Menu return null and Update does
  // nothing.
  if (!FPageControl || !FMenuBar) return;
  QWidget* owner = FMenuBar->parentWidget() ? FMenuBar->parentWidget() : FMenuBar;
  int position = 1;  // right after the first menu
  for (int page = 0; page < FPageControl->count(); ++page) {
    QWidget* sheet = FPageControl->widget(page);
    for (QWidget* panel : sheet->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      const QString label = panel->property("statusBarText").toString();
      if (!panel->isEnabled() || MenuTag(panel) < 0 || label.isEmpty() ||
          panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty())
        continue;
      QList<QAbstractButton*> buttons;
      for (QAbstractButton* button : panel->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly))
        if (MenuTag(button) >= 0) buttons << button;
      // A menu without items would open onto nothing.
      if (buttons.isEmpty()) continue;
      // The owner deletes the menu through Qt's parent link, also when the menu is not put into
      // the bar.
      auto* menu = new QMenu(label, owner);
      menu->menuAction()->setObjectName(QStringLiteral("MenuManager_") + label);
      for (QAbstractButton* button : buttons) {
        QAction* item = menu->addAction(button->icon(), button->text());
        item->setObjectName(ItemName(button->objectName()));
        item->setEnabled(button->isEnabled());
        item->setShortcut(HintShortcut(button->toolTip()));
        // The item runs exactly what the button runs.
        QObject::connect(item, &QAction::triggered, button, [button] { button->click(); });
        FItems.append({button, item});
      }
      FMenus << menu;
      FPanels.append({sheet, panel, menu});
      if (insert) {
        const QList<QAction*> actions = FMenuBar->actions();
        // The action list is read again for each menu because it grows. With a bar of two menus
        // the first new one goes before the second; past the end, null makes insertMenu append.
        FMenuBar->insertMenu(position < actions.size() ? actions[position] : nullptr, menu);
        ++position;
      }
    }
  }
  Update();
}

void TMenuManager::Update() {
  if (!FPageControl) return;
  for (const TPanelMenu& entry : FPanels) {
    if (!entry.Menu) continue;
    const int page = entry.Page ? FPageControl->indexOf(entry.Page) : -1;
    // isHidden tells whether the panel itself was hidden. isVisible would also be false for panels
    // on a tab that is not the current one, and their menus would vanish.
    const bool shown = page >= 0 && FPageControl->isTabVisible(page) && entry.Panel && !entry.Panel->isHidden();
    entry.Menu->menuAction()->setVisible(shown);
  }
  for (const TButtonItem& entry : FItems)
    if (entry.Button && entry.Item) entry.Item->setVisible(!entry.Button->isHidden());
}

QAction* TMenuManager::Item(const QAbstractButton* button) const {
  for (const TButtonItem& entry : FItems)
    if (button && entry.Button.data() == button) return entry.Item.data();
  return nullptr;
}

QMenu* TMenuManager::Menu(const QWidget* panel) const {
  for (const TPanelMenu& entry : FPanels)
    if (panel && entry.Panel.data() == panel) return entry.Menu.data();
  return nullptr;
}

void TMenuManager::SetEnabled(QAbstractButton* button, bool enabled) {
  if (!button) return;
  button->setEnabled(enabled);
  if (QAction* item = Item(button)) item->setEnabled(enabled);
}

// Needs no lookup, so it also serves an item that the manager did not make. A null button leaves
// the item unchanged too.
void TMenuManager::SetEnabledPair(QAbstractButton* button, QAction* item, bool enabled) {
  if (!button) return;
  button->setEnabled(enabled);
  if (item) item->setEnabled(enabled);
}

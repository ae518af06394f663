// The menu manager.
#include "Shell/MenuManager.h"

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QVariant>

namespace {
int MenuTag(const QObject* object) {
  const QVariant tag = object->property("menuTag");
  return tag.isValid() ? tag.toInt() : 0;
}
}  // namespace

QKeySequence TMenuManager::HintShortcut(const QString& hint) {
  const qsizetype end = hint.indexOf(QLatin1Char(']'));
  if (end < 0) return {};
  const QString text = hint.mid(1, end - 1);
  const QKeySequence keys = QKeySequence::fromString(text, QKeySequence::PortableText);
  // Only a text that is one key combination: anything else yields no shortcut.
  if (keys.count() != 1 || keys[0].key() == Qt::Key_unknown) return {};
  return keys;
}

TMenuManager::TMenuManager(QMenuBar* menuBar, QTabWidget* pageControl, bool insert)
    : FMenuBar(menuBar), FPageControl(pageControl) {
  if (!FPageControl || !FMenuBar) return;
  int position = 1;  // right after the first menu
  for (int page = 0; page < FPageControl->count(); ++page) {
    if (!FPageControl->isTabVisible(page)) continue;
    QWidget* sheet = FPageControl->widget(page);
    for (QWidget* panel : sheet->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      const QString label = panel->property("statusBarText").toString();
      if (!panel->isEnabled() || panel->isHidden() || MenuTag(panel) < 0 || label.isEmpty() ||
          panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty())
        continue;
      auto* menu = new QMenu(label, FMenuBar->parentWidget() ? FMenuBar->parentWidget() : FMenuBar);
      menu->menuAction()->setObjectName(QStringLiteral("MenuManager_") + label);
      for (QAbstractButton* button : panel->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly)) {
        if (MenuTag(button) < 0) continue;
        QAction* item = menu->addAction(button->icon(), button->text());
        item->setEnabled(button->isEnabled());
        item->setShortcut(HintShortcut(button->toolTip()));
        QObject::connect(item, &QAction::triggered, button, [button] { button->click(); });
        FItems.insert(button, item);
      }
      FMenus << menu;
      if (insert && !panel->isHidden()) {
        const QList<QAction*> actions = FMenuBar->actions();
        FMenuBar->insertMenu(position < actions.size() ? actions[position] : nullptr, menu);
        ++position;
      }
    }
  }
}

QAction* TMenuManager::Item(QAbstractButton* button) const { return FItems.value(button).data(); }

void TMenuManager::SetEnabled(QAbstractButton* button, bool enabled) {
  if (!button) return;
  button->setEnabled(enabled);
  if (QAction* item = Item(button)) item->setEnabled(enabled);
}

void TMenuManager::SetEnabledPair(QAbstractButton* button, QAction* item, bool enabled) {
  if (!button) return;
  button->setEnabled(enabled);
  if (item) item->setEnabled(enabled);
}

/*
 * Keeps the project's open windows in one ordered list and saves, lists, activates and closes them
 * together. Add links each window's destruction to Remove, so a window that dies by any route
 * drops out of the list that the other methods walk. CloseAll empties the list from the front and
 * stops at the first refusal. The BlockWindow functions cast to TFormBase first, which lets report
 * windows share the pool with block windows.
 */
#include "Shell/FormPool.h"

#include "Base/WindowPlacement.h"

#include "Lua/LuaLibs/LuaLibReport.h"
#include "Tools/DialogReport.h"

#include "Blocks/Forms/FormBase.h"
#include "Core/Assert.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QWidget>

QWidget* TFormPool::Get(int index) const {
  return index >= 0 && index < FWindows.size() ? FWindows[index] : nullptr;
}

// A second Add gives the place the window already has: with A and B pooled, adding A returns 0 and
// adding C returns 2.
int TFormPool::Add(QWidget* window) {
  if (!window) return -1;
  const int known = int(FWindows.indexOf(window));
  if (known >= 0) return known;
  FWindows.append(window);
  // Runs while the window is being destroyed, so Remove may use the pointer only to find the entry
  // and to disconnect, not as a widget.
  QObject::connect(window, &QObject::destroyed, &FWatcher, [this, window] { Remove(window); });
  return int(FWindows.size()) - 1;
}

// Later windows move up by one, so an index kept from before a removal may name another window
// afterwards.
int TFormPool::Remove(QWidget* window) {
  const int index = int(FWindows.indexOf(window));
  if (index < 0) return -1;
  FWindows.removeAt(index);
  QObject::disconnect(window, &QObject::destroyed, &FWatcher, nullptr);
  return index;
}

void TFormPool::SaveAll() {
  const QList<QWidget*> windows = FWindows;  // a save may open or close windows
  for (QWidget* window : windows) {
    // A window destroyed by an earlier save has left FWindows by now; comparing addresses skips it
    // before the pointer is used.
    if (!FWindows.contains(window)) continue;
    BlockWindow::Save(window);
  }
}

bool TFormPool::CloseAll() {
  FRefusedTitle.clear();
  QList<QPointer<TFormBase>> locked;
  // A locked form would refuse to close, so these are unlocked first and remembered in case a
  // refusal leaves some of them open.
  for (QWidget* window : FWindows)
    if (auto* form = qobject_cast<TFormBase*>(window); form && !form->IsClosable()) {
      locked.append(form);
      form->Unlock();
    }
  while (!FWindows.isEmpty()) {
    QWidget* window = FWindows.first();
    // A pooled window is always one of the application's windows.
    if (!QApplication::allWidgets().contains(window)) VELA_ASSERT_AT(false, "FormPool", __LINE__);
    // close() may end in the window's deletion; the guard turns null then and shows which branch
    // may still use the pointer.
    QPointer<QWidget> guard(window);
    if (!window->close()) {
      FRefusedTitle = window->windowTitle();
      // Forms that closed before the refusal are null here, so only the survivors are locked
      // again.
      for (const QPointer<TFormBase>& form : locked)
        if (form) form->Lock();
      return false;
    }
    if (guard) {
      Remove(window);
      window->setParent(nullptr);
      delete window;
    } else {
      // The destroyed link has normally removed the entry already; Remove then returns -1 before
      // it touches the pointer.
      Remove(window);  // deleted on close
    }
  }
  return true;
}

void TFormPool::FillMenu(QMenu* menu) const {
  menu->clear();
  menu->setEnabled(!FWindows.isEmpty());
  for (QWidget* window : FWindows) {
    QAction* action = menu->addAction(window->windowTitle());
    QPointer<QWidget> target(window);
    // With the action as context, the link ends when the menu is refilled; the QPointer covers a
    // window destroyed while its item is still listed.
    QObject::connect(action, &QAction::triggered, action, [target] {
      if (target) ActivateWindow(target);
    });
  }
}

void TFormPool::ActivateWindow(QWidget* window) {
  PlaceOnFirstShow(*window, window->parentWidget());
  if (window->isMinimized()) window->showNormal();
  window->show();
  window->raise();
  window->activateWindow();
}

namespace BlockWindow {

namespace {
TFormBase* Form(QWidget* window) { return qobject_cast<TFormBase*>(window); }
}  // namespace

bool IsBlockWindow(QWidget* window) { return Form(window) != nullptr; }

bool IsModified(QWidget* window) {
  TFormBase* form = Form(window);
  return form && form->IsModified();
}

void SetModified(QWidget* window, bool modified) {
  if (TFormBase* form = Form(window)) form->SetModified(modified);
}

void Save(QWidget* window) {
  if (TFormBase* form = Form(window)) form->Save();
}

TBlock* GetBlock(QWidget* window) {
  TFormBase* form = Form(window);
  return form ? form->GetBlock() : nullptr;
}

void BeforeRun(QWidget* window) {
  if (TFormBase* form = Form(window)) form->BeforeRun();
}

}  // namespace BlockWindow

TDialogReport* TFormPool::ShowReport(std::unique_ptr<TMessageReport> message, QWidget* owner) {
  if (!message) return nullptr;
  for (QWidget* window : FWindows) {
    auto* report = qobject_cast<TDialogReport*>(window);
    if (report && report->GetReportSource() == message->GetReport()) {
      report->SetReport(std::move(message));
      return report;
    }
  }
  auto* report = new TDialogReport(owner);
  report->setWindowTitle(QString::fromStdString(message->GetName()));
  // Leaves the pool on Closing, without waiting for destruction, so the search above no longer
  // finds this window for a new message.
  QObject::connect(report, &TDialogReport::Closing, &FWatcher, [this](TDialogReport* window) { Remove(window); });
  PlaceWindowOfKind(*report, QStringLiteral("DialogReport"), owner);
  report->show();
  Add(report);
  report->SetReport(std::move(message));
  return report;
}

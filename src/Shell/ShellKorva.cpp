/*
 * Answers script requests about the main window by running each as a lambda on the GUI thread
 * while the caller blocks. A request finds the TFormMain among the top-level widgets, and the two
 * that deal with controls then walk its children with Visit, which builds dotted paths from object
 * names. GuiDump writes those paths and GuiSet compares against them, so a dumped path can be used
 * to set a control. The layout answer is kept in an atomic, so later calls need no thread switch.
 */
#include "Shell/ShellKorva.h"

#include "Lua/LuaUtils.h"
#include "Shell/FormMain.h"

#include <QApplication>
#include <QMetaObject>
#include <QThread>

#include <exception>

namespace {

// Runs work on the GUI thread and waits for it.
template <class Work>
void RunOnGuiThread(Work work) {
  QCoreApplication* application = QCoreApplication::instance();
  // A blocking queued call to the thread it is made from would deadlock, so the GUI thread runs
  // the work directly.
  if (!application || QThread::currentThread() == application->thread()) {
    work();
    return;
  }
  QMetaObject::invokeMethod(application, work, Qt::BlockingQueuedConnection);
}

TFormMain* MainWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* window = qobject_cast<TFormMain*>(widget)) return window;
  return nullptr;
}

// Depth-first in child order; visit returns true to stop. True when stopped.
template <class Visitor>
bool Visit(QWidget* parent, const QString& path, const Visitor& visit) {
  for (QObject* child : parent->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (!widget || widget->isWindow()) continue;
    const QString name = widget->objectName();
    if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))) {
      if (Visit(widget, path, visit)) return true;
      continue;
    }
    const QString own = path + QLatin1Char('.') + name;
    if (visit(widget, own) || Visit(widget, own, visit)) return true;
  }
  return false;
}

}  // namespace

bool TShellKorvaService::IsSimpleMode() {
  // The layout is chosen once at start-up: asked once, then remembered.
  int simple = FSimple.load(std::memory_order_acquire);
  if (simple >= 0) return simple == 1;
  bool known = false;
  RunOnGuiThread([&] {
    TFormMain* window = MainWindow();
    known = window != nullptr;
    simple = window && window->Layout() == TFormMain::TLayout::GUI ? 1 : 0;
  });
  // Without a main window the answer is false and is not stored, so a later call asks again.
  if (known) FSimple.store(simple, std::memory_order_release);
  return simple == 1;
}

std::string TShellKorvaService::GuiDump() {
  std::string dump;
  RunOnGuiThread([&] {
    TFormMain* window = MainWindow();
    if (!window) return;
    Visit(window, window->objectName(), [&](QWidget*, const QString& path) {
      dump += path.toStdString() + "\n";
      return false;
    });
  });
  return dump;
}

bool TShellKorvaService::GuiSet(lua_State* L, const std::string& path, int tableIndex) {
  bool found = false;
  std::exception_ptr failure;
  RunOnGuiThread([&] {
    TFormMain* window = MainWindow();
    if (!window) return;
    const QString wanted = QString::fromStdString(path);
    QWidget* control = nullptr;
    Visit(window, window->objectName(), [&](QWidget* widget, const QString& own) {
      // The walk stops at the first match, so of several controls with the same path the first in
      // child order is set.
      if (own == wanted) control = widget;
      return control != nullptr;
    });
    if (!control) return;
    found = true;
    try {
      // The caller's Lua thread waits: its state is read here, and no Lua code runs.
      lua_pushnil(L);
      while (lua_next(L, tableIndex) != 0) {
        // lua_tostring changes a number key into a string in place, which would confuse lua_next,
        // so it gets a copy. As the stack grows here, tableIndex must be an absolute index.
        lua_pushvalue(L, -2);
        const char* key = lua_tostring(L, -1);
        const std::string name = key ? key : "";
        lua_pop(L, 1);
        LuaSetProperty(L, control, name, lua_gettop(L));
        lua_pop(L, 1);
      }
    } catch (...) {
      // The exception is carried out of Qt's event delivery and rethrown on the calling thread.
      failure = std::current_exception();
    }
  });
  if (failure) std::rethrow_exception(failure);
  return found;
}

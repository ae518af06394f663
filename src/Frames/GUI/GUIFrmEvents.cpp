// Events of the GUI frame's controls and their dispatch into Lua handler tables.
//
// A binding (THandler) ties one control to a self table and a handler table in one Lua
// state. It lives in a small holder object that is a child of its control, so it goes
// with the control; it gives its two registry references back when it goes, if its
// state is still open. Whether the state is open is a token: a userdata kept in the
// state's registry whose finalizer (run by lua_close) clears a flag that every binding
// of that state shares. No event is dispatched into a closed state.

#include "Frames/GUI/GUIFrm.h"

#include "Frames/GUI/GUIControlsMore.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Core/Error.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>

#include <lua.hpp>

#include <atomic>
#include <new>

namespace {
const char* const EventsProperty = "velaGuiEvents";
const char* const ControlProperty = "velaGuiControl";
// The global that holds the handler of a restricted state for the time of its call.
const char* const SandboxedHandlerGlobal = "__guiEventHandler";
char AliveKey;

using TAliveFlag = std::shared_ptr<std::atomic<bool>>;

int AliveFinalizer(lua_State* L) {
  auto* flag = static_cast<TAliveFlag*>(lua_touserdata(L, 1));
  if (flag && *flag) {
    (*flag)->store(false);
    flag->~TAliveFlag();
    new (flag) TAliveFlag();
  }
  return 0;
}

// The flag of the state: true until the state is closed.
TAliveFlag StateAliveFlag(lua_State* L) {
  lua_rawgetp(L, LUA_REGISTRYINDEX, &AliveKey);
  if (auto* existing = static_cast<TAliveFlag*>(lua_touserdata(L, -1)); existing && *existing) {
    TAliveFlag flag = *existing;
    lua_pop(L, 1);
    return flag;
  }
  lua_pop(L, 1);
  auto* slot = static_cast<TAliveFlag*>(lua_newuserdata(L, sizeof(TAliveFlag)));
  new (slot) TAliveFlag(std::make_shared<std::atomic<bool>>(true));
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, AliveFinalizer);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  TAliveFlag flag = *slot;
  lua_rawsetp(L, LUA_REGISTRYINDEX, &AliveKey);
  return flag;
}

lua_State* MainThread(lua_State* L) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
  lua_State* main = lua_tothread(L, -1);
  lua_pop(L, 1);
  return main ? main : L;
}
}  // namespace

// The binding of one control to Lua.
class TFrameGUI::THandler {
 public:
  THandler(lua_State* L, QObject* control, int self, int handlers)
      : FState(MainThread(L)), FControl(control), FSelf(self), FHandlers(handlers), FAlive(StateAliveFlag(L)) {}
  ~THandler() {
    if (Alive()) {
      luaL_unref(FState, LUA_REGISTRYINDEX, FSelf);
      luaL_unref(FState, LUA_REGISTRYINDEX, FHandlers);
    }
  }
  THandler(const THandler&) = delete;
  THandler& operator=(const THandler&) = delete;

  bool Alive() const { return FAlive && FAlive->load(); }
  lua_State* State() const { return FState; }

  // Pushes the handler for the event and the self table; false (nothing left on the
  // stack) when the handler table is no table or holds no function for the event.
  bool Push(const char* event) {
    const int top = lua_gettop(FState);
    lua_rawgeti(FState, LUA_REGISTRYINDEX, FHandlers);
    if (!lua_istable(FState, -1)) {
      lua_settop(FState, top);
      return false;
    }
    lua_getfield(FState, -1, event);
    if (!lua_isfunction(FState, -1)) {
      lua_settop(FState, top);
      return false;
    }
    lua_remove(FState, -2);
    lua_rawgeti(FState, LUA_REGISTRYINDEX, FSelf);
    return true;
  }

 private:
  lua_State* FState;
  QPointer<QObject> FControl;
  int FSelf;
  int FHandlers;
  TAliveFlag FAlive;
};

namespace {
// Carries a control's binding; a child of the control, so it goes with it.
class THandlerHolder : public QObject {
 public:
  explicit THandlerHolder(QObject* control) : QObject(control) { setObjectName(QStringLiteral("velaGuiHandler")); }
  std::shared_ptr<TFrameGUI::THandler> Handler;
};

THandlerHolder* HolderOf(const QObject* control) {
  if (!control) return nullptr;
  for (QObject* child : control->children())
    if (auto* holder = dynamic_cast<THandlerHolder*>(child)) return holder;
  return nullptr;
}
}  // namespace

void TFrameGUI::SetEventHandler(QObject* control, lua_State* L, int selfIndex, int handlersIndex) {
  selfIndex = lua_absindex(L, selfIndex);
  handlersIndex = lua_absindex(L, handlersIndex);
  lua_pushvalue(L, selfIndex);
  const int self = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_pushvalue(L, handlersIndex);
  const int handlers = luaL_ref(L, LUA_REGISTRYINDEX);
  THandlerHolder* holder = HolderOf(control);
  if (!holder) holder = new THandlerHolder(control);
  // The old binding goes when the last dispatch that uses it has ended.
  holder->Handler = std::make_shared<THandler>(L, control, self, handlers);
}

bool TFrameGUI::HasEventHandler(QObject* control) const {
  const THandlerHolder* holder = HolderOf(control);
  return holder && holder->Handler;
}

// ---------------------------------------------------------------------------------------
// Connecting the controls

void TFrameGUI::ConnectEvents(QObject* control, unsigned events) {
  control->setProperty(EventsProperty, events);
  QPointer<QObject> guarded(control);
  if (events & evClick) {
    if (auto* group = qobject_cast<TRadioGroup2*>(control)) {
      connect(group, &TRadioGroup2::Clicked, this, [this, guarded] { if (guarded) OnClick(guarded); });
    } else if (auto* check = qobject_cast<THTMLCheck*>(control)) {
      connect(check, &THTMLCheck::Clicked, this, [this, guarded] { if (guarded) OnClick(guarded); });
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
      connect(button, &QAbstractButton::clicked, this, [this, guarded] { if (guarded) OnClick(guarded); });
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
      connect(combo, &QComboBox::activated, this, [this, guarded] { if (guarded) OnClick(guarded); });
    }
  }
  if (events & evChange) {
    if (auto* slider = qobject_cast<TXYSlider*>(control)) {
      connect(slider, &TXYSlider::Changed, this, [this, guarded] { if (guarded) OnChange(guarded); });
    } else if (auto* bar = qobject_cast<QAbstractSlider*>(control)) {
      connect(bar, &QAbstractSlider::valueChanged, this, [this, guarded] { if (guarded) OnChange(guarded); });
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
      connect(edit, &QLineEdit::textChanged, this, [this, guarded] { if (guarded) OnChange(guarded); });
    } else if (auto* colors = qobject_cast<TColorBox2*>(control)) {
      connect(colors, &QComboBox::currentIndexChanged, this, [this, guarded] { if (guarded) OnChange(guarded); });
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
      connect(combo, &QComboBox::currentTextChanged, this, [this, guarded] { if (guarded) OnChange(guarded); });
    }
  }
  if (auto* timer = qobject_cast<QTimer*>(control); timer && (events & evTimer))
    connect(timer, &QTimer::timeout, this, [this, guarded] { if (guarded) OnTimer(guarded); });
  // Focus, keys and the clicks of controls without a click signal come through the
  // frame's event filter, also from the parts they are made of.
  if (auto* widget = qobject_cast<QWidget*>(control)) {
    widget->installEventFilter(this);
    std::vector<QWidget*> parts;
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) parts.push_back(area->viewport());
    if (auto* combo = qobject_cast<QComboBox*>(widget); combo && combo->lineEdit()) parts.push_back(combo->lineEdit());
    if (auto* check = qobject_cast<THTMLCheck*>(widget)) parts.push_back(check->Box());
    for (QWidget* part : parts) {
      part->setProperty(ControlProperty, QVariant::fromValue<QObject*>(widget));
      part->installEventFilter(this);
    }
  }
}

QObject* TFrameGUI::ControlOf(QObject* watched) const {
  const QVariant owner = watched->property(ControlProperty);
  if (owner.isValid()) return owner.value<QObject*>();
  return watched;
}

bool TFrameGUI::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::FocusIn && type != QEvent::FocusOut && type != QEvent::KeyPress &&
      type != QEvent::MouseButtonRelease)
    return QWidget::eventFilter(watched, event);
  QObject* control = ControlOf(watched);
  if (!control || control->property("velaGuiRemoved").toBool()) return QWidget::eventFilter(watched, event);
  const unsigned events = control->property(EventsProperty).toUInt();
  QPointer<QObject> guarded(control);
  switch (type) {
    // Focus moving between the parts of one control (an editable combo box and its
    // edit) is no Enter or Exit of it; switching windows is neither.
    case QEvent::FocusIn: {
      if (static_cast<QFocusEvent*>(event)->reason() == Qt::ActiveWindowFocusReason) break;
      if (control->property("velaGuiFocused").toBool()) break;
      control->setProperty("velaGuiFocused", true);
      if (events & evEnter) OnEnter(control);
      break;
    }
    case QEvent::FocusOut: {
      if (static_cast<QFocusEvent*>(event)->reason() == Qt::ActiveWindowFocusReason) break;
      QWidget* now = QApplication::focusWidget();
      auto* widget = qobject_cast<QWidget*>(control);
      if (now && widget && (now == widget || widget->isAncestorOf(now))) break;
      if (!control->property("velaGuiFocused").toBool()) break;
      control->setProperty("velaGuiFocused", false);
      if (events & evExit) OnExit(control);
      break;
    }
    case QEvent::MouseButtonRelease:
      // Controls without a click signal of their own.
      if ((events & evClick) && !qobject_cast<QAbstractButton*>(control) && !qobject_cast<QComboBox*>(control) &&
          !qobject_cast<TRadioGroup2*>(control) && !qobject_cast<THTMLCheck*>(control))
        OnClick(control);
      break;
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      const QString text = key->text();
      if (text.isEmpty() || !(events & (evKey | evKeyIP))) break;
      const int code = text.at(0).unicode();
      const int result = (events & evKeyIP) ? OnKeyPressIP(control, code) : OnKeyPress(control, code);
      // A discarded character never reaches the control.
      if (result == 0 && code != 0) return true;
      break;
    }
    default: break;
  }
  if (!guarded) return true;
  return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------
// Dispatch

void TFrameGUI::Dispatch(QObject* control, const char* event, const char* context, int* key, bool remember) {
  QPointer<QObject> guarded(control);
  if (remember && GUIIsWindowed(control)) FLastActive = control->objectName().toStdString();
  THandlerHolder* holder = HolderOf(control);
  if (!holder || !holder->Handler) return;
  // Kept alive through the call, even when the handler replaces or drops its binding
  // or frees its control.
  const std::shared_ptr<THandler> handler = holder->Handler;
  if (!handler->Alive()) {
    holder->Handler.reset();
    return;
  }
  lua_State* L = handler->State();
  const int top = lua_gettop(L);
  if (!handler->Push(event)) return;
  int nargs = 1;
  if (key) {
    lua_pushinteger(L, *key);
    nargs = 2;
  }
  int status = LUA_OK;
  bool sandboxed = false;
  std::exception_ptr host;
  try {
    // A state with limits (a script from a project or library) keeps them in its
    // handlers too, so that a timer's handler cannot freeze the program: the handler
    // is called by path, which runs under the state's instruction and memory limits
    // (failures come back as TLuaError).
    TLuaHostRecord* record = LuaHostRecord(L);
    if (record && record->Lua && record->Lua->State() == L && TLua::Sandboxed(L)) {
      sandboxed = true;
      lua_pushvalue(L, top + 1);
      lua_setglobal(L, SandboxedHandlerGlobal);
      lua_remove(L, top + 1);
      record->Lua->CallWithArguments(SandboxedHandlerGlobal, nargs, true);
    } else {
      status = LuaPCall(L, nargs, 0, 0);
    }
  } catch (...) {
    // A host exception raised by a library function the handler called.
    host = std::current_exception();
  }
  if (sandboxed) {
    lua_pushnil(L);
    lua_setglobal(L, SandboxedHandlerGlobal);
  }
  if (status == LUA_OK && !host) {
    lua_settop(L, top);
    return;
  }
  // The failing handler is dropped with every other handler of its control.
  std::unique_ptr<TLuaError> error;
  std::unique_ptr<TError> hostError;
  if (host) {
    try {
      std::rethrow_exception(host);
    } catch (const TLuaError& e) {
      error = std::make_unique<TLuaError>(e);
    } catch (const TError& e) {
      hostError = std::make_unique<TError>(e);
    } catch (const std::exception& e) {
      lua_pushstring(L, e.what());
      error = std::make_unique<TLuaError>(L, LUA_ERRRUN, std::string(), context);
    }
  } else {
    error = std::make_unique<TLuaError>(L, status, std::string(), context);
  }
  lua_settop(L, top);
  if (guarded) {
    if (THandlerHolder* current = HolderOf(guarded.data()); current && current->Handler == handler)
      current->Handler.reset();
  }
  if (error) ShowLuaError(*error);
  if (hostError) TError::Show(*hostError);
}

void TFrameGUI::OnEnter(QObject* control) { Dispatch(control, "Enter", "TFrameGUI::OnEnter", nullptr, true); }
void TFrameGUI::OnExit(QObject* control) { Dispatch(control, "Exit", "TFrameGUI::OnExit", nullptr, true); }
void TFrameGUI::OnClick(QObject* control) { Dispatch(control, "Click", "TFrameGUI::OnClick", nullptr, true); }
void TFrameGUI::OnChange(QObject* control) { Dispatch(control, "Change", "TFrameGUI::OnChange", nullptr, true); }
void TFrameGUI::OnTimer(QObject* control) { Dispatch(control, "Timer", "TFrameGUI::OnTimer", nullptr, false); }

int TFrameGUI::OnKeyPress(QObject* control, int key) {
  if (auto* edit = qobject_cast<TLabeledEdit2*>(control); edit && edit->Refuses(key)) key = 0;
  Dispatch(control, "Key", "TFrameGUI::OnKeyPress", &key, true);
  return key;
}

int TFrameGUI::OnKeyPressIP(QObject* control, int key) {
  if (!((key >= '0' && key <= '9') || key == '.')) key = 0;
  Dispatch(control, "Key", "TFrameGUI::OnKeyPress", &key, true);
  return key;
}

QWidget* TFrameGUI::GetLastActiveControl() const {
  if (FLastActive.empty()) return nullptr;
  const QString name = QString::fromStdString(FLastActive);
  for (QObject* child : FContent->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (widget && GUIIsWindowed(widget) && widget->objectName() == name && !widget->property("velaGuiRemoved").toBool())
      return widget;
  }
  return nullptr;
}

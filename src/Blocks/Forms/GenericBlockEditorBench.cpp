// The generic block editor's test bench (see GenericBlockEditorDlg.h): the protocol
// calls on the test block, the pin summary, the bench of the generated module and the
// avatar bench.

#include "Blocks/Forms/GenericBlockEditorDlg.h"

#include "Avatar/Avatar.h"
#include "Avatar/LuaLibAvatar.h"
#include "Blocks/Forms/FormGeneric.h"
#include "Blocks/Generic.h"
#include "Core/Error.h"
#include "Core/LuaText.h"
#include "Core/UUID.h"
#include "Dialogs/DialogListBrowser.h"
#include "Frames/Diagram/DiagramPainter.h"
#include "Frames/FrameAdvMemo.h"
#include "Frames/GUI/GUIFrm.h"
#include "Frames/GUI/LuaLibGUI.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibrary.h"
#include "Lua/LuaLibs/LuaLibDraw.h"
#include "Model/RunLibraries.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "Wires/WireCanvas.h"

#include <QCheckBox>
#include <QEvent>
#include <QComboBox>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <cmath>

namespace {

// Passed to TError together with __LINE__, so an error raised here names its place.
const char SourceName[] = "Dialogs\\GenericBlockEditorDlg";

// The libraries of the generated module's bench: those a block's own state may use.
// Libraries that reach outside the program (files, sockets, ports, devices, native
// code) are refused on the bench: require names the library and the bench.
constexpr const char* SourceLibraries[] = {"Token", "Pack", "Struct", "MessagePack", "Solve", "JSON", "BASE64"};
constexpr const char* RefusedModules[] = {"report", "parallel", "socket.core", "bachmann_m1com", "tinkerForge",
                                          "serial",  "winFACT",  "dllBlock",    "zip"};
constexpr const char* AvatarLibraries[] = {"Token", "BASE64", "MessagePack"};

// The module name travels as the closure's first upvalue, so one C function can serve every
// refused module. luaL_error does not return; the return only satisfies the signature.
int RefuseOnBench(lua_State* L) {
  return luaL_error(L, "Library '%s' is not available in the block test bench", lua_tostring(L, lua_upvalueindex(1)));
}

// A library the bench refuses: require of its name fails, naming the library and the
// bench.
class TBenchRefusedLibrary : public TLuaLibrary {
public:
  // Only the pointer is kept, so the text must outlive the library. The string literals of
  // RefusedModules do.
  explicit TBenchRefusedLibrary(const char* name) : FName(name) {}
  // Puts a loader under the name into package.preload, which require consults before it searches
  // for files. The refusal therefore appears when a script requires the module, not when the state
  // is built. Where package or preload is not a table, nothing is registered.
  void Open(lua_State* L) override {
    const int top = lua_gettop(L);
    if (lua_getglobal(L, "package") == LUA_TTABLE && lua_getfield(L, -1, "preload") == LUA_TTABLE) {
      lua_pushstring(L, FName);
      LuaPushClosure<RefuseOnBench>(L, 1);
      lua_setfield(L, -2, FName);
    }
    // The && above can stop after one push or go on to two, so the number of values left here
    // varies. Going back to the saved top covers both cases.
    lua_settop(L, top);
  }

private:
  const char* FName;
};

// The index is both Lua's own type tag (nil 0 to thread 8) and the bit in a pin's type word, so
// the order must not change. A word of 8 is bit 3, number; 511 sets all nine bits.
const char* const TypeNames[] = {"nil", "boolean", "lightuserdata", "number", "string",
                                 "table", "function", "userdata", "thread"};
// Runs parallel to TypeNames. SummaryToRichText swaps these names for CSS ones by the same index,
// so its table has to keep this order too.
const char* const TypeColors[] = {"clGray", "clOlive", "clFuchsia", "clGreen", "clMaroon",
                                  "clTeal", "clNavy",  "clPurple",  "clBlue"};
// The index is the bit in the mask that onGetDragInfo returns. The default mask 511 covers the
// first nine names, NW to SE; Square is 512 and Drag is 1024.
const char* const DragNames[] = {"NW", "N", "NE", "W", "All", "E", "SW", "S", "SE", "Square", "Drag"};

QString Html(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

// The summary lines of one pool's pins.
void PinLines(QStringList& lines, TPinPool& pins, bool inputs) {
  for (int i = 0; i < pins.Count(); ++i) {
    TPin* pin = pins.GetPin(i);
    // An empty place is skipped but still counts: with nothing at index 1, the summary goes from
    // Pin 1 to Pin 3.
    if (!pin) continue;
    lines << QStringLiteral("<br><br><u>Pin %1</u>").arg(i + 1);
    lines << QStringLiteral("<br>Name '") + Html(pin->GetName()) + "'";
    if (inputs && !pin->GetSignal(TPin::SlotDefault).empty())
      lines << QStringLiteral("<br>Default value '") + Html(pin->GetSignal(TPin::SlotDefault)) + "'";
    QString types = inputs ? QStringLiteral("<br>Requests datatype ") : QStringLiteral("<br>Emits datatype ");
    // Each set bit adds one coloured type name. A word of 24 is 8 + 16, bits 3 and 4, and lists
    // number and string.
    const std::uint32_t word = pin->TypeRestraints().GetWord();
    for (int bit = 0; bit < 9; ++bit)
      if (word & (1u << bit))
        types += QStringLiteral("<font color=\"%1\">%2</font> ").arg(QLatin1String(TypeColors[bit]),
                                                                    QLatin1String(TypeNames[bit]));
    lines << types;
    const TPin::TAppearance& look = pin->Appearance();
    // Turns the Unset marker into the given text and any other value into digits. The text for
    // Unset goes into the summary unescaped, so that its italic markup takes effect.
    const auto value = [](std::int32_t v, const char* none) {
      return v == TPin::TAppearance::Unset ? QString::fromLatin1(none) : QString::number(v);
    };
    lines << QStringLiteral("<br>Length ") + value(look.Length, "<i>Default</i>");
    lines << QStringLiteral("<br>Direction ") +
                 (look.Direction.IsUnset() ? QStringLiteral("<i>Default</i>") : QString::number(look.Direction.GetDegrees()));
    lines << QStringLiteral("<br>Tag ") + (look.Tag.empty() ? QStringLiteral("<i>None</i>") : Html(look.Tag));
    lines << QStringLiteral("<br>Fan ") + value(look.Fan, "<i>Default</i>");
    lines << QStringLiteral("<br>Class ") + (look.Class.empty() ? QStringLiteral("<i>None</i>") : Html(look.Class));
  }
}

// The Lua names of the vocabulary's colours for the label.
QString SummaryToRichText(const QStringList& lines) {
  // The search includes the quotation marks, so only the colour attributes written by PinLines
  // match. Quotes in pin names were already escaped by Html, which keeps a pin named like a colour
  // unchanged.
  QString html = lines.join(QString());
  for (int bit = 0; bit < 9; ++bit) {
    static const char* const Css[] = {"gray", "olive", "fuchsia", "green", "maroon", "teal", "navy", "purple", "blue"};
    html.replace(QStringLiteral("\"%1\"").arg(QLatin1String(TypeColors[bit])),
                 QStringLiteral("\"%1\"").arg(QLatin1String(Css[bit])));
  }
  return html;
}

// Empty, non-numeric and out-of-range text gives the fallback: " 51 " reads as 51, while "5x"
// reads as the fallback.
int IntOr(const QLineEdit* edit, int fallback) {
  bool ok = false;
  const int value = edit->text().trimmed().toInt(&ok);
  return ok ? value : fallback;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Errors, indicator, test window

void TDialogGenericBlockEditor::ShowScriptError(const std::exception_ptr& error, TFrameAdvMemo* editor) {
  // Rethrowing lets the catch clauses sort the error by type. A Lua error is also marked in the
  // editor when one is given, and other standard exceptions are wrapped in a TError. Anything
  // outside these types leaves the method.
  try {
    std::rethrow_exception(error);
  } catch (const TLuaError& e) {
    if (editor) editor->ShowLuaError(e, true);
    ShowLuaError(e);
  } catch (const TError& e) {
    TError::Show(e);
  } catch (const std::exception& e) {
    TError::Show(TError(SourceName, __LINE__, e.what()));
  }
}

// The colour has red in its lowest byte, then green, then blue: 0x0000FF is red and 0x00FF00 is
// green. An empty hint keeps the tool tip that is already there.
void TDialogGenericBlockEditor::SetIndicator(std::uint32_t color, const QString& hint) {
  FApplyColor = color;
  QPalette palette = FShapeApply->palette();
  palette.setColor(QPalette::Window, QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF)));
  FShapeApply->setPalette(palette);
  if (!hint.isEmpty()) FShapeApply->setToolTip(hint);
}

void TDialogGenericBlockEditor::DeleteTestWindow() {
  if (!FTestWindow) return;
  TFormGeneric* window = FTestWindow.data();
  // Cleared before hiding and deleting, so that a handler running during either step finds no test
  // window and does not start a second deletion.
  FTestWindow = nullptr;
  try {
    window->hide();
    delete window;
  } catch (...) {
  }
}

bool TDialogGenericBlockEditor::eventFilter(QObject* watched, QEvent* event) {
  // An event filter runs before the window's own handler, so the modified flag is already clear
  // when the window handles the close. The event itself is passed on.
  if (FTestWindow && watched == FTestWindow.data() && event->type() == QEvent::Close) FTestWindow->SetModified(false);
  return QDialog::eventFilter(watched, event);
}

void TDialogGenericBlockEditor::BringTestWindowToFront() {
  if (!FTestWindow) return;
  if (FTestWindow->isMinimized()) FTestWindow->showNormal();
  FTestWindow->raise();
}

// Ends all three Lua states of the bench (test block, generated module, avatar) and the test
// window. The test block object stays, with whatever pins it has, until the next Init clears them.
void TDialogGenericBlockEditor::ButtonResetClick() {
  SetIndicator(0, QString());
  if (FTestBlock) FTestBlock->CloseLua();
  FSourceState.reset();
  FAvatarState.reset();
  DeleteTestWindow();
}

// ---------------------------------------------------------------------------------------
// The protocol on the test block

void TDialogGenericBlockEditor::ButtonCallInitClick(bool quick) {
  SetIndicator(0, QString());
  FPageControlTest->setCurrentIndex(0);
  DeleteTestWindow();
  FSummary->clear();
  // The same test block serves every run. Pins, theme, rectangle and panel settings go back to
  // their starting values first, or results of the previous Init would mix with those of the new
  // one.
  FTestBlock->Inputs().Clear();
  FTestBlock->Outputs().Clear();
  FTestBlock->SetTheme(std::string());
  // Left, top, right and bottom, not a size: 101 - 50 gives a width and height of 51, the same
  // size the avatar bench falls back to.
  FTestBlock->SetDefaultRect(TRect{50, 50, 101, 101});
  FTestBlock->SetShowPinsPanels(false, false);
  FAvatarEdits[3]->setText(QStringLiteral("51"));
  FTestBlock->CloseLua();
  FEditor->ClearError();
  try {
    const std::string text = FEditor->GetSource();
    // With an empty source no state is created; the fields then show the starting rectangle and
    // the summary stays cleared.
    if (!text.empty()) {
      // The test block's own state: sandboxed with the limits of a block window.
      FTestBlock->SetSource(text);
      FTestBlock->CreateLua();
      FTestBlock->Init();
    }
    // Read back only after Init, because the script may have set its own default rectangle. The
    // avatar bench draws with these four fields, in the order left, top, width, height.
    const TRect rect = FTestBlock->DefaultRect();
    FAvatarEdits[0]->setText(QString::number(rect.Left));
    FAvatarEdits[1]->setText(QString::number(rect.Top));
    FAvatarEdits[2]->setText(QString::number(rect.Width()));
    FAvatarEdits[3]->setText(QString::number(rect.Height()));
    // An exception that leaves the avatar call ends up in the handlers below and skips the
    // summary. Errors while building the avatar state are shown there and do not come back here.
    if (quick && GenericState()) ButtonCallAvatarClick(true, true);
    if (GenericState()) FillSummary();
  } catch (const TLuaError& e) {
    ButtonResetClick();
    FSummary->setText(QString::fromStdString(e.Message()).toHtmlEscaped());
    FEditor->ShowLuaError(e, true);
    ShowLuaError(e);
  } catch (const TError& e) {
    ButtonResetClick();
    FSummary->setText(QString::fromStdString(e.Text()).toHtmlEscaped());
    TError::Show(e);
  }
}

void TDialogGenericBlockEditor::FillSummary() {
  QStringList lines;
  lines << QStringLiteral("<br><br><b>Input pin(s)</b>");
  PinLines(lines, FTestBlock->Inputs(), true);
  lines << QStringLiteral("<br><br><b>Output pin(s)</b>");
  PinLines(lines, FTestBlock->Outputs(), false);
  FSummary->setText(SummaryToRichText(lines));
}

void TDialogGenericBlockEditor::ButtonCallOpenClick() {
  FEditor->ClearError();
  DeleteTestWindow();
  TLua* lua = GenericState();
  if (!lua) return;
  try {
    // generic.open takes precedence; generic.dialog is called only when there is no open function.
    // A block with neither does nothing here.
    if (lua->IsFunction("generic.open")) {
      // The window is the editor's own, so that the modal editor does not block it; its
      // creation runs generic:open in the test block's state with its GUI frame.
      auto* window = new TFormGeneric(this, false, FTestBlock.get());
      if (!GenericState()) {
        // generic:open failed there (the window showed it and closed the state).
        delete window;
        ButtonResetClick();
        return;
      }
      FTestWindow = window;
      // Changing the flags of a widget hides it in Qt, so show() has to come after this, at the
      // end of the set-up.
      window->setWindowFlags(window->windowFlags() | Qt::Window | Qt::WindowStaysOnTopHint);
      window->move(140, 60);
      window->ButtonApply()->setToolTip(QStringLiteral("This button call the apply() function"));
      window->ButtonOk()->setToolTip(QStringLiteral("This button calls the apply() and close() function"));
      // Null receivers remove every connection of the clicked signal, including the window's own
      // handling. From here a click only stores a request, 1 for apply and 2 for apply and close,
      // and runs no script inside the click handler.
      disconnect(window->ButtonApply(), &QPushButton::clicked, nullptr, nullptr);
      disconnect(window->ButtonOk(), &QPushButton::clicked, nullptr, nullptr);
      connect(window->ButtonApply(), &QPushButton::clicked, this, [this] { FPendingRequest = 1; });
      connect(window->ButtonOk(), &QPushButton::clicked, this, [this] { FPendingRequest = 2; });
      // Closed by its frame the window asks nothing (the test block belongs to no
      // project) and goes.
      connect(window, &TFormBase::Closed, this, [this] {
        // The zero timer lets the window finish sending Closed before it is deleted; deleting it
        // inside its own signal would pull it away from under the running code. The check is made
        // when the timer fires, since by then the window may be gone or another, visible one may
        // have taken its place.
        QTimer::singleShot(0, this, [this] {
          if (FTestWindow && !FTestWindow->isVisible()) DeleteTestWindow();
        });
      });
      window->installEventFilter(this);
      window->show();
    } else if (lua->IsFunction("generic.dialog")) {
      lua->Call("generic:dialog");
    }
  } catch (...) {
    // The error is held across the reset, which closes the state it came from. By the time the
    // message appears, the test window, which stays on top of others, is gone.
    const std::exception_ptr error = std::current_exception();
    ButtonResetClick();
    ShowScriptError(error, FEditor);
  }
}

// Lets script errors out to the caller: both the Apply and the Close button catch them, reset the
// bench and show the error.
void TDialogGenericBlockEditor::CallApply() {
  SetIndicator(0, QString());
  TLua* lua = GenericState();
  if (!lua) return;
  // Has to come before the call, so that generic:apply works with the GUI frame of the open test
  // window.
  if (FTestWindow) TLuaLibGUI::SwapGUI(lua->State(), FTestWindow->FrameGUI());
  bool result = true;
  const int count = lua->CallFormat("generic:apply", ">b", &result);
  FTestBlock->Inputs().UpdateSpare(nullptr);
  FTestBlock->Outputs().UpdateSpare(nullptr);
  // An apply that returns nothing counts as success and turns the indicator green. Only an
  // explicit false gives red, with the result in the tool tip.
  if (count == 0) {
    SetIndicator(0x00FF00, QString());
    return;
  }
  SetIndicator(result ? 0x00FF00 : 0x0000FF, QStringLiteral("Result is ") + (result ? "true" : "false"));
}

void TDialogGenericBlockEditor::ButtonCallApplyClick() {
  FEditor->ClearError();
  try {
    CallApply();
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    ButtonResetClick();
    ShowScriptError(error, FEditor);
  }
  FEditor->SetModified(true);
}

void TDialogGenericBlockEditor::ButtonCallCloseClick() {
  FEditor->ClearError();
  // Apply runs first, and a false result does not keep close from being called. An exception in
  // apply does skip close; the reset below follows either way.
  try {
    CallApply();
    if (TLua* lua = GenericState()) lua->Call("generic:close");
  } catch (...) {
    ShowScriptError(std::current_exception(), FEditor);
  }
  ButtonResetClick();
}

void TDialogGenericBlockEditor::ButtonCallGenerateClick() {
  FModuleEditor->ClearError();
  FPageControlTest->setTabText(1, QStringLiteral("Source: Generate"));
  TLua* lua = GenericState();
  if (!lua) return;
  try {
    QString path = FRemotePath->currentText();
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    std::string result;
    // In the format, letters before ">" are arguments and those after it are results. An empty
    // path is passed as the boolean false, any other as a string with forward slashes, so "a\b"
    // arrives as "a/b". Without a result the module editor keeps its text.
    const int count = path.isEmpty() ? lua->CallFormat("generic:generate", "b>A", false, &result)
                                     : lua->CallFormat("generic:generate", "A>A", path.toStdString(), &result);
    if (count >= 1) {
      FModuleEditor->SetSource(result);
      FPageControlTest->setCurrentIndex(1);
    }
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    ButtonResetClick();
    ShowScriptError(error, FEditor);
  }
  BringTestWindowToFront();
}

void TDialogGenericBlockEditor::ButtonCallAvatarClick(bool fromOperation, bool paint) {
  FEditor->ClearError();
  try {
    std::string text;
    TLua* lua = GenericState();
    if (lua && lua->IsFunction("generic.avatar")) {
      // The text returned by generic:avatar wins. If the function is missing or returns nothing,
      // the avatar source stored in the test block is used.
      if (lua->CallFormat("generic:avatar", ">A", &text) < 1) text = FTestBlock->GetAvatarSource();
    } else {
      text = FTestBlock->GetAvatarSource();
    }
    QStringList lines;
    // The avatar text is placed behind an assignment, so it has to be a Lua expression whose value
    // has the methods called below. The global functions appended here are the ones PaintAvatar
    // and the two info buttons call.
    lines << QStringLiteral("test = ");
    lines << QString::fromStdString(text);
    for (const char* line :
         {"", "-- Avatar testbench", "", "function onDraw()", "  local ok, message = pcall(test.onDraw, test)",
          "  if not ok then", "    local x, y, w, h = avatar.getRect()", "    draw.setOrgin(x, y)",
          "    draw.setColorA(1.0, 0.5, 0.5)", "    local r = w > h and w or h", "    draw.circle(w / 2, h / 2, r / 1.9, 3)",
          "    draw.setColorA(1.0, 0.0, 0.0)", "    draw.text(0, r / 2, w, 0, message, 7)", "  end", "end", "",
          "function onGetPinInfos()", "  return test:onGetPinInfos()", "end", "", "function onGetDragInfo()",
          "  return test:onGetDragInfo()", "end"})
      lines << QString::fromLatin1(line);
    FAvatarEditor->SetText(lines.join(QLatin1Char('\n')));
    FPageControlTest->setCurrentIndex(2);
    if (paint) {
      // Catches and shows its own errors. After a failure there is no avatar state, and the
      // repaint that follows leaves the box without a drawing.
      BuildAvatarState();
      RepaintAvatar();
    }
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    ButtonResetClick();
    // When called from Init the error always leaves through this branch: a Lua error is marked,
    // shown and thrown on as a TError, any other type passes unchanged. That stops Init and puts
    // the message into the summary.
    if (fromOperation) {
      try {
        std::rethrow_exception(error);
      } catch (const TLuaError& e) {
        FEditor->ShowLuaError(e, true);
        ShowLuaError(e);
        throw TError(SourceName, __LINE__, e.Message());
      }
    }
    ShowScriptError(error, FEditor);
  }
  BringTestWindowToFront();
}

void TDialogGenericBlockEditor::ButtonBrowseClick() {
  if (TLua* lua = GenericState()) ShowListBrowserGlobals(this, *lua, QStringLiteral("block"), 100, 5);
}

// ---------------------------------------------------------------------------------------
// The generated module's bench

void TDialogGenericBlockEditor::ButtonTestSourceCheckClick() {
  FModuleEditor->ClearError();
  // Dropped before anything can fail, so that after a failed check there is no old module left and
  // the call buttons do nothing.
  FSourceState.reset();
  const std::string text = FModuleEditor->GetSource();
  if (text.empty()) return;
  try {
    auto lua = std::make_unique<TLua>(QStringLiteral("Source"), text, TLua::MaskRestricted);
    // The limits must be in place before Run, because the module's text already executes there.
    lua->Sandbox(TBlockGeneric::ScriptInstructionLimit, TBlockGeneric::ScriptMemoryLimit);
    for (const char* name : SourceLibraries) lua->AddLibrary(RunLibraries::Create(name), true);
    for (const char* name : RefusedModules) lua->AddLibrary(new TBenchRefusedLibrary(name), true);
    lua_State* L = lua->State();
    const int top = lua_gettop(L);
    lua->Run(1);
    // Read before the stack is cleared, since the message still needs it: a module ending in
    // "return 5" gives "Result must be a table not number".
    const int type = lua_type(L, -1);
    if (type != LUA_TTABLE) {
      lua_settop(L, top);
      throw TError(SourceName, __LINE__, std::string("Result must be a table not ") + lua_typename(L, type));
    }
    // CallSourceFunction finds the module's functions by path through this global, for example
    // "__block.step". The state is handed to FSourceState only after this has worked.
    lua_setglobal(L, "__block");
    lua_settop(L, top);
    FSourceState = std::move(lua);
  } catch (...) {
    ShowScriptError(std::current_exception(), FModuleEditor);
  }
}

void TDialogGenericBlockEditor::CallSourceFunction(const char* name, const QString& parameters, bool listResults) {
  if (!FSourceState) return;
  TLua& lua = *FSourceState;
  lua_State* L = lua.State();
  if (listResults) FResults->clear();
  try {
    lua_settop(L, 0);
    int count = 0;
    const QString text = parameters.trimmed();
    if (!text.isEmpty()) {
      // The parameter text is an expression list of the user's, run as a chunk of its own
      // under the state's limits; its results are the arguments.
      const std::string chunk = "return " + text.toStdString();
      if (luaL_loadbufferx(L, chunk.data(), chunk.size(), "=Parameters", "t") != LUA_OK) {
        const std::string message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "syntax error";
        lua_settop(L, 0);
        throw TError(SourceName, __LINE__, "Parameters: " + message);
      }
      // CallWithArguments takes its function by name, so the loaded chunk needs a global. Its
      // results stay on the stack and are the arguments of the next call, with count telling how
      // many.
      lua_setglobal(L, "__parameters");
      count = lua.CallWithArguments("__parameters", 0, false);
    }
    const int results = lua.CallWithArguments(std::string("__block.") + name, count, false);
    if (listResults) {
      for (int i = 1; i <= results; ++i) {
        // The results are the topmost values: with a stack top of 3 and two results, they sit at 2
        // and 3.
        const int index = lua_gettop(L) - results + i;
        auto* item = new QTreeWidgetItem(FResults);
        item->setText(0, QString::number(i));
        item->setText(1, QString::fromLatin1(lua_typename(L, lua_type(L, index))));
        QString value;
        switch (lua_type(L, index)) {
          case LUA_TBOOLEAN: value = lua_toboolean(L, index) ? QStringLiteral("true") : QStringLiteral("false"); break;
          case LUA_TSTRING: {
            std::size_t length = 0;
            const char* s = lua_tolstring(L, index, &length);
            // The explicit length keeps text after an embedded zero byte, and escaping makes
            // control characters visible in the list.
            value = QString::fromStdString(EscapeLuaString(std::string_view(s, length)));
            break;
          }
          case LUA_TNUMBER: {
            // lua_tostring changes a number into a string in place, so it works on a copy and the
            // result itself keeps its type.
            lua_pushvalue(L, index);
            value = QString::fromUtf8(lua_tostring(L, -1));
            lua_pop(L, 1);
            break;
          }
          // Nil, tables, functions and the remaining types show their type name with an empty
          // value.
          default: break;
        }
        item->setText(2, value);
      }
    }
    lua_settop(L, 0);
  } catch (...) {
    // An error can leave arguments or partial results behind; clearing them gives the next call an
    // empty stack again.
    lua_settop(L, 0);
    ShowScriptError(std::current_exception(), FModuleEditor);
  }
  BringTestWindowToFront();
}

void TDialogGenericBlockEditor::ButtonTestSourceStartClick() { CallSourceFunction("start", FEditStart->text(), true); }
void TDialogGenericBlockEditor::ButtonTestSourceStepClick() { CallSourceFunction("step", FEditStep->text(), true); }
void TDialogGenericBlockEditor::ButtonTestSourceStepLastClick() {
  CallSourceFunction("stepLast", FEditStepLast->text(), true);
}
// Takes no parameters and lists no results, as does stop. The list is not cleared either, so the
// results of the last start, step or stepLast stay visible.
void TDialogGenericBlockEditor::ButtonTestSourceStepFirstClick() { CallSourceFunction("stepFirst", QString(), false); }
void TDialogGenericBlockEditor::ButtonTestSourceStopClick() { CallSourceFunction("stop", QString(), false); }

void TDialogGenericBlockEditor::ButtonTestSourceBrowseClick() {
  if (FSourceState) ShowListBrowserGlobals(this, *FSourceState, QString(), 100, 5);
}

// ---------------------------------------------------------------------------------------
// The avatar bench

std::unique_ptr<TLua> TDialogGenericBlockEditor::MakeAvatarState(const std::string& text) {
  // Slots and libraries are set before Run, because the script may use them while its top level
  // executes. The slots get plain pointers to the drawing object and the test avatar, so both must
  // outlive the state. Errors are left to the caller: BuildAvatarState shows them, the timer drops
  // them.
  auto lua = std::make_unique<TLua>(QStringLiteral("Avatar Source Test"), text, TLua::MaskRestricted);
  lua->Sandbox(TBlockGeneric::ScriptInstructionLimit, TBlockGeneric::ScriptMemoryLimit);
  lua->SetSlot(TDraw::LuaSlot, FDraw.get());
  lua->SetSlot(TLuaLibAvatar::SlotAvatar, FTestAvatar.get());
  lua->AddLibrary(new TLuaLibDraw, true);
  lua->AddLibrary(new TLuaLibAvatar, true);
  for (const char* name : AvatarLibraries) lua->AddLibrary(RunLibraries::Create(name), true);
  lua->Run(0);
  return lua;
}

void TDialogGenericBlockEditor::BuildAvatarState() {
  FEditor->ClearError();
  FAvatarState.reset();
  const std::string text = FAvatarEditor->GetSource();
  if (text.empty()) return;
  try {
    FAvatarState = MakeAvatarState(text);
  } catch (...) {
    ShowScriptError(std::current_exception(), FAvatarEditor);
  }
}

void TDialogGenericBlockEditor::ButtonTestAvatarCheckClick(bool live) {
  FLive = live;
  if (QToolButton* check = Button(QStringLiteral("ButtonTestAvatarCheck"))) check->setChecked(live);
  BuildAvatarState();
  RepaintAvatar();
}

void TDialogGenericBlockEditor::TimerTestAvatarCheckTimer() {
  if (!FLive) return;
  // Live coding: the state follows the editor; a text that fails shows nothing.
  FAvatarState.reset();
  const std::string text = FAvatarEditor->GetSource();
  if (!text.empty()) {
    // Half-typed text fails at almost any moment, and a message on every tick would make typing
    // impossible.
    try {
      FAvatarState = MakeAvatarState(text);
    } catch (...) {
    }
  }
  RepaintAvatar();
}

void TDialogGenericBlockEditor::RepaintAvatar() {
  const int w = IntOr(FAvatarEdits[2], 51);
  const int h = IntOr(FAvatarEdits[3], 51);
  // The limits keep absurd input from producing a huge box: a width of 51 gives 1051, 9000 gives
  // 5000 and -5 gives 1000. The image of the draw button takes its size from here too.
  FPaintBox->resize(std::clamp(w, 0, 4000) + 1000, std::clamp(h, 0, 4000) + 1000);
  FPaintBox->update();
}

void TDialogGenericBlockEditor::PaintAvatar(QPainter& painter, bool reportErrors) {
  if (!FAvatarState) return;
  const int x = IntOr(FAvatarEdits[0], 50);
  const int y = IntOr(FAvatarEdits[1], 50);
  const int w = IntOr(FAvatarEdits[2], 51);
  const int h = IntOr(FAvatarEdits[3], 51);
  // Built from position and size: 50 and 51 give a right edge of 101, matching the rectangle Init
  // starts with.
  const TRect rect{x, y, x + w, y + h};
  FTestAvatar->SetRect(rect);
  FTestAvatar->SetSelected(CheckBox(QStringLiteral("CheckBoxTestAvatarSelected"))->isChecked());
  FTestAvatar->SetScheduledToCut(CheckBox(QStringLiteral("CheckBoxTestAvatarScheduledToCut"))->isChecked());
  // The painter belongs to the caller and is valid only during this call, so every way out below
  // takes the canvas away again.
  FDraw->SetCanvas(&painter);
  FDraw->SetOffset(0, 0);
  FDraw->ResetOrigin();
  try {
    FAvatarState->Call("onDraw");
    if (CheckBox(QStringLiteral("CheckBoxTestAvatarShowDragBoxes"))->isChecked()) {
      int mask = 511;
      // Without a result from the script no handles are drawn at all; the preset 511 does not
      // stand in for a missing answer.
      if (FAvatarState->CallFormat("onGetDragInfo", "U>i", FTestAvatar->GetUUID(), &mask) >= 1) {
        TPainterWireCanvas canvas(painter);
        DiagramPaint::DrawDragHandles(canvas, unsigned(mask), rect);
      }
    }
  } catch (...) {
    FDraw->SetCanvas(nullptr);
    // In live mode errors stay silent even when the draw button asked for reports.
    if (reportErrors && !FLive) ShowScriptError(std::current_exception(), FAvatarEditor);
    return;
  }
  FDraw->SetCanvas(nullptr);
}

void TDialogGenericBlockEditor::ButtonTestAvatarOnDrawClick() {
  // Asked for by the button: a failing drawing is reported (the paint box drops it).
  QImage image(FPaintBox->size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  {
    // The image is thrown away; drawing into it serves to run onDraw with error reports on. What
    // the user sees comes from the repaint afterwards.
    QPainter painter(&image);
    PaintAvatar(painter, true);
  }
  RepaintAvatar();
}

void TDialogGenericBlockEditor::ButtonTestAvataOnGetPinInfosClick() {
  if (!FAvatarState) return;
  lua_State* L = FAvatarState->State();
  const int top = lua_gettop(L);
  try {
    // The results remain on the stack for the browser, which opens only for exactly one. The saved
    // top is restored on both the normal and the failing path.
    const int count = FAvatarState->CallFormat("onGetPinInfos", ">*");
    if (count == 1) ShowListBrowser(this, *FAvatarState, QString(), 100, 5);
  } catch (...) {
    lua_settop(L, top);
    ShowScriptError(std::current_exception(), FAvatarEditor);
    return;
  }
  lua_settop(L, top);
}

QString TDialogGenericBlockEditor::ButtonTestAvataOnGetDragInfoClick() {
  if (!FAvatarState) return QString();
  try {
    int mask = 511;
    if (FAvatarState->CallFormat("onGetDragInfo", "U>i", FTestAvatar->GetUUID(), &mask) < 1) return QString();
    QString names;
    // A mask of 514 is 2 + 512, bits 1 and 9, and gives "N Square " with a trailing space. No
    // state, no result or an error gives an empty string.
    for (int bit = 0; bit <= 10; ++bit)
      if (mask & (1 << bit)) names += QLatin1String(DragNames[bit]) + QLatin1Char(' ');
    return names;
  } catch (...) {
    ShowScriptError(std::current_exception(), FAvatarEditor);
  }
  return QString();
}

void TDialogGenericBlockEditor::ButtonTestAvatarBrowseClick() {
  if (FAvatarState) ShowListBrowserGlobals(this, *FAvatarState, QString(), 100, 5);
}

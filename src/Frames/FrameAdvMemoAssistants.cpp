// The assistants of the code editor frame: the context menu and its commands, the key
// commands, code snippets, paste special, copy as HTML, find and replace, bookmarks,
// go to line and completion.
//
// Snippets, paste-special scripts and completion run Lua from files or from the editor
// on the GUI thread: each in its own state that is closed afterwards, restricted (no C
// modules, no io), with an instruction and memory limit and a watchdog, so that a script
// that does not end or eats memory cannot freeze or exhaust the window.

#include "Frames/FrameAdvMemo.h"
#include "Frames/EditToolsService.h"
#include "Frames/GUIWizardService.h"

#include "Core/Error.h"
#include "Core/Generator.h"
#include "Core/Services.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Frames/StringNesting.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibs/LuaLibBASE64.h"
#include "Lua/LuaLibs/LuaLibMessagePack.h"
#include "Lua/LuaLibs/LuaLibStruct.h"
#include "Lua/LuaLibs/LuaLibSys.h"
#include "Lua/LuaLibs/LuaLibToken.h"
#include "Lua/LuaUtils.h"
#include "Base/ModalAnswerer.h"

#include <Qsci/qscilexer.h>
#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <map>

namespace {

const char* const Source = "Frames\\FrameAdvMemoAssistants";

// The instruction and memory limits go to Sandbox, the seconds to a watchdog, so the two brakes
// count independently and a script is stopped by whichever is reached first. The memory limit
// works out to 67,108,864 bytes.
constexpr std::uint64_t ScriptInstructionLimit = 50'000'000;
constexpr std::size_t ScriptMemoryLimit = 64u * 1024u * 1024u;
constexpr double ScriptSeconds = 2.0;
constexpr int MessageIconInformation = 64;

// The mask of the snippet state (_G, package, os) and of the other states (0x5CF).
constexpr unsigned SnippetMask = 35;

// Call this between constructing a state and its first Run, since a limit set later would not
// cover the chunk. The watchdog is handed over as a raw pointer and is not deleted by the callers
// here, even where they set another one.
void LimitState(TLua& lua) {
  lua.Sandbox(ScriptInstructionLimit, ScriptMemoryLimit);
  lua.SetWatchdog(new TLua::TWatchdog(ScriptSeconds));
}

// The snippet state keeps of os only what tells the time: a snippet file may not start
// programs or touch files.
void TrimOs(lua_State* L) {
  // This has to happen after the state is built and before the chunk runs, because a chunk could
  // otherwise keep its own reference to a function that is removed later.
  lua_getglobal(L, "os");
  if (lua_istable(L, -1)) {
    for (const char* name : {"execute", "exit", "getenv", "remove", "rename", "tmpname", "setlocale"}) {
      // With the nil pushed on top, the table sits at -2. lua_setfield pops the nil again, so the
      // stack is level for the next name.
      lua_pushnil(L);
      lua_setfield(L, -2, name);
    }
  }
  // lua_getglobal pushes one value even when os does not exist (a nil), so the pop stands outside
  // the if.
  lua_pop(L, 1);
}

void AddSnippetLibraries(TLua& lua) {
  lua.AddLibrary(new TLuaLibToken, true);
  lua.AddLibrary(new TLuaLibBASE64, true);
  lua.AddLibrary(new TLuaLibMessagePack, true);
}

// Runs a tool of the service; its refusal (a tool not built) is shown, not thrown.
template <class F>
void RunTool(F&& tool) {
  // The tools are started from menu handlers, and an exception must not travel through Qt's event
  // loop. Errors of types other than TError are not caught here.
  try {
    tool();
  } catch (const TError& error) {
    Services::ErrorDisplay().ShowError(error);
  }
}

// The name may be a file, a folder or a path below Misc, as the paste-special code uses it.
QString MiscPath(const QString& name) { return GetResourcesPath() + QStringLiteral("/Misc/") + name; }

// Sorts the actions of a menu from index first by caption ignoring case; of equal
// captions only the first stays.
void SortMenu(QMenu* menu, int first) {
  // actions() returns a copy of the list, so the loop below can take actions out of the menu while
  // walking it. Removing an action does not delete it, so the same objects are added again in
  // their new order.
  QList<QAction*> actions = menu->actions();
  if (first >= actions.size()) return;
  QList<QAction*> tail = actions.mid(first);
  for (QAction* a : tail) menu->removeAction(a);
  // The sort is stable so that, of captions differing only in case, the one added first comes
  // first and survives. "Foo" followed by "foo" leaves "Foo".
  std::stable_sort(tail.begin(), tail.end(), [](QAction* a, QAction* b) {
    return a->text().compare(b->text(), Qt::CaseInsensitive) < 0;
  });
  QString previous;
  // Tells the first action apart from a repeated one: previous starts out empty, so without this
  // flag a first action with an empty caption would be taken for a duplicate and deleted.
  bool any = false;
  for (QAction* a : tail) {
    if (any && a->text().compare(previous, Qt::CaseInsensitive) == 0) {
      // Comparing with the last kept caption is enough, because sorting has put equal captions
      // next to each other.
      delete a;
      continue;
    }
    menu->addAction(a);
    previous = a->text();
    any = true;
  }
}

QString HtmlEscape(const QString& text) { return text.toHtmlEscaped(); }

// Gives the form #rrggbb, which drops any alpha value.
QString CssColour(const QColor& c) { return c.name(QColor::HexRgb); }

// Dot and colon belong to a token so that a path such as string.fo or obj:me reaches completion in
// one piece.
bool IsTokenChar(QChar c) {
  return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('.') || c == QLatin1Char(':');
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Context menu

void TFrameAdvMemo::BuildMenu() {
  FPopupMenu = new QMenu(this);
  FPopupMenu->setObjectName(QStringLiteral("PopupMenu"));
  // The object name is more than a label: MemoEditKeyDown and PopupMenuPopup look up actions by it
  // through Action(), so a renamed entry silently loses its key or its user-level check. The
  // shortcuts given here repeat combinations that MemoEditKeyDown and the editor handle, so keep
  // them in step.
  const auto add = [this](QMenu* menu, const char* name, const QString& caption, const QKeySequence& keys,
                          auto handler) {
    QAction* a = menu->addAction(caption);
    a->setObjectName(QString::fromLatin1(name));
    if (!keys.isEmpty()) a->setShortcut(keys);
    a->setShortcutVisibleInContextMenu(true);
    connect(a, &QAction::triggered, this, handler);
    return a;
  };
  add(FPopupMenu, "MenuItemUndo", QStringLiteral("&Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z), [this] { FMemo->undo(); });
  add(FPopupMenu, "MenuItemRedo", QStringLiteral("Redo"), QKeySequence(Qt::CTRL | Qt::Key_Y), [this] { FMemo->redo(); });
  FPopupMenu->addSeparator();
  add(FPopupMenu, "MenuItemCopy", QStringLiteral("&Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), [this] { FMemo->copy(); });
  add(FPopupMenu, "MenuItemCopyHTML", QStringLiteral("Copy &HTML"), QKeySequence(Qt::CTRL | Qt::Key_H),
      [this] { CopyHTML(); });
  add(FPopupMenu, "MenuItemCut", QStringLiteral("Cut"), QKeySequence(Qt::CTRL | Qt::Key_X), [this] { FMemo->cut(); });
  add(FPopupMenu, "MenuItemPast", QStringLiteral("&Paste"), QKeySequence(Qt::CTRL | Qt::Key_V), [this] { FMemo->paste(); });
  FMenuPasteSpecial = FPopupMenu->addMenu(QStringLiteral("Paste special..."));
  FMenuPasteSpecial->menuAction()->setObjectName(QStringLiteral("MenuItemPasteSpecial"));
  FMenuSnippets = FPopupMenu->addMenu(QStringLiteral("Code &snippets"));
  FMenuSnippets->menuAction()->setObjectName(QStringLiteral("MenuItemCodeSnippets"));
  // Returns a handler instead of showing the message at once, which is why the use below has a
  // second pair of parentheses. The captured pointer must outlive the handler, as a string literal
  // does.
  const auto notAvailable = [](const char* what) {
    return [what] {
      Services::ErrorDisplay().ShowError(
          TError(Source, __LINE__, std::string("The ") + what + " is not available here"));
    };
  };
  add(FMenuSnippets, "MenuItemEditor", QStringLiteral("Code snippets editor..."), {}, [notAvailable] {
    // The menu reads the file anew at its next opening.
    if (!FramesServices::AdvMemoHost().EditFile(MiscPath(QStringLiteral("CodeSnippets.lua"))))
      notAvailable("code snippets editor")();
  });
  FMenuSnippets->addSeparator();
  // The wizards and pickers live above the frames (FramesServices::EditTools).
  add(FMenuSnippets, "MenuItemDefaultAvatarWizard", QStringLiteral("Default avatar wizard..."), {}, [this] {
    RunTool([this] {
      std::string code;
      // The text is inserted only when the tool returns true, so any other outcome leaves the
      // editor unchanged. The pattern and Unicode entries follow the same rule.
      if (FramesServices::EditTools().DefaultAvatarWizard(this, code)) InsertText(QString::fromStdString(code));
    });
  });
  add(FMenuSnippets, "MenuItemGUIWizard", QStringLiteral("GUI wizard..."), {}, [this] { ShowGUIWizard(); });
  add(FMenuSnippets, "MeniItemPatternWizard", QStringLiteral("Pattern wizard..."), {}, [this] {
    RunTool([this] {
      std::string pattern;
      if (FramesServices::EditTools().PatternWizard(this, pattern)) InsertText(QString::fromStdString(pattern));
    });
  });
  add(FMenuSnippets, "MenuItemMiniHTMLWizard", QStringLiteral("Mini HTML wizard..."), {}, [this] {
    RunTool([this] {
      // Unlike the other wizards, this one starts from the selected text and its result replaces
      // the selection.
      QString text = QString::fromStdString(SelectedText());
      if (FramesServices::EditTools().MiniHTMLWizard(this, text)) ReplaceSelection(text.toStdString());
    });
  });
  // Counts the entries made so far, separators included, which gives 6. BuildSnippetMenu throws
  // away everything from this index on, so a new fixed entry has to be added above this line or it
  // vanishes at the next opening of the menu.
  FSnippetFixedItems = int(FMenuSnippets->actions().size());
  FPopupMenu->addSeparator();
  add(FPopupMenu, "MenuItemUniCode", QStringLiteral("&Unicode..."), QKeySequence(Qt::CTRL | Qt::Key_U), [this] {
    RunTool([this] {
      std::string text;
      if (FramesServices::EditTools().UniCode(this, text)) InsertText(QString::fromStdString(text));
    });
  });
  add(FPopupMenu, "MenuItemMiniDraw", QStringLiteral("Mini draw..."), QKeySequence(Qt::CTRL | Qt::Key_M),
      [this] { RunTool([this] { FramesServices::EditTools().MiniDraw(this); }); });
  FPopupMenu->addSeparator();
  add(FPopupMenu, "MenuItemFind", QStringLiteral("&Find..."), QKeySequence(Qt::CTRL | Qt::Key_F),
      [this] { MenuItemFindClick(); });
  add(FPopupMenu, "MenuItemReplace", QStringLiteral("&Replace..."), QKeySequence(Qt::CTRL | Qt::Key_R),
      [this] { MenuItemReplaceClick(); });
  FPopupMenu->addSeparator();
  QMenu* set = FPopupMenu->addMenu(QStringLiteral("&Set bookmark"));
  set->menuAction()->setObjectName(QStringLiteral("MenuItemSetbookMark"));
  QMenu* go = FPopupMenu->addMenu(QStringLiteral("&Goto position"));
  go->menuAction()->setObjectName(QStringLiteral("MenuItemGotoPosition"));
  // The ten actions of each submenu share one object name and differ by their data value, so a
  // lookup by name finds just one of them. Adding n to Key_0 works because Qt numbers the digit
  // keys consecutively.
  for (int n = 0; n < 10; ++n) {
    const auto digit = Qt::Key(Qt::Key_0 + n);
    const QIcon icon = BookmarkIcon(n);
    QAction* s = add(set, "SetBookmarkX", QStringLiteral("&%1").arg(n), QKeySequence(Qt::CTRL | Qt::SHIFT | digit),
                     [this, n] { ToggleBookmark(n); });
    s->setData(n);
    s->setIcon(icon);
    QAction* g = add(go, "GotoBookmarkX", QStringLiteral("&%1").arg(n), QKeySequence(Qt::CTRL | digit),
                     [this, n] { GotoBookmark(n); });
    g->setData(n);
    g->setIcon(icon);
  }
  go->addSeparator();
  add(go, "Linenumber1", QStringLiteral("Line number..."), {}, [this] { LineNumberDialog(); });
  FMenuLineOffset = FPopupMenu->addMenu(QStringLiteral("Line &offset"));
  FMenuLineOffset->menuAction()->setObjectName(QStringLiteral("MenuItemLineOffset"));
  // CursorLine() counts from 0, so with the cursor in the fifth line the offset becomes 4. Setting
  // it in the first line therefore has the same effect as Reset.
  add(FMenuLineOffset, "MenuItemLineOffsetSet", QStringLiteral("&Set"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_1),
      [this] { SetLineOffset(CursorLine()); });
  add(FMenuLineOffset, "MenuItemLineOffsetReset", QStringLiteral("&Reset"),
      QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_0), [this] { SetLineOffset(0); });
  add(FPopupMenu, "MenuItemSelectAll", QStringLiteral("Select all"), QKeySequence(Qt::CTRL | Qt::Key_A),
      [this] { FMemo->selectAll(); });
}

// Searches the children of the popup menu recursively first, which finds actions created by the
// menus themselves. The loops after it cover actions that are shown in a menu but belong to
// another object. An unknown name gives nullptr, so callers have to test the result.
QAction* TFrameAdvMemo::Action(const QString& objectName) const {
  const QList<QAction*> all = FPopupMenu->findChildren<QAction*>(objectName);
  if (!all.isEmpty()) return all.first();
  for (QMenu* menu : FPopupMenu->findChildren<QMenu*>())
    for (QAction* a : menu->actions())
      if (a->objectName() == objectName) return a;
  for (QAction* a : FPopupMenu->actions())
    if (a->objectName() == objectName) return a;
  return nullptr;
}

void TFrameAdvMemo::PopupMenuPopup() {
  // Hiding an entry would not be enough: the run helper in MemoEditKeyDown triggers enabled
  // actions, whether visible or not, so disabling them here also covers their keys.
  const bool professional = FramesServices::AdvMemoHost().UserLevel() >= 3;
  for (const char* name : {"MenuItemCopyHTML", "MenuItemUniCode", "MenuItemMiniDraw"})
    if (QAction* a = Action(QString::fromLatin1(name))) {
      a->setVisible(professional);
      a->setEnabled(professional);
    }
  for (QMenu* menu : {FMenuSnippets, FMenuLineOffset}) {
    // A submenu is shown or hidden through its menuAction; the visibility of the QMenu itself
    // concerns the open popup window.
    menu->menuAction()->setVisible(professional);
    menu->menuAction()->setEnabled(professional);
  }
  IdleUpdate();
  // Below the professional level the snippet file is neither read nor run when the menu opens.
  if (!professional) return;
  BuildSnippetMenu();
  BuildPasteSpecialMenu();
  // The extra 1 skips the separator that BuildSnippetMenu puts before the groups: with 6 fixed
  // entries it has index 6 and the groups start at 7. Without groups the start index lies beyond
  // the end and SortMenu returns at once.
  SortMenu(FMenuSnippets, FSnippetFixedItems + 1);
}

// ---------------------------------------------------------------------------------------
// Snippets

void TFrameAdvMemo::BuildSnippetMenu() {
  // The groups are rebuilt at each opening, so edits to the file show up without a restart. The
  // loop walks a copy of the action list, so its indexes stay valid while entries are removed.
  QList<QAction*> actions = FMenuSnippets->actions();
  for (int i = FSnippetFixedItems; i < actions.size(); ++i) {
    FMenuSnippets->removeAction(actions[i]);
    // A group is deleted through its submenu, which owns its own menuAction and the items in it.
    // deleteLater postpones this until control is back in the event loop, so no object disappears
    // while one of its signals may still be running.
    if (QMenu* sub = actions[i]->menu()) sub->deleteLater();
    else if (!actions[i]->isSeparator() || actions[i]->parent() == FMenuSnippets) actions[i]->deleteLater();
  }
  const std::string script = ReadTextFile(MiscPath(QStringLiteral("CodeSnippets.lua")));
  // By now the old groups are gone, so an empty text leaves a menu with just the fixed entries.
  if (script.empty()) return;
  try {
    TLua lua(QStringLiteral("CodeSnippets"), script, SnippetMask);
    LimitState(lua);
    AddSnippetLibraries(lua);
    TrimOs(lua.State());
    lua_State* L = lua.State();
    // The stack height is remembered so that every way out, including the error path inside the
    // nested loops, can restore it with one lua_settop.
    const int top = lua_gettop(L);
    const int results = lua.Run(1);
    // The chunk has to return one table that maps group names to tables of entries. Anything else
    // leaves the menu without groups and shows no message.
    if (results != 1 || !lua_istable(L, -1)) {
      lua_settop(L, top);
      return;
    }
    FMenuSnippets->addSeparator();
    // An absolute index is needed because the loops push keys and values, which would shift a
    // relative one.
    const int groups = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, groups) != 0) {
      // The key type is tested before lua_tostring is used on it: that call turns a number key
      // into a string in place, which would confuse lua_next. A skipped group pops its value and
      // leaves the key for the next step.
      if (lua_type(L, -2) != LUA_TSTRING || !lua_istable(L, -1)) {
        lua_pop(L, 1);
        continue;
      }
      auto* sub = new QMenu(QString::fromUtf8(lua_tostring(L, -2)), FMenuSnippets);
      const int entries = lua_gettop(L);
      lua_pushnil(L);
      while (lua_next(L, entries) != 0) {
        if (lua_isfunction(L, -1)) {
          // Calls a copy, so the original value stays below the result. The other branch pushes a
          // copy too, and both reach the code below with the same layout: key, value, text.
          lua_pushvalue(L, -1);
          // An entry function runs under the state's hook (watchdog) like the chunk; its
          // error becomes a record here, not a jump through the frames above.
          const int status = lua_pcall(L, 0, 1, 0);
          if (status != LUA_OK) {
            // The error object is built while the message of lua_pcall is still on the stack; only
            // then is the stack cut back. The unfinished group is deleted, since it has not been
            // added to the menu yet, whereas groups finished before it stay.
            TLuaError error(lua, status, "Snippet");
            lua_settop(L, top);
            delete sub;
            throw error;
          }
        } else {
          lua_pushvalue(L, -1);
        }
        // Values of other types, such as nil from a function without a result, give no menu item.
        if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
          std::size_t length = 0;
          const char* text = lua_tolstring(L, -1, &length);
          // Keeps the text up to the first line feed, and this is also what a click inserts: "x =
          // 1\ny = 2" becomes "x = 1". The length is passed along so that a zero byte does not end
          // the text early.
          QString caption = QString::fromUtf8(text, qsizetype(length)).section(QLatin1Char('\n'), 0, 0);
          QAction* item = sub->addAction(caption);
          item->setToolTip(caption);
          item->setData(caption);
          connect(item, &QAction::triggered, this, [this, caption] { InsertText(caption); });
        }
        // Removes the text and the value but leaves the key, which lua_next needs to find the
        // following entry.
        lua_pop(L, 2);
      }
      // lua_next visits a table in no defined order, so without sorting the items could change
      // places from one opening to the next.
      SortMenu(sub, 0);
      sub->menuAction()->setObjectName(QStringLiteral("SnippetGroup"));
      FMenuSnippets->addMenu(sub);
      lua_pop(L, 1);
    }
    lua_settop(L, top);
  } catch (const TLuaError& e) {
    ::ShowLuaError(e);
  } catch (const TError& e) {
    Services::ErrorDisplay().ShowError(e);
  }
}

// ---------------------------------------------------------------------------------------
// Paste special

void TFrameAdvMemo::BuildPasteSpecialMenu() {
  // Iterating here is sound because actions() returns a copy, which does not change when entries
  // are removed from the menu.
  for (QAction* a : FMenuPasteSpecial->actions()) {
    FMenuPasteSpecial->removeAction(a);
    a->deleteLater();
  }
  QDir folder(MiscPath(QStringLiteral("PasteSpecial")));
  const QFileInfoList files = folder.entryInfoList({QStringLiteral("*.lua")}, QDir::Files, QDir::Name);
  for (const QFileInfo& info : files) {
    if (info.fileName().startsWith(QLatin1Char('.'))) continue;
    // completeBaseName cuts off just the last suffix, so "to.string.lua" becomes "to.string".
    // PasteSpecialClick appends ".lua" again to get the file name, which would fail with a name
    // cut at the first dot.
    const QString name = info.completeBaseName();
    QAction* a = FMenuPasteSpecial->addAction(name);
    a->setToolTip(name);
    connect(a, &QAction::triggered, this, [this, name] { PasteSpecialClick(name); });
  }
  // With no script in the folder the whole submenu disappears instead of opening empty.
  FMenuPasteSpecial->menuAction()->setVisible(!FMenuPasteSpecial->actions().isEmpty());
}

// Returns false when the script text is empty and leaves result untouched then. Errors while
// loading or running the script are thrown, so the caller needs handlers for them.
bool TFrameAdvMemo::PasteSpecial(const QString& scriptFile, const std::string& clipboard, std::string& result) {
  const std::string script = ReadTextFile(scriptFile);
  if (script.empty()) return false;
  TLua lua(QStringLiteral("PasteSpecial"), script, TLua::MaskRestricted);
  LimitState(lua);
  AddSnippetLibraries(lua);
  // Running the chunk defines the global function pasteSpecial, which the call below then finds. A
  // script does its conversion in that function; what the chunk itself returns is not used.
  lua.Run(LUA_MULTRET);
  // The call gets a fresh watchdog, so time spent by the chunk is not taken from it: each of the
  // two steps may use ScriptSeconds. Sandbox is not called a second time.
  lua.SetWatchdog(new TLua::TWatchdog(ScriptSeconds));
  lua.CallFormat("pasteSpecial", "A>A", clipboard, &result);
  return true;
}

void TFrameAdvMemo::PasteSpecialClick(const QString& name) {
  QString clip;
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) clip = app->clipboard()->text();
  // Scripts see line feeds alone as line ends: "a\r\nb" reaches them as "a\nb".
  clip.remove(QLatin1Char('\r'));
  try {
    std::string result;
    if (PasteSpecial(MiscPath(QStringLiteral("PasteSpecial/") + name + QStringLiteral(".lua")), clip.toStdString(),
                     result))
      InsertText(QString::fromUtf8(result.data(), qsizetype(result.size())));
  } catch (const TLuaError& e) {
    ::ShowLuaError(e);
  } catch (const TError& e) {
    Services::ErrorDisplay().ShowError(e);
  }
}

// ---------------------------------------------------------------------------------------
// Copy as HTML

QString TFrameAdvMemo::CopyHTMLText(bool quoted) const {
  // Whole lines are exported: the column indexes are fetched because getSelection wants them, but
  // they are not used. Without a selection QScintilla reports -1, and the line of the cursor is
  // taken instead.
  int lineFrom = 0, indexFrom = 0, lineTo = 0, indexTo = 0;
  FMemo->getSelection(&lineFrom, &indexFrom, &lineTo, &indexTo);
  if (lineFrom < 0) lineFrom = lineTo = CursorLine();
  if (lineFrom > lineTo) std::swap(lineFrom, lineTo);
  // The colours come from the editor's own styling of those lines.
  FMemo->SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0, -1);
  QsciLexer* lexer = FMemo->lexer();
  // Without a lexer the text takes the editor's own colour and is neither bold nor italic.
  const auto styleColour = [&](int style) { return lexer ? lexer->color(style) : FMemo->color(); };
  const auto styleBold = [&](int style) { return lexer && lexer->font(style).bold(); };
  const auto styleItalic = [&](int style) { return lexer && lexer->font(style).italic(); };

  // These are five lines of head. The indentation pass further down finds the code lines by
  // counting them, so bodyFirst must change along with this list.
  QStringList lines;
  lines << QStringLiteral("<!DOCTYPE html>") << QStringLiteral("<html>")
        << QStringLiteral("<head><meta charset=\"utf-8\"><title>Lua</title></head>") << QStringLiteral("<body>")
        << QStringLiteral("<div style=\"font-family: Hack, monospace; font-size: 10pt;\">");
  for (int line = lineFrom; line <= lineTo; ++line) {
    // Scintilla positions count bytes, not characters, and the end position leaves out the line
    // break.
    const long start = FMemo->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, line);
    const long end = FMemo->SendScintilla(QsciScintillaBase::SCI_GETLINEENDPOSITION, line);
    QString html;
    long p = start;
    // Leading blanks stand outside the coloured runs.
    while (p < end && FMemo->SendScintilla(QsciScintillaBase::SCI_GETCHARAT, p) == ' ') {
      html += QLatin1Char(' ');
      ++p;
    }
    while (p < end) {
      // Neighbouring bytes of one style are gathered into a single span, so a line gets one span
      // for each change of style rather than for each character.
      const int style = int(FMemo->SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT, p));
      long q = p;
      while (q < end && FMemo->SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT, q) == style) ++q;
      // The run is collected as bytes and decoded as a whole, because a character outside ASCII
      // takes several bytes in UTF-8 and could not be decoded byte by byte.
      QByteArray bytes(int(q - p), '\0');
      for (long i = p; i < q; ++i) bytes[int(i - p)] = char(FMemo->SendScintilla(QsciScintillaBase::SCI_GETCHARAT, i));
      QString css = QStringLiteral("color: ") + CssColour(styleColour(style)) + QLatin1Char(';');
      if (styleBold(style)) css += QStringLiteral(" font-weight: bold;");
      if (styleItalic(style)) css += QStringLiteral(" font-style: italic;");
      // Escaping comes before the blanks are replaced; the other way round the ampersand of &nbsp;
      // would itself be escaped. HTML collapses repeated blanks, so "a  b" is written as "a
      // &nbsp;b".
      html += QStringLiteral("<span style=\"") + css + QStringLiteral("\">") +
              HtmlEscape(QString::fromUtf8(bytes)).replace(QLatin1String("  "), QLatin1String(" &nbsp;")) +
              QStringLiteral("</span>");
      p = q;
    }
    lines << html;
  }
  lines << QStringLiteral("</div>") << QStringLiteral("</body>") << QStringLiteral("</html>") << QString() << QString();

  for (QString& line : lines) line.remove(QStringLiteral("background-color: #050000;"));
  const int bodyFirst = 5;
  // Five closing lines, two of them empty, follow the code, so the last code line has index size -
  // 6. With three code lines there are 13 lines in all and the body runs from 5 to 7.
  const int bodyLast = int(lines.size()) - 6;
  // Finds the indentation shared by the code lines so that it can be dropped. The count works on
  // the finished HTML because leading blanks were kept outside the spans. An empty line counts as
  // 0, so one such line in the selection keeps the full indentation of the others.
  int smallest = INT_MAX;
  for (int i = bodyFirst; i <= bodyLast; ++i) {
    int blanks = 0;
    while (blanks < lines[i].size() && lines[i][blanks] == QLatin1Char(' ')) ++blanks;
    smallest = std::min(smallest, blanks);
  }
  for (int i = bodyFirst; i <= bodyLast; ++i) {
    int blanks = 0;
    while (blanks < lines[i].size() && lines[i][blanks] == QLatin1Char(' ')) ++blanks;
    // With a smallest indentation of 4, a line indented by 6 gets two &nbsp; in front and loses
    // its first four blanks.
    lines[i] = QStringLiteral("&nbsp;").repeated(blanks - smallest) + lines[i].mid(smallest) + QStringLiteral("<br>");
  }
  // Turns each line, head and tail included, into a quoted string with its inner quotes escaped.
  if (quoted)
    for (QString& line : lines) line = QLatin1Char('"') + QString(line).replace(QLatin1String("\""), QLatin1String("\\\"")) + QLatin1Char('"');
  return lines.join(QStringLiteral("\r\n"));
}

void TFrameAdvMemo::CopyHTML() {
  // Holding Shift gives the quoted form. The key handler accepts Ctrl+H without Shift only, so
  // this form is reached by choosing the menu entry with Shift held down.
  const bool shift = QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier;
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    app->clipboard()->setText(CopyHTMLText(shift));
}

// ---------------------------------------------------------------------------------------
// Keys

bool TFrameAdvMemo::IsCommandKey(const QKeyEvent* event) {
  // Answers in advance which keys MemoEditKeyDown acts on, so a key added there belongs here as
  // well. Masking the modifiers drops the keypad flag, which lets digits of the numeric keypad
  // match too.
  const auto mods = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
  const int key = event->key();
  if (mods & Qt::AltModifier && !(mods & Qt::ControlModifier)) return true;
  const bool digit = key >= Qt::Key_0 && key <= Qt::Key_9;
  if (mods == Qt::ControlModifier)
    return digit || key == Qt::Key_H || key == Qt::Key_F || key == Qt::Key_R || key == Qt::Key_U ||
           key == Qt::Key_M || key == Qt::Key_Space;
  // The symbols are what Shift with a digit produces on a US keyboard, the same set as the table
  // in ShiftedDigit.
  if (mods == (Qt::ControlModifier | Qt::ShiftModifier))
    return digit || key == Qt::Key_B || key == Qt::Key_P || key == Qt::Key_S || key == Qt::Key_ParenRight ||
           key == Qt::Key_Exclam || key == Qt::Key_At || key == Qt::Key_NumberSign || key == Qt::Key_Dollar ||
           key == Qt::Key_Percent || key == Qt::Key_AsciiCircum || key == Qt::Key_Ampersand ||
           key == Qt::Key_Asterisk || key == Qt::Key_ParenLeft;
  // On Windows AltGr arrives as Ctrl+Alt, so accepting just these two digits leaves the other
  // AltGr combinations free for typing characters.
  if (mods == (Qt::ControlModifier | Qt::AltModifier)) return key == Qt::Key_0 || key == Qt::Key_1;
  return false;
}

namespace {

// The digit of a key pressed with Shift: layouts send the shifted symbol instead.
int ShiftedDigit(const QKeyEvent* event) {
  // Tries three sources in turn: the key itself, the native key code, which on Windows equals the
  // ASCII digit whatever the layout, and finally the US symbols, where the index in the table is
  // the digit. Key_NumberSign without a usable native code thus gives 3. The result is -1 when
  // none of them fits.
  const int key = event->key();
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return key - Qt::Key_0;
  const quint32 code = event->nativeVirtualKey();
  if (code >= '0' && code <= '9') return int(code - '0');
  static const int us[10] = {Qt::Key_ParenRight, Qt::Key_Exclam,      Qt::Key_At,        Qt::Key_NumberSign,
                             Qt::Key_Dollar,     Qt::Key_Percent,     Qt::Key_AsciiCircum, Qt::Key_Ampersand,
                             Qt::Key_Asterisk,   Qt::Key_ParenLeft};
  for (int i = 0; i < 10; ++i)
    if (us[i] == key) return i;
  return -1;
}

}  // namespace

// Returns true when the editor shall process the key as usual and false when it was used up here.
bool TFrameAdvMemo::MemoEditKeyDown(QKeyEvent* event) {
  RestartTimer();
  const auto mods = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
  const int key = event->key();
  if (mods & Qt::AltModifier && !(mods & Qt::ControlModifier)) {
    if (key == Qt::Key_Up) FindSelectedOrWord(false);
    else if (key == Qt::Key_Down) FindSelectedOrWord(true);
    else if (key == Qt::Key_Minus) ToggleComment();
    return false;  // every Alt key is consumed
  }
  bool consumed = false;
  // The key counts as consumed even if the action is missing or disabled. Otherwise it would fall
  // through to Scintilla's own binding, where Ctrl+U, for example, changes the selection to lower
  // case.
  const auto run = [&](const char* name) {
    if (QAction* a = Action(QString::fromLatin1(name)); a && a->isEnabled()) a->trigger();
    consumed = true;
  };
  if (mods == Qt::ControlModifier) {
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
      GotoBookmark(key - Qt::Key_0);
      consumed = true;
    } else if (key == Qt::Key_H) run("MenuItemCopyHTML");
    else if (key == Qt::Key_F) run("MenuItemFind");
    else if (key == Qt::Key_R) run("MenuItemReplace");
    else if (key == Qt::Key_U) run("MenuItemUniCode");
    else if (key == Qt::Key_M) run("MenuItemMiniDraw");
    else if (key == Qt::Key_Space) {
      ShowCompletion();
      consumed = true;
    }
  } else if (mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
    if (key == Qt::Key_B) FMemo->insert(QStringLiteral("block."));
    else if (key == Qt::Key_P) FMemo->insert(QStringLiteral("parameter."));
    else if (key == Qt::Key_S) FMemo->insert(QStringLiteral("self."));
    if (key == Qt::Key_B || key == Qt::Key_P || key == Qt::Key_S) {
      // Inserting through QScintilla leaves the cursor in front of the new text, so it is moved
      // behind it by hand. The lengths 6, 10 and 5 belong to "block.", "parameter." and "self.";
      // they can serve as byte distances because the words are pure ASCII.
      const long position = FMemo->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS);
      const int length = key == Qt::Key_B ? 6 : key == Qt::Key_P ? 10 : 5;
      FMemo->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, position + length);
      // The editor would type the letter as well.
      consumed = true;
    } else if (const int n = ShiftedDigit(event); n >= 0) {
      ToggleBookmark(n);
      consumed = true;
    }
  } else if (mods == (Qt::ControlModifier | Qt::AltModifier)) {
    if (key == Qt::Key_1) {
      SetLineOffset(CursorLine());
      consumed = true;
    } else if (key == Qt::Key_0) {
      SetLineOffset(0);
      consumed = true;
    }
  }
  // A command handled above leaves the error mark standing; keys that go on to the editor get as
  // far as clearing it.
  if (consumed) return false;
  // Any key removes the error mark; the nesting follows the text on its change.
  if (FErrorLine != 0 || !FLabelError->text().isEmpty()) ClearError();
  return true;
}

void TFrameAdvMemo::ToggleComment() {
  int lineFrom = 0, indexFrom = 0, lineTo = 0, indexTo = 0;
  FMemo->getSelection(&lineFrom, &indexFrom, &lineTo, &indexTo);
  // Works on selections that span several lines; without a selection, or with one inside a single
  // line, nothing changes.
  if (lineFrom < 0 || lineFrom == lineTo) return;
  FMemo->beginUndoAction();
  for (int line = lineFrom; line < lineTo; ++line) {
    const QString text = Line(line);
    SetLineText(line, text.startsWith(QLatin1String("--")) ? text.mid(2) : QStringLiteral("--") + text);
  }
  FMemo->endUndoAction();
}

// ---------------------------------------------------------------------------------------
// Find and replace

QString TFrameAdvMemo::WordAtCursor() const {
  int line = 0;
  int index = 0;
  FMemo->getCursorPosition(&line, &index);
  return FMemo->wordAtLineIndex(line, index);
}

QString TFrameAdvMemo::TokenAtCursor() const {
  int line = 0;
  int index = 0;
  FMemo->getCursorPosition(&line, &index);
  const QByteArray bytes = FMemo->text(line).toUtf8().left(index);
  const QString before = QString::fromUtf8(bytes);
  // Walks back from the cursor while token characters continue, so text to the right of the cursor
  // does not count. With the cursor after "fo" in "x = string.format" the token is "string.fo".
  int start = int(before.size());
  while (start > 0 && IsTokenChar(before[start - 1])) --start;
  return before.mid(start);
}

bool TFrameAdvMemo::FindNext(const QString& text, bool caseSensitive, bool wholeWords, bool forward) {
  if (text.isEmpty()) return false;
  int line = 0;
  int index = 0;
  // A hit is left selected with the cursor at its end. Searching backwards from there would find
  // the same hit again, so the search starts at the beginning of the selection instead.
  if (!forward && FMemo->hasSelectedText()) {
    int l2 = 0, i2 = 0;
    FMemo->getSelection(&line, &index, &l2, &i2);
  } else {
    FMemo->getCursorPosition(&line, &index);
  }
  // The search does not wrap around, so false means that there is no further hit in this
  // direction, not that the text is absent.
  return FMemo->findFirst(text, false, caseSensitive, wholeWords, false, forward, line, index, true);
}

int TFrameAdvMemo::ReplaceAll(const QString& text, const QString& replacement, bool caseSensitive, bool wholeWords) {
  if (text.isEmpty()) return 0;
  int count = 0;
  FMemo->beginUndoAction();
  // Starts at the top of the text and does not wrap, and findNext continues behind the
  // replacement. Replacing "a" by "aa" therefore comes to an end.
  bool found = FMemo->findFirst(text, false, caseSensitive, wholeWords, false, true, 0, 0, false);
  while (found) {
    FMemo->replace(replacement);
    ++count;
    found = FMemo->findNext();
  }
  FMemo->endUndoAction();
  return count;
}

void TFrameAdvMemo::FindSelectedOrWord(bool forward) {
  // The text is fetched before the cursor is moved, because moving the cursor drops the selection.
  // With neither a selection nor a word the text is empty and FindNext does nothing.
  const QString text = FMemo->hasSelectedText() ? FMemo->selectedText() : WordAtCursor();
  if (!forward && FMemo->hasSelectedText()) {
    int line = 0, index = 0, l2 = 0, i2 = 0;
    FMemo->getSelection(&line, &index, &l2, &i2);
    FMemo->setCursorPosition(line, index);
  }
  FindNext(text, true, true, forward);
}

namespace {

// The find dialog and the find-and-replace dialog: search text (preset to the word at
// the cursor), case and whole-word options, searching downwards.
class TFindDialog : public QDialog {
public:
  // The dialog keeps a reference to the editor frame, which is also its parent, and works on it
  // directly while it is open. FReplacement exists in the replace form alone; the handlers that
  // read it are connected in the same branch.
  TFindDialog(TFrameAdvMemo& memo, bool replace) : QDialog(&memo), FMemo(memo), FReplace(replace) {
    setObjectName(replace ? QStringLiteral("AdvMemoFindReplaceDialog") : QStringLiteral("AdvMemoFindDialog"));
    setWindowTitle(replace ? QStringLiteral("Replace") : QStringLiteral("Find"));
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Find what:"), this), 0, 0);
    FText = new QLineEdit(memo.WordAtCursor(), this);
    FText->setObjectName(QStringLiteral("EditFind"));
    grid->addWidget(FText, 0, 1);
    int row = 1;
    if (replace) {
      grid->addWidget(new QLabel(QStringLiteral("Replace with:"), this), row, 0);
      FReplacement = new QLineEdit(this);
      FReplacement->setObjectName(QStringLiteral("EditReplace"));
      grid->addWidget(FReplacement, row++, 1);
    }
    FCase = new QCheckBox(QStringLiteral("Match case"), this);
    FCase->setObjectName(QStringLiteral("CheckBoxCase"));
    FWhole = new QCheckBox(QStringLiteral("Whole words only"), this);
    FWhole->setObjectName(QStringLiteral("CheckBoxWholeWords"));
    grid->addWidget(FCase, row++, 1);
    grid->addWidget(FWhole, row++, 1);
    auto* buttons = new QDialogButtonBox(this);
    // Buttons with the action role do not close the dialog, so the search can be repeated. As the
    // default button this one also answers the Enter key.
    QPushButton* next = buttons->addButton(QStringLiteral("Find next"), QDialogButtonBox::ActionRole);
    next->setObjectName(QStringLiteral("ButtonFindNext"));
    next->setDefault(true);
    connect(next, &QPushButton::clicked, this, [this] { FindNext(); });
    if (replace) {
      QPushButton* one = buttons->addButton(QStringLiteral("Replace"), QDialogButtonBox::ActionRole);
      one->setObjectName(QStringLiteral("ButtonReplace"));
      connect(one, &QPushButton::clicked, this, [this] {
        // Replaces only when the selection is the search text, normally the hit of the last
        // search, compared with the chosen case option. A first click without a hit just searches,
        // so text selected for other reasons is not overwritten.
        if (FMemo.MemoEdit()->hasSelectedText() &&
            FMemo.MemoEdit()->selectedText().compare(FText->text(), FCase->isChecked() ? Qt::CaseSensitive
                                                                                       : Qt::CaseInsensitive) == 0)
          FMemo.MemoEdit()->replaceSelectedText(FReplacement->text());
        FindNext();
      });
      QPushButton* all = buttons->addButton(QStringLiteral("Replace all"), QDialogButtonBox::ActionRole);
      all->setObjectName(QStringLiteral("ButtonReplaceAll"));
      connect(all, &QPushButton::clicked, this, [this] {
        if (FMemo.ReplaceAll(FText->text(), FReplacement->text(), FCase->isChecked(), FWhole->isChecked()) == 0)
          NotFound();
      });
    }
    QPushButton* close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    grid->addWidget(buttons, row, 0, 1, 2);
  }

  void FindNext() {
    if (!FMemo.FindNext(FText->text(), FCase->isChecked(), FWhole->isChecked(), true)) NotFound();
  }
  void NotFound() {
    Services::MessageBox().ShowMessageBox(
        FReplace ? QStringLiteral("Text not found")
                 : QStringLiteral("Finished searching the document. The search item was not found."),
        windowTitle(), MessageIconInformation);
  }

private:
  TFrameAdvMemo& FMemo;
  bool FReplace;
  QLineEdit* FText = nullptr;
  QLineEdit* FReplacement = nullptr;
  QCheckBox* FCase = nullptr;
  QCheckBox* FWhole = nullptr;
};

}  // namespace


void TFrameAdvMemo::MenuItemFindClick() {
  TFindDialog dialog(*this, false);
  ExecModal(dialog);
}

void TFrameAdvMemo::MenuItemReplaceClick() {
  TFindDialog dialog(*this, true);
  ExecModal(dialog);
}

// ---------------------------------------------------------------------------------------
// Bookmarks and go to line

int TFrameAdvMemo::FindBookmarkLine(int n) const {
  // Returns a line number counted from 1, so 0 can stand for a bookmark that is not set or a
  // number out of range.
  if (n < 0 || n > 9) return 0;
  // markerFindNext takes a bit mask of markers, hence the shift, and returns -1 when no line
  // carries the marker.
  const int line = FMemo->markerFindNext(0, 1 << (MarkerBookmark0 + n));
  return line < 0 ? 0 : line + 1;
}

void TFrameAdvMemo::MoveBookmark(int n, int line) {
  if (n < 0 || n > 9) return;
  // The old position is cleared before the new line is checked, so a line outside 1 to LineCount()
  // removes the bookmark. Callers rely on this when an offset leads out of the text.
  FMemo->markerDeleteAll(MarkerBookmark0 + n);
  if (line >= 1 && line <= LineCount()) {
    // A line holds one bookmark number at most.
    for (int m = 0; m < 10; ++m) FMemo->markerDelete(line - 1, MarkerBookmark0 + m);
    FMemo->markerAdd(line - 1, MarkerBookmark0 + n);
  }
}

// Takes the first matching line, or the last one when first is false. The result is the line of
// the match without the offset, and 0 when there is none; the bookmark then stays where it was.
int TFrameAdvMemo::SetBookmarkAtText(int n, bool first, const QString& text, int offset) {
  int found = 0;
  for (int i = 0; i < LineCount(); ++i)
    if (Line(i).contains(text, Qt::CaseSensitive)) {
      found = i + 1;
      if (first) break;
    }
  if (found) MoveBookmark(n, found + offset);
  return found;
}

int TFrameAdvMemo::SetBookmarkAtMask(int n, bool first, const QString& mask, int offset) {
  const QRegularExpression pattern(
      QRegularExpression::wildcardToRegularExpression(mask, QRegularExpression::UnanchoredWildcardConversion),
      QRegularExpression::CaseInsensitiveOption);
  // pattern() returns the expression text without its options, so ignoring case has to be
  // requested again here. The anchors make the mask cover the whole line, which is why a mask for
  // part of a line needs a star at both ends.
  const QRegularExpression whole(QRegularExpression::anchoredPattern(pattern.pattern()),
                                 QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  int found = 0;
  for (int i = 0; i < LineCount(); ++i)
    if (whole.match(Line(i)).hasMatch()) {
      found = i + 1;
      if (first) break;
    }
  if (found) MoveBookmark(n, found + offset);
  return found;
}

void TFrameAdvMemo::SetGUIBookmarks() {
  // Bookmarks 6 to 8 mark the last line with each call. The order matters when one line contains
  // several of them: a line holds one bookmark, so the later number displaces the earlier.
  SetBookmarkAtText(6, false, QStringLiteral("gui.add("), 0);
  SetBookmarkAtText(7, false, QStringLiteral("gui.set("), 0);
  SetBookmarkAtText(8, false, QStringLiteral("gui.get("), 0);
  // The line before the close function; removed when that is the first line.
  SetBookmarkAtMask(9, true, QStringLiteral("*close*=*function()*"), -1);
}

void TFrameAdvMemo::InsertAtBookmark(int n, int offset, const TGenerator& generator, bool indent) {
  const int line = FindBookmarkLine(n);
  if (line == 0) return;
  // The inserted text takes over the indentation of the line below the bookmark. Trailing blanks
  // are cut off first, so a line of blanks alone counts as not indented.
  int blanks = 0;
  if (indent && line < LineCount()) {
    const QString below = Line(line);  // the 1-based line L + 1
    QString trimmed = below;
    while (trimmed.endsWith(QLatin1Char(' '))) trimmed.chop(1);
    while (blanks < trimmed.size() && trimmed[blanks] == QLatin1Char(' ')) ++blanks;
  }
  std::string text = generator.Text();
  // Drops one final line break, because the loop below ends each line with its own; otherwise the
  // split would add an empty line at the end.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  const QStringList lines = QString::fromUtf8(text.data(), qsizetype(text.size())).split(QLatin1Char('\n'));
  QString block;
  for (const QString& l : lines) block += QString(blanks, QLatin1Char(' ')) + l + QLatin1Char('\n');
  // Line L + offset + k + 1 (1-based) is 0-based index L + offset + k.
  const int at = std::clamp(line + offset, 0, LineCount());
  if (at >= LineCount()) {
    // At the end of the text there is no following line to push down, so the line break moves from
    // the end of the block to its front.
    block.chop(1);
    FMemo->append(QLatin1Char('\n') + block);
  } else {
    FMemo->insertAt(block, at, 0);
  }
  UpdateNesting(false);
}

int TFrameAdvMemo::ShowGUIWizard() {
  try {
    // A refusal by the service is shown to the user and reported to the caller as 0.
    return FramesServices::GUIWizard().Show(this, this);
  } catch (const TError& e) {
    Services::ErrorDisplay().ShowError(e);
  }
  return 0;
}

void TFrameAdvMemo::ToggleBookmark(int n) {
  // The old position must be read before the markers are deleted. If the bookmark was already on
  // the cursor line, deleting it is all there is to do; otherwise it moves here from wherever it
  // was.
  const int held = FindBookmarkLine(n);
  const int cursor = CursorLine() + 1;
  FMemo->markerDeleteAll(MarkerBookmark0 + n);
  if (held == cursor) return;
  MoveBookmark(n, cursor);
}

void TFrameAdvMemo::GotoBookmark(int n) {
  const int line = FindBookmarkLine(n);
  if (line > 0) SetCursor(line - 1, 0);
  FMemo->viewport()->update();
}

void TFrameAdvMemo::LineNumberDialog() {
  QInputDialog dialog(this);
  dialog.setObjectName(QStringLiteral("DialogGotoLine"));
  dialog.setWindowTitle(QStringLiteral("Goto line"));
  dialog.setLabelText(QStringLiteral("Number"));
  dialog.setTextValue(QStringLiteral("1"));
  if (ExecModal(dialog) != QDialog::Accepted) return;
  bool ok = false;
  int line = dialog.textValue().trimmed().toInt(&ok);
  if (!ok) line = 0;
  GotoLine(line, false);
}

// ---------------------------------------------------------------------------------------
// Completion

QStringList TFrameAdvMemo::CompletionList(const QString& token) {
  std::vector<TLuaGlobalName> names;
  const std::string path = token.toUpper().toStdString();
  // What the script defines: its top level runs in a restricted state under limits;
  // any error of the run is ignored, the names defined up to it count.
  try {
    TLua lua(QStringLiteral("TFrameAdvMemo::MemoEditGetAutoCompletionList"), GetSource(), TLua::MaskRestricted);
    LimitState(lua);
    // The inner handler swallows the error of the run alone, so the state survives and the names
    // defined before the error can still be read. Failures outside the run end in the outer
    // handler and leave the list empty for the second attempt.
    try {
      lua.Run(LUA_MULTRET);
    } catch (...) {
    }
    // Taken off before the names are read, so the time used by the run does not count against
    // reading them.
    lua.SetWatchdog(nullptr);
    LuaGlobalNames(lua.State(), path, names);
  } catch (...) {
  }
  // The libraries are consulted only for a path: "token.x" gets here if the script itself offered
  // nothing, while a plain word does not.
  if (names.empty() && path.find_first_of(".:") != std::string::npos) {
    // The script libraries, which scripts reach through require: their tables as the
    // libraries introduce them, without running the script.
    try {
      TLua lua(QStringLiteral("TFrameAdvMemo::MemoEditGetAutoCompletionList"), std::string(), TLua::MaskRestricted);
      LimitState(lua);
      lua.AddLibrary(new TLuaLibSys, true);
      lua.AddLibrary(new TLuaLibToken, true);
      lua.AddLibrary(new TLuaLibBASE64, true);
      lua.AddLibrary(new TLuaLibMessagePack, true);
      lua.AddLibrary(new TLuaLibStruct, true);
      // LuaGlobalNames looks among the globals, so each preloaded library is required and stored
      // there under its own name first.
      lua.DoString("for name in pairs(package.preload) do _G[name] = require(name) end");
      LuaGlobalNames(lua.State(), path, names);
    } catch (...) {
    }
  }
  QStringList list;
  for (const TLuaGlobalName& n : names) list << n.Text;
  list.sort(Qt::CaseInsensitive);
  return list;
}

void TFrameAdvMemo::ShowCompletion() {
  const QStringList list = CompletionList(TokenAtCursor());
  if (list.isEmpty()) return;
  // QScintilla requires a list id greater than 0 and reports it with the chosen entry through
  // userListActivated; a user list does not insert the choice by itself.
  FMemo->showUserList(1, list);
}

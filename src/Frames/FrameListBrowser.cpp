// The Lua value browser frame: the tree of a table with its bounds, find and highlights.
#include "Frames/FrameListBrowser.h"

#include "Core/Error.h"
#include "Core/Flags.h"
#include "Core/Generator.h"
#include "Core/LuaText.h"
#include "Lua/Lua.h"
#include "Base/Theme.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <lua.hpp>

#include <chrono>

namespace {

// The contens text as built, with the leading "@" that the column's own text lacks; painting and
// double-click rely on that mark to recognise a function's source file.
constexpr int ContensRole = Qt::UserRole + 1;
constexpr int TypeRole = Qt::UserRole + 2;
// Characters of a string value shown at most; the rest is cut.
constexpr int MaxContensLength = 2000;

// Indexed by Lua's type numbers, nil 0 to thread 8, so the order is fixed; TypeColors runs in the
// same order.
const char* const TypeNames[] = {"nil",   "boolean",  "lightuserdata", "number", "string",
                                 "table", "function", "userdata",      "thread"};
const std::uint32_t TypeColors[] = {0x808080, 0x008080, 0xFF00FF, 0x008000, 0x000080,
                                    0x808000, 0x800000, 0x800080, 0xFF0000};

// Qt stacks override cursors, so each set needs exactly one restore; the destructor does that on
// every way out of the scope, and a copy would restore twice.
class TWaitCursor {
public:
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// Pads to at least eight digits and cuts nothing: 0x1A2B3C gives "0x001A2B3C", a longer 64-bit
// address keeps all its digits.
QString Address(const void* pointer) {
  return QStringLiteral("0x") + QString::number(quintptr(pointer), 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

// lua_tolstring turns a number into a string in its own stack slot, so callers pass a copy where
// the slot must stay as it is. A value that is neither string nor number gives an empty text.
QString FromLua(lua_State* L, int index, int limit = MaxContensLength) {
  size_t length = 0;
  const char* text = lua_tolstring(L, index, &length);
  if (!text) return {};
  // A UTF-8 character takes at most four bytes, so 8000 bytes are enough for 2000 characters and a
  // huge string is not converted whole. Text cut here still comes out longer than the limit, so
  // the next line adds the "...".
  QString result = QString::fromUtf8(text, qsizetype(std::min<size_t>(length, size_t(limit) * 4)));
  if (result.size() > limit) result = result.left(limit) + QStringLiteral("...");
  return result;
}

// The stop of a "__tostring" that runs too long: instructions counted by the hook, and
// a wall-clock deadline for calls that take long themselves.
constexpr int MetamethodHookCount = 1000;
// The hook is a plain function without a data argument, so its limits are passed through these
// variables; being per thread, browsing in one thread does not disturb another.
thread_local std::chrono::steady_clock::time_point MetamethodDeadline;
thread_local int MetamethodBudget = 0;

// Runs after every MetamethodHookCount instructions of the coroutine, so the budget counts hook
// calls: a budget of 50 stops the function at the 50th call. The error raised here unwinds to the
// lua_pcall in ToStringByMetamethod.
void MetamethodHook(lua_State* L, lua_Debug*) {
  if (--MetamethodBudget <= 0 || std::chrono::steady_clock::now() > MetamethodDeadline)
    luaL_error(L, "__tostring ran too long");
}

// Holds the collector for a scope, so that no finaliser runs while the tree is built.
class TCollectorHold {
public:
  // Remembers whether the collector was running, so that a state whose collector was already
  // stopped is not restarted at the end of the scope.
  explicit TCollectorHold(lua_State* L) : FState(L), FRunning(lua_gc(L, LUA_GCISRUNNING, 0) != 0) {
    if (FRunning) lua_gc(L, LUA_GCSTOP, 0);
  }
  ~TCollectorHold() {
    if (FRunning) lua_gc(FState, LUA_GCRESTART, 0);
  }
  TCollectorHold(const TCollectorHold&) = delete;
  TCollectorHold& operator=(const TCollectorHold&) = delete;

private:
  lua_State* FState;
  bool FRunning;
};

}  // namespace

// Rows that stand for no Lua value carry type -1, which falls outside the table and gives an empty
// name here and colour 0 below.
const char* TFrameListBrowser::TypeName(int type) { return type >= 0 && type <= 8 ? TypeNames[type] : ""; }
std::uint32_t TFrameListBrowser::TypeColor(int type) { return type >= 0 && type <= 8 ? TypeColors[type] : 0; }

TFrameListBrowser::TFrameListBrowser(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FrameListBrowser"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  FTreeList = new QTreeWidget(this);
  FTreeList->setObjectName(QStringLiteral("TreeList"));
  FTreeList->setColumnCount(4);
  FTreeList->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Metatable"),
                              QStringLiteral("Contens")});
  FTreeList->setSelectionBehavior(QAbstractItemView::SelectRows);
  FTreeList->setUniformRowHeights(true);
  FTreeList->setContextMenuPolicy(Qt::CustomContextMenu);
  QFont code(QStringLiteral("Hack"));
  // The hint lets Qt choose another monospaced font where "Hack" is not installed.
  code.setStyleHint(QFont::Monospace);
  code.setPointSize(9);
  FTreeList->setFont(code);
  FTreeList->header()->resizeSection(ColumnName, 300);
  FTreeList->header()->resizeSection(ColumnType, 80);
  // Wide enough for a whole 64-bit address in the list's font.
  FTreeList->header()->resizeSection(
      ColumnMetatable, std::max(90, QFontMetrics(code).horizontalAdvance(Address(reinterpret_cast<const void*>(~quintptr(0)))) + 16));
  FTreeList->header()->resizeSection(ColumnContens, 50);
  FTreeList->header()->setStretchLastSection(true);
  layout->addWidget(FTreeList, 1);

  auto* panelSearch = new QWidget(this);
  panelSearch->setObjectName(QStringLiteral("PanelSearch"));
  // The layout's margins of 2 above and 2 below leave 21 for the edit.
  panelSearch->setFixedHeight(21 + 4);
  auto* searchLayout = new QHBoxLayout(panelSearch);
  searchLayout->setContentsMargins(0, 2, 0, 2);
  FEditFind = new QLineEdit(panelSearch);
  FEditFind->setObjectName(QStringLiteral("EditFind"));
  FEditFind->setFont(code);
  FButtonSearchReset = new QPushButton(QStringLiteral("X"), panelSearch);
  FButtonSearchReset->setObjectName(QStringLiteral("ButtonSearchReset"));
  FButtonSearchReset->setFixedWidth(24);
  searchLayout->addWidget(FEditFind, 1);
  searchLayout->addWidget(FButtonSearchReset);
  layout->addWidget(panelSearch);

  FPopupMenu = new QMenu(this);
  QAction* copy = FPopupMenu->addAction(QStringLiteral("Copy to clipboard"));
  copy->setObjectName(QStringLiteral("MenuItemCopyToClipboard"));
  connect(copy, &QAction::triggered, this, &TFrameListBrowser::MenuItemCopyToClipboardClick);
  // The signal gives the point in viewport coordinates, so it is the viewport, not the tree
  // widget, that maps it to the screen.
  connect(FTreeList, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint& point) { FPopupMenu->popup(FTreeList->viewport()->mapToGlobal(point)); });
  connect(FTreeList, &QTreeWidget::itemDoubleClicked, this, [this] { TreeListDblClick(); });
  connect(FEditFind, &QLineEdit::textChanged, this, &TFrameListBrowser::EditFindChange);
  connect(FButtonSearchReset, &QPushButton::clicked, this, &TFrameListBrowser::ButtonSearchResetClick);
}

TFrameListBrowser::~TFrameListBrowser() = default;

// ----------------------------------------------------------------------------
// Showing

void TFrameListBrowser::ShowTopState(lua_State* L, const QString& find, int itemLimit, int depth) {
  // Browses the value on top of the stack; with an empty stack, or a top value that is not a
  // table, only the root row appears.
  Show(L, QStringLiteral("Top"), false, find, itemLimit, depth);
}
void TFrameListBrowser::ShowTop(TLua& lua, const QString& find, int itemLimit, int depth) {
  ShowTopState(lua.State(), find, itemLimit, depth);
}
void TFrameListBrowser::ShowGlobalsState(lua_State* L, const QString& find, int itemLimit, int depth) {
  // The name is more than a label: MenuItemCopyToClipboardClick compares the root's text with
  // "Global" to decide whether to push the globals table.
  Show(L, QStringLiteral("Global"), true, find, itemLimit, depth);
}
void TFrameListBrowser::ShowGlobals(TLua& lua, const QString& find, int itemLimit, int depth) {
  ShowGlobalsState(lua.State(), find, itemLimit, depth);
}

// Forgetting the state also turns off copying, which would otherwise read a state whose tree is no
// longer shown.
void TFrameListBrowser::Clear() {
  FTreeList->clear();
  FState = nullptr;
  FNodeCount = 0;
}

// Builds the whole tree in one go: old rows out, root in, AddTable fills it recursively, then one
// sort and one repaint. The Lua stack is brought back to its former height.
void TFrameListBrowser::Show(lua_State* L, const QString& rootName, bool globals, const QString& find, int itemLimit,
                             int depth) {
  TWaitCursor wait;
  Clear();
  FState = L;
  // Without the block, setText would emit textChanged and repaint a tree that is still empty; the
  // Repaint at the end applies the find text anyway.
  FEditFind->blockSignals(true);
  FEditFind->setText(find);
  FEditFind->blockSignals(false);
  FCut = false;
  FAncestors.clear();
  // With sorting on, the tree would be ordered again as rows arrive and change; one sortItems
  // after the build is enough. It compares names as text, so key 10 comes before key 2.
  FTreeList->setSortingEnabled(false);
  FTreeList->setUpdatesEnabled(false);
  QTreeWidgetItem* root = AddRow(nullptr, rootName, -1);
  if (L && lua_checkstack(L, 4)) {
    // Taken before the globals table is pushed, so the settop below removes that table too.
    const int top = lua_gettop(L);
    TCollectorHold hold(L);
    if (globals) lua_pushglobaltable(L);
    // A limit of zero or less counts as 1, which shows one entry and then "...".
    if (top > 0 || globals) AddTable(L, root, itemLimit > 0 ? itemLimit : 1, depth);
    lua_settop(L, top);
  }
  FTreeList->sortItems(ColumnName, Qt::AscendingOrder);
  root->setExpanded(true);
  Repaint();
  FTreeList->setUpdatesEnabled(true);
}

// Type -1 marks the root and the "..." rows, which get neither type text nor icon. Every row
// counts towards FNodeLimit, the root and the "<meta>" rows included.
QTreeWidgetItem* TFrameListBrowser::AddRow(QTreeWidgetItem* parent, const QString& name, int type) {
  auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(FTreeList);
  node->setText(ColumnName, name);
  node->setData(ColumnName, TypeRole, type);
  if (type >= 0) {
    node->setText(ColumnType, QString::fromLatin1(TypeName(type)));
    QPixmap icon(10, 10);
    icon.fill(ToQColor(TypeColor(type)));
    node->setIcon(ColumnName, QIcon(icon));
  }
  ++FNodeCount;
  return node;
}

// Must leave the key in its slot unchanged, because AddTable hands the same slot to lua_next
// afterwards.
QString TFrameListBrowser::KeyText(lua_State* L, int index) const {
  switch (lua_type(L, index)) {
    case LUA_TBOOLEAN:
      return lua_toboolean(L, index) ? QStringLiteral("true") : QStringLiteral("false");
    case LUA_TSTRING: {
      size_t length = 0;
      const char* text = lua_tolstring(L, index, &length);
      // The cut counts bytes before escaping, and unlike FromLua it leaves no "..." behind.
      return QString::fromStdString(EscapeLuaString(std::string_view(text, std::min<size_t>(length, MaxContensLength))));
    }
    case LUA_TNUMBER: {
      // A copy: converting the key itself would derail the table walk.
      lua_pushvalue(L, index);
      const QString text = FromLua(L, -1);
      lua_pop(L, 1);
      return text;
    }
    default:
      return QString::fromLatin1(lua_typename(L, lua_type(L, index))) + QStringLiteral(": ") +
             Address(lua_topointer(L, index));
  }
}

// Calls the function with the value as its one argument and returns the text to show, be it the
// result or an error. The stack of L ends at the height it had.
QString TFrameListBrowser::ToStringByMetamethod(lua_State* L, int value, int function) {
  // A coroutine of its own carries the instruction limit, whatever hook the state has.
  lua_State* co = lua_newthread(L);
  // lua_pcall wants the function below its argument, and lua_xmove keeps that order. The coroutine
  // itself stays on L's stack, which keeps it from being collected during the call.
  lua_pushvalue(L, function);
  lua_pushvalue(L, value);
  lua_xmove(L, co, 2);
  MetamethodDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  MetamethodBudget = MetamethodInstructionLimit / MetamethodHookCount;
  lua_sethook(co, MetamethodHook, LUA_MASKCOUNT, MetamethodHookCount);
  // The browser's one call into the browsed state: its errors are its text.
  const int status = lua_pcall(co, 1, 1, 0);
  QString text;
  // Covers two cases: the string returned by a successful call, and the message of a failed one,
  // including the hook's "ran too long". An error value that is not a string falls to the next
  // branch.
  if (lua_type(co, -1) == LUA_TSTRING)
    text = QString::fromStdString(EscapeLuaString(FromLua(co, -1).toStdString()));
  else if (status != LUA_OK)
    text = QStringLiteral("error in __tostring");
  else
    text = QStringLiteral("'__tostring' must return a string");
  lua_pop(L, 1);  // the coroutine
  return text;
}

// Expects the table on top of the stack and leaves it there. Each level reserves its own slots;
// the loop needs at most seven: key, value, metatable, "__tostring", the coroutine and the two
// copies made for it.
void TFrameListBrowser::AddTable(lua_State* L, QTreeWidgetItem* parent, int itemLimit, int depth) {
  if (!lua_istable(L, -1) || !lua_checkstack(L, 8)) return;
  const int table = lua_gettop(L);
  // Entered before the walk so that a table holding itself is found as a cycle; the removeLast at
  // the end must match it, or later paths would name tables that are no longer open.
  FAncestors.append({lua_topointer(L, table), parent->text(ColumnName)});
  int count = 0;
  lua_pushnil(L);
  for (;;) {
    // Checked before each step, so a table of exactly the limit's size gets "..." too.
    if (count >= itemLimit || FNodeCount >= FNodeLimit) {
      AddRow(parent, QStringLiteral("..."), -1);
      break;
    }
    if (!lua_next(L, table)) break;
    const int valueIndex = lua_gettop(L);
    ++count;
    const int type = lua_type(L, valueIndex);
    QTreeWidgetItem* node = AddRow(parent, KeyText(L, valueIndex - 1), type);
    QString contens;
    if (lua_getmetatable(L, valueIndex)) {
      const int meta = lua_gettop(L);
      lua_pushliteral(L, "__tostring");
      // A raw read, so that an __index of the metatable's own metatable is not run.
      lua_rawget(L, meta);
      if (FRunMetamethods && lua_isfunction(L, -1)) contens = ToStringByMetamethod(L, valueIndex, lua_gettop(L));
      // Besides dropping the field, this puts the metatable back on top, where the AddTable call
      // below expects its table.
      lua_pop(L, 1);
      node->setText(ColumnMetatable, Address(lua_topointer(L, meta)));
      QTreeWidgetItem* metaNode = AddRow(node, QStringLiteral("<meta>"), LUA_TTABLE);
      const QString cycle = CyclePath(lua_topointer(L, meta));
      if (!cycle.isEmpty()) {
        metaNode->setText(ColumnContens, cycle);
        metaNode->setData(ColumnContens, ContensRole, cycle);
      } else if (depth > 0 && FNodeCount < FNodeLimit) {
        // Metatables use up depth just as nested tables do: with depth 1 the root's entries and
        // the entries of their tables and metatables are listed, and anything deeper is a row
        // without children.
        AddTable(L, metaNode, itemLimit, depth - 1);
      }
      lua_settop(L, valueIndex);
    }
    switch (type) {
      case LUA_TBOOLEAN:
        contens = lua_toboolean(L, valueIndex) ? QStringLiteral("true") : QStringLiteral("false");
        break;
      case LUA_TLIGHTUSERDATA:
      case LUA_TUSERDATA:
        contens = Address(lua_touserdata(L, valueIndex));
        break;
      case LUA_TNUMBER:
      case LUA_TSTRING:
        lua_pushvalue(L, valueIndex);
        contens = FromLua(L, -1);
        lua_pop(L, 1);
        break;
      case LUA_TTABLE: {
        // Only a cycle replaces the text that "__tostring" may have given; any other table keeps
        // it.
        const QString cycle = CyclePath(lua_topointer(L, valueIndex));
        if (!cycle.isEmpty()) {
          contens = cycle;
        } else if (depth > 0 && FNodeCount < FNodeLimit) {
          lua_pushvalue(L, valueIndex);
          AddTable(L, node, itemLimit, depth - 1);
          lua_settop(L, valueIndex);
        }
        break;
      }
      case LUA_TFUNCTION: {
        lua_Debug ar{};
        // The ">" option makes lua_getinfo pop the function, so it gets a copy and no pop follows.
        lua_pushvalue(L, valueIndex);
        if (lua_getinfo(L, ">S", &ar)) {
          if (ar.source && ar.source[0] == '@')
            contens = QString::fromUtf8(ar.source);
          else
            contens = QString::fromUtf8(ar.short_src);
          if (ar.linedefined >= 0) contens += QLatin1Char(':') + QString::number(ar.linedefined);
        }
        break;
      }
      default:
        break;
    }
    // The column shows "a.lua:12" while the role keeps "@a.lua:12".
    node->setText(ColumnContens, contens.startsWith(QLatin1Char('@')) ? contens.mid(1) : contens);
    node->setData(ColumnContens, ContensRole, contens);
    lua_settop(L, valueIndex - 1);  // the key stays for lua_next
  }
  // Leaving at the limit still has the last key on the stack; leaving through lua_next does not.
  // This levels both.
  lua_settop(L, table);
  FAncestors.removeLast();
}

// Looks only at the tables open on the way down, so a table reached through two separate branches
// is listed in both. With Global, a and b open, a reference back to a gives "-> Global.a"; an
// empty result means no cycle.
QString TFrameListBrowser::CyclePath(const void* table) const {
  int found = -1;
  for (int i = 0; i < FAncestors.size() && found < 0; ++i)
    if (FAncestors[i].Table == table) found = i;
  if (found < 0) return {};
  QStringList parts;
  for (int i = 0; i <= found; ++i) parts << FAncestors[i].Path;
  return QStringLiteral("-> ") + parts.join(QLatin1Char('.'));
}

// ----------------------------------------------------------------------------
// Drawing and find

QString TFrameListBrowser::ContensText(const QTreeWidgetItem* node) {
  return node ? node->data(ColumnContens, ContensRole).toString() : QString();
}

int TFrameListBrowser::RowType(const QTreeWidgetItem* node) {
  return node ? node->data(ColumnName, TypeRole).toInt() : -1;
}

void TFrameListBrowser::SetHighlightTypes(const TFlags& types) { SetHighlightTypes(types.GetWord()); }

// Bit n stands for Lua type n: 0x20 is bit 5 and marks the table rows.
void TFrameListBrowser::SetHighlightTypes(std::uint32_t types) {
  FHighlightTypes = types;
  Repaint();
}

// The pattern must cover the whole text, ignoring case: "pri*" finds "Print", "pri" alone does
// not. An empty find text matches nothing.
bool TFrameListBrowser::Matches(const QString& text) const {
  const QString find = FEditFind->text();
  if (find.isEmpty()) return false;
  // A file-name pattern: * any text, ? one character, everything else itself.
  QString pattern;
  for (const QChar c : find) {
    if (c == QLatin1Char('*'))
      pattern += QStringLiteral(".*");
    else if (c == QLatin1Char('?'))
      pattern += QLatin1Char('.');
    else
      pattern += QRegularExpression::escape(QString(c));
  }
  const QRegularExpression mask(QRegularExpression::anchoredPattern(pattern),
                                QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  return mask.isValid() && mask.match(text).hasMatch();
}

// While there is a find text it alone decides, on the name and contens columns; the type
// highlights come back once it is empty.
bool TFrameListBrowser::IsMarked(const QTreeWidgetItem* node, int column) const {
  if (!node) return false;
  if (!FEditFind->text().isEmpty()) {
    if (column == ColumnName) return Matches(node->text(ColumnName));
    if (column == ColumnContens) return Matches(ContensText(node));
    return false;
  }
  const int type = RowType(node);
  // Type -1 and types from 32 up are ruled out first, since shifting by them would be undefined.
  return column == ColumnType && type >= 0 && type < 32 && (FHighlightTypes & (1u << type)) != 0;
}

// Sets colour, font and background of each column afresh, so marks from an earlier find or
// highlight vanish without being tracked. The blue underlined file look is left out while finding.
void TFrameListBrowser::PaintRow(QTreeWidgetItem* node) {
  const int type = RowType(node);
  const QColor text = type >= 0 ? ToQColor(TypeColor(type)) : palette().color(QPalette::Text);
  const bool finding = !FEditFind->text().isEmpty();
  for (int column = 0; column < 4; ++column) {
    QFont font = FTreeList->font();
    QBrush background;
    node->setForeground(column, text);
    if (IsMarked(node, column)) {
      font.setBold(true);
      background = finding ? QBrush(QColor(0x80, 0x80, 0x00)) : QBrush(QColor(0xC0, 0xC0, 0xC0));
    }
    if (!finding && column == ColumnContens && ContensText(node).startsWith(QLatin1Char('@'))) {
      font.setUnderline(true);
      node->setForeground(column, QColor(Qt::blue));
    }
    node->setFont(column, font);
    node->setBackground(column, background);
  }
}

void TFrameListBrowser::Repaint() {
  // Visits every row, collapsed ones too, on each change of the find text; the row limit keeps
  // that affordable.
  for (QTreeWidgetItemIterator it(FTreeList); *it; ++it) PaintRow(*it);
}

void TFrameListBrowser::EditFindChange() { Repaint(); }

// Clearing emits textChanged, which repaints through EditFindChange.
void TFrameListBrowser::ButtonSearchResetClick() { FEditFind->clear(); }

void TFrameListBrowser::TreeListDblClick() {
  const QString contens = ContensText(FTreeList->currentItem());
  if (!contens.startsWith(QLatin1Char('@')) || !FOpenFile) return;
  const int colon = contens.lastIndexOf(QLatin1Char(':'));
  if (colon < 2) return;
  bool ok = false;
  const int line = contens.mid(colon + 1, 16).toInt(&ok);
  try {
    FOpenFile(contens.mid(1, colon - 1), ok ? line : 0);
  } catch (...) {
    // A file that is gone or cannot be read shows nothing.
  }
}

// Dumps the table as it is in the Lua state now, not the rows shown, so row limits and depth do
// not apply. The state must still exist, and for "Top" the browsed table must still be on top of
// its stack.
void TFrameListBrowser::MenuItemCopyToClipboardClick() {
  QTreeWidgetItem* root = FTreeList->topLevelItem(0);
  if (!root || root->childCount() == 0 || !FState) return;
  try {
    lua_State* L = FState;
    const int top = lua_gettop(L);
    if (root->text(ColumnName) == QLatin1String("Global")) lua_pushglobaltable(L);
    TGenerator generator(0);
    generator.DumpTable(L, '\n');
    lua_settop(L, top);
    QGuiApplication::clipboard()->setText(QString::fromStdString(generator.Text()));
  } catch (const TError& e) {
    TError::Show(e);
  }
}

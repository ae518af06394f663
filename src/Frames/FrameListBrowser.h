#pragma once
// TFrameListBrowser: the Lua value browser. It shows a table (the value on top of a
// state's stack, or the state's global table) as a tree: one row per key with the
// value's type, the address of its metatable and a text of its contents; nested tables
// and metatables open as children down to a depth limit, each table shows at most an
// item limit of entries. A find field marks matching rows; a row that names a function
// defined in a file opens that file at the function's line (through OpenFile).
//
// The browser bounds its whole work, not only each table:
// - at most NodeLimit rows in all (a last row "..." says that the tree was cut);
// - a table that is already open on the way up from a row (a cycle) is shown as a
//   reference ("-> " + the path of the row that holds it) and not opened again;
// - no metamethod runs while the tree is built: entries are read raw, the collector
//   is held (so no finaliser runs), and "__tostring" runs only when the caller allows
//   it (SetRunMetamethods), on a coroutine of its own with an instruction limit, so a
//   looping or failing "__tostring" costs a bounded time and shows its error text.
// The Lua stack is left as it was found. The caller keeps the state alive and does not
// run it while the browser reads it.
//
// GUI thread only.

#include <QList>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

struct lua_State;
class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TFlags;
class TLua;

class TFrameListBrowser : public QWidget {
  Q_OBJECT

public:
  enum TColumn { ColumnName = 0, ColumnType = 1, ColumnMetatable = 2, ColumnContens = 3 };
  // Rows of one showing, at most.
  static constexpr int DefaultNodeLimit = 5000;
  // Virtual-machine instructions one "__tostring" may run.
  static constexpr int MetamethodInstructionLimit = 100000;

  explicit TFrameListBrowser(QWidget* parent = nullptr);
  ~TFrameListBrowser() override;

  // Root "Top": the value on top of the stack.
  void ShowTopState(lua_State* L, const QString& find, int itemLimit, int depth);
  void ShowTop(TLua& lua, const QString& find, int itemLimit, int depth);
  // Root "Global": the global table.
  void ShowGlobalsState(lua_State* L, const QString& find, int itemLimit, int depth);
  void ShowGlobals(TLua& lua, const QString& find, int itemLimit, int depth);
  // Empties the tree and forgets the state.
  void Clear();

  // Bit n: Lua type n is highlighted (Type cell bold on silver while no find text).
  void SetHighlightTypes(const TFlags& types);
  void SetHighlightTypes(std::uint32_t types);
  void SetNodeLimit(int limit) { FNodeLimit = limit > 1 ? limit : 1; }
  int NodeLimit() const { return FNodeLimit; }
  // Whether "__tostring" runs (under its limit); off by default.
  void SetRunMetamethods(bool run) { FRunMetamethods = run; }
  // Called on a double click of a row whose contents name a file ("@file:line").
  void SetOpenFile(std::function<void(const QString& file, int line)> open) { FOpenFile = std::move(open); }

  // The type names and their colours (0x00BBGGRR), by Lua type number 0..8.
  static const char* TypeName(int type);
  static std::uint32_t TypeColor(int type);

  // Handlers.
  void TreeListDblClick();
  void EditFindChange();
  void ButtonSearchResetClick();
  void MenuItemCopyToClipboardClick();

  QTreeWidget* TreeList() const { return FTreeList; }
  QLineEdit* EditFind() const { return FEditFind; }
  QMenu* PopupMenu() const { return FPopupMenu; }
  // Rows made by the last showing (the root included).
  int NodeCount() const { return FNodeCount; }
  // The raw contents text of a row (with a leading "@" for a file link).
  static QString ContensText(const QTreeWidgetItem* node);
  // The Lua type number of a row; -1 for rows without one ("...", the root).
  static int RowType(const QTreeWidgetItem* node);
  // True when the cell is marked by the find text or the highlighted types.
  bool IsMarked(const QTreeWidgetItem* node, int column) const;

private:
  void Show(lua_State* L, const QString& rootName, bool globals, const QString& find, int itemLimit, int depth);
  void AddTable(lua_State* L, QTreeWidgetItem* parent, int itemLimit, int depth);
  QTreeWidgetItem* AddRow(QTreeWidgetItem* parent, const QString& name, int type);
  QString KeyText(lua_State* L, int index) const;
  // "-> " + the path of the row that holds the table when it is open above, else empty.
  QString CyclePath(const void* table) const;
  QString ToStringByMetamethod(lua_State* L, int value, int function);
  void Repaint();
  void PaintRow(QTreeWidgetItem* node);
  bool Matches(const QString& text) const;

  QTreeWidget* FTreeList;
  QLineEdit* FEditFind;
  QPushButton* FButtonSearchReset;
  QMenu* FPopupMenu;
  lua_State* FState = nullptr;
  std::uint32_t FHighlightTypes = 0;
  int FNodeLimit = DefaultNodeLimit;
  int FNodeCount = 0;
  bool FCut = false;
  bool FRunMetamethods = false;
  // The tables open on the way from the root to the row being filled, with their paths.
  struct TAncestor {
    const void* Table;
    QString Path;
  };
  QList<TAncestor> FAncestors;
  std::function<void(const QString&, int)> FOpenFile;
};

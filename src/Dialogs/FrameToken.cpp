// The token page of the main window.
#include "Dialogs/FrameToken.h"

#include "Core/Base64.h"
#include "Core/CANMonitorService.h"
#include "Core/Error.h"
#include "Core/Tokens.h"
#include "Dialogs/DialogListBrowser.h"
#include "Frames/EditToolsService.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Lua/MessagePack.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <lua.hpp>

#include <algorithm>

namespace {

const char Source[] = "Frames\\TokenFrm";
// The suffix that SelectedToken cuts off a row's caption to get back the token's name. It has to
// match the caption's mark to the character, leading space included; otherwise the mark would stay
// in the name that is looked up in the store.
const QString VolatileMark = QStringLiteral(" (V)");

// The size is passed on, so a value with zero bytes in it isn't cut at the first one. Bytes that
// aren't valid UTF-8 turn into replacement characters, so the shown text can differ from the
// stored value; the decoders below therefore read the store and not the row.
QString FromBytes(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The values on the stack as one list {v1, ..., vn}.
int PackValues(lua_State* L) {
  // The new table goes below the values, and each lua_rawseti pops the top one, which is why the
  // loop runs downwards. With three values the table sits at index 1 and the values at 2 to 4: v3
  // is stored first, v1 last, and the table alone remains as the result.
  const int count = lua_gettop(L);
  lua_createtable(L, count, 0);
  lua_insert(L, 1);
  for (int i = count; i >= 1; --i) lua_rawseti(L, 1, i);
  return 1;
}

// Goes down the tree by recursion, a node before its children, so the items keep the order of the
// nodes. Each item is appended to its parent by the constructor and belongs to it, so clearing the
// tree widget frees them all.
void AddNodes(QTreeWidgetItem* parent, const TTokenTreeView::TNode& node) {
  auto* item = new QTreeWidgetItem(parent);
  item->setText(0, FromBytes(node.Text));
  item->setText(1, FromBytes(node.Flags));
  item->setText(2, FromBytes(node.Value));
  for (const TTokenTreeView::TNode& child : node.Children) AddNodes(item, child);
}

}  // namespace

// Builds the widgets and wires them, but reads no token itself: the views are filled by
// ButtonRefreshClick, which the button, the menu, the hidden-token box and the timer all lead to.
// A null store is allowed here, since Tokens() looks for the program's store at each use.
TFrameToken::TFrameToken(TTokens* tokens, QWidget* parent) : QWidget(parent), FTokens(tokens) {
  setObjectName(QStringLiteral("FrameToken"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);

  FPageControlTopen = new QTabWidget(this);
  FPageControlTopen->setObjectName(QStringLiteral("PageControlTopen"));
  FListViewToken = new QTreeWidget;
  FListViewToken->setObjectName(QStringLiteral("ListViewToken"));
  FListViewToken->setColumnCount(2);
  FListViewToken->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Value")});
  FListViewToken->header()->resizeSection(0, 80);
  FListViewToken->header()->setStretchLastSection(true);
  FListViewToken->setRootIsDecorated(false);
  FListViewToken->setUniformRowHeights(true);
  FListViewToken->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FListViewToken->setSelectionMode(QAbstractItemView::SingleSelection);
  FListViewToken->setSelectionBehavior(QAbstractItemView::SelectRows);
  FListViewToken->setContextMenuPolicy(Qt::CustomContextMenu);
  FPageControlTopen->addTab(FListViewToken, QStringLiteral("List"));
  FTreeListToken = new QTreeWidget;
  FTreeListToken->setObjectName(QStringLiteral("TreeListToken"));
  FTreeListToken->setColumnCount(3);
  FTreeListToken->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Flags"), QStringLiteral("Value")});
  FTreeListToken->header()->resizeSection(0, 160);
  FTreeListToken->header()->resizeSection(1, 40);
  FTreeListToken->setUniformRowHeights(true);
  FTreeListToken->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FPageControlTopen->addTab(FTreeListToken, QStringLiteral("Tree"));
  layout->addWidget(FPageControlTopen, 1);

  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(4, 0, 4, 2);
  FButtonRefresh = new QPushButton(QStringLiteral("Refresh"), this);
  FButtonRefresh->setObjectName(QStringLiteral("ButtonRefresh"));
  FCheckBoxShowHidden = new QCheckBox(QStringLiteral("Show hidden token"), this);
  FCheckBoxShowHidden->setObjectName(QStringLiteral("CheckBoxShowHidden"));
  FCheckBoxAutoRefresh = new QCheckBox(QStringLiteral("Auto refresh"), this);
  FCheckBoxAutoRefresh->setObjectName(QStringLiteral("CheckBoxAutoRefresh"));
  bar->addWidget(FButtonRefresh);
  bar->addWidget(FCheckBoxShowHidden);
  bar->addWidget(FCheckBoxAutoRefresh);
  bar->addStretch(1);
  layout->addLayout(bar);

  FTimer = new QTimer(this);
  FTimer->setObjectName(QStringLiteral("Timer"));
  // Sets the interval only; the timer runs while the auto-refresh box is checked.
  FTimer->setInterval(250);

  FPopupMenu = new QMenu(this);
  FPopupMenu->setObjectName(QStringLiteral("PopupMenu"));
  // Each entry's handler runs inside Guarded, because an exception must not leave a slot and pass
  // through Qt's event loop. The object names given here are what MenuItem finds the entries by.
  auto add = [this](QMenu* menu, const char* caption, const char* name, void (TFrameToken::*handler)()) {
    QAction* action = menu->addAction(QString::fromUtf8(caption));
    action->setObjectName(QString::fromUtf8(name));
    connect(action, &QAction::triggered, this, [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
    return action;
  };
  add(FPopupMenu, "Refresh", "MenuItemRefresh", &TFrameToken::ButtonRefreshClick);
  FMenuCopy = FPopupMenu->addMenu(QStringLiteral("Copy"));
  FMenuCopy->menuAction()->setObjectName(QStringLiteral("MenuItemCopy"));
  add(FMenuCopy, "Name", "MenuItemCopyName", &TFrameToken::MenuItemCopyNameClick);
  add(FMenuCopy, "Value", "MenuItemCopyValue", &TFrameToken::MenuItemCopyValueClick);
  add(FMenuCopy, "Both", "MenuItemCopyBoth", &TFrameToken::MenuItemCopyBothClick);
  FMenuDecodeAs = FPopupMenu->addMenu(QStringLiteral("Decode as"));
  FMenuDecodeAs->menuAction()->setObjectName(QStringLiteral("MenuItemDecodeAs"));
  add(FMenuDecodeAs, "Message pack", "MenuItemMessagePack", &TFrameToken::MenuItemMessagePackClick);
  add(FMenuDecodeAs, "BASE64...", "MenuItemBASE64", &TFrameToken::MenuItemBASE64Click);
  add(FMenuDecodeAs, "Message pack in BASE64...", "MenuItemMessagePackInBASE64",
      &TFrameToken::MenuItemMessagePackInBASE64Click)
      ->setEnabled(false);
  add(FMenuDecodeAs, "CAN...", "MenuItemCAN", &TFrameToken::MenuItemCANClick);

  connect(FButtonRefresh, &QPushButton::clicked, this, [this] { Guarded([this] { ButtonRefreshClick(); }); });
  connect(FCheckBoxShowHidden, &QCheckBox::toggled, this, [this] { Guarded([this] { ButtonRefreshClick(); }); });
  connect(FCheckBoxAutoRefresh, &QCheckBox::toggled, this, &TFrameToken::CheckBoxAutoRefreshClick);
  connect(FTimer, &QTimer::timeout, this, [this] { Guarded([this] { TimerTimer(); }); });
  connect(FListViewToken, &QTreeWidget::itemSelectionChanged, this, &TFrameToken::ApplicationEventsIdle);
  connect(FPopupMenu, &QMenu::aboutToShow, this, &TFrameToken::ApplicationEventsIdle);
  // The list is a scroll area, so the position arrives in the coordinates of its viewport, below
  // the header; mapping it from the list itself would put the menu too high.
  connect(FListViewToken, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    FPopupMenu->popup(FListViewToken->viewport()->mapToGlobal(at));
  });
  ApplicationEventsIdle();
}

// Chosen anew at each call: the store given to the constructor, else the program's. Throws when
// there is neither, so callers need no null check but must run under Guarded.
TTokens& TFrameToken::Tokens() const {
  TTokens* tokens = FTokens ? FTokens : ProgramTokens();
  if (!tokens) throw TError(Source, __LINE__, "There is no token store");
  return *tokens;
}

// The first matching handler wins, so the general std::exception has to stay last, or it could
// take errors that have a display of their own. The template is defined in this source file and so
// can be used only here.
template <class F> void TFrameToken::Guarded(F command) {
  try {
    command();
  } catch (const TLuaError& e) {
    ShowLuaError(e);
  } catch (const TError& e) {
    TError::Show(e);
  } catch (const std::exception& e) {
    TError::Show(TError(Source, __LINE__, e.what()));
  }
}

QAction* TFrameToken::MenuItem(const QString& name) const { return FPopupMenu->findChild<QAction*>(name); }

// Both copies are taken before any widget is touched: if the store is missing, the exception
// leaves the old rows standing and painting switched on. After that each view is emptied and
// rebuilt in full.
void TFrameToken::ButtonRefreshClick() {
  const bool showHidden = FCheckBoxShowHidden->isChecked();
  // Copies taken under the store's lock; the widgets are filled without it.
  const std::vector<TTokenListView::TRow> rows = Tokens().ListRows(showHidden);
  const TTokenTreeView::TNode tree = Tokens().Tree(showHidden);

  // The selected row stays selected while its token is listed (auto refresh would
  // otherwise take the selection away four times a second).
  const QTreeWidgetItem* selected = FListViewToken->currentItem();
  // The caption is copied because clear() deletes the item it comes from. An item can be current
  // without being selected, hence the second test; an empty caption means there is nothing to
  // select again.
  const QString selectedCaption = selected && selected->isSelected() ? selected->text(0) : QString();
  // So do the scroll positions: a refresh must not take the reader back to the top.
  const int listScroll = FListViewToken->verticalScrollBar()->value();
  const int treeScroll = FTreeListToken->verticalScrollBar()->value();
  FListViewToken->setUpdatesEnabled(false);
  FListViewToken->clear();
  QTreeWidgetItem* reselect = nullptr;
  QList<QTreeWidgetItem*> items;
  items.reserve(qsizetype(rows.size()));
  for (const TTokenListView::TRow& row : rows) {
    auto* item = new QTreeWidgetItem({FromBytes(row.Caption), FromBytes(row.Value)});
    // Compares the whole caption, volatile mark included, and keeps the first match.
    if (!reselect && !selectedCaption.isEmpty() && item->text(0) == selectedCaption) reselect = item;
    items << item;
  }
  FListViewToken->addTopLevelItems(items);
  // The name column grows to the longest name (up to half the list), so that names are not
  // cut while the values leave room; a width the user gave it stays when it is wider.
  int names = 0;
  for (const QTreeWidgetItem* item : items) names = std::max(names, FListViewToken->fontMetrics().horizontalAdvance(item->text(0)));
  // In a viewport 400 wide, a longest name of 150 asks for 164, while one of 300 is held to 200. A
  // name of 60 asks for 74, which leaves the initial width of 80 alone, as the column is only ever
  // widened.
  const int wanted = std::min(names + 14, FListViewToken->viewport()->width() / 2);
  if (FListViewToken->header()->sectionSize(0) < wanted) FListViewToken->header()->resizeSection(0, wanted);
  if (reselect) {
    // Selected without scrolling it into view: the scroll position is restored below.
    FListViewToken->selectionModel()->setCurrentIndex(FListViewToken->indexFromItem(reselect),
                                                      QItemSelectionModel::ClearAndSelect);
  }
  // Has to follow the filling, since clear() left nothing to scroll. A position beyond the new end
  // is limited to the end by the scroll bar.
  FListViewToken->verticalScrollBar()->setValue(listScroll);
  FListViewToken->setUpdatesEnabled(true);

  FTreeListToken->setUpdatesEnabled(false);
  FTreeListToken->clear();
  // The root is made by hand because AddNodes needs an item as parent, not the widget.
  auto* root = new QTreeWidgetItem(FTreeListToken);
  root->setText(0, FromBytes(tree.Text));
  for (const TTokenTreeView::TNode& child : tree.Children) AddNodes(root, child);
  // New items start collapsed, so every refresh opens all branches, also those the user had
  // closed. Rows in closed branches don't count for the scroll range, so this comes before the
  // position is restored.
  FTreeListToken->expandAll();
  FTreeListToken->verticalScrollBar()->setValue(treeScroll);
  FTreeListToken->setUpdatesEnabled(true);
  // The selected token may have gone from the list, so the menus are brought into line with what
  // is selected now.
  ApplicationEventsIdle();
}

// Checking the box doesn't refresh at once; the first refresh comes when the interval has passed.
void TFrameToken::CheckBoxAutoRefreshClick() {
  if (FCheckBoxAutoRefresh->isChecked())
    FTimer->start();
  else
    FTimer->stop();
}

void TFrameToken::TimerTimer() { ButtonRefreshClick(); }

// Copy and Decode as need a selected row; Refresh stays usable without one.
void TFrameToken::ApplicationEventsIdle() {
  const bool selected = !FListViewToken->selectedItems().isEmpty();
  FMenuCopy->setEnabled(selected);
  FMenuCopy->menuAction()->setEnabled(selected);
  FMenuDecodeAs->setEnabled(selected);
  FMenuDecodeAs->menuAction()->setEnabled(selected);
}

// Gives the name as the store knows it, so "Speed (V)" becomes "Speed". An empty result means that
// no row is selected, and the decode commands then do nothing.
std::string TFrameToken::SelectedToken() const {
  const QList<QTreeWidgetItem*> selected = FListViewToken->selectedItems();
  if (selected.isEmpty()) return {};
  QString caption = selected.first()->text(0);
  if (caption.endsWith(VolatileMark)) caption.chop(VolatileMark.size());
  return caption.toStdString();
}

void TFrameToken::CopyText(const QString& text) { QGuiApplication::clipboard()->setText(text); }

// Copies the caption as shown, with the volatile mark if the row has one.
void TFrameToken::MenuItemCopyNameClick() {
  const QList<QTreeWidgetItem*> selected = FListViewToken->selectedItems();
  if (!selected.isEmpty()) CopyText(selected.first()->text(0));
}

// Takes the text of the row, so it is the value as of the last refresh, not the store's present
// one.
void TFrameToken::MenuItemCopyValueClick() {
  const QList<QTreeWidgetItem*> selected = FListViewToken->selectedItems();
  if (!selected.isEmpty()) CopyText(selected.first()->text(1));
}

void TFrameToken::MenuItemCopyBothClick() {
  const QList<QTreeWidgetItem*> selected = FListViewToken->selectedItems();
  if (!selected.isEmpty()) CopyText(selected.first()->text(0) + QLatin1Char(' ') + selected.first()->text(1));
}

void TFrameToken::MenuItemMessagePackClick() {
  const std::string name = SelectedToken();
  if (name.empty()) return;
  // Read, not taken: the token keeps its value.
  const std::string value = Tokens().Get(name);
  // A state with the data libraries only: decoding runs no script, and the browser
  // reads the values raw.
  TLua lua(QStringLiteral("TFrameToken::MenuItemAsMessagePackClick"), std::string(), TLua::MaskRestricted);
  lua_State* L = lua.State();
  std::string error;
  const int count = MessagePackTryDecode(L, value.data(), value.size(), MessagePackAllValues, error);
  if (count < 0) throw TError(Source, __LINE__, "MessagePacke error: " + error);
  // The browser opens the table on top of the stack: every decoded value goes into one
  // list, so that a plain number shows as well as the last of several tables.
  lua_pushcfunction(L, PackValues);
  // Moves the function below its arguments, as lua_pcall expects. With two values the stack goes
  // from v1, v2, f to f, v1, v2, and the call replaces all three with the list. With no values the
  // function stays where it is and the list is empty.
  lua_insert(L, -count - 1);
  // Protected: making the list may run out of memory.
  if (lua_pcall(L, count, 1, 0) != LUA_OK) throw TError(Source, __LINE__, "MessagePacke error: out of memory");
  ShowListBrowser(this, lua, QString(), 100, 5);
}

// The buffer is made for the longest possible result and cut to the real length after decoding:
// "TWE=" gives two bytes. A decoding error is thrown before the viewer opens, so no partial result
// is shown.
void TFrameToken::MenuItemBASE64Click() {
  const std::string name = SelectedToken();
  if (name.empty()) return;
  const std::string value = Tokens().Get(name);
  std::string bytes(Base64DecodedLengthMax(value.size()), '\0');
  std::size_t length = 0;
  unsigned char illegal = 0;
  const TBase64Status status = Base64DecodeTo(value.data(), value.size(), bytes.data(), length, illegal);
  if (status != TBase64Status::Ok) throw TError(Source, __LINE__, Base64ErrorText(status, illegal));
  bytes.resize(length);
  FramesServices::EditTools().HexView(this, QByteArray(bytes.data(), qsizetype(bytes.size())));
}

// Passes on the token's name, not its value, so nothing is read or decoded here.
void TFrameToken::MenuItemCANClick() {
  const std::string name = SelectedToken();
  if (name.empty()) return;
  Services::CANMonitor().OpenToken(this, name);
}

// The Lua thread list page and the rule of when a thread's state may be read.
#include "Frames/FrameLuaThreadPool.h"

#include "Lua/Lua.h"
#include "Lua/LuaThread.h"
#include "Lua/LuaThreadPool.h"

#include <QHeaderView>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

// Ownership is tested first, so a thread made elsewhere has neither its state code nor its Lua
// object touched. The result holds only for the moment of the call: nothing here keeps the thread
// still, so use the pointer at once and ask again next time instead of storing it.
TLua* ReadableLua(TLuaThread* thread) {
  if (!thread || !thread->IsOwnedByCaller()) return nullptr;
  const uint8_t code = thread->State().Get();
  const bool still = thread->IsHeld() || code == TLuaThread::TState::Suspended || thread->HasEnded();
  return still ? &thread->Lua() : nullptr;
}

void FillThreadList(QTreeWidget* list) {
  // The name is copied out before clear(), because clear() deletes the items, the current one
  // included. With no current row the text stays empty.
  const QString selected = list->currentItem() ? list->currentItem()->text(0) : QString();
  std::vector<TLuaThreadListView::TRow> rows = TLuaThreadPool::Instance().Rows();
  list->clear();
  for (const auto& row : rows) {
    auto* item = new QTreeWidgetItem(list);
    item->setText(0, row.Name);
    item->setText(1, QString::fromStdString(row.State));
    // The items are new on every fill, so the selection can only be carried over by name; a thread
    // that is gone matches no row. Setting the current item does not raise itemClicked, so a timer
    // tick does not list the trace again.
    if (row.Name == selected) list->setCurrentItem(item);
  }
}

TFrameLuaThreadPool::TFrameLuaThreadPool(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FrameLuaThreadPool"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* splitter = new QSplitter(Qt::Vertical, this);
  splitter->setObjectName(QStringLiteral("Splitter"));
  FListView = new QTreeWidget(splitter);
  FListView->setObjectName(QStringLiteral("ListView"));
  FListView->setRootIsDecorated(false);
  FListView->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("State")});
  FListView->header()->resizeSection(0, 80);
  FPageControl1 = new QTabWidget(splitter);
  auto* trace = new QWidget;
  trace->setObjectName(QStringLiteral("TabSheetTrace"));
  auto* traceLayout = new QVBoxLayout(trace);
  traceLayout->setContentsMargins(0, 0, 0, 0);
  FListViewTrace = new QTreeWidget(trace);
  FListViewTrace->setObjectName(QStringLiteral("ListViewTrace"));
  FListViewTrace->setRootIsDecorated(false);
  FListViewTrace->setHeaderLabels({QStringLiteral("Line"), QStringLiteral("File")});
  FListViewTrace->header()->resizeSection(0, 80);
  traceLayout->addWidget(FListViewTrace, 1);
  FButtonRefresh = new QPushButton(QStringLiteral("Refresh"), trace);
  FButtonRefresh->setObjectName(QStringLiteral("ButtonRefresh"));
  traceLayout->addWidget(FButtonRefresh, 0, Qt::AlignLeft);
  FPageControl1->addTab(trace, QStringLiteral("Trace"));
  splitter->addWidget(FListView);
  splitter->addWidget(FPageControl1);
  splitter->setSizes({253, 200});
  layout->addWidget(splitter);

  // Both lists share one handler. It ignores the clicked item and reads the current row of the
  // thread list, so a click in the trace lists the same thread's trace anew.
  connect(FListView, &QTreeWidget::itemClicked, this, &TFrameLuaThreadPool::ListViewClick);
  connect(FListViewTrace, &QTreeWidget::itemClicked, this, &TFrameLuaThreadPool::ListViewClick);
  connect(FButtonRefresh, &QPushButton::clicked, this, &TFrameLuaThreadPool::ButtonRefreshClick);
  FTimer1 = new QTimer(this);
  FTimer1->setInterval(1000);
  connect(FTimer1, &QTimer::timeout, this, &TFrameLuaThreadPool::Timer1Timer);
  // The first timeout comes after a full interval, so the list stays empty for about a second
  // unless Timer1Timer is called directly.
  FTimer1->start();
}

void TFrameLuaThreadPool::Timer1Timer() { FillThreadList(FListView); }

void TFrameLuaThreadPool::ListViewClick() {
  QTreeWidgetItem* row = FListView->currentItem();
  if (!row) return;
  TLuaThread* thread = TLuaThreadPool::Instance().FindByName(row->text(0));
  // The trace is copied safely while the thread records, but only the thread's maker may
  // reach its state.
  if (!thread || !thread->IsOwnedByCaller()) return;
  // Clearing waits until the checks have passed, so a click on a thread that has gone, or that
  // another thread made, leaves the trace already listed in place.
  FListViewTrace->clear();
  for (const auto& line : thread->Lua().Trace().NewestFirst()) {
    auto* item = new QTreeWidgetItem(FListViewTrace);
    item->setText(0, QString::number(line.Line));
    item->setText(1, QString::fromStdString(line.Source));
  }
}

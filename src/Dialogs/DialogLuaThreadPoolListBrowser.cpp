// The thread browser: the live Lua threads and the globals of the chosen one.
#include "Dialogs/DialogLuaThreadPoolListBrowser.h"

#include "Dialogs/DialogListBrowser.h"
#include "Frames/FrameListBrowser.h"
#include "Frames/FrameLuaThreadPool.h"
#include "Lua/LuaThread.h"
#include "Lua/LuaThreadPool.h"
#include "Base/Theme.h"

#include <QApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
// Close ends the dialog with this result, which differs from both QDialog::Accepted (1) and
// QDialog::Rejected (0), so code that reads the result of exec() can tell the button from Escape.
constexpr int CloseResult = 8;
}

TDialogLuaThreadPoolListBrowser::TDialogLuaThreadPoolListBrowser(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("DialogLuaThreadPoolListBrowser"));
  setWindowTitle(QStringLiteral("List Browser"));
  resize(918, 620);
  auto* layout = new QVBoxLayout(this);
  auto* splitter = new QSplitter(Qt::Horizontal, this);
  auto* left = new QWidget(splitter);
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  FListView = new QTreeWidget(left);
  FListView->setObjectName(QStringLiteral("ListView"));
  FListView->setRootIsDecorated(false);
  FListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  FListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FListView->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("State")});
  FListView->header()->resizeSection(0, 80);
  leftLayout->addWidget(FListView, 1);
  auto* group = new QGroupBox(QStringLiteral("Higlight types"), left);
  auto* groupLayout = new QVBoxLayout(group);
  FListViewHighligtTypes = new QListWidget(group);
  FListViewHighligtTypes->setObjectName(QStringLiteral("ListViewHighligtTypes"));
  // The row number is the type number: ListViewHighligtTypesClick turns row i into bit i. The rows
  // must therefore stay in the order 0 to 8, unsorted and without gaps.
  for (int type = 0; type <= 8; ++type) {
    auto* item = new QListWidgetItem(QString::fromLatin1(TFrameListBrowser::TypeName(type)), FListViewHighligtTypes);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    item->setForeground(ToQColor(TFrameListBrowser::TypeColor(type)));
  }
  groupLayout->addWidget(FListViewHighligtTypes);
  leftLayout->addWidget(group);
  auto* form = new QFormLayout;
  FSpinEditMaxLevel = new QSpinBox(left);
  FSpinEditMaxLevel->setObjectName(QStringLiteral("SpinEditMaxLevel"));
  FSpinEditMaxLevel->setRange(1, 1000);
  FSpinEditMaxLevel->setValue(5);
  FSpinEditMaxItems = new QSpinBox(left);
  FSpinEditMaxItems->setObjectName(QStringLiteral("SpinEditMaxItems"));
  FSpinEditMaxItems->setRange(1, 1000000);
  FSpinEditMaxItems->setValue(100);
  form->addRow(QStringLiteral("Maximal parse level"), FSpinEditMaxLevel);
  form->addRow(QStringLiteral("Maximum sub items"), FSpinEditMaxItems);
  leftLayout->addLayout(form);
  FFrameListBrowser = new TFrameListBrowser(splitter);
  FFrameListBrowser->SetOpenFile([this](const QString& file, int line) { ShowFileAtLine(this, file, line); });
  splitter->addWidget(left);
  splitter->addWidget(FFrameListBrowser);
  // The sizes go by position in the splitter, so they depend on the two addWidget calls above: 250
  // for the lists, 650 for the browser.
  splitter->setSizes({250, 650});
  layout->addWidget(splitter, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  FButtonClose = new QPushButton(QStringLiteral("&Close"), this);
  FButtonClose->setObjectName(QStringLiteral("ButtonClose"));
  buttons->addWidget(FButtonClose);
  layout->addLayout(buttons);

  connect(FListView, &QTreeWidget::itemClicked, this, &TDialogLuaThreadPoolListBrowser::ListViewClick);
  // Connected only after the rows are filled, because setting a flag, check state or colour also
  // emits itemChanged and would run the slot on a half-built list.
  connect(FListViewHighligtTypes, &QListWidget::itemChanged, this,
          &TDialogLuaThreadPoolListBrowser::ListViewHighligtTypesClick);
  connect(FButtonClose, &QPushButton::clicked, this, &TDialogLuaThreadPoolListBrowser::ButtonCloseClick);
  // Centres the window by its size from resize: at 918 x 620 rect().center() is (458, 309), which
  // is taken off the middle of the usable screen area. Without a screen the default position
  // stays.
  if (QScreen* screen = QApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  // Comes last because it fills FListView, which must exist by then.
  FormCreate();
}

void TDialogLuaThreadPoolListBrowser::FormCreate() {
  QFont code(QStringLiteral("Hack"));
  // Where the named font is not installed, the hint makes Qt look for another fixed-width one.
  code.setStyleHint(QFont::Monospace);
  code.setPointSize(10);
  FListView->setFont(code);
  FillThreadList(FListView);
}

void TDialogLuaThreadPoolListBrowser::ListViewClick() {
  QTreeWidgetItem* row = FListView->currentItem();
  if (!row) return;
  // The rows date from the opening of the window, so the thread is looked up again by name on each
  // click. One that has ended and gone gives null, and the tree keeps what it showed before.
  TLuaThread* thread = TLuaThreadPool::Instance().FindByName(row->text(0));
  if (!thread) return;
  TLua* lua = ReadableLua(thread);
  if (!lua) {
    // Neither a running script nor another thread's state is read from here.
    FFrameListBrowser->Clear();
    auto* note = new QTreeWidgetItem(FFrameListBrowser->TreeList());
    note->setText(TFrameListBrowser::ColumnName,
                  thread->IsOwnedByCaller()
                      ? QStringLiteral("'%1' runs: its variables are shown while it is paused or has ended").arg(row->text(0))
                      : QStringLiteral("'%1' belongs to another thread: its variables can't be shown").arg(row->text(0)));
    return;
  }
  // Both limits are read at the click, so a changed spin box takes effect with the next click on a
  // thread. The item limit goes before the level, the reverse of the form's order; both are int,
  // so a swap would still compile.
  FFrameListBrowser->ShowGlobals(*lua, QString(), FSpinEditMaxItems->value(), FSpinEditMaxLevel->value());
}

// Builds the whole mask anew from the check marks at every change, so no earlier state has to be
// kept. Ticking rows 1 and 4 gives 2 + 16 = 18; no tick gives 0.
void TDialogLuaThreadPoolListBrowser::ListViewHighligtTypesClick() {
  std::uint32_t types = 0;
  for (int i = 0; i < FListViewHighligtTypes->count(); ++i)
    if (FListViewHighligtTypes->item(i)->checkState() == Qt::Checked) types |= 1u << i;
  FFrameListBrowser->SetHighlightTypes(types);
}

void TDialogLuaThreadPoolListBrowser::ButtonCloseClick() { done(CloseResult); }

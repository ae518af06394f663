/*
 * Shows the pool's entries as a tree, one bold top-level node per address with its groups and
 * values beneath, next to an adapter list and a port lookup. The constructor builds and connects
 * the widgets, then fills the tree. Fill rebuilds the tree from the pool and ends in
 * SelectionChanged, which derives FSelected, the dialog's result, from the selected node. Ping
 * walks the nodes now in the tree, so the filter also decides what is pinged, and the results last
 * only until the next Fill.
 */
#include "Targets/DialogIPPool.h"

#include "Core/Error.h"
#include "Targets/ICMP.h"
#include "Targets/IPHelper.h"
#include "Targets/IPPool.h"

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The argument counts days from 1899-12-30, with the time of day as the fraction. The cast cuts
// toward zero, so half a millisecond is added away from zero first to round to the nearest one:
// 1.5 days becomes 129600000 ms.
QString AddedText(double days) {
  const qint64 msecs = qint64(days * 86400000.0 + (days >= 0 ? 0.5 : -0.5));
  const QDateTime when = QDateTime(QDate(1899, 12, 30), QTime(0, 0)).addMSecs(msecs);
  // The date in the system's short form and the time to the second: entries added
  // minutes apart show apart.
  return QLocale::system().toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
         when.time().toString(QStringLiteral("HH:mm:ss"));
}

}  // namespace

TDialogIPPool::TDialogIPPool(QWidget* owner, const QString& /*address*/, bool browse, TIPPool* pool)
    : QDialog(owner), FBrowse(browse), FPool(pool), FHelper(std::make_unique<TIPHelper>()) {
  setObjectName(QStringLiteral("DialogIPPool"));
  setWindowTitle(QStringLiteral("IP Pool"));
  resize(720, 520);
  auto* layout = new QVBoxLayout(this);

  auto* action = new QHBoxLayout;
  auto* refresh = new QToolButton(this);
  refresh->setText(QStringLiteral("Refresh"));
  refresh->setObjectName(QStringLiteral("SpeedButtonRefresh"));
  auto* ping = new QToolButton(this);
  ping->setText(QStringLiteral("Ping"));
  ping->setObjectName(QStringLiteral("SpeedButtonPing"));
  action->addWidget(refresh);
  action->addWidget(ping);
  action->addStretch();
  layout->addLayout(action);

  auto* filter = new QHBoxLayout;
  filter->addWidget(new QLabel(QStringLiteral("Partial string in name (use ? or * as wildcard)"), this));
  FFilter = new QComboBox(this);
  FFilter->setObjectName(QStringLiteral("ComboBoxFilter"));
  FFilter->setEditable(true);
  // Typed masks are used but not added to the list of presets.
  FFilter->setInsertPolicy(QComboBox::NoInsert);
  FFilter->setMaxVisibleItems(25);
  FFilter->addItems({QStringLiteral("CN*"), QStringLiteral("Local address"), QStringLiteral("SN*"),
                     QStringLiteral("StatusCode"), QStringLiteral("SysLog.*"), QStringLiteral("TinkerForge")});
  // Adding items to an empty combo box selects the first one. Index -1 and an empty text undo
  // that, so the dialog starts without a mask. No signal is connected yet, so this causes no Fill.
  FFilter->setCurrentIndex(-1);
  FFilter->setEditText(QString());
  FFilter->setMinimumWidth(200);
  filter->addWidget(FFilter, 1);
  layout->addLayout(filter);

  FPages = new QTabWidget(this);
  // Pages made without a parent get their owner from addTab.
  FTree = new QTreeWidget;
  FTree->setObjectName(QStringLiteral("Tree"));
  FTree->setHeaderLabels({QStringLiteral("Tree"), QStringLiteral("Add timestamp"), QStringLiteral("Ping result"),
                          QStringLiteral("Info")});
  FTree->header()->resizeSection(0, 260);
  FTree->header()->resizeSection(1, 150);
  FPages->addTab(FTree, QStringLiteral("Tree"));
  FAdapters = new QTreeWidget;
  FAdapters->setObjectName(QStringLiteral("TreeViewAdapter"));
  FAdapters->setHeaderHidden(true);
  FPages->addTab(FAdapters, QStringLiteral("Adaper Info"));
  auto* debug = new QWidget;
  auto* debugLayout = new QVBoxLayout(debug);
  auto* group = new QGroupBox(QStringLiteral("Get application from used port"), debug);
  auto* form = new QFormLayout(group);
  FPort = new QLineEdit(group);
  FPort->setObjectName(QStringLiteral("EditPort"));
  auto* check = new QPushButton(QStringLiteral("Check for usage"), group);
  check->setObjectName(QStringLiteral("ButtonCheckForUsage"));
  FUdp = new QLineEdit(group);
  FUdp->setReadOnly(true);
  FTcp = new QLineEdit(group);
  FTcp->setReadOnly(true);
  form->addRow(QStringLiteral("Port"), FPort);
  form->addRow(QString(), check);
  form->addRow(QStringLiteral("UDP"), FUdp);
  form->addRow(QStringLiteral("TCP"), FTcp);
  debugLayout->addWidget(group);
  debugLayout->addStretch();
  FPages->addTab(debug, QStringLiteral("Debug"));
  layout->addWidget(FPages, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  FOk = new QPushButton(QStringLiteral("&Ok"), this);
  FOk->setDefault(true);
  FCancel = new QPushButton(browse ? QStringLiteral("&Close") : QStringLiteral("&Cancel"), this);
  buttons->addWidget(FOk);
  buttons->addWidget(FCancel);
  layout->addLayout(buttons);
  FOk->setVisible(!browse);
  // In select mode the button stays disabled until SelectionChanged finds an address.
  FOk->setEnabled(false);

  connect(refresh, &QToolButton::clicked, this, [this] { Fill(QString()); });
  // Ping raises TError when no ICMP socket can be opened. It is caught here because an exception
  // must not leave a slot and pass through Qt's event loop.
  connect(ping, &QToolButton::clicked, this, [this] {
    try {
      Ping(100);
    } catch (const TError& e) {
      TError::Show(e);
    }
  });
  // Runs on every change of the text, so the tree follows each key typed as well as a preset
  // chosen.
  connect(FFilter, &QComboBox::currentTextChanged, this, [this](const QString& text) { Fill(text); });
  connect(FTree, &QTreeWidget::itemSelectionChanged, this, [this] { SelectionChanged(); });
  connect(check, &QPushButton::clicked, this, [this] { CheckPort(); });
  connect(FOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);

  // The adapter page is built once, here; Refresh rebuilds only the pool tree.
  const TIPHelper::TIPAdapterInfo& adapters = FHelper->Adapters();
  for (int i = 0; i < adapters.Count(); ++i) {
    const TIPHelper::TIPAdapterInfo::TItem* a = adapters.Get(i);
    auto* node = new QTreeWidgetItem(FAdapters, {a->GetDescription()});
    new QTreeWidgetItem(node, {QStringLiteral("MAC: ") + a->GetMAC()});
    if (!a->GetIP().isEmpty()) new QTreeWidgetItem(node, {QStringLiteral("IP: ") + a->GetIP()});
    for (const QString& ip : a->GetIPList()) new QTreeWidgetItem(node, {QStringLiteral("IP: ") + ip});
  }
  FAdapters->expandAll();
  FAdapters->clearSelection();

  // Has to come last: Fill uses the pages and the tree, and through SelectionChanged the Ok
  // button.
  Fill(QString());
}

// Defined here, where TIPHelper is a complete type, as the unique_ptr needs for deleting it; the
// header only declares the class.
TDialogIPPool::~TDialogIPPool() = default;

TIPPool& TDialogIPPool::Pool() const { return FPool ? *FPool : TIPPool::Instance(); }

// Clearing deletes the old nodes and with them the selection, so the closing SelectionChanged call
// is needed to bring FSelected and the Ok button in line with the new tree.
void TDialogIPPool::Fill(const QString& mask) {
  FPages->setCurrentIndex(0);
  FTree->setUpdatesEnabled(false);
  FTree->clear();
  QFont bold = FTree->font();
  bold.setBold(true);
  for (const TIPPool::TEntry& entry : Pool().Entries(mask)) {
    QString info;
    if (entry.Address.startsWith(QLatin1String("127.")))
      info = QStringLiteral("Localhost");
    else if (entry.Address.startsWith(QLatin1String("169.254")))
      info = QStringLiteral("Zero config");
    auto* node = new QTreeWidgetItem(FTree, {entry.Address, AddedText(entry.Added), QString(), info});
    node->setFont(0, bold);
    // Marks an address node. Group and value nodes leave this role unset, which is how
    // SelectionChanged tells them apart.
    node->setData(0, Qt::UserRole, true);
    for (const QString& group : entry.Groups) new QTreeWidgetItem(node, {group});
    if (!entry.Values.isEmpty()) {
      auto* values = new QTreeWidgetItem(node, {QStringLiteral("Values")});
      for (const QString& line : entry.Values) new QTreeWidgetItem(values, {line});
    }
    node->setExpanded(true);
  }
  FTree->setUpdatesEnabled(true);
  SelectionChanged();
}

// Only a marked node whose text also passes IsAddress counts. Selecting a group, a value or
// nothing empties FSelected.
void TDialogIPPool::SelectionChanged() {
  const QList<QTreeWidgetItem*> selected = FTree->selectedItems();
  FSelected.clear();
  if (!selected.isEmpty() && selected.first()->data(0, Qt::UserRole).toBool() &&
      TIPPool::IsAddress(selected.first()->text(0)))
    FSelected = selected.first()->text(0);
  if (!FBrowse) FOk->setEnabled(!FSelected.isEmpty());
}

void TDialogIPPool::Ping(int timeout) {
  // Fetched before the cursor changes, so a TError raised here leaves no wait cursor behind.
  TICMPDLL& icmp = GetIcmp();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  for (int i = 0; i < FTree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* node = FTree->topLevelItem(i);
    // Each row has its own tag, 0x564C0001 for the first and 0x564C0002 for the second, and only
    // an answer with that tag counts as success for the row.
    const std::uint32_t tag = 0x564C0000u + static_cast<std::uint32_t>(i + 1);
    const bool answered = icmp.PingTagged(node->text(0).toStdString(), tag, timeout) == tag;
    node->setText(2, answered ? QStringLiteral("Success") : QStringLiteral("Timeout"));
    node->setForeground(2, answered ? QColor(0, 128, 0) : QColor(255, 0, 0));
    // Shows each result at once, but also runs waiting clicks and key presses, which may call Fill
    // and delete the nodes. The loop therefore reads the count and the node anew each round, and
    // node must not be used after this call.
    QApplication::processEvents();
  }
  FTree->viewport()->update();
  QApplication::restoreOverrideCursor();
}

// Blanks around the number are ignored, so " 8080 " looks up 8080; text that is not a number is
// looked up as port 0.
void TDialogIPPool::CheckPort() {
  bool ok = false;
  int port = FPort->text().trimmed().toInt(&ok);
  if (!ok) port = 0;
  FUdp->setText(FHelper->UDPPortOwner(port));
  FTcp->setText(FHelper->TCPPortOwner(port));
}

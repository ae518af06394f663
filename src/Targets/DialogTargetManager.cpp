/*
 * Lists Android devices and their interfaces in a tree and offers pages for a device's settings,
 * app installation, packages, shell commands and a live connection. The constructor builds the
 * window and starts a timer; the tree stays empty until ButtonRefreshClick asks TADB for devices.
 * A click on a node below the root puts its text into the device id field, which names the
 * settings section that ButtonApplyClick writes. The IP field is shared: it is stored with the
 * device, pinged, and used as the address for the live connection. The timer alone keeps the
 * connection indicator up to date.
 */
#include "Targets/DialogTargetManager.h"

#include "Base/MiniHtml.h"
#include "Core/Error.h"
#include "Core/Execute.h"
#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Targets/ADB.h"
#include "Targets/Live.h"

#include <QApplication>
#include <QDir>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Holds the image number on the node itself, since a QIcon cannot be asked which number it was
// made from.
constexpr int ImageRole = Qt::UserRole + 1;

// Numbers 3 and 4 share one icon, so only the stored number tells a wireless interface from
// another one. The root's 0 falls to the default, a folder.
QIcon ImageIcon(int image) {
  QStyle* style = QApplication::style();
  switch (image) {
    case 1: return style->standardIcon(QStyle::SP_DriveHDIcon);
    case 2: return style->standardIcon(QStyle::SP_ComputerIcon);
    case 3: return style->standardIcon(QStyle::SP_DriveNetIcon);
    case 4: return style->standardIcon(QStyle::SP_DriveNetIcon);
    default: return style->standardIcon(QStyle::SP_DirIcon);
  }
}

// Sets number and icon together so that NodeImage agrees with what is shown. The parent item owns
// the new node.
QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const QString& text, int image) {
  auto* node = new QTreeWidgetItem(parent, QStringList{text});
  node->setData(0, ImageRole, image);
  node->setIcon(0, ImageIcon(image));
  return node;
}

// Restores the cursor however the block ends.
struct TWaitCursor {
  // Qt keeps override cursors on a stack, so each set needs exactly one restore; tying the pair to
  // a scope also covers early returns and exceptions.
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

// With a radius of 8 the 16 by 16 frame appears as a round lamp. The colour goes into the style
// sheet as text, such as "#808080" for grey, and into a property so that it can be read back
// without parsing the sheet.
void SetShapeColor(QFrame* shape, const QColor& color) {
  shape->setStyleSheet(QStringLiteral("background-color: %1; border: 1px solid black; border-radius: 8px;")
                           .arg(color.name()));
  shape->setProperty("shapeColor", color);
}

}  // namespace

// Most widgets are created without a parent and get one when a layout or tab page takes them in. A
// widget added to the member list but not placed in the window would have no owner to delete it.
TDialogTargetManager::TDialogTargetManager(QWidget* owner, TIniFile& settings)
    : QDialog(owner),
      FSettings(settings),
      FADB(std::make_unique<TADB>()),
      FLive(std::make_unique<TLive>()),
      FTree(new QTreeWidget),
      FPages(new QTabWidget),
      FEditDeviceId(new QLineEdit),
      FEditName(new QLineEdit),
      FEditIP(new QLineEdit(QStringLiteral("127.0.0.1"))),
      FPingResult(new QLabel),
      FFiles(new QListWidget),
      FApps(new QListWidget),
      FEditShell(new QLineEdit(QStringLiteral("netcfg"))),
      FShellLog(new QListWidget),
      FEditLive(new QLineEdit(QStringLiteral("print(12345)"))),
      FLiveMemo(new QPlainTextEdit),
      FShape(new QFrame),
      FTimer(new QTimer(this)) {
  setObjectName(QStringLiteral("DialogTargetManager"));
  setWindowTitle(QStringLiteral("Android Target Manager"));
  resize(820, 520);

  // Left: the devices.
  FTree->setObjectName(QStringLiteral("TreeViewDevices"));
  FTree->setHeaderHidden(true);
  auto* refresh = new QPushButton(QStringLiteral("Refresh"));
  refresh->setObjectName(QStringLiteral("ButtonRefresh"));
  auto* left = new QVBoxLayout;
  left->addWidget(FTree, 1);
  left->addWidget(refresh);

  auto* instruction = new QLabel(MiniHtmlToRichText(QStringLiteral(
      "To use the target manager for an Android device you have to...<br><br>* Connect the Android device via USB to "
      "this computer<br>* Install driver for your Android device. This must include the drivers for the ADB<br>* "
      "Enable application development on your Android device<br>* Enable to install software from unknown "
      "sources<br><br><br><b>Keep in mind: You have to know exactly what you do! This is your own risk!</b>")));
  instruction->setObjectName(QStringLiteral("HTMLabelInstruction"));
  instruction->setTextFormat(Qt::RichText);
  instruction->setWordWrap(true);
  QFont small = instruction->font();
  small.setPointSize(9);
  instruction->setFont(small);

  // Device page.
  auto* device = new QWidget;
  device->setObjectName(QStringLiteral("TabSheetDevice"));
  FEditDeviceId->setObjectName(QStringLiteral("EditDeviceId"));
  FEditDeviceId->setReadOnly(true);
  FEditName->setObjectName(QStringLiteral("EditName"));
  FEditIP->setObjectName(QStringLiteral("EditIP"));
  FPingResult->setObjectName(QStringLiteral("LabelPing"));
  FPingResult->setWordWrap(true);
  auto* ping = new QPushButton(QStringLiteral("Ping"));
  ping->setObjectName(QStringLiteral("ButtonPing"));
  auto* apply = new QPushButton(QStringLiteral("Apply"));
  apply->setObjectName(QStringLiteral("ButtonApply"));
  auto* form = new QFormLayout(device);
  form->addRow(QStringLiteral("Devive Id"), FEditDeviceId);
  form->addRow(QStringLiteral("Name"), FEditName);
  auto* ipRow = new QHBoxLayout;
  ipRow->addWidget(FEditIP, 1);
  ipRow->addWidget(ping);
  form->addRow(QStringLiteral("IP"), ipRow);
  form->addRow(QString(), FPingResult);
  auto* applyRow = new QHBoxLayout;
  applyRow->addStretch(1);
  applyRow->addWidget(apply);
  form->addRow(QString(), applyRow);

  // Install page.
  auto* install = new QWidget;
  install->setObjectName(QStringLiteral("TabSheetInstall"));
  FFiles->setObjectName(QStringLiteral("FileListBox"));
  auto* installButton = new QPushButton(QStringLiteral("Install"));
  installButton->setObjectName(QStringLiteral("ButtonInstall"));
  auto* installColumn = new QVBoxLayout(install);
  installColumn->addWidget(FFiles, 1);
  installColumn->addWidget(installButton, 0, Qt::AlignRight);
  // The list holds bare file names, read once when the dialog is built. ButtonInstallClick joins
  // them to this same folder again, so the two paths must stay equal.
  const QDir apps(QDir(GetResourcesPath()).filePath(QStringLiteral("Android/Apps")));
  for (const QString& file : apps.entryList({QStringLiteral("*.apk")}, QDir::Files, QDir::Name)) FFiles->addItem(file);

  // Apps page.
  auto* appsPage = new QWidget;
  appsPage->setObjectName(QStringLiteral("TabSheetApps"));
  FApps->setObjectName(QStringLiteral("ListBoxApps"));
  // Keeps the packages in alphabetical order whatever order the device reports them in.
  FApps->setSortingEnabled(true);
  auto* appsRefresh = new QPushButton(QStringLiteral("Refresh"));
  appsRefresh->setObjectName(QStringLiteral("ButtonAppsRefresh"));
  auto* appsColumn = new QVBoxLayout(appsPage);
  appsColumn->addWidget(FApps, 1);
  appsColumn->addWidget(appsRefresh, 0, Qt::AlignRight);

  // Shell page.
  auto* shell = new QWidget;
  shell->setObjectName(QStringLiteral("TabSheetShell"));
  FEditShell->setObjectName(QStringLiteral("EditShell"));
  FShellLog->setObjectName(QStringLiteral("ListBoxLog"));
  auto* send = new QPushButton(QStringLiteral("Send"));
  send->setObjectName(QStringLiteral("ButtonSend"));
  auto* shellRow = new QHBoxLayout;
  shellRow->addWidget(FEditShell, 1);
  shellRow->addWidget(send);
  auto* shellColumn = new QVBoxLayout(shell);
  shellColumn->addLayout(shellRow);
  shellColumn->addWidget(FShellLog, 1);

  // Live page.
  auto* live = new QWidget;
  live->setObjectName(QStringLiteral("TabSheetLive"));
  auto* attache = new QPushButton(QStringLiteral("Attache"));
  attache->setObjectName(QStringLiteral("ButtonAttache"));
  auto* detache = new QPushButton(QStringLiteral("Detache"));
  detache->setObjectName(QStringLiteral("ButtonDetache"));
  auto* execute = new QPushButton(QStringLiteral("Execute"));
  execute->setObjectName(QStringLiteral("ButtonExecute"));
  FEditLive->setObjectName(QStringLiteral("EditLive"));
  FLiveMemo->setObjectName(QStringLiteral("MemoLive"));
  FLiveMemo->setReadOnly(true);
  FShape->setObjectName(QStringLiteral("ShapeConnection"));
  FShape->setFixedSize(16, 16);
  // Starts in the grey of "not connected", the same colour TimerTick uses.
  SetShapeColor(FShape, QColor(0x80, 0x80, 0x80));
  auto* liveRow = new QHBoxLayout;
  liveRow->addWidget(FShape);
  liveRow->addWidget(attache);
  liveRow->addWidget(detache);
  liveRow->addStretch(1);
  auto* executeRow = new QHBoxLayout;
  executeRow->addWidget(FEditLive, 1);
  executeRow->addWidget(execute);
  auto* liveColumn = new QVBoxLayout(live);
  liveColumn->addLayout(liveRow);
  liveColumn->addLayout(executeRow);
  liveColumn->addWidget(FLiveMemo, 1);

  FPages->setObjectName(QStringLiteral("PageControl"));
  FPages->addTab(device, QStringLiteral("Device"));
  FPages->addTab(install, QStringLiteral("Install"));
  FPages->addTab(appsPage, QStringLiteral("Apps"));
  FPages->addTab(shell, QStringLiteral("Shell"));
  FPages->addTab(live, QStringLiteral("Live connection"));

  auto* right = new QVBoxLayout;
  right->addWidget(instruction);
  right->addWidget(FPages, 1);
  auto* body = new QHBoxLayout;
  body->addLayout(left, 1);
  body->addLayout(right, 2);
  auto* close = new QPushButton(QStringLiteral("Close"));
  close->setObjectName(QStringLiteral("ButtonClose"));
  auto* column = new QVBoxLayout(this);
  column->addLayout(body, 1);
  column->addWidget(close, 0, Qt::AlignRight);

  connect(refresh, &QPushButton::clicked, this, &TDialogTargetManager::ButtonRefreshClick);
  // The signal also passes the column, which the lambda drops because a node is treated alike in
  // each column.
  connect(FTree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* node) { TreeClick(node); });
  connect(ping, &QPushButton::clicked, this, &TDialogTargetManager::ButtonPingClick);
  connect(apply, &QPushButton::clicked, this, &TDialogTargetManager::ButtonApplyClick);
  connect(installButton, &QPushButton::clicked, this, &TDialogTargetManager::ButtonInstallClick);
  connect(appsRefresh, &QPushButton::clicked, this, &TDialogTargetManager::ButtonAppsRefreshClick);
  connect(send, &QPushButton::clicked, this, &TDialogTargetManager::ButtonSendClick);
  // Enter in the command field does the same as the Send button.
  connect(FEditShell, &QLineEdit::returnPressed, this, &TDialogTargetManager::ButtonSendClick);
  connect(attache, &QPushButton::clicked, this, &TDialogTargetManager::ButtonAttacheClick);
  connect(detache, &QPushButton::clicked, this, &TDialogTargetManager::ButtonDetacheClick);
  connect(execute, &QPushButton::clicked, this, &TDialogTargetManager::ButtonExecuteClick);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  connect(FTimer, &QTimer::timeout, this, &TDialogTargetManager::TimerTick);
  // The connection state is polled four times a second, so a change shows after about a quarter of
  // a second while the event loop runs.
  FTimer->start(250);
}

// Defined here because deleting TADB and TLive through unique_ptr needs their complete types,
// which the header only declares.
TDialogTargetManager::~TDialogTargetManager() = default;

// Null gives -1. A node without a stored number gives 0, the same as the root.
int TDialogTargetManager::NodeImage(const QTreeWidgetItem* node) { return node ? node->data(0, ImageRole).toInt() : -1; }

// Rebuilds the whole tree: the root "Local", a node per device and below it a node per interface.
// When Devices returns false only the root remains. The old nodes are deleted first, so no pointer
// to a node may be kept across a refresh.
void TDialogTargetManager::ButtonRefreshClick() {
  TWaitCursor wait;
  FTree->clear();
  // Built by hand because AddNode needs a parent item and the root hangs directly on the tree
  // widget.
  auto* root = new QTreeWidgetItem(FTree, QStringList{QStringLiteral("Local")});
  root->setData(0, ImageRole, 0);
  root->setIcon(0, ImageIcon(0));
  QStringList devices;
  if (FADB->Devices(devices)) {
    for (const QString& line : devices) {
      // The serial ends at the first space, or at the first tab when there is no space; a line
      // with neither is taken whole. "emulator-5554 device" has its space at index 13, which
      // leaves "emulator-5554".
      qsizetype end = line.indexOf(QLatin1Char(' '));
      if (end < 0) end = line.indexOf(QLatin1Char('\t'));
      const QString serial = end < 0 ? line : line.left(end);
      QTreeWidgetItem* device = AddNode(root, serial, 1);
      // Must come before Interfaces, which queries the device selected last.
      FADB->SelectDevice(serial);
      QStringList interfaces;
      FADB->Interfaces(interfaces);
      for (const QString& entry : interfaces) {
        const int image = entry.startsWith(QStringLiteral("wlan")) || entry.startsWith(QStringLiteral("qmi")) ? 4
                          : entry.contains(QStringLiteral("127.0.0.1"))                                       ? 2
                                                                                                              : 3;
        AddNode(device, entry, image);
      }
    }
  }
  FTree->expandAll();
}

void TDialogTargetManager::TreeClick(QTreeWidgetItem* node) {
  FPages->setCurrentIndex(0);
  FEditIP->clear();
  // The root has no parent and stands for no device, so there is nothing to look up.
  if (!node || !node->parent()) return;
  const QString id = node->text(0);
  FEditDeviceId->setText(id);
  // A node without stored settings shows an empty name and IP, since the empty string is passed as
  // the default.
  FEditName->setText(FSettings.ReadString(id, QStringLiteral("Name"), QString()));
  FEditIP->setText(FSettings.ReadString(id, QStringLiteral("IP"), QString()));
}

// Sends one echo request and waits up to a second for the answer; the dialog is blocked meanwhile.
// The address is passed as an argument of its own, not as part of a command line.
void TDialogTargetManager::ButtonPingClick() {
  FPingResult->clear();
  // Painted at once, because the event loop does not run during the ping and the previous result
  // would otherwise stay visible.
  FPingResult->repaint();
  TWaitCursor wait;
  QStringList output;
  QStringList errors;
  const bool started = ExecuteCommand(QStringLiteral("ping"),
                                      {QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"),
                                       QStringLiteral("1"), FEditIP->text()},
                                      &output, &errors, false);
  const QString text = (output + errors).join(QLatin1Char('\n'));
  FPingResult->setText(text);
  // The verdict is read from the printed text: a summary such as "1 packets transmitted, 0
  // received, 100% packet loss" means failure. Empty output counts as failure too, which covers a
  // ping that writes only to its error lines.
  const bool failed = !started || text.contains(QStringLiteral("timed out")) ||
                      text.contains(QStringLiteral("100% packet loss")) || output.isEmpty();
  FPingResult->setStyleSheet(failed ? QStringLiteral("color: red") : QStringLiteral("color: green"));
}

void TDialogTargetManager::ButtonApplyClick() {
  const QString id = FEditDeviceId->text();
  // Without a device id there is no section to write to, so the click does nothing.
  if (id.isEmpty()) return;
  FSettings.WriteString(id, QStringLiteral("Name"), FEditName->text());
  FSettings.WriteString(id, QStringLiteral("IP"), FEditIP->text());
}

// Does nothing without a chosen file or without a Yes to the question.
void TDialogTargetManager::ButtonInstallClick() {
  QListWidgetItem* file = FFiles->currentItem();
  if (!file) return;
  const QMessageBox::StandardButton answer =
      QMessageBox::question(this, QStringLiteral("Install on ") + FEditDeviceId->text(),
                            QStringLiteral("Do you want to install '") + file->text() + QStringLiteral("'?"),
                            QMessageBox::Yes | QMessageBox::No);
  if (answer != QMessageBox::Yes) return;
  // Created after the question, so that the message box still has the normal cursor.
  TWaitCursor wait;
  FADB->Install(QDir(QDir(GetResourcesPath()).filePath(QStringLiteral("Android/Apps"))).filePath(file->text()));
}

// Only the start of the name counts, with case: "com.android.settings" is green, while
// "com.google.android.gms" is red although it contains "android". No name can match two of the
// prefixes, so the order of the tests does not matter.
QColor TDialogTargetManager::PackageColor(const QString& name) {
  if (name.startsWith(QStringLiteral("com.android"))) return QColor(0x00, 0x80, 0x00);
  if (name.startsWith(QStringLiteral("com.amazon"))) return QColor(0x00, 0x00, 0x80);
  if (name.startsWith(QStringLiteral("com.google"))) return QColor(0xFF, 0x00, 0x00);
  if (name.startsWith(QStringLiteral("info.tolm"))) return QColor(0x00, 0x00, 0x00);
  return QColor(0x80, 0x80, 0x80);
}

// Empties the list before the query, so a second refresh does not show packages twice.
void TDialogTargetManager::ButtonAppsRefreshClick() {
  TWaitCursor wait;
  FApps->clear();
  QStringList lines;
  FADB->Shell(QStringLiteral("pm list packages"), lines);
  for (const QString& line : lines) {
    // Skips lines that are not package entries, such as messages mixed into the output.
    if (!line.startsWith(QStringLiteral("package:"))) continue;
    // "package:" is 8 characters long, so "package:com.android.phone" leaves "com.android.phone".
    // A changed prefix needs a changed number here.
    auto* item = new QListWidgetItem(line.mid(8));
    item->setForeground(PackageColor(item->text()));
    FApps->addItem(item);
  }
}

// The log shows only the latest command: it is emptied before the run and stays empty when Shell
// returns false.
void TDialogTargetManager::ButtonSendClick() {
  TWaitCursor wait;
  QStringList lines;
  FShellLog->clear();
  if (FADB->Shell(FEditShell->text(), lines)) FShellLog->addItems(lines);
}

// Takes the address from the Device page. A TError is shown here, because it must not travel out
// of the slot into Qt's event loop.
void TDialogTargetManager::ButtonAttacheClick() {
  try {
    FLive->Attach(FEditIP->text());
  } catch (const TError& e) {
    TError::Show(e);
  }
}

// Leaves the indicator alone; the next TimerTick sets its colour.
void TDialogTargetManager::ButtonDetacheClick() { FLive->Detach(); }

// The text goes out as UTF-8 and the returned string is read as UTF-8. Results are appended, so
// earlier ones stay in the memo, unlike in the shell log.
void TDialogTargetManager::ButtonExecuteClick() {
  FLiveMemo->appendPlainText(QString::fromStdString(FLive->Transmit(FEditLive->text().toStdString())));
}

// Sets the colour on every tick without comparing it to the last one, so no separate state has to
// be kept in step with TLive.
void TDialogTargetManager::TimerTick() {
  SetShapeColor(FShape, FLive->IsConnected() ? QColor(0x00, 0xFF, 0x00) : QColor(0x80, 0x80, 0x80));
}

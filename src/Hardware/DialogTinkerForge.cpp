/*
 * Finds the devices behind a TinkerForge daemon and shows them as a tree. Scan opens a connection
 * and asks for an enumeration; the answers reach OnEnumerate on the callback thread, which puts
 * them into TQueue under its lock. On the GUI thread a timer runs TakeEnumerations, which hands
 * the answers to AddDevice to hang them below their parents. SelectionChanged and Pick turn an
 * item into text for the clipboard and FSelection. The queue must outlive the connection, because
 * the callback holds a plain pointer to it.
 */
#include "Hardware/DialogTinkerForge.h"

#include "Core/Error.h"
#include "Core/IPPoolService.h"
#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Hardware/TinkerForgeConnection.h"
#include "Hardware/TinkerForgePacket.h"
#include "Model/Licence.h"
#include "Targets/ICMP.h"
#include "Targets/IPPool.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstring>
#include <mutex>
#include <vector>

namespace {

const char Source[] = "Dialogs\\TinkerForgeDlg";
const char Section[] = "DialogTinkerForge";
const char Group[] = "TinkerForge";

struct TName {
  int Id;
  const char* Name;
};
// DeviceName searches this by Id, and the constructor offers the names as filter choices. A device
// whose id is absent still shows, with the bare number as its name.
constexpr TName Names[] = {
    {11, "DC Brick"}, {13, "Master Brick"}, {14, "Servo Brick"}, {15, "Stepper Brick"}, {16, "IMU Brick"},
    {17, "RED Brick"}, {18, "IMU Brick 2.0"}, {19, "Silent Stepper Brick"}, {21, "Ambient Light Bricklet"},
    {23, "Current12 Bricklet"}, {24, "Current25 Bricklet"}, {25, "Distance IR Bricklet"},
    {26, "Dual Relay Bricklet"}, {27, "Humidity Bricklet"}, {28, "IO-16 Bricklet"}, {29, "IO-4 Bricklet"},
    {210, "Joystick Bricklet"}, {211, "LCD 16x2 Bricklet"}, {212, "LCD 20x4 Bricklet"},
    {213, "Linear Poti Bricklet"}, {214, "Piezo Buzzer Bricklet"}, {215, "Rotary Poti Bricklet"},
    {216, "Temperature Bricklet"}, {217, "Temperature IR Bricklet"}, {218, "Voltage Bricklet"},
    {219, "Analog In Bricklet"}, {220, "Analog Out Bricklet"}, {221, "Barometer Bricklet"}, {222, "GPS Bricklet"},
    {223, "Industrial Digital In 4 Bricklet"}, {224, "Industrial Digital Out 4 Bricklet"},
    {225, "Industrial Quad Relay Bricklet"}, {226, "PTC Bricklet"}, {227, "Voltage/Current Bricklet"},
    {228, "Industrial Dual 0-20mA Bricklet"}, {229, "Distance US Bricklet"}, {230, "Dual Button Bricklet"},
    {231, "LED Strip Bricklet"}, {232, "Moisture Bricklet"}, {233, "Motion Detector Bricklet"},
    {234, "Multi Touch Bricklet"}, {235, "Remote Switch Bricklet"}, {236, "Rotary Encoder Bricklet"},
    {237, "Segment Display 4x7 Bricklet"}, {238, "Sound Intensity Bricklet"}, {239, "Tilt Bricklet"},
    {240, "Hall Effect Bricklet"}, {241, "Line Bricklet"}, {242, "Piezo Speaker Bricklet"}, {243, "Color Bricklet"},
    {244, "Solid State Relay Bricklet"}, {245, "Heart Rate Bricklet"}, {246, "NFC/RFID Bricklet"},
    {249, "Industrial Dual Analog In Bricklet"}, {250, "Accelerometer Bricklet"}, {251, "Analog In Bricklet 2.0"},
    {252, "Gas Detector Bricklet"}, {253, "Load Cell Bricklet"}, {254, "RS232 Bricklet"},
    {255, "Laser Range Finder Bricklet"}, {256, "Analog Out Bricklet 2.0"}, {257, "AC Current Bricklet"},
    {258, "Industrial Analog Out Bricklet"}, {259, "Ambient Light Bricklet 2.0"}, {260, "Dust Detector Bricklet"},
    {261, "Ozone Bricklet"}, {262, "CO2 Bricklet"}, {263, "OLED 128x64 Bricklet"}, {264, "OLED 64x48 Bricklet"},
    {265, "UV Light Bricklet"}, {266, "Thermocouple Bricklet"}, {267, "Motorized Linear Poti Bricklet"},
    {268, "Real-Time Clock Bricklet"}, {269, "Pressure Bricklet"}, {270, "CAN Bricklet"},
    {271, "RGB LED Bricklet"}, {272, "RGB LED Matrix Bricklet"}, {276, "GPS Bricklet 2.0"},
    {278, "Thermal Imaging Bricklet"}, {282, "RGB LED Button Bricklet"}, {283, "Humidity Bricklet 2.0"},
    {289, "Remote Switch Bricklet 2.0"}, {297, "Air Quality Bricklet"}, {298, "LCD 128x64 Bricklet"},
    {2101, "PTC Bricklet 2.0"}, {2103, "LED Strip Bricklet 2.0"}, {2106, "Real-Time Clock Bricklet 2.0"},
    {2111, "IO-4 Bricklet 2.0"}, {2112, "OLED 128x64 Bricklet 2.0"}, {2113, "Temperature Bricklet 2.0"},
    {2116, "Industrial Analog Out Bricklet 2.0"}, {2117, "Barometer Bricklet 2.0"},
    {2119, "Dual Button Bricklet 2.0"},
};
// Stops the build when an entry is added or lost without the count being changed too.
static_assert(std::size(Names) == 93);

// The order must match the header labels and the row that AddDevice builds. Loops over the columns
// end at ColumnHardware, so a column added after it needs their bounds changed.
enum TColumn { ColumnName, ColumnUID, ColumnPosition, ColumnSoftware, ColumnHardware };

// The IP pool is an aside of the scan: a pool this build lacks changes nothing.
template <class F>
void WithPool(F&& call) {
  // A TError thrown by the call itself is swallowed as well, so nothing that the caller depends on
  // belongs inside it.
  try {
    call(Services::IPPool());
  } catch (const TError&) {
  }
}

// The entries of the host box's list: a selected entry lies on the colour 0x11D7FF
// (Windows order, blue-green-red) and keeps its own font and text colour.
class THostEntryDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (!(option.state & QStyle::State_Selected)) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    // 0x11D7FF read from the left is blue 11, green D7, red FF, hence the reversed order here.
    painter->fillRect(option.rect, QColor(0xFF, 0xD7, 0x11));
    QStyleOptionViewItem plain(option);
    // With these flags off, the base class draws neither its highlight over the fill nor the focus
    // frame, and the green or red ping colour of the entry stays visible.
    plain.state &= ~QStyle::State_Selected;
    plain.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, plain, index);
  }
};

// The host box: opening its list fills it from the IP pool.
class THostBox : public QComboBox {
public:
  explicit THostBox(QWidget* parent) : QComboBox(parent) {}
  std::function<void()> BeforePopup;
  void showPopup() override {
    // Tested first because calling an empty std::function throws.
    if (BeforePopup) BeforePopup();
    QComboBox::showPopup();
  }
};

}  // namespace

// The enumerate answers between the callback thread and the window.
struct TDialogTinkerForge::TQueue {
  // Bounds the memory when answers come faster than the GUI takes them: with 4096 waiting,
  // OnEnumerate drops further ones.
  static constexpr std::size_t Limit = 4096;
  std::mutex Lock;
  std::vector<TinkerForge::TEnumeration> Found;
};

namespace {

void OnEnumerate(const char* uid, const char* connectedUid, char position, const std::uint8_t* hardware,
                 const std::uint8_t* firmware, std::uint16_t identifier, std::uint8_t type, void* user) {
  // This runs off the GUI thread and so touches no widget; user is the queue pointer that Scan
  // registered.
  auto* queue = static_cast<TDialogTinkerForge::TQueue*>(user);
  TinkerForge::TEnumeration e;
  // An eight-character uid may come without a terminator, so the length is capped at 8.
  e.UID.assign(uid, strnlen(uid, 8));
  e.ConnectedUID.assign(connectedUid, strnlen(connectedUid, 8));
  e.Position = position;
  std::memcpy(e.HardwareVersion, hardware, 3);
  std::memcpy(e.FirmwareVersion, firmware, 3);
  e.DeviceIdentifier = identifier;
  e.EnumerationType = type;
  // The record is complete before the lock is taken, which keeps any wait of the GUI thread short.
  std::lock_guard lock(queue->Lock);
  if (queue->Found.size() < TDialogTinkerForge::TQueue::Limit) queue->Found.push_back(std::move(e));
}

}  // namespace

QString TDialogTinkerForge::DeviceName(int identifier) {
  for (const TName& n : Names)
    if (n.Id == identifier) return QString::fromLatin1(n.Name);
  return QString::number(identifier);
}

QString TDialogTinkerForge::AddressText(const QString& host, int port, const QString& uid) {
  // The uid alone is enough for the local daemon on port 4223. Otherwise, for uid abc, host pi
  // gives pi/abc, pi with port 4224 gives pi:4224/abc, and localhost with port 4224 gives
  // localhost:4224/abc.
  if ((host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1")) && port == 4223) return uid;
  QString text = host;
  if (port != 4223) text += QLatin1Char(':') + QString::number(port);
  return text + QLatin1Char('/') + uid;
}

TDialogTinkerForge::TDialogTinkerForge(QWidget* owner, const QString& filter, int mode, TIniFile* settings)
    : QDialog(owner), FMode(mode), FSettings(settings ? settings : &GetUsul().SettingsFile()),
      FQueue(std::make_shared<TQueue>()) {
  setWindowTitle(QStringLiteral("Tinker Forge"));
  setObjectName(QStringLiteral("DialogTinkerForge"));
  auto* layout = new QVBoxLayout(this);

  auto* top = new QHBoxLayout;
  auto* address = new QGroupBox(QStringLiteral("Address"), this);
  auto* addressLayout = new QHBoxLayout(address);
  auto* host = new THostBox(address);
  FHost = host;
  FHost->setEditable(true);
  FHost->setItemDelegate(new THostEntryDelegate(FHost));
  FHost->setMinimumWidth(160);
  FHost->setContextMenuPolicy(Qt::CustomContextMenu);
  FPort = new QLineEdit(address);
  FPort->setMaximumWidth(70);
  FScan = new QPushButton(QStringLiteral("Scan"), address);
  FScan->setToolTip(QStringLiteral("Scan for devices"));
  addressLayout->addWidget(FHost, 1);
  addressLayout->addWidget(FPort);
  addressLayout->addWidget(FScan);
  top->addWidget(address, 1);

  auto* filterPanel = new QGroupBox(QStringLiteral("Filter"), this);
  auto* filterLayout = new QVBoxLayout(filterPanel);
  filterLayout->addWidget(new QLabel(QStringLiteral("Filter pattern (use * and ? as wildcards)"), filterPanel));
  auto* filterRow = new QHBoxLayout;
  FFilter = new QComboBox(filterPanel);
  FFilter->setEditable(true);
  FFilter->setMaxVisibleItems(25);
  FFilter->setInsertPolicy(QComboBox::NoInsert);
  FFilter->setMinimumWidth(220);
  FFilter->setToolTip(QStringLiteral("Filter for the bricklets. Press Scan or [ENTER] apply the filter"));
  auto* reset = new QPushButton(QStringLiteral("X"), filterPanel);
  reset->setMaximumWidth(30);
  filterRow->addWidget(FFilter, 1);
  filterRow->addWidget(reset);
  filterLayout->addLayout(filterRow);
  top->addWidget(filterPanel, 1);

  FAction = new QGroupBox(QStringLiteral("Action"), this);
  auto* actionLayout = new QVBoxLayout(FAction);
  // The two copy buttons keep their text in their tool tips: SelectionChanged fills these, and the
  // click handlers copy them.
  FCopyName = new QPushButton(QStringLiteral("Copy Name"), FAction);
  FCopyUID = new QPushButton(QStringLiteral("Copy UID"), FAction);
  FCopyName->setEnabled(false);
  FCopyUID->setEnabled(false);
  actionLayout->addWidget(FCopyName);
  actionLayout->addWidget(FCopyUID);
  top->addWidget(FAction);
  layout->addLayout(top);

  FTree = new QTreeWidget(this);
  FTree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("UID"), QStringLiteral("Position"),
                          QStringLiteral("Software"), QStringLiteral("Hardware")});
  FTree->setColumnWidth(ColumnName, 400);
  for (int c = ColumnUID; c <= ColumnHardware; ++c) FTree->setColumnWidth(c, 80);
  FTree->setSelectionMode(QAbstractItemView::SingleSelection);
  // Holds the place of the root until a scan gets past its ping and replaces it.
  FTree->addTopLevelItem(new QTreeWidgetItem(QStringList{QStringLiteral("System")}));
  layout->addWidget(FTree, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  FOk = new QPushButton(QStringLiteral("Ok"), this);
  FClose = new QPushButton(QStringLiteral("&Close"), this);
  buttons->addWidget(FOk);
  buttons->addWidget(FClose);
  layout->addLayout(buttons);
  resize(900, 520);

  // Construction: the last daemon, the filter names, the Ok button.
  FHost->setEditText(FSettings->ReadString(QString::fromLatin1(Section), QStringLiteral("IP"), QStringLiteral("127.0.0.1")));
  FPort->setText(QString::number(FSettings->ReadInteger(QString::fromLatin1(Section), QStringLiteral("Port"), 4223)));
  QStringList names;
  for (const TName& n : Names)
    if (n.Id >= 11 && n.Id <= 2500) names << QString::fromLatin1(n.Name);
  names.sort();
  FFilter->addItems(names);
  // Set after addItems, which makes the first name current and puts it into the edit line.
  FFilter->setEditText(filter);
  FOk->setVisible(FMode != ModeView);
  WithPool([](TIPPoolService& pool) { pool.Add("127.0.0.1", Group); });
  FAction->setVisible(TLicence(*FSettings).GetLevel() > 1);

  // Used by both Scan and PingList. A ping that throws counts as answered, so without ICMP the
  // hosts in the list turn green.
  FPing = [](const QString& address) {
    try {
      return GetIcmp().Ping(address.toStdString(), 100);
    } catch (const TError&) {
      return true;  // no ICMP socket on this system: the connect tells instead
    }
  };

  host->BeforePopup = [this] {
    // Remembered for the editingFinished handler below, which puts it back when the host is left
    // empty.
    FLastHost = FHost->currentText();
    // Filling the box can change its edit line, so the text is put back once the items are styled.
    const QString text = FHost->currentText();
    WithPool([this](TIPPoolService& pool) { pool.FillComboBox(*FHost, QString::fromLatin1(Group)); });
    for (int i = 0; i < FHost->count(); ++i) {
      QFont font = FHost->font();
      font.setBold(true);
      FHost->setItemData(i, font, Qt::FontRole);
      // Colours appear after the first PingList. Answers are looked up by host text, not by row,
      // because the list is refilled at each opening; a host added since the last ping round shows
      // red.
      if (FPinged)
        FHost->setItemData(i, QColor(FPingAnswered.contains(FHost->itemText(i)) ? Qt::darkGreen : Qt::red),
                           Qt::ForegroundRole);
    }
    FHost->setEditText(text);
  };
  connect(FHost, &QComboBox::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu menu(this);
    menu.addAction(QStringLiteral("Ping"), this, [this] { PingList(); });
    menu.exec(FHost->mapToGlobal(at));
  });
  connect(FHost->lineEdit(), &QLineEdit::editingFinished, this, [this] {
    if (FHost->currentText().isEmpty()) FHost->setEditText(FLastHost);
  });
  connect(FScan, &QPushButton::clicked, this, [this] { Scan(); });
  connect(FFilter->lineEdit(), &QLineEdit::returnPressed, this, [this] { Scan(); });
  connect(FFilter, &QComboBox::activated, this, [this] { Scan(); });
  connect(reset, &QPushButton::clicked, this, [this] {
    FFilter->setEditText(QString());
    Scan();
  });
  connect(FCopyName, &QPushButton::clicked, this,
          [this] { QGuiApplication::clipboard()->setText(FCopyName->toolTip()); });
  connect(FCopyUID, &QPushButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(FCopyUID->toolTip()); });
  connect(FTree, &QTreeWidget::itemSelectionChanged, this, [this] { SelectionChanged(); });
  connect(FTree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { Pick(item); });
  // Ok accepts even when no fitting item is selected. FSelection then keeps its earlier value, so
  // acceptance alone does not prove a pick.
  connect(FOk, &QPushButton::clicked, this, [this] {
    const auto selected = FTree->selectedItems();
    if (!selected.isEmpty()) Pick(selected.first());
    accept();
  });
  connect(FClose, &QPushButton::clicked, this, &QDialog::reject);

  // FBusy counts half seconds. Scan sets it to 5 and AddDevice does so again for each answer, so
  // the Scan button comes back about 2 to 2.5 seconds after the last of them.
  FBusyTimer = new QTimer(this);
  FBusyTimer->setInterval(500);
  connect(FBusyTimer, &QTimer::timeout, this, [this] {
    if (FBusy > 0) --FBusy;
    if (FBusy == 0) FScan->setEnabled(true);
  });
  FBusyTimer->start();
  // Brings the queued answers over to the GUI thread, the one place where Qt widgets may be used.
  FTakeTimer = new QTimer(this);
  FTakeTimer->setInterval(50);
  connect(FTakeTimer, &QTimer::timeout, this, [this] { TakeEnumerations(); });
  FTakeTimer->start();
  // The first idle time runs a scan.
  QTimer::singleShot(0, this, [this] { Scan(); });
}

TDialogTinkerForge::~TDialogTinkerForge() {
  // The callback holds the raw pointer of FQueue, so the connection is shut down here, before the
  // members are released. It is null when no scan has connected.
  if (FConnection) {
    TinkerForgeConnectionRegisterCallback(FConnection, TinkerForgeCallbackEnumerate, nullptr, nullptr);
    TinkerForgeConnectionDestroy(FConnection);
  }
}

void TDialogTinkerForge::PingList() {
  // The pings run one after another on the GUI thread and block it, hence the wait cursor.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  WithPool([this](TIPPoolService& pool) { pool.FillComboBox(*FHost, QString::fromLatin1(Group)); });
  FPingAnswered.clear();
  for (int i = 0; i < FHost->count(); ++i)
    if (FPing(FHost->itemText(i))) FPingAnswered << FHost->itemText(i);
  FPinged = true;
  QApplication::restoreOverrideCursor();
}

void TDialogTinkerForge::Scan() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  FScan->setEnabled(false);
  FTree->setFocus();
  // Set before anything can fail, so the busy timer enables the Scan button again after an error
  // too.
  FBusy = 5;
  try {
    const QString host = FHost->currentText();
    // Tested before the tree and the old connection are touched: a host that does not answer
    // leaves the previous result on show.
    if (!FPing(host)) throw TError(Source, __LINE__, "No ping response");
    bool ok = false;
    int port = FPort->text().toInt(&ok);
    // An empty or unreadable port becomes 4223 without a message, and that number is what gets
    // stored below.
    if (!ok) port = 4223;
    FTree->clear();
    auto* root = new QTreeWidgetItem(QStringList{host + QLatin1Char(':') + QString::number(port)});
    root->setFlags(root->flags() & ~Qt::ItemIsSelectable);
    for (int c = ColumnName; c <= ColumnHardware; ++c) root->setForeground(c, QColor(Qt::gray));
    FTree->addTopLevelItem(root);
    if (FConnection) {
      // The old connection goes first and the queue is cleared after it. In the other order, a
      // late answer from the old daemon could land in the new tree.
      TinkerForgeConnectionRegisterCallback(FConnection, TinkerForgeCallbackEnumerate, nullptr, nullptr);
      TinkerForgeConnectionDestroy(FConnection);
      FConnection = nullptr;
    }
    {
      std::lock_guard lock(FQueue->Lock);
      FQueue->Found.clear();
    }
    TinkerForgeConnection* connection = nullptr;
    TinkerForgeConnectionCreate(&connection);
    // The range test must come before the cast: 70000 would be cut to 4464 and reach a different
    // port.
    if (port < 0 || port > 65535 ||
        TinkerForgeConnectionConnect(connection, host.toUtf8().constData(), static_cast<std::uint16_t>(port)) != 0) {
      TinkerForgeConnectionDestroy(connection);
      throw TError(Source, __LINE__, QStringLiteral("Can't connect to ") + host);
    }
    // Assigned once connected, so a failed attempt leaves FConnection null and the destructor has
    // nothing to release twice.
    FConnection = connection;
    // Kept apart from the edits, which the user may change while the tree still shows this daemon.
    FScanHost = host;
    FScanPort = port;
    const QString filter = FFilter->currentText();
    FHasMask = !filter.isEmpty();
    // Without a * the filter works as a beginning: LCD becomes LCD*, and a ? alone does not
    // prevent the added *. For an empty filter FHasMask is false and the mask is not consulted.
    FMask = filter.contains(QLatin1Char('*')) ? filter : filter + QLatin1Char('*');
    // Registered before the enumeration is requested, or early answers could be lost. The cast
    // hides the signature from the compiler, so OnEnumerate's parameters must match what the
    // library passes for this callback.
    TinkerForgeConnectionRegisterCallback(FConnection, TinkerForgeCallbackEnumerate,
                                          reinterpret_cast<void (*)()>(&OnEnumerate), FQueue.get());
    TinkerForgeConnectionEnumerate(FConnection);
    // Reached after a successful connect, so a host that failed is stored neither in the pool nor
    // in the settings.
    WithPool([&](TIPPoolService& pool) { pool.Add(host.toStdString(), Group); });
    FSettings->WriteString(QString::fromLatin1(Section), QStringLiteral("IP"), host);
    FSettings->WriteInteger(QString::fromLatin1(Section), QStringLiteral("Port"), port);
  } catch (const TError& error) {
    // Override cursors are stacked, so each path has to undo its own exactly once. Here that comes
    // before the error box, which would otherwise open under the wait cursor.
    QApplication::restoreOverrideCursor();
    TError::Show(error);
    return;
  }
  QApplication::restoreOverrideCursor();
}

void TDialogTinkerForge::TakeEnumerations() {
  std::vector<TinkerForge::TEnumeration> found;
  {
    std::lock_guard lock(FQueue->Lock);
    // The swap empties the queue in one short step. The tree is built with the lock released, so
    // widget work does not hold up the callback thread.
    found.swap(FQueue->Found);
  }
  for (const auto& e : found) AddDevice(e);
}

bool TDialogTinkerForge::Selectable(const QString& uid) const {
  // The kind is judged by uid length: 6 characters count as a brick, 3 as a bricklet.
  switch (FMode) {
    case ModeBrick: return uid.size() == 6;
    case ModeBricklet: return uid.size() == 3;
    default: return true;
  }
}

void TDialogTinkerForge::Style(QTreeWidgetItem* item) {
  const QString uid = item->text(ColumnUID);
  if (!Selectable(uid)) {
    // Items of the wrong kind are grayed, not left out, because wanted ones may hang below them.
    item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
    for (int c = ColumnName; c <= ColumnHardware; ++c) item->setForeground(c, QColor(Qt::gray));
  }
  if (uid.size() == 6) {
    QFont font = FTree->font();
    font.setBold(true);
    item->setFont(ColumnName, font);
  }
}

void TDialogTinkerForge::AddDevice(const TinkerForge::TEnumeration& e) {
  FBusy = 5;
  if (e.EnumerationType == 2) return;  // a device that went away carries nothing to show
  QTreeWidgetItem* root = FTree->topLevelItem(0);
  if (!root) return;
  const QString name = DeviceName(e.DeviceIdentifier);
  const QString uid = QString::fromLatin1(e.UID.c_str());
  const QString parentUid = QString::fromLatin1(e.ConnectedUID.c_str());
  const QStringList row{name, uid, QString(QChar::fromLatin1(e.Position)),
                        QStringLiteral("%1.%2.%3").arg(e.FirmwareVersion[0]).arg(e.FirmwareVersion[1]).arg(e.FirmwareVersion[2]),
                        QStringLiteral("%1.%2.%3").arg(e.HardwareVersion[0]).arg(e.HardwareVersion[1]).arg(e.HardwareVersion[2])};
  // Guards against a second item when the same device answers again: its uid is looked for among
  // the parent's direct children.
  auto hasChild = [&](QTreeWidgetItem* node) {
    for (int i = 0; i < node->childCount(); ++i)
      if (node->child(i)->text(ColumnUID) == uid) return true;
    return false;
  };
  // A parent uid of "0" means no parent device, so the item goes directly below the root, whatever
  // the filter says.
  if (parentUid == QLatin1String("0")) {
    WithPool([&](TIPPoolService& pool) { pool.Write(FScanHost.toStdString(), uid.toStdString(), "Brick"); });
    if (!hasChild(root)) {
      auto* item = new QTreeWidgetItem(root, row);
      Style(item);
    }
    root->setExpanded(true);
    return;
  }
  const bool matches = !FHasMask || TIPPool::MaskMatches(FMask, name);
  // The filter drops bricklets alone. A brick that does not match is kept, since its bricklets are
  // placed by finding it in the tree.
  if (uid.size() == 3 && !matches) return;
  for (QTreeWidgetItemIterator it(FTree); *it; ++it) {
    QTreeWidgetItem* node = *it;
    // The root's uid cell is empty, so an empty parent uid would otherwise match it.
    if (node == root || node->text(ColumnUID) != parentUid) continue;
    if (hasChild(node)) return;
    auto* item = new QTreeWidgetItem(node, row);
    Style(item);
    node->setExpanded(true);
    // Selects the first fitting bricklet for the user; later ones find a selection and leave it
    // alone.
    if (FMode == ModeBricklet && FTree->selectedItems().isEmpty() && matches && Selectable(uid))
      item->setSelected(true);
    return;
  }
}

void TDialogTinkerForge::SelectionChanged() {
  // Cleared first, so that a button cannot copy the text of the previous selection.
  FCopyName->setToolTip(QString());
  FCopyUID->setToolTip(QString());
  const auto selected = FTree->selectedItems();
  if (!selected.isEmpty()) {
    const QTreeWidgetItem* item = selected.first();
    const QString uid = item->text(ColumnUID);
    // A bricklet yields its name and address, a brick just its name, and the root, whose uid is
    // empty, nothing, which disables both buttons.
    if (uid.size() == 3) {
      FCopyName->setToolTip(item->text(ColumnName));
      FCopyUID->setToolTip(AddressText(FScanHost, FScanPort, uid));
    } else if (uid.size() == 6) {
      FCopyName->setToolTip(item->text(ColumnName));
    }
  }
  FCopyName->setEnabled(!FCopyName->toolTip().isEmpty());
  FCopyUID->setEnabled(!FCopyUID->toolTip().isEmpty());
}

void TDialogTinkerForge::Pick(QTreeWidgetItem* item) {
  if (!item) return;
  const QString uid = item->text(ColumnUID);
  // Tested again here because a double click can also come from an item that is not selectable. In
  // ModeView neither case holds and nothing is picked.
  if ((FMode == ModeBrick && uid.size() == 6) || (FMode == ModeBricklet && uid.size() == 3)) {
    FSelection = AddressText(FScanHost, FScanPort, uid);
    QGuiApplication::clipboard()->setText(FSelection);
    accept();
  }
}

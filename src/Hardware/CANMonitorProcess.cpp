/*
 * Shows what CAN devices report, as a tree of peers, vendors and devices and as terminal tabs of
 * printed text. Attach enters a page in the monitor's list, and from then until Detach the monitor
 * offers it frames through Process. A directory answer fills the parameter page's request queue,
 * the timer empties it through SendRequests, and the replies arrive through the same Process. The
 * print page gathers fragments until a line feed completes a line. The parameter page passes every
 * frame on, while the print page consumes those it takes.
 */
#include "Hardware/CANMonitorProcess.h"

#include "Frames/FrameVT100.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace {

// Little-endian: the bytes 34 12 give 0x1234. A record keeps 8 data bytes, so at may be at most 6.
unsigned Word(const TCANRecord& r, int at) { return r.Data[at] | (unsigned(r.Data[at + 1]) << 8); }

// The priority starts at bit 26, the vendor at bit 16, the device at bit 8 and the register at bit
// 0: 6 << 26 | 403 << 16 | 10 << 8 is 0x19930A00.
constexpr std::uint32_t DirectoryRequestId = 0x19930A00;  // priority 6, vendor 403, device 10, register 0
constexpr std::uint32_t GripLedId = 0x11930A01;           // priority 4, vendor 403, device 10, register 1

}  // namespace

// ----------------------------------------------------------------------------
// Base

TCANMonitorProcessFrame::TCANMonitorProcessFrame(QWidget* parent) : QWidget(parent) {}

void TCANMonitorProcessFrame::Attach(TCANMonitor* monitor) { FMonitor = monitor; }

void TCANMonitorProcessFrame::Detach() {}

void TCANMonitorProcessFrame::SetActive(bool on) {
  if (isEnabled() == on) return;
  setEnabled(on);
  for (QObject* child : children())
    if (auto* widget = qobject_cast<QWidget*>(child)) widget->setEnabled(on);
}

bool TCANMonitorProcessFrame::Process(const TCANRecord&, const std::string&) { return false; }

// ----------------------------------------------------------------------------
// Parameter page

const char* QuantityName(int n) {
  // The position is the number a device sends: 12 reads Pressure. Inserting or moving a name would
  // relabel the numbers after it. The bounds test follows the table's size, here 0 to 42.
  static const char* const Names[] = {"None",
                                      "Time",
                                      "Length",
                                      "Mass",
                                      "ElectricCurrent",
                                      "Temperature",
                                      "AmountOfSubstance",
                                      "LuminousIntensity",
                                      "PlaneAngle",
                                      "SolidAngle",
                                      "Frequency",
                                      "Force",
                                      "Pressure",
                                      "Energy",
                                      "Power",
                                      "ElectricCharge",
                                      "ElectricalPotentialDifference",
                                      "Capacitance",
                                      "Resistance",
                                      "ElectricalConductance",
                                      "MagneticFlux",
                                      "MagneticFluxDensity",
                                      "Inductance",
                                      "TemperatureRelative",
                                      "LuminousFlux",
                                      "Illuminance",
                                      "Radioactivity",
                                      "AbsorbedDose",
                                      "EquivalentDose",
                                      "CatalyticActivity",
                                      "Area",
                                      "Volume",
                                      "Speed",
                                      "Acceleration",
                                      "Wavenumber",
                                      "Density",
                                      "SurfaceDensity",
                                      "SpecificVolume",
                                      "CurrentDensity",
                                      "MagneticFieldStrength",
                                      "Concentration",
                                      "MassConcentration",
                                      "Luminance"};
  constexpr int Count = int(sizeof Names / sizeof Names[0]);
  return n >= 0 && n < Count ? Names[n] : "";
}

TCANMonitorProcessParameterFrame::TCANMonitorProcessParameterFrame(QWidget* parent) : TCANMonitorProcessFrame(parent) {
  setObjectName(QStringLiteral("CANMonitorProcessParameterFrame"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* splitter = new QSplitter(Qt::Horizontal, this);
  FTree = new QTreeWidget(splitter);
  FTree->setHeaderHidden(true);
  auto* panel = new QWidget(splitter);
  auto* buttons = new QVBoxLayout(panel);
  for (int tag = 0; tag < 4; ++tag) {
    auto* button = new QPushButton(QStringLiteral("Button1"), panel);
    button->setObjectName(QStringLiteral("Button1_%1").arg(tag));
    button->setToolTip(QStringLiteral("Grip LED %1").arg(QLatin1Char("-RGY"[tag])));
    // The tag is captured by value because the loop variable is gone when the click comes; it
    // becomes the data byte of the LED frame.
    connect(button, &QPushButton::clicked, this, [this, tag] { Button1Click(tag); });
    buttons->addWidget(button);
  }
  auto* button5 = new QPushButton(QStringLiteral("Button5"), panel);
  button5->setObjectName(QStringLiteral("Button5"));
  button5->setToolTip(QStringLiteral("Request the parameter directory"));
  connect(button5, &QPushButton::clicked, this, &TCANMonitorProcessParameterFrame::Button5Click);
  buttons->addWidget(button5);
  buttons->addStretch();
  splitter->setStretchFactor(0, 1);
  layout->addWidget(splitter);
  FRequestTimer = new QTimer(this);
  FRequestTimer->setInterval(RequestInterval);
  connect(FRequestTimer, &QTimer::timeout, this, &TCANMonitorProcessParameterFrame::SendRequests);
}

void TCANMonitorProcessParameterFrame::Attach(TCANMonitor* monitor) {
  FMonitor = monitor;
  // Clearing the tree deletes its items, the cached peer node included, so the cache must be reset
  // before the next frame. The page joins the monitor last, when FRoot exists.
  FTree->clear();
  FRoot = new QTreeWidgetItem(FTree, QStringList(QStringLiteral("Root")));
  FLastSourceKnown = false;
  FLastSourceNode = nullptr;
  if (FMonitor) FMonitor->AddProcess(this);
}

void TCANMonitorProcessParameterFrame::Detach() {
  // Off the monitor's list, no frame can queue new requests; clearing the queue and stopping the
  // timer keeps the waiting ones from leaving. The tree keeps its lines.
  if (FMonitor) FMonitor->RemoveProcess(this);
  FRequests.Clear();
  FRequestTimer->stop();
}

QTreeWidgetItem* TCANMonitorProcessParameterFrame::BoundedChild(QTreeWidgetItem* parent, const QString& text, int most) {
  for (int i = 0; i < parent->childCount(); ++i)
    if (parent->child(i)->text(0) == text) return parent->child(i);
  if (parent->childCount() >= most) return nullptr;
  return ChildNode(parent, text);
}

void TCANMonitorProcessParameterFrame::AddLine(QTreeWidgetItem* device, const QString& text) {
  // A device that floods the page keeps only its newest lines.
  while (device->childCount() >= MaxRecordNodes) delete device->takeChild(0);
  new QTreeWidgetItem(device, QStringList(text));
}

void TCANMonitorProcessParameterFrame::SendRequests() {
  for (const TCANRequestQueue::TRequest& request : FRequests.Take()) {
    const unsigned i = request.Parameter;
    // The first word is 0, the second the parameter number, low byte first: parameter 300 gives 00
    // 00 2C 01.
    const std::uint8_t data[4] = {0, 0, std::uint8_t(i & 0xFF), std::uint8_t(i >> 8)};
    if (FMonitor && FMonitor->SendFrameTo(request.Address, request.Port, DirectoryRequestId, 4, true, data)) ++FSent;
  }
  // Requests may still be waiting after a tick, so the timer runs until none are pending; Process
  // starts it again for the next directory.
  if (FRequests.Pending() == 0) FRequestTimer->stop();
}

QTreeWidgetItem* TCANMonitorProcessParameterFrame::ChildNode(QTreeWidgetItem* parent, const QString& text) {
  for (int i = 0; i < parent->childCount(); ++i)
    if (parent->child(i)->text(0) == text) return parent->child(i);
  auto* node = new QTreeWidgetItem(parent, QStringList(text));
  parent->setExpanded(true);
  return node;
}

bool TCANMonitorProcessParameterFrame::Process(const TCANRecord& record, const std::string& source) {
  if (!FRoot) return false;
  // The cache spares a tree search for each frame of a stream. A null node is cached too, so a
  // peer beyond the limit is only counted until the source changes.
  if (!FLastSourceKnown || source != FLastSource) {
    FLastSourceNode = BoundedChild(FRoot, QString::fromStdString(source), MaxPeerNodes);
    FLastSource = source;
    FLastSourceKnown = true;
  }
  QTreeWidgetItem* s = FLastSourceNode;
  if (!s) {
    ++FUnlisted;
    return false;
  }
  // The peer node already exists here, so a peer shows in the tree even when none of its frames
  // pass this test. The vendor is not tested: any vendor gets a node.
  if (!(record.Flags & CAN::FlagExtended) || (record.Flags & CAN::FlagRemote) || CAN::Register(record.Id) != 0 ||
      CAN::Priority(record.Id) != 6)
    return false;
  const QString vendorText = QStringLiteral("Vendor %1").arg(CAN::Vendor(record.Id));
  const QString deviceText = QStringLiteral("Device %1").arg(CAN::Device(record.Id));
  // Devices are counted over all vendors of the peer; a vendor node comes only with a device.
  QTreeWidgetItem* v = nullptr;
  QTreeWidgetItem* d = nullptr;
  int devices = 0;
  for (int i = 0; i < s->childCount(); ++i) {
    QTreeWidgetItem* vendor = s->child(i);
    devices += vendor->childCount();
    if (!v && vendor->text(0) == vendorText) v = vendor;
  }
  // The limit for v is its own children plus the room the peer has left: with 30 devices in all
  // and 5 under v it is 5 + 2 = 7. With 32 in all it is 5, so known devices are still found and
  // new ones refused.
  if (v) d = BoundedChild(v, deviceText, v->childCount() + std::max(0, MaxDeviceNodes - devices));
  else if (devices < MaxDeviceNodes) d = ChildNode(ChildNode(s, vendorText), deviceText);
  if (!d) {
    ++FUnlisted;
    return false;
  }
  AddLine(d, QString::fromStdString(CAN::RecordText(record)));
  // Only frames whose first word is 0 are decoded further. A second word of 0 means a directory:
  // the data 00 00 00 00 05 00 7B 00 gives 5 parameters and 123, shown as version 1.23.
  const unsigned w0 = Word(record, 0), w1 = Word(record, 2), w2 = Word(record, 4), w3 = Word(record, 6);
  if (w0 == 0) {
    if (w1 == 0) {
      char text[96];
      std::snprintf(text, sizeof text, "%d parameter(s), version %u.%u", int(w2), w3 / 100, w3 % 100);
      AddLine(d, QString::fromUtf8(text));
      // The requests go to the peer that sent this answer, later, a few at a time.
      const unsigned requests = w2 > unsigned(MaxRequests) ? unsigned(MaxRequests) : w2;
      // The conditions run in order: Put is called only when there is a peer to ask, and the timer
      // starts only if Put returned true. A running timer is left alone, since start would begin
      // its interval anew and frequent answers could hold off the tick.
      if (FMonitor && requests > 0 && !FMonitor->PeerAddress().empty() &&
          FRequests.Put(FMonitor->PeerAddress(), FMonitor->PeerPort(), requests) && !FRequestTimer->isActive())
        FRequestTimer->start();
    } else if (w1 <= 12) {
      // Here the third word is the id and the fourth the quantity: 7 and 12 give "Parameter id 7
      // Pressure". A quantity outside the table leaves the name empty.
      AddLine(d, QStringLiteral("Parameter id %1 ").arg(w2) + QString::fromUtf8(QuantityName(int(w3))));
    }
  }
  s->setExpanded(true);
  return false;
}

void TCANMonitorProcessParameterFrame::Button1Click(int tag) {
  if (!FMonitor) return;
  const std::uint8_t data[1] = {std::uint8_t(tag)};
  // The frame goes to the peer of the latest datagram; before the first one nothing leaves.
  FMonitor->SendFrame(GripLedId, 1, true, data);
}

void TCANMonitorProcessParameterFrame::Button5Click() {
  if (FMonitor) FMonitor->SendFrame(DirectoryRequestId, 0, true, nullptr);
}

// ----------------------------------------------------------------------------
// Print page

TCANMonitorProcessPrintFrame::TCANMonitorProcessPrintFrame(QWidget* parent) : TCANMonitorProcessFrame(parent) {
  setObjectName(QStringLiteral("CANMonitorProcessPrintFrame"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  FPages = new QTabWidget(this);
  layout->addWidget(FPages);
}

void TCANMonitorProcessPrintFrame::Attach(TCANMonitor* monitor) {
  FMonitor = monitor;
  if (FMonitor) FMonitor->AddProcess(this);
}

void TCANMonitorProcessPrintFrame::Detach() {
  if (FMonitor) FMonitor->RemoveProcess(this);
}

TFrameVT100* TCANMonitorProcessPrintFrame::Terminal(unsigned vendor) {
  // The caption is the key by which a vendor's tab is found again, so it must stay the bare
  // number.
  const QString caption = QString::number(vendor);
  for (int i = 0; i < FPages->count(); ++i)
    if (FPages->tabText(i) == caption) return FPages->widget(i)->findChild<TFrameVT100*>();
  if (FPages->count() >= MaxTerminals) return nullptr;
  auto* page = new QWidget(FPages);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* terminal = new TFrameVT100(page);
  layout->addWidget(terminal);
  FPages->addTab(page, caption);
  return terminal;
}

bool TCANMonitorProcessPrintFrame::Process(const TCANRecord& record, const std::string&) {
  const unsigned vendor = CAN::Vendor(record.Id);
  if (!(record.Flags & CAN::FlagExtended) || vendor == 0 || CAN::Register(record.Id) != 128 ||
      CAN::Priority(record.Id) != 7)
    return false;
  const unsigned n = CAN::KeptLength(record.Flags);
  FPending.append(reinterpret_cast<const char*>(record.Data), n);
  const std::size_t feed = FPending.find('\n');
  if (feed != std::string::npos) {
    if (TFrameVT100* terminal = Terminal(vendor)) {
      if (terminal->LineCount() >= MaxLines) terminal->Clear();
      terminal->AddLine(FPending.substr(0, feed));
    } else {
      ++FDroppedLines;
    }
    // The line is removed with its line feed whether or not a terminal took it: of "ab\ncd" the
    // "cd" stays for the following frames.
    FPending.erase(0, feed + 1);
  }
  // Text that never ends its line keeps only its newest bytes.
  if (FPending.size() > MaxPending) FPending.erase(0, FPending.size() - MaxPending);
  // True keeps the frame from later pages; the monitor still filters and records it.
  return true;
}

// The main window's network servers: the tracer (UDP 13542), the block link (UDP 13538)
// and the netcat console (TCP 13539) beside the status codes, the activity monitor they
// report to, the address monitor's console lines, and the receivers' menu items.
#include "Shell/FormMain.h"

#include "Blocks/Block.h"
#include "Blocks/Forms/FormBase.h"
#include "Core/Error.h"
#include "Core/IniFile.h"
#include "Core/UUID.h"
#include "Dialogs/DialogLuaConsole.h"
#include "Frames/FrameConsole.h"
#include "Hardware/COMPool.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Shell/ActivityMonitor.h"
#include "Shell/FormMainTargets.h"
#include "Shell/MainModel.h"
#include "Targets/BlockLink.h"
#include "Targets/DialogTracer.h"
#include "Targets/IPAddressMonitor.h"
#include "Targets/IPHelper.h"
#include "Targets/IPPool.h"
#include "Targets/NetCatServer.h"
#include "Targets/StatusCodeListener.h"
#include "Targets/StatusCodeServer.h"
#include "Targets/TracerServer.h"
#include "Targets/UdpReceiver.h"
#include "Core/Usul.h"
#include "Dialogs/DialogStatusCode.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtCore/QTimer>
#include <QtGui/QCursor>
#include <QtWidgets/QMenu>

#include <algorithm>
#include <memory>

// The Lua console's caught trace items go to the tracer under their fixed peer name.
class TTracerConsoleReceiver : public TLuaConsoleTraceReceiver {
public:
  explicit TTracerConsoleReceiver(TMainServers& servers) : FServers(servers) {}
  // The two Receive methods take their arguments in opposite order. Both are strings, so the
  // compiler would not notice a swap.
  void Receive(const std::string& datagram, const std::string& peer) override { FServers.Tracer().Receive(peer, datagram); }

private:
  TMainServers& FServers;
};

// ----------------------------------------------------------------------------
// The servers

namespace {

// Datagrams a receiver dropped are told in the console as the syslog receiver's are: at
// most once every five seconds, the last count of a burst when its five seconds are over.
void ReportDrops(TUdpReceiver& receiver, const QString& name, const std::function<void(int, const QString&)>* log) {
  struct TState {
    qint64 Last = 0;
    bool Pending = false;
  };
  // Shared by the signal's lambda and the timer's, which both outlive this call.
  auto state = std::make_shared<TState>();
  TUdpReceiver* from = &receiver;
  // The receiver is also the context object of the connection and of the timer, so neither lambda
  // runs after the receiver is deleted.
  QObject::connect(from, &TUdpReceiver::DroppedChanged, from, [from, name, log, state](quint64) {
    // A message is already on its way and will read the count when it fires, so further drops need
    // no timer of their own.
    if (state->Pending) return;
    state->Pending = true;
    // With Last at 10000, a drop at 12000 waits 10000 + 5000 - 12000 = 3000 ms. One at 20000 would
    // give -5000, which is raised to 0, so the message comes on the next turn of the event loop.
    // The first drop is told that way too, as Last starts at 0.
    const qint64 wait = std::max<qint64>(0, state->Last + 5000 - QDateTime::currentMSecsSinceEpoch());
    QTimer::singleShot(int(wait), from, [from, name, log, state] {
      state->Pending = false;
      state->Last = QDateTime::currentMSecsSinceEpoch();
      // Dropped is read now and not when the timer was started, so the message covers the drops
      // during the wait.
      if (*log)
        (*log)(2, name + QStringLiteral(": %1 datagrams dropped, the receiver could not keep up").arg(from->Dropped()));
    });
  });
}

}  // namespace

TMainServers::TMainServers()
    : FStatusCodes(std::make_unique<TStatusCodeServer>()), FTracer(std::make_unique<TTracerServer>()) {
  // The program-wide pointer is a plain one to an object owned here, which is why the destructor
  // has to withdraw it.
  SetProgramStatusCodeServer(FStatusCodes.get());
}

TMainServers::~TMainServers() {
  // Another server may have been registered since; then that registration is left alone.
  if (ProgramStatusCodeServer() == FStatusCodes.get()) SetProgramStatusCodeServer(nullptr);
  // The receivers go before the objects they feed: the status code listener refers to FStatusCodes
  // and the tracer's callback writes to FTracer. Turning the order round would leave them with a
  // deleted target.
  FNetCat.reset();
  FBlockLinkReceiver.reset();
  FTracerReceiver.reset();
  FStatusCodeListener.reset();
  FStatusCodes.reset();
  FTracer.reset();
}

bool TMainServers::StartSyslog() { return StartSyslogReceiver(GetUsul().SettingsFile()); }

// As in the other Start methods here, a second call returns true and changes nothing. The member
// is set only after Listen succeeded, so a failure leaves it empty and a later call tries again.
bool TMainServers::StartStatusCodes() {
  if (FStatusCodeListener) return true;
  auto listener = std::make_unique<TStatusCodeListener>(*FStatusCodes);
  if (!listener->Listen(StatusCodeAddress, StatusCodePort)) return false;
  listener->SetPeerHook([this](const std::string& peer) {
    // The hook is tested for every datagram, so the server can run without a window attached.
    // Status code peers are reported as kind 1, tracer peers as kind 2.
    if (Activity) Activity(peer, 1);
  });
  ReportDrops(listener->Receiver(), QStringLiteral("Status codes"), &Log);
  FStatusCodeListener = std::move(listener);
  return true;
}

bool TMainServers::StartTracer() {
  if (FTracerReceiver) return true;
  auto receiver = std::make_unique<TUdpReceiver>([this](const std::string& peer, uint16_t, const QByteArray& data) {
    // One byte, one character: the record is taken as it came.
    FTracer->Receive(peer, std::string(data.constData(), size_t(data.size())));
    if (Activity) Activity(peer, 2);
  });
  // Address and port are read here, so a change to them takes effect only at the next start of a
  // stopped receiver.
  if (!receiver->Listen(TracerAddress, TracerPort)) return false;
  ReportDrops(*receiver, QStringLiteral("Tracer"), &Log);
  FTracerReceiver = std::move(receiver);
  return true;
}

bool TMainServers::StartBlockLink() {
  if (FBlockLinkReceiver) return true;
  auto receiver = std::make_unique<TUdpReceiver>([this](const std::string& peer, uint16_t, const QByteArray& data) {
    if (BlockLink) BlockLink(data, peer);
  });
  if (!receiver->Listen(BlockLinkAddress, BlockLinkPort)) return false;
  FBlockLinkReceiver = std::move(receiver);
  return true;
}

bool TMainServers::StartNetCat() {
  if (FNetCat) return true;
  auto server = std::make_unique<TNetCatServer>([this](const QString& peer, const QString& line) {
    if (NetCatLine) NetCatLine(peer, line);
  });
  // Limits the time to between one second and one day, then converts it to milliseconds. 0 becomes
  // 1000 and 100000 becomes 86400000, which still fits a 32-bit int.
  server->SetIdleLimit((NetCatIdleSeconds < 1 ? 1 : NetCatIdleSeconds > 86400 ? 86400 : NetCatIdleSeconds) * 1000);
  if (!server->Listen(NetCatAddress, NetCatPort)) return false;
  FNetCat = std::move(server);
  return true;
}

// Ends the receiving only. The records stay in FTracer, which ClearTracer empties.
void TMainServers::StopTracer() { FTracerReceiver.reset(); }

void TMainServers::ClearTracer() { FTracer->Clear(); }
void TMainServers::StopStatusCodes() { FStatusCodeListener.reset(); }

// Closes the status code listener, the block link and the netcat console. The empty members let
// their Start methods open them again.
void TMainServers::Stop() {
  FStatusCodeListener.reset();
  FBlockLinkReceiver.reset();
  FNetCat.reset();
}

// ----------------------------------------------------------------------------
// The window's side

void TFormMain::AttachServers() {
  // Connects the servers to the window and reads where they listen. Call it before the Start
  // methods, because those take the address, port and idle time as they stand at that moment.
  TMainServers& servers = *FServers;
  servers.Activity = [this](const std::string& peer, int kind) {
    if (FActivityMonitor) FActivityMonitor->AddPeer(QString::fromStdString(peer), kind, 10);
  };
  servers.BlockLink = [this](const QByteArray& datagram, const std::string& peer) {
    BlockLinkReceived(datagram, QString::fromStdString(peer));
  };
  // Shown, never run.
  servers.NetCatLine = [this](const QString& peer, const QString& line) {
    FFrameConsole->AddLine(4, QStringLiteral("-- ") + peer + QStringLiteral(": ") + line);
  };
  servers.Tracer().SetWindowFactory(TracerWindowFactory(this, [this] { return FModel->ProjectDirectory(); }));
  servers.Tracer().SetNewPeerHook([](const std::string& peer, const std::string& group) {
    const QString address = QString::fromStdString(peer);
    // A peer can have a name that is no IP address; such a one is kept out of the address pool.
    if (TIPPool::IsAddress(address)) TIPPool::Instance().Add(address, QString::fromStdString(group));
  });
  // When called again, the old receiver is deregistered before the assignment below deletes it, so
  // the console is not left with a dangling pointer.
  if (FTracerConsoleReceiver) DialogsServices::SetLuaConsoleTraceReceiver(nullptr);
  FTracerConsoleReceiver = std::make_unique<TTracerConsoleReceiver>(servers);
  DialogsServices::SetLuaConsoleTraceReceiver(FTracerConsoleReceiver.get());
  // Where each listens: the settings may name an address and a port.
  const QString persistent = QStringLiteral("Persistent");
  const auto port = [&](const char* key, uint16_t& value) {
    // The present value is the default, so an absent key changes nothing.
    const int read = Settings().ReadInteger(persistent, QString::fromLatin1(key), value);
    // Values that do not fit a port are ignored; without the test 70000 would be cut to 4464 by
    // the cast.
    if (read >= 0 && read < 65536) value = uint16_t(read);
  };
  port("TracerPort", servers.TracerPort);
  port("BlockLinkPort", servers.BlockLinkPort);
  port("NetCatPort", servers.NetCatPort);
  servers.TracerAddress = Settings().ReadString(persistent, QStringLiteral("TracerAddress"), servers.TracerAddress);
  servers.BlockLinkAddress = Settings().ReadString(persistent, QStringLiteral("BlockLinkAddress"), servers.BlockLinkAddress);
  servers.NetCatAddress = Settings().ReadString(persistent, QStringLiteral("NetCatAddress"), servers.NetCatAddress);
  servers.NetCatIdleSeconds = Settings().ReadInteger(persistent, QStringLiteral("NetCatIdleSeconds"), servers.NetCatIdleSeconds);
}

// Finds the window of the block whose UUID the datagram carries. Null covers every way of finding
// none: no UUID text, no project or model, an unknown block or a malformed UUID. The caller then
// drops the datagram.
TFormBase* BlockLinkWindow(TProject* project, const QByteArray& datagram) {
  const std::string text = BlockLinkUUIDText(datagram);
  TModel* model = project ? project->GetModel() : nullptr;
  if (text.empty() || !model) return nullptr;
  try {
    // TUUID may throw on malformed text, and the text comes from the network, so the conversion
    // stays inside the try.
    TBlock* block = model->FindBlockByUUID(TUUID(text));
    return block ? block->GetForm() : nullptr;
  } catch (const TError&) {
    return nullptr;  // no UUID: a datagram for nobody
  }
}

void TFormMain::BlockLinkReceived(const QByteArray& datagram, const QString& sender) {
  if (TFormBase* window = BlockLinkWindow(FModel->Project(), datagram)) window->BlockLinkReceived(datagram, sender);
}

void TFormMain::IPAddressChanged(int index, const QString& oldAddress, const QString& newAddress) {
  QString adapter;
  TIPHelper helper;
  // The adapter may be gone from the list by now; the message then shows only its index.
  if (const TIPHelper::TIPAdapterInfo::TItem* item = helper.Adapters().Get(index))
    adapter = QStringLiteral(" (") + item->GetDescription() + QStringLiteral(")");
  const QString now = QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
  const auto digit = [](const QString& text) { return !text.isEmpty() && text[0].isDigit(); };
  const QString where = QString::number(index) + adapter;
  if (digit(oldAddress) && digit(newAddress)) {
    Log(0, now + QStringLiteral(" IP address changed from ") + oldAddress + QStringLiteral(" to ") + newAddress +
               QStringLiteral(" on adapter ") + where);
  } else if (digit(oldAddress)) {
    Log(0, now + QStringLiteral(" Remove IP address ") + oldAddress + QStringLiteral(" from adapter ") + where);
  } else {
    Log(0, now + QStringLiteral(" Set IP address ") + newAddress + QStringLiteral(" on adapter ") + where);
    try {
      TIPPool::Instance().Add(newAddress, QStringLiteral("Local address"));
    } catch (...) {
      // A settings file that cannot be written leaves the pool as it was.
    }
  }
}

void TFormMain::MenuItemTracerClick() {
  // Succeeds at once when the tracer already runs, so a further click just opens the peer menu.
  const bool on = FServers->StartTracer();
  if (!on)
    LogTracerPortInUse();
  // A click toggles a checkable item by itself; this sets the tick to the real state, also after a
  // failed start.
  if (QAction* item = MenuAction(QStringLiteral("MenuItemTracer13542"))) item->setChecked(on);
  Settings().WriteInteger(QStringLiteral("Persistent"), QStringLiteral("TracerActive"), on ? 1 : 0);
  FillTracerMenu(FTracerPeers, FServers->Tracer());
  if (!FTracerPeers->isEmpty()) FTracerPeers->popup(QCursor::pos());
}

void TFormMain::LogPortInUse(const QString& words, int port) {
  // The owner's name is delivered later through the callback, so words is captured by value: the
  // caller's temporary string is gone by then.
  PortOwnerNameLater(this, port, [this, words](const QString& owner) { Log(2, words + owner); });
}

void TFormMain::LogTracerPortInUse() {
  LogPortInUse(QStringLiteral("Can't open tracer port (%1). Port in use? Maybee ").arg(FServers->TracerPort),
               FServers->TracerPort);
}

void TFormMain::LogStatusCodePortInUse() {
  LogPortInUse(QStringLiteral("Can't open status code port (%1). Port in use? Maybee ").arg(FServers->StatusCodePort),
               FServers->StatusCodePort);
}

// Switches the listener on, never off: what is stored is whether it runs, so that the
// next start does what the tick shows now.
void TFormMain::MenuItemStatusCodeViewClick() {
  if (!FServers->StartStatusCodes()) LogStatusCodePortInUse();
  const bool on = FServers->StatusCodesActive();
  if (QAction* item = MenuAction(QStringLiteral("MenuItemStatusCodeView"))) item->setChecked(on);
  Settings().WriteInteger(QStringLiteral("Persistent"), QStringLiteral("StatusCodeActive"), on ? 1 : 0);
}

// Brings the server menu items in line with the servers' present state, and refills both peer
// menus if they exist.
void TFormMain::UpdateServerItems() {
  if (QAction* item = MenuAction(QStringLiteral("MenuItemTracer13542"))) item->setChecked(FServers->TracerActive());
  if (FTracerPeers) FillTracerMenu(FTracerPeers, FServers->Tracer());
  if (QAction* item = MenuAction(QStringLiteral("MenuItemStatusCodeView"))) {
    item->setChecked(FServers->StatusCodesActive());
    if (FStatusCodePeers) {
      FillStatusCodeMenu(FStatusCodePeers, FServers->StatusCodes());
      // The peers' shortcuts work while the menu is closed.
      for (QAction* peer : FStatusCodePeers->actions())
        if (!actions().contains(peer)) addAction(peer);
      // An item with a submenu opens it instead of being triggered. With no peers the submenu is
      // taken off, so that a click reaches the item and can start the listener.
      QMenu* peers = FStatusCodePeers->isEmpty() ? nullptr : FStatusCodePeers;
      if (item->menu() != peers) item->setMenu(peers);
    }
  }
  // Left out when the command line names a run folder.
  if (FCommandLine.RunFolder.isEmpty()) KeepSyslogReceiver(Settings());
  if (QAction* item = MenuAction(QStringLiteral("MenuItemSyslog51514"))) item->setChecked(SyslogToConsole(Settings()));
}

void TFormMain::ReportSerialActivity() {
  if (!FActivityMonitor) return;
  // Port number 3 is listed as COM3, with the device's name as its hint.
  for (const auto& [number, device] : TCOMPool::Instance().Ports())
    FActivityMonitor->AddWithHint(QStringLiteral("COM%1").arg(number), QString::fromStdString(device), 2,
                                  TActivityMonitor::KindSerialPort);
}

#include "Shell/FormMainTargets.h"

#include "Core/IniFile.h"
#include "Core/IPPoolService.h"
#include "Targets/IPHelper.h"
#include "Targets/IPPool.h"
#include "Targets/IPPoolService.h"
#include "Targets/Syslog51514.h"
#include "Targets/SyslogConsole.h"

#include <QAction>
#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

const QString Persistent = QStringLiteral("Persistent");

// The handlers live as long as the receiver may call them: as long as the program.
TSyslog51514HandlerIPPool& PoolHandler() {
  static TSyslog51514HandlerIPPool handler;
  return handler;
}
TSyslog51514HandlerConsole& ConsoleHandler() {
  static TSyslog51514HandlerConsole handler;
  return handler;
}

void Bind(const TIniFile& settings) {
  const int port = settings.ReadInteger(Persistent, QStringLiteral("Syslog51514Port"), TSyslog51514::DefaultPort);
  TSyslog51514::SetBinding(settings.ReadString(Persistent, QStringLiteral("Syslog51514Address"), QString()),
                           static_cast<std::uint16_t>(port >= 0 && port < 65536 ? port : TSyslog51514::DefaultPort));
}

// Dropped datagrams are told in the console, at most once every five seconds; the
// last count of a burst follows when its five seconds are over.
void ReportDrops(TSyslog51514* receiver, const std::function<void(int, const QString&)>& log) {
  if (!log) return;
  struct TState {
    qint64 Last = 0;
    bool Pending = false;
  };
  auto state = std::make_shared<TState>();
  QObject::connect(receiver, &TSyslog51514::DroppedChanged, receiver, [log, state, receiver](quint64) {
    if (state->Pending) return;
    state->Pending = true;
    const qint64 wait = std::max<qint64>(0, state->Last + 5000 - QDateTime::currentMSecsSinceEpoch());
    QTimer::singleShot(static_cast<int>(wait), receiver, [log, state, receiver] {
      state->Pending = false;
      state->Last = QDateTime::currentMSecsSinceEpoch();
      log(2, QStringLiteral("Syslog: %1 datagrams dropped, the receiver could not keep up").arg(receiver->Dropped()));
    });
  });
}

}  // namespace

void RegisterTargetServices() {
  static TIPPoolServiceTargets service;
  Services::SetIPPool(&service);
}

void PoolLocalAddresses() {
  TIPPool& pool = TIPPool::Instance();
  try {
    pool.Add(QStringLiteral("127.0.0.1"), QStringLiteral("Local address"));
    for (const QString& address : TIPHelper::LocalAddresses()) pool.Add(address, QStringLiteral("Local address"));
  } catch (...) {
    // A settings file that cannot be written leaves the pool as it was.
  }
}

namespace {

// Obtains the receiver where the settings say, with both handlers; null when its port
// cannot be bound.
TSyslog51514* ObtainReceiver(const TIniFile& settings, const std::function<void(int, const QString&)>& log) {
  Bind(settings);
  TSyslog51514* receiver = TSyslog51514::Instance();
  if (!receiver) return nullptr;
  receiver->AddHandler(&PoolHandler());
  receiver->AddHandler(&ConsoleHandler());
  ReportDrops(receiver, log);
  return receiver;
}

bool IsOn(const TIniFile& settings) { return settings.ReadInteger(Persistent, QStringLiteral("Syslog51514Active"), 0) != 0; }

}  // namespace

bool StartSyslogReceiver(const TIniFile& settings, const std::function<void(int, const QString&)>& log) {
  if (TSyslog51514::Exists()) return TSyslog51514::Instance()->IsActive();
  TSyslog51514* receiver = ObtainReceiver(settings, log);
  return receiver && receiver->IsActive();
}

bool SyslogReceiving() { return TSyslog51514::Exists() && TSyslog51514::Instance()->IsActive(); }

void KeepSyslogReceiver(const TIniFile& settings, const std::function<void(int, const QString&)>& log) {
  if (IsOn(settings) && !TSyslog51514::Exists()) ObtainReceiver(settings, log);
}

QString SyslogPortInUseText(const TIniFile& settings) {
  const int port = settings.ReadInteger(Persistent, QStringLiteral("Syslog51514Port"), TSyslog51514::DefaultPort);
  return QStringLiteral("Can't open sys log port (%1). Port in use? Maybee ").arg(port) + PortOwnerName(port, true);
}

bool ToggleSyslogReceiver(TIniFile& settings, QAction* item, const std::function<void(int, const QString&)>& log) {
  if (TSyslog51514::Exists()) {
    TSyslog51514::Release();
  } else if (!ObtainReceiver(settings, log) && log) {
    log(2, SyslogPortInUseText(settings));
  }
  const bool on = SyslogReceiving();
  settings.WriteInteger(Persistent, QStringLiteral("Syslog51514Active"), on ? 1 : 0);
  if (item) item->setChecked(on);
  return on;
}

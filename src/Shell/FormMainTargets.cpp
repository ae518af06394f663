#include "Shell/FormMainTargets.h"

#include "Core/IniFile.h"
#include "Core/IPPoolService.h"
#include "Core/Services.h"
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
// last count of a burst follows when its five seconds are over. The receiver outlives
// the window, so the line goes to whichever console the program has then.
void ReportDrops(TSyslog51514* receiver) {
  struct TState {
    qint64 Last = 0;
    bool Pending = false;
  };
  auto state = std::make_shared<TState>();
  QObject::connect(receiver, &TSyslog51514::DroppedChanged, receiver, [state, receiver](quint64) {
    if (state->Pending) return;
    state->Pending = true;
    const qint64 wait = std::max<qint64>(0, state->Last + 5000 - QDateTime::currentMSecsSinceEpoch());
    QTimer::singleShot(static_cast<int>(wait), receiver, [state, receiver] {
      state->Pending = false;
      state->Last = QDateTime::currentMSecsSinceEpoch();
      Services::Console().AddLine(
          2, QStringLiteral("Syslog: %1 datagrams dropped, the receiver could not keep up").arg(receiver->Dropped()));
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

// The receiver with the pool's handler, and the console's while the console output is
// on; made and bound where the settings say when there is none. Null when its port
// cannot be bound.
TSyslog51514* ObtainReceiver(const TIniFile& settings) {
  const bool make = !TSyslog51514::Exists();
  if (make) Bind(settings);
  TSyslog51514* receiver = TSyslog51514::Instance();
  if (!receiver) return nullptr;
  receiver->AddHandler(&PoolHandler());
  if (SyslogToConsole(settings))
    receiver->AddHandler(&ConsoleHandler());
  else
    receiver->RemoveHandler(&ConsoleHandler());
  if (make) ReportDrops(receiver);
  return receiver;
}

}  // namespace

bool SyslogToConsole(const TIniFile& settings) {
  return settings.ReadInteger(Persistent, QStringLiteral("Syslog51514Active"), 0) != 0;
}

bool StartSyslogReceiver(const TIniFile& settings) {
  TSyslog51514* receiver = ObtainReceiver(settings);
  return receiver && receiver->IsActive();
}

void KeepSyslogReceiver(const TIniFile& settings) {
  if (!TSyslog51514::Exists()) ObtainReceiver(settings);
}

int SyslogPort(const TIniFile& settings) {
  return settings.ReadInteger(Persistent, QStringLiteral("Syslog51514Port"), TSyslog51514::DefaultPort);
}

QString SyslogPortInUseText(const TIniFile& settings) {
  return QStringLiteral("Can't open sys log port (%1). Port in use? Maybee ").arg(SyslogPort(settings));
}

bool ToggleSyslogConsole(TIniFile& settings, QAction* item,
                         const std::function<void(const QString& words, int port)>& tellHeld) {
  const bool on = !SyslogToConsole(settings);
  settings.WriteInteger(Persistent, QStringLiteral("Syslog51514Active"), on ? 1 : 0);
  if (item) item->setChecked(on);
  if (!ObtainReceiver(settings) && on && tellHeld) tellHeld(SyslogPortInUseText(settings), SyslogPort(settings));
  return on;
}

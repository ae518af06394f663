/*
 * Answers two questions about the machine: which IPv4 addresses its adapters have, and which
 * process holds a port. The adapters are read once per TIPHelper and kept, so a fresh view needs a
 * fresh object. The port queries all end in Owner, which looks for the sockets first and then for
 * a process holding one of them, under a time limit. PortOwnerNameLater runs the same query on a
 * pool thread for callers that must not block.
 */
#include "Targets/IPHelper.h"

#include "Lua/LuaLibs/LoopbackReceivers.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>

namespace {

// The link to the executable can be unreadable for another user's process; the comm file then
// gives the name, which the kernel cuts to 15 characters. If both fail, process 123 becomes
// "Unknown 123".
QString ProcessName(long pid) {
  const QString id = QString::number(pid);
  const QString exe = QFileInfo(QStringLiteral("/proc/") + id + QStringLiteral("/exe")).symLinkTarget();
  if (!exe.isEmpty()) return QFileInfo(exe).fileName();
  QFile comm(QStringLiteral("/proc/") + id + QStringLiteral("/comm"));
  if (comm.open(QIODevice::ReadOnly)) {
    const QString name = QString::fromUtf8(comm.readLine(256)).trimmed();
    if (!name.isEmpty()) return name;
  }
  return QStringLiteral("Unknown ") + id;
}

// The sockets on the port, then a process that holds one of them, all within the time
// of the bounds.
QString Owner(int protocol, int port, const LoopbackReceivers::TBounds& bounds) {
  if (port <= 0 || port > 65535) return QString();
  // Set before the socket search, so that the time it uses is missing from the process search.
  const auto deadline = std::chrono::steady_clock::now() + bounds.Time;
  const LoopbackReceivers::TFound found = LoopbackReceivers::OnPort(std::uint16_t(port), protocol, bounds);
  // No socket means a free port, and an empty name, only if the search was complete.
  if (found.Receivers.empty()) return found.Whole ? QString() : PortOwnerNotInTime();
  bool inTime = true;
  const long pid = LoopbackReceivers::ProcessOf(found.Receivers, true, deadline, inTime);
  if (pid > 0) return ProcessName(pid);
  // Here a socket was found but no process for it, which differs from a free port.
  return inTime ? QStringLiteral("Unknown") : PortOwnerNotInTime();
}

// Guards LookupHook, which is set by one thread and read by the pool's threads.
std::mutex LookupHookLock;
std::function<void()> LookupHook;

}  // namespace

TIPHelper::TIPAdapterInfo::TIPAdapterInfo(TIPHelper&) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  std::map<QString, std::size_t> byName;
  // getifaddrs lists an adapter once per address, so entries are merged by name: one packet entry
  // and two IPv4 entries for eth0 give one item with a MAC and two addresses. The map holds
  // positions, which stay right while FItems grows.
  auto item = [&](const char* name) -> TItem& {
    const QString key = QString::fromLocal8Bit(name ? name : "");
    auto found = byName.find(key);
    if (found != byName.end()) return FItems[found->second];
    // Read before the item is added, so it is the new item's position.
    byName[key] = FItems.size();
    FItems.emplace_back();
    FItems.back().FDescription = key;
    return FItems.back();
  };
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr) {
      // An adapter without an address still gets its item.
      item(a->ifa_name);
      continue;
    }
    if (a->ifa_addr->sa_family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
      QString mac;
      // sll_addr has room for 8 bytes, whatever length sll_halen states. Each byte gives two
      // digits without separators.
      for (int i = 0; i < ll->sll_halen && i < 8; ++i) mac += QStringLiteral("%1").arg(ll->sll_addr[i], 2, 16, QLatin1Char('0'));
      item(a->ifa_name).FMAC = mac.toUpper();
    } else if (a->ifa_addr->sa_family == AF_INET) {
      char text[INET_ADDRSTRLEN] = {};
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) item(a->ifa_name).FAddresses << QString::fromLatin1(text);
    }
  }
  freeifaddrs(list);
}

const TIPHelper::TIPAdapterInfo::TItem* TIPHelper::TIPAdapterInfo::Get(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return &FItems[static_cast<std::size_t>(index)];
}

TIPHelper::TIPHelper() = default;
TIPHelper::~TIPHelper() = default;

TIPHelper::TIPAdapterInfo& TIPHelper::Adapters() {
  if (!FAdapters) FAdapters = std::make_unique<TIPAdapterInfo>(*this);
  return *FAdapters;
}

QString TIPHelper::UDPPortOwner(int port) const { return Owner(IPPROTO_UDP, port, LoopbackReceivers::Defaults()); }
QString TIPHelper::TCPPortOwner(int port) const { return Owner(IPPROTO_TCP, port, LoopbackReceivers::Defaults()); }

QStringList TIPHelper::LocalAddresses() {
  // A new helper for each call, since Adapters() keeps its first result and would hide later
  // changes from a caller that polls.
  TIPHelper helper;
  QStringList addresses;
  const TIPAdapterInfo& adapters = helper.Adapters();
  for (int i = 0; i < adapters.Count(); ++i)
    for (const QString& ip : adapters.Get(i)->GetIPList())
      if (!ip.startsWith(QLatin1String("127."))) addresses << ip;
  return addresses;
}

QString PortOwnerNotInTime() { return QStringLiteral("not determined in time"); }

QString PortOwnerName(int port, bool udp) {
  return Owner(udp ? IPPROTO_UDP : IPPROTO_TCP, port, LoopbackReceivers::Defaults());
}

void PortOwnerNameLater(QObject* context, int port, std::function<void(const QString&)> done) {
  // The answer goes to the application object, which lives until the pool's last job
  // ended, and from there to done while context still lives: the window may close
  // meanwhile.
  QThreadPool::globalInstance()->start([guard = QPointer<QObject>(context), port, done = std::move(done)] {
    std::function<void()> hook;
    {
      const std::lock_guard<std::mutex> lock(LookupHookLock);
      // Copied under the lock but called outside it, so a slow hook doesn't hold up
      // SetPortOwnerLookupHook and may even call it.
      hook = LookupHook;
    }
    if (hook) hook();
    const QString owner = PortOwnerName(port, true);
    // Without an application object the answer is dropped and done is never called.
    if (QCoreApplication* application = QCoreApplication::instance())
      QMetaObject::invokeMethod(
          application, [guard, done, owner] {
            if (guard) done(owner);
          },
          Qt::QueuedConnection);
  });
}

void SetPortOwnerLookupHook(std::function<void()> hook) {
  const std::lock_guard<std::mutex> lock(LookupHookLock);
  LookupHook = std::move(hook);
}

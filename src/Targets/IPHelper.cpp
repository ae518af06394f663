#include "Targets/IPHelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <map>
#include <set>

namespace {

// The socket inodes bound to the local port in one of the kernel's tables.
void SocketInodes(const QString& table, int port, std::set<QString>& inodes) {
  QFile file(table);
  if (!file.open(QIODevice::ReadOnly)) return;
  bool header = true;
  // The kernel's tables have no size, so that atEnd cannot be asked; the bound keeps a
  // strange file from being read forever.
  for (int n = 0; n < 100000; ++n) {
    const QByteArray line = file.readLine(4096);
    if (line.isEmpty()) break;
    if (header) {
      header = false;
      continue;
    }
    const QList<QByteArray> fields = line.simplified().split(' ');
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
    if (fields.size() < 10) continue;
    const QByteArray& local = fields[1];
    const qsizetype colon = local.lastIndexOf(':');
    if (colon < 0) continue;
    bool ok = false;
    const int localPort = local.mid(colon + 1).toInt(&ok, 16);
    if (!ok || localPort != port) continue;
    if (fields[9] != "0") inodes.insert(QString::fromLatin1(fields[9]));
  }
}

QString ProcessName(const QString& pid) {
  const QString exe = QFileInfo(QStringLiteral("/proc/") + pid + QStringLiteral("/exe")).symLinkTarget();
  if (!exe.isEmpty()) return QFileInfo(exe).fileName();
  QFile comm(QStringLiteral("/proc/") + pid + QStringLiteral("/comm"));
  if (comm.open(QIODevice::ReadOnly)) {
    const QString name = QString::fromUtf8(comm.readLine(256)).trimmed();
    if (!name.isEmpty()) return name;
  }
  return QStringLiteral("Unknown ") + pid;
}

QString Owner(const char* kind, int port) {
  if (port <= 0 || port > 65535) return QString();
  std::set<QString> inodes;
  SocketInodes(QStringLiteral("/proc/net/") + QLatin1String(kind), port, inodes);
  SocketInodes(QStringLiteral("/proc/net/") + QLatin1String(kind) + QLatin1Char('6'), port, inodes);
  if (inodes.empty()) return QString();
  const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& pid : pids) {
    bool numeric = false;
    pid.toInt(&numeric);
    if (!numeric) continue;
    const QString fdFolder = QStringLiteral("/proc/") + pid + QStringLiteral("/fd");
    const QStringList fds = QDir(fdFolder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& fd : fds) {
      char target[128];
      const QByteArray path = (fdFolder + QLatin1Char('/') + fd).toLocal8Bit();
      const ssize_t n = readlink(path.constData(), target, sizeof target - 1);
      if (n <= 9) continue;
      target[n] = 0;
      const QString link = QString::fromLatin1(target);
      if (!link.startsWith(QLatin1String("socket:["))) continue;
      if (inodes.count(link.mid(8, link.size() - 9))) return ProcessName(pid);
    }
  }
  return QStringLiteral("Unknown");
}

}  // namespace

TIPHelper::TIPAdapterInfo::TIPAdapterInfo(TIPHelper&) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  std::map<QString, std::size_t> byName;
  auto item = [&](const char* name) -> TItem& {
    const QString key = QString::fromLocal8Bit(name ? name : "");
    auto found = byName.find(key);
    if (found != byName.end()) return FItems[found->second];
    byName[key] = FItems.size();
    FItems.emplace_back();
    FItems.back().FDescription = key;
    return FItems.back();
  };
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr) {
      item(a->ifa_name);
      continue;
    }
    if (a->ifa_addr->sa_family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
      QString mac;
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

QString TIPHelper::UDPPortOwner(int port) const { return Owner("udp", port); }
QString TIPHelper::TCPPortOwner(int port) const { return Owner("tcp", port); }

QStringList TIPHelper::LocalAddresses() {
  TIPHelper helper;
  QStringList addresses;
  const TIPAdapterInfo& adapters = helper.Adapters();
  for (int i = 0; i < adapters.Count(); ++i)
    for (const QString& ip : adapters.Get(i)->GetIPList())
      if (!ip.startsWith(QLatin1String("127."))) addresses << ip;
  return addresses;
}

QString PortOwnerName(int port, bool udp) {
  TIPHelper helper;
  return udp ? helper.UDPPortOwner(port) : helper.TCPPortOwner(port);
}

#pragma once
// TIPHelper: the machine's network adapters and the program that holds a local port.
// Adapters come from the system's interface list (getifaddrs): per interface its name as
// description, its hardware address and its IPv4 addresses. Port owners come from the
// kernel's socket tables (/proc/net/udp, udp6, tcp, tcp6) and the processes' open files
// (/proc/<pid>/fd): the owner is the executable name of the first process found with
// that socket open.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

class TIPHelper {
public:
  class TIPAdapterInfo {
  public:
    class TItem {
    public:
      QString GetDescription() const { return FDescription; }
      // Upper-case hexadecimal, two digits per byte, no separators.
      QString GetMAC() const { return FMAC; }
      // The first IPv4 address, empty when the adapter has none.
      QString GetIP() const { return FAddresses.isEmpty() ? QString() : FAddresses.first(); }
      QStringList GetIPList() const { return FAddresses; }

    private:
      friend class TIPAdapterInfo;
      QString FDescription;
      QString FMAC;
      QStringList FAddresses;
    };

    explicit TIPAdapterInfo(TIPHelper& helper);
    int Count() const { return static_cast<int>(FItems.size()); }
    // Null outside 0 .. Count() - 1.
    const TItem* Get(int index) const;

  private:
    std::vector<TItem> FItems;
  };

  TIPHelper();
  ~TIPHelper();

  // The adapter list kept in the helper (made by the first call).
  TIPAdapterInfo& Adapters();

  // The executable name of the process that holds the local port, "Unknown" when the
  // socket exists but its process cannot be seen, empty when nobody holds it.
  QString UDPPortOwner(int port) const;
  QString TCPPortOwner(int port) const;

  // Every IPv4 address of the machine's adapters, loopback excluded.
  static QStringList LocalAddresses();

private:
  std::unique_ptr<TIPAdapterInfo> FAdapters;
};

// The program that holds the local UDP port (empty when none).
QString PortOwnerName(int port, bool udp = true);

#pragma once
// TIPHelper: the machine's network adapters and the program that holds a local port.
// Adapters come from the system's interface list (getifaddrs): per interface its name as
// description, its hardware address and its IPv4 addresses. Port owners come from the
// kernel's socket diagnostics (the tables of /proc/net where it has none) and the
// processes' open files (/proc/<pid>/fd): the owner is the executable name of the first
// process found with one of the port's sockets open. A lookup keeps to the bounds of the
// check of who receives at 127.0.0.1 (LoopbackReceivers::Defaults, 2 s): however many
// sockets and processes the computer has, it ends in time and says
// "not determined in time" where the time ran out first.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QObject;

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
  // socket exists but its process cannot be seen, empty when nobody holds it,
  // PortOwnerNotInTime() when the bounds ran out before it was known.
  QString UDPPortOwner(int port) const;
  QString TCPPortOwner(int port) const;

  // Every IPv4 address of the machine's adapters, loopback excluded.
  static QStringList LocalAddresses();

private:
  std::unique_ptr<TIPAdapterInfo> FAdapters;
};

// The program that holds the local UDP port (empty when none), as UDPPortOwner names it
// (TCPPortOwner where udp is false), within the bounds of LoopbackReceivers::Defaults
// (the tests narrow them to cut a lookup).
QString PortOwnerName(int port, bool udp = true);
// "not determined in time": the owner of a lookup whose bounds ran out first.
QString PortOwnerNotInTime();

// PortOwnerName of the UDP port on a thread of the pool, so that the window goes on
// meanwhile; done gets the name on the GUI thread, unless context is gone by then.
// Call it on the GUI thread.
void PortOwnerNameLater(QObject* context, int port, std::function<void(const QString&)> done);
// Tests: a function that every lookup of PortOwnerNameLater calls first, on its thread
// (null: none).
void SetPortOwnerLookupHook(std::function<void()> hook);

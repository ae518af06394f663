#pragma once
// TIPAddressMonitor: compares the machine's local IPv4 addresses once a second and
// reports each change with the position in the address list (the adapter index) and
// the old and new address. An address that appeared has the old address "<unknown>",
// one that disappeared the new address "<unknown>".

#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <functional>

class QTimer;

class TIPAddressMonitor : public QObject {
  Q_OBJECT
public:
  using TChange = std::function<void(int index, const QString& oldAddress, const QString& newAddress)>;
  // The address source; the default lists the machine's addresses.
  using TSource = std::function<QStringList()>;

  explicit TIPAddressMonitor(TChange change, TSource source = {}, QObject* parent = nullptr);
  // The addresses as last seen (taken at construction without reporting them).
  const QStringList& Addresses() const { return FAddresses; }
  // One comparison (the timer calls it every second).
  void Check();

private:
  TChange FChange;
  TSource FSource;
  QStringList FAddresses;
  QTimer* FTimer;
};

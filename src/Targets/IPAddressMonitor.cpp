/*
 * Polls an address source and reports differences by list position, so when the first of two
 * addresses A, B vanishes, position 0 reports A to B and position 1 B to "<unknown>".
 */
#include "Targets/IPAddressMonitor.h"

#include "Targets/IPHelper.h"

#include <QtCore/QTimer>

#include <algorithm>

TIPAddressMonitor::TIPAddressMonitor(TChange change, TSource source, QObject* parent)
    : QObject(parent), FChange(std::move(change)), FSource(source ? std::move(source) : TSource(&TIPHelper::LocalAddresses)),
      FTimer(new QTimer(this)) {
  FAddresses = FSource();
  FTimer->setInterval(1000);
  connect(FTimer, &QTimer::timeout, this, &TIPAddressMonitor::Check);
  FTimer->start();
}

void TIPAddressMonitor::Check() {
  const QStringList now = FSource();
  const QStringList before = FAddresses;
  // Stored before the callbacks run, so Addresses() already gives the new list inside FChange.
  FAddresses = now;
  if (!FChange) return;
  const QString unknown = QStringLiteral("<unknown>");
  for (int i = 0; i < std::max(before.size(), now.size()); ++i) {
    const QString oldAddress = i < before.size() ? before[i] : unknown;
    const QString newAddress = i < now.size() ? now[i] : unknown;
    if (oldAddress != newAddress) FChange(i, oldAddress, newAddress);
  }
}

// The address monitor reports appeared, changed and vanished addresses by position.
#include "Targets/IPAddressMonitor.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

TEST(IPAddressMonitor, ChangesAreReportedByPositionWithUnknownForMissingAddresses) {
  QStringList addresses{"192.0.2.1"};
  std::vector<std::tuple<int, QString, QString>> changes;
  TIPAddressMonitor monitor([&](int index, const QString& before, const QString& after) {
    changes.emplace_back(index, before, after);
  },
                            [&] { return addresses; });
  // Each Check() fetches the list anew and compares it with the previous one, position by
  // position. The callback gets the position, the old text and the new.
  monitor.Check();
  EXPECT_TRUE(changes.empty());  // the first list is taken without reports
  addresses = {"192.0.2.1", "198.51.100.7"};
  monitor.Check();
  addresses = {"192.0.2.9", "198.51.100.7"};
  monitor.Check();
  addresses = {"192.0.2.9"};
  monitor.Check();
  using T = std::tuple<int, QString, QString>;
  // Position 1 is filled, position 0 changes, then position 1 is emptied. The side without an
  // address is reported as "<unknown>", so a callback never has to handle a missing text.
  EXPECT_EQ(changes, (std::vector<T>{T{1, "<unknown>", "198.51.100.7"}, T{0, "192.0.2.1", "192.0.2.9"},
                                     T{1, "198.51.100.7", "<unknown>"}}));
}

}  // namespace

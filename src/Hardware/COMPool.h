#pragma once
// The COM-port pool: the serial ports of this computer under the port numbers 1 to 255
// that scripts, blocks and GUI controls use. Slot n holds the device path of port n
// ("/dev/ttyUSB0") or is empty; slot 0 is never filled.
//
// Numbering rule (fixed, so that a device keeps its number between runs):
//   /dev/ttyS<k>    k = 0..31  ->  port 1 + k      (1 to 32;  on-board UARTs)
//   /dev/ttyUSB<k>  k = 0..31  ->  port 33 + k     (33 to 64; USB serial adapters)
//   /dev/ttyACM<k>  k = 0..63  ->  port 65 + k     (65 to 128; USB modems, CDC-ACM boards)
//   user-named devices         ->  port 129 + i    (129 to 255; the i-th path of the list
//                                                   the user names, e.g. pseudo-terminals)
// Anything else (other names, leading zeros, numbers past a range, list entries past
// the 127th) has no port. A ttyS<k> counts only where the kernel reports a UART behind
// it (its "type" in /sys/class/tty is not 0), since the kernel makes the nodes anyway.
//
// The GUI thread rebuilds the table (Refresh); script threads read it at the same time:
// every access takes the pool's lock, Refresh builds the new table first and swaps it in.

#include <array>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TTokens;

class TCOMPool {
public:
  static constexpr int SlotCount = 256;
  static constexpr int FirstUserPort = 129;
  static constexpr int MaxUserDevices = 255 - FirstUserPort + 1;

  // The program's one pool, created empty on the first call, kept until the end.
  static TCOMPool& Instance();

  TCOMPool();

  // The port number of a device name under the device folder ("ttyUSB2" -> 35); 0 when
  // the rule gives it none. User-named devices are not covered here.
  static int PortOfDeviceName(std::string_view name);
  // The device name the rule gives a port of 1 to 128 ("ttyUSB2" for 35); empty for
  // every other number.
  static std::string DeviceNameOfPort(int port);

  // Where devices are looked for ("/dev") and where the kernel describes them
  // ("/sys/class/tty"); tests point both into a folder of their own.
  void SetFolders(std::string deviceFolder, std::string sysFolder);
  // The user-named devices (full paths), in the order that gives their numbers; entries
  // past the 127th get none.
  void SetUserDevices(std::vector<std::string> paths);
  std::vector<std::string> UserDevices() const;

  // Rebuilds the table from the device folder and the user-named devices that exist.
  void Refresh();

  // Whether the slot of the number's low eight bits holds a device.
  bool IsAvailable(int number) const;
  // The device path in the slot of the number's low eight bits (empty if none).
  std::string GetDevice(int number) const;
  // The filled slots in rising order whose device path the mask selects (wildcards *
  // and ?, no case; an empty mask selects all).
  std::vector<std::pair<int, std::string>> Ports(std::string_view mask = {}) const;

  // Sets ".COM.<n>" to the device path for every filled slot and removes it for every
  // empty one.
  void UpdateTokens(TTokens& tokens) const;

private:
  mutable std::mutex FMutex;
  std::array<std::string, SlotCount> FSlots;
  std::vector<std::string> FUserDevices;
  std::string FDeviceFolder;
  std::string FSysFolder;
};

// File-name wildcard match: * any run of characters, ? one character, ASCII case ignored.
bool MatchDeviceMask(std::string_view mask, std::string_view text);

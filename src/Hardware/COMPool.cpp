/*
 * Maps serial device names to fixed port numbers and keeps a table of the devices found. Refresh
 * copies the folders and user paths, scans without the lock and swaps the finished table in; the
 * lookups read that table under the same mutex. Changes to the folders or user devices therefore
 * show only after the next Refresh. Family names and numbers convert through one constant table,
 * and a wildcard matcher narrows the port list.
 */
#include "Hardware/COMPool.h"

#include "Core/Tokens.h"

#include <cctype>
#include <filesystem>
#include <fstream>

namespace {

struct TFamily {
  std::string_view Prefix;
  int FirstPort;
  int Count;
};

// The numbering rule of the header, one family a line.
constexpr TFamily Families[] = {
    {"ttyUSB", 33, 32},
    {"ttyACM", 65, 64},
    {"ttyS", 1, 32},
};

// The decimal number of a text of digits only, without leading zeros; -1 otherwise.
int ParseIndex(std::string_view text) {
  // Three digits cover the range of every family and keep the sum below far from overflow.
  if (text.empty() || text.size() > 3) return -1;
  if (text.size() > 1 && text[0] == '0') return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Any int becomes a valid slot index: 289 gives 33 and -1 gives 255.
int LowByte(int number) { return static_cast<int>(static_cast<unsigned>(number) & 0xFFu); }

// Whether the kernel reports a UART behind ttyS<k>: its "type" is a number other than 0.
bool IsRealUart(const std::string& sysFolder, const std::string& name) {
  std::ifstream in(sysFolder + "/" + name + "/type");
  long type = 0;
  if (!(in >> type)) return false;
  return type != 0;
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(path, ec) && !ec;
}

// The detour through unsigned char matters because tolower is undefined for negative values other
// than EOF.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

TCOMPool& TCOMPool::Instance() {
  static TCOMPool pool;
  return pool;
}

TCOMPool::TCOMPool() : FDeviceFolder("/dev"), FSysFolder("/sys/class/tty") {}

int TCOMPool::PortOfDeviceName(std::string_view name) {
  for (const TFamily& family : Families) {
    if (name.substr(0, family.Prefix.size()) != family.Prefix) continue;
    const int index = ParseIndex(name.substr(family.Prefix.size()));
    // Without the upper bound ttyUSB32 would get 65, the port of ttyACM0.
    if (index < 0 || index >= family.Count) return 0;
    return family.FirstPort + index;
  }
  return 0;
}

std::string TCOMPool::DeviceNameOfPort(int port) {
  for (const TFamily& family : Families) {
    if (port >= family.FirstPort && port < family.FirstPort + family.Count)
      return std::string(family.Prefix) + std::to_string(port - family.FirstPort);
  }
  return {};
}

void TCOMPool::SetFolders(std::string deviceFolder, std::string sysFolder) {
  std::lock_guard lock(FMutex);
  FDeviceFolder = std::move(deviceFolder);
  FSysFolder = std::move(sysFolder);
}

void TCOMPool::SetUserDevices(std::vector<std::string> paths) {
  std::lock_guard lock(FMutex);
  FUserDevices = std::move(paths);
}

std::vector<std::string> TCOMPool::UserDevices() const {
  std::lock_guard lock(FMutex);
  return FUserDevices;
}

void TCOMPool::Refresh() {
  std::string deviceFolder, sysFolder;
  std::vector<std::string> userDevices;
  {
    std::lock_guard lock(FMutex);
    deviceFolder = FDeviceFolder;
    sysFolder = FSysFolder;
    userDevices = FUserDevices;
  }
  // Built without the lock: readers keep the last table until the new one is complete.
  std::array<std::string, SlotCount> slots;
  std::error_code ec;
  // The error code keeps a missing folder from throwing: the loop then ends at once, and the user
  // devices are still tried.
  for (std::filesystem::directory_iterator it(deviceFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const int port = PortOfDeviceName(name);
    if (port == 0) continue;
    // Ports below 33 belong to ttyS, the one family whose nodes need the UART test.
    if (port < 33 && !IsRealUart(sysFolder, name)) continue;
    slots[port] = deviceFolder + "/" + name;
  }
  for (std::size_t i = 0; i < userDevices.size() && i < static_cast<std::size_t>(MaxUserDevices); ++i) {
    // A path that does not exist leaves its own slot empty without moving the later ones.
    if (Exists(userDevices[i])) slots[FirstUserPort + i] = userDevices[i];
  }
  // Declared after slots, the lock is released before the old table, by then in slots, is
  // destroyed.
  std::lock_guard lock(FMutex);
  FSlots.swap(slots);
}

bool TCOMPool::IsAvailable(int number) const {
  std::lock_guard lock(FMutex);
  return !FSlots[LowByte(number)].empty();
}

std::string TCOMPool::GetDevice(int number) const {
  std::lock_guard lock(FMutex);
  return FSlots[LowByte(number)];
}

std::vector<std::pair<int, std::string>> TCOMPool::Ports(std::string_view mask) const {
  std::vector<std::pair<int, std::string>> ports;
  std::lock_guard lock(FMutex);
  for (int n = 1; n < SlotCount; ++n) {
    if (FSlots[n].empty()) continue;
    if (!mask.empty() && !MatchDeviceMask(mask, FSlots[n])) continue;
    ports.emplace_back(n, FSlots[n]);
  }
  return ports;
}

void TCOMPool::UpdateTokens(TTokens& tokens) const {
  // Working on a copy means the token store is not called with the pool's lock held.
  std::array<std::string, SlotCount> slots;
  {
    std::lock_guard lock(FMutex);
    slots = FSlots;
  }
  for (int n = 1; n < SlotCount; ++n) {
    const std::string name = ".COM." + std::to_string(n);
    if (slots[n].empty())
      tokens.Remove(name);
    else
      tokens.Set(name, slots[n], false);
  }
}

bool MatchDeviceMask(std::string_view mask, std::string_view text) {
  // Greedy matching with one back-track point for the last star: linear in practice and
  // never recursive, whatever the mask.
  std::size_t m = 0, t = 0, starM = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starM = m++;
      starT = t;
    } else if (m < mask.size() && (mask[m] == '?' || Lower(mask[m]) == Lower(text[t]))) {
      ++m;
      ++t;
    } else if (starM != std::string_view::npos) {
      // The last star takes one more character and the rest of the mask is tried again. For *1
      // against 11, the first 1 matches but leaves text over, so the star takes it and the second
      // 1 completes the match.
      m = starM + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

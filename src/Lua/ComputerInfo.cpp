// Computer information from QSysInfo and /proc, behind published properties.

#include "Lua/ComputerInfo.h"

#include "Lua/ComputerInfoComponent.h"
#include "Lua/LuaUtils.h"

#include <QFile>
#include <QSysInfo>
#include <QThread>

#include <unistd.h>
#include <pwd.h>

#include <string>

namespace {

// The whole of a small /proc file ("" when it cannot be read).
QByteArray ReadProcFile(const char* path) {
  QFile file(QString::fromLatin1(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  // The cap is 1 << 20 = 1,048,576 bytes; anything beyond it is cut off, so a key further down
  // counts as missing.
  return file.read(1 << 20);
}

// The value of the first "key : value" line of /proc/cpuinfo with that key.
QString CpuInfoValue(const char* key) {
  const QList<QByteArray> lines = ReadProcFile("/proc/cpuinfo").split('\n');
  for (const QByteArray& line : lines) {
    const int colon = line.indexOf(':');
    if (colon < 0) continue;
    // Keys in cpuinfo are padded with tabs before the colon, hence the trim. Only the first colon
    // splits the line, so later ones stay in the value.
    if (line.left(colon).trimmed() == key) return QString::fromUtf8(line.mid(colon + 1).trimmed());
  }
  return {};
}

// A "Key:   123 kB" entry of /proc/meminfo in bytes, -1 when missing.
qint64 MemInfoBytes(const char* key) {
  const QList<QByteArray> lines = ReadProcFile("/proc/meminfo").split('\n');
  for (const QByteArray& line : lines) {
    const int colon = line.indexOf(':');
    // The key must match the whole text before the colon, untrimmed.
    if (colon < 0 || line.left(colon) != key) continue;
    QByteArray value = line.mid(colon + 1).trimmed();
    qint64 factor = 1;
    // "MemTotal:  2048 kB" becomes "2048" with factor 1024, giving 2097152; a value without the
    // suffix is taken as it stands.
    if (value.endsWith(" kB")) {
      value.chop(3);
      factor = 1024;
    }
    bool ok = false;
    const qint64 number = value.trimmed().toLongLong(&ok);
    return ok ? number * factor : -1;
  }
  return -1;
}

}  // namespace

QString TComputerInfoIdentification::LocalComputerName() const { return QSysInfo::machineHostName(); }

QString TComputerInfoIdentification::LocalUserName() const {
  passwd entry{};
  passwd* result = nullptr;
  char buffer[4096];
  // The call can return 0 and still leave result null when the user has no entry, so both are
  // checked. The name points into buffer and must be copied before the return.
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &result) == 0 && result)
    return QString::fromLocal8Bit(result->pw_name);
  return qEnvironmentVariable("USER");
}

QString TComputerInfoIdentification::MachineUniqueId() const { return QString::fromLatin1(QSysInfo::machineUniqueId()); }

QString TComputerInfoCPU::Name() const { return CpuInfoValue("model name"); }
QString TComputerInfoCPU::Vendor() const { return CpuInfoValue("vendor_id"); }
QString TComputerInfoCPU::Architecture() const { return QSysInfo::currentCpuArchitecture(); }
int TComputerInfoCPU::ProcessorCount() const { return QThread::idealThreadCount(); }
double TComputerInfoCPU::NormFreq() const { return CpuInfoValue("cpu MHz").toDouble(); }

qint64 TComputerInfoMemory::PhysicalMemory() const { return MemInfoBytes("MemTotal"); }
// MemAvailable also counts cache the kernel can reclaim, which MemFree would leave out.
qint64 TComputerInfoMemory::FreePhysicalMemory() const { return MemInfoBytes("MemAvailable"); }
qint64 TComputerInfoMemory::TotalSwap() const { return MemInfoBytes("SwapTotal"); }
qint64 TComputerInfoMemory::FreeSwap() const { return MemInfoBytes("SwapFree"); }

int TComputerInfoMemory::MemoryLoad() const {
  const qint64 total = PhysicalMemory();
  const qint64 available = FreePhysicalMemory();
  // Keeps the -1 of a missing entry out of the sum and avoids dividing by zero; a result of 0 can
  // therefore also mean unknown.
  if (total <= 0 || available < 0) return 0;
  // Multiplied before the division to keep the fraction: 16000 total and 6000 available give
  // 1000000 / 16000 = 62, rounded down.
  return int((total - available) * 100 / total);
}

QString TComputerInfoOS::ProductName() const { return QSysInfo::prettyProductName(); }
QString TComputerInfoOS::ProductType() const { return QSysInfo::productType(); }
QString TComputerInfoOS::ProductVersion() const { return QSysInfo::productVersion(); }
QString TComputerInfoOS::KernelType() const { return QSysInfo::kernelType(); }
QString TComputerInfoOS::KernelVersion() const { return QSysInfo::kernelVersion(); }
// The first of the two numbers is the uptime, the second idle time; an unreadable file gives 0.
double TComputerInfoOS::UpTime() const { return ReadProcFile("/proc/uptime").split(' ').value(0).toDouble(); }

// Each area object is a child of the component, which owns and deletes it.
TComputerInfoComponent::TComputerInfoComponent()
    : FIdentification(new TComputerInfoIdentification(this)),
      FCPU(new TComputerInfoCPU(this)),
      FMemory(new TComputerInfoMemory(this)),
      FOS(new TComputerInfoOS(this)) {}

TComputerInfo::TComputerInfo() : FComponent(new TComputerInfoComponent) {}

void TComputerInfo::PushProperty(lua_State* L, const std::string& path) { LuaGetProperty(L, FComponent, path); }

// Initialising a local static is thread-safe in C++: callers arriving meanwhile wait until the
// instance is complete.
TComputerInfo* CreateComputerInfo() {
  // Made once, by whichever thread asks first; lives until the program ends.
  static TComputerInfo* const instance = new TComputerInfo;
  return instance;
}

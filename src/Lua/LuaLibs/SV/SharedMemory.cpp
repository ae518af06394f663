#include "Lua/LuaLibs/SV/SharedMemory.h"

#include "Core/Crypto.h"
#include "Core/Error.h"
#include "Core/Utils.h"

#include <QFileInfo>

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t Magic = 0x3176532d616c6576ULL;  // "vela-Sv1"
// 2: the lock is a file lock on the object, no longer a mutex in the header; a process
// of version 1 refuses the object rather than lock it in its own way.
constexpr uint32_t Version = 2;
constexpr size_t HeaderSize = 4096;
constexpr int EventCount = 128;

// ----------------------------------------------------------------------------
// Names

std::string Sha256Hex(const std::string& text) {
  const auto digest = CryptoSha256(text.data(), text.size());
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < 16; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

uint64_t NameHash(const std::string& name) {
  uint64_t h = 1469598103934665603ULL;
  for (const char c : name) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h ? h : 1;  // 0 marks a free slot
}

// The canonical path of the backing file, created (empty) when missing and grown to
// size bytes when shorter; empty when it cannot be opened as a regular file.
std::string PrepareFile(const QString& path, int32_t size) {
  const QByteArray local = path.toUtf8();
  const int fd = ::open(local.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return {};
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok && st.st_size < size) ok = ::ftruncate(fd, size) == 0;
  ::close(fd);
  if (!ok) return {};
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::canonical(local.constData(), error);
  return error ? std::string() : canonical.string();
}

// The first size bytes of the file (fewer when it is shorter).
void ReadInto(const std::string& path, uint8_t* target, size_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, target + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

using TClock = std::chrono::steady_clock;

// Takes the whole-file lock of fd by the deadline: tries, then short pauses between
// tries (a lock on a descriptor cannot wait with a time-out).
bool LockFile(int fd, TClock::time_point deadline) {
  auto pause = std::chrono::microseconds(20);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;
    const auto now = TClock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<TClock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::microseconds(500));
  }
}

void UnlockFile(int fd) { ::flock(fd, LOCK_UN); }

// An object that another user made, or that others may read or write, is not ours to
// use: the name is predictable, so it may have been made in advance to read the pool.
std::string RefusedObject(const struct stat& st, const std::string& name) {
  if (st.st_uid != ::geteuid()) return "Shared memory '" + name + "' belongs to another user";
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "Shared memory '" + name + "' is open to other users (mode " + mode + ")";
  }
  return {};
}

}  // namespace

struct TSharedMemory::THeader {
  uint64_t Magic;  // written last by the process that made the object
  uint32_t Version;
  int32_t Size;    // bytes of the region
  uint32_t Views;  // open views of all processes, under the lock
  uint32_t Dead;   // set (under the lock) when the last view removed the object
  struct TEvent {
    uint64_t Hash;  // under the lock; 0 free
    uint32_t Flag;  // futex word: 1 signalled
    uint32_t Reserved;
  } Events[EventCount];
};
static_assert(sizeof(TSharedMemory::THeader) <= HeaderSize);

namespace {

// More open views than this are no count that a real header holds.
constexpr uint32_t MaxViews = 1u << 20;

// The header's own fields as a header of this layout holds them, whoever wrote it.
bool HeaderSound(const TSharedMemory::THeader* header, uint64_t objectBytes) {
  const int32_t size = __atomic_load_n(&header->Size, __ATOMIC_RELAXED);
  const uint32_t views = __atomic_load_n(&header->Views, __ATOMIC_RELAXED);
  return __atomic_load_n(&header->Magic, __ATOMIC_ACQUIRE) == Magic &&
         __atomic_load_n(&header->Version, __ATOMIC_RELAXED) == Version && size > 0 &&
         static_cast<uint64_t>(size) + HeaderSize <= objectBytes && views <= MaxViews &&
         __atomic_load_n(&header->Dead, __ATOMIC_RELAXED) <= 1;
}

}  // namespace

TSharedMemory::~TSharedMemory() { Close(); }

bool TSharedMemory::Open(const QString& path, int32_t size, bool create) {
  Close();
  FError.clear();
  FPath = path;
  FSize = size;
  FMappingName = QFileInfo(path).completeBaseName();
  if (size <= 0 || static_cast<uint64_t>(size) > static_cast<uint64_t>(INT32_MAX) - HeaderSize) return false;
  std::string canonical;
  if (create) {
    std::error_code error;
    canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(path.toStdString()), error).string();
    if (error) return false;
  } else {
    canonical = PrepareFile(path, size);
    if (canonical.empty()) return false;
    FFilePath = canonical;
  }
  try {
    FObjectName = (create ? "/vela.mem." : "/vela.sv.") + Sha256Hex(canonical);
  } catch (const TError& e) {
    // Without libcrypto there is no name for the object.
    FError = e.Message();
    FFilePath.clear();
    return false;
  }
  if (OpenObject(size)) return true;
  FFilePath.clear();
  return false;
}

bool TSharedMemory::OpenObject(int32_t size) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = ::shm_open(FObjectName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // The first view: size the object, prepare the header, fill the region. The lock
      // is held until the header is whole.
      const size_t total = HeaderSize + static_cast<size_t>(size);
      void* base = MAP_FAILED;
      if (::fchmod(fd, 0600) == 0 && LockFile(fd, TClock::now() + std::chrono::seconds(2)) &&
          ::ftruncate(fd, static_cast<off_t>(total)) == 0)
        base = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (base == MAP_FAILED) {
        ::shm_unlink(FObjectName.c_str());
        ::close(fd);
        return false;
      }
      auto* header = static_cast<THeader*>(base);
      header->Version = Version;
      header->Size = size;
      header->Views = 1;
      header->Dead = 0;
      if (!FFilePath.empty()) ReadInto(FFilePath, static_cast<uint8_t*>(base) + HeaderSize, static_cast<size_t>(size));
      __atomic_store_n(&header->Magic, Magic, __ATOMIC_RELEASE);
      UnlockFile(fd);
      FFd = fd;
      FBase = static_cast<uint8_t*>(base);
      FMapped = total;
      FView = FBase + HeaderSize;
      FSize = size;
      FObjectSize = size;
      return true;
    }
    if (errno != EEXIST) return false;
    fd = ::shm_open(FObjectName.c_str(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == ENOENT) continue;  // removed by its last user in between
      return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      return false;
    }
    FError = RefusedObject(st, FObjectName);
    if (!FError.empty()) {
      ::close(fd);
      return false;
    }
    // Another process made it: its header is whole once its maker has written the magic
    // (under the lock; an opener may come in between the object's making and the lock).
    bool locked = false;
    bool sound = false;
    int32_t existing = 0;
    for (int wait = 0; wait < 1000 && !locked; ++wait) {
      if (!LockFile(fd, TClock::now() + std::chrono::seconds(2))) break;
      void* h = ::fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(HeaderSize)
                    ? ::mmap(nullptr, HeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                    : MAP_FAILED;
      const uint64_t magic = h != MAP_FAILED ? __atomic_load_n(&static_cast<THeader*>(h)->Magic, __ATOMIC_ACQUIRE) : 0;
      if (magic != 0) {
        locked = true;
        sound = HeaderSound(static_cast<THeader*>(h), static_cast<uint64_t>(st.st_size));
        existing = static_cast<THeader*>(h)->Size;
      }
      if (h != MAP_FAILED) ::munmap(h, HeaderSize);
      if (!locked) {
        UnlockFile(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    if (!sound) {
      if (locked) UnlockFile(fd);
      ::close(fd);
      FError = "Shared memory '" + FObjectName + (locked ? "' is damaged" : "' is not ready (its maker never finished it)");
      return false;
    }
    const int32_t mapped = existing < size ? existing : size;
    const size_t total = HeaderSize + static_cast<size_t>(mapped);
    void* base = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
      UnlockFile(fd);
      ::close(fd);
      return false;
    }
    auto* header = static_cast<THeader*>(base);
    // Read again under the lock: the header may have changed since it was checked.
    const bool dead = header->Dead != 0 || !HeaderSound(header, static_cast<uint64_t>(st.st_size)) ||
                      header->Size != existing || header->Views >= MaxViews;
    if (!dead) ++header->Views;
    UnlockFile(fd);
    if (dead) {
      ::munmap(base, total);
      ::close(fd);
      continue;  // the old object is going: make or find the next one
    }
    FFd = fd;
    FBase = static_cast<uint8_t*>(base);
    FMapped = total;
    FView = FBase + HeaderSize;
    FSize = mapped;
    FObjectSize = existing;
    return true;
  }
  return false;
}

bool TSharedMemory::HeaderValid() const {
  if (!FBase) return false;
  const THeader* header = Header();
  return HeaderSound(header, static_cast<uint64_t>(FObjectSize) + HeaderSize) &&
         __atomic_load_n(&header->Size, __ATOMIC_RELAXED) == FObjectSize &&
         __atomic_load_n(&header->Views, __ATOMIC_RELAXED) > 0 && __atomic_load_n(&header->Dead, __ATOMIC_RELAXED) == 0;
}

void TSharedMemory::Release() {
  ::munmap(FBase, FMapped);
  ::close(FFd);
  FFd = -1;
  FBase = nullptr;
  FView = nullptr;
  FMapped = 0;
  FFilePath.clear();
}

void TSharedMemory::Close() {
  if (!FBase) return;
  const auto deadline = TClock::now() + std::chrono::seconds(2);
  if (!FThreadLock.try_lock_until(deadline)) {
    Release();
    return;
  }
  if (LockFile(FFd, deadline)) {
    if (!HeaderValid()) {
      // Another process wrote over the header: the object is no pool any more. Remove
      // it, so that the next opener makes a sound one from the file, unless the name
      // already stands for a new object that another view made after removing this one.
      struct stat mine {}, named {};
      const int fd = ::shm_open(FObjectName.c_str(), O_RDONLY | O_CLOEXEC, 0);
      if (fd >= 0) {
        if (::fstat(FFd, &mine) == 0 && ::fstat(fd, &named) == 0 && mine.st_dev == named.st_dev &&
            mine.st_ino == named.st_ino)
          ::shm_unlink(FObjectName.c_str());
        ::close(fd);
      }
    } else {
      THeader* header = Header();
      if (header->Views > 0) --header->Views;
      if (header->Views == 0) {
        header->Dead = 1;
        ::shm_unlink(FObjectName.c_str());
      }
    }
    UnlockFile(FFd);
  }
  FThreadLock.unlock();
  Release();
}

bool TSharedMemory::Flush() {
  if (!FView) return false;
  if (FFilePath.empty()) return true;  // a region in memory only
  std::vector<uint8_t> copy(static_cast<size_t>(FSize));
  const bool locked = Lock(100);
  std::memcpy(copy.data(), FView, copy.size());
  if (locked) Unlock();
  TReplacingFile file(QString::fromStdString(FFilePath));
  return file.Write(copy.data(), copy.size()) && file.Commit();
}

bool TSharedMemory::Lock(int timeoutMs) {
  if (!HeaderValid()) return false;
  // The wait other programs on the pool expect: four waits of (time-out / 4 + 1) ms
  // with 1 ms pauses between, about 7 ms for a time-out of 0.
  const int64_t total = (static_cast<int64_t>(timeoutMs < 0 ? 0 : timeoutMs) / 4 + 1) * 4 + 3;
  const auto deadline = TClock::now() + std::chrono::milliseconds(total);
  if (!FThreadLock.try_lock_until(deadline)) return false;
  if (!LockFile(FFd, deadline)) {
    FThreadLock.unlock();
    return false;
  }
  return true;
}

void TSharedMemory::Unlock() {
  if (!FBase) return;
  UnlockFile(FFd);
  FThreadLock.unlock();
}

void* TSharedMemory::Event(const std::string& name) {
  if (!FBase) return nullptr;
  const uint64_t hash = NameHash(name);
  if (!Lock(100)) return nullptr;
  THeader::TEvent* found = nullptr;
  THeader::TEvent* free = nullptr;
  for (THeader::TEvent& event : Header()->Events) {
    const uint64_t h = __atomic_load_n(&event.Hash, __ATOMIC_RELAXED);
    if (h == hash) {
      found = &event;
      break;
    }
    if (h == 0 && !free) free = &event;
  }
  if (!found && free) {
    __atomic_store_n(&free->Flag, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&free->Hash, hash, __ATOMIC_RELAXED);
    found = free;
  }
  Unlock();
  return found ? &found->Flag : nullptr;
}

void TSharedMemory::Signal(void* event) {
  if (!event) return;
  auto* flag = static_cast<uint32_t*>(event);
  __atomic_store_n(flag, 1u, __ATOMIC_RELEASE);
  ::syscall(SYS_futex, flag, FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

int TSharedMemory::Wait(void* event, int64_t timeoutMs) {
  if (!event) return 2;
  auto* flag = static_cast<uint32_t*>(event);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    uint32_t expected = 1;
    if (__atomic_compare_exchange_n(flag, &expected, 0u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return 0;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds(0)) return 1;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec relative {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    if (::syscall(SYS_futex, flag, FUTEX_WAIT, 0, &relative, nullptr, 0) != 0 && errno != EAGAIN &&
        errno != EINTR && errno != ETIMEDOUT)
      return 2;
  }
}

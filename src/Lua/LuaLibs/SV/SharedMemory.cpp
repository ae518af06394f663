#include "Lua/LuaLibs/SV/SharedMemory.h"

#include "Core/Utils.h"

#include <QFileInfo>

#include <openssl/evp.h>

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t Magic = 0x3176532d616c6576ULL;  // "vela-Sv1"
constexpr uint32_t Version = 1;
constexpr size_t HeaderSize = 4096;
constexpr int EventCount = 128;

// ----------------------------------------------------------------------------
// Names

std::string Sha256Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < 16 && i < length; ++i) {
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

timespec RealtimeIn(int64_t ms) {
  timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += (ms % 1000) * 1000000;
  if (ts.tv_nsec >= 1000000000) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000;
  }
  return ts;
}

// A lock whose holder died is taken over: the pool's bytes are plain values, none of
// them half of a structure that the dead holder could have left inconsistent beyond
// one value.
bool Taken(pthread_mutex_t* mutex, int result) {
  if (result == 0) return true;
  if (result == EOWNERDEAD) return pthread_mutex_consistent(mutex) == 0;
  return false;
}

}  // namespace

struct TSharedMemory::THeader {
  uint64_t Magic;  // written last by the process that made the object
  uint32_t Version;
  int32_t Size;    // bytes of the region
  uint32_t Views;  // open views of all processes, under the mutex
  uint32_t Dead;   // set (under the mutex) when the last view removed the object
  pthread_mutex_t Mutex;
  struct TEvent {
    uint64_t Hash;  // under the mutex; 0 free
    uint32_t Flag;  // futex word: 1 signalled
    uint32_t Reserved;
  } Events[EventCount];
};
static_assert(sizeof(TSharedMemory::THeader) <= HeaderSize);

TSharedMemory::~TSharedMemory() { Close(); }

bool TSharedMemory::Open(const QString& path, int32_t size, bool create) {
  Close();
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
  FObjectName = (create ? "/vela.mem." : "/vela.sv.") + Sha256Hex(canonical);
  if (OpenObject(canonical, size, create)) return true;
  FFilePath.clear();
  return false;
}

bool TSharedMemory::OpenObject(const std::string& canonicalPath, int32_t size, bool create) {
  (void)canonicalPath;
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = ::shm_open(FObjectName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // The first view: size the object, prepare the header, fill the region.
      const size_t total = HeaderSize + static_cast<size_t>(size);
      void* base = MAP_FAILED;
      if (::ftruncate(fd, static_cast<off_t>(total)) == 0)
        base = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      ::close(fd);
      if (base == MAP_FAILED) {
        ::shm_unlink(FObjectName.c_str());
        return false;
      }
      auto* header = static_cast<THeader*>(base);
      pthread_mutexattr_t attributes;
      pthread_mutexattr_init(&attributes);
      pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
      pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
      pthread_mutex_init(&header->Mutex, &attributes);
      pthread_mutexattr_destroy(&attributes);
      header->Version = Version;
      header->Size = size;
      header->Views = 1;
      header->Dead = 0;
      if (!FFilePath.empty()) ReadInto(FFilePath, static_cast<uint8_t*>(base) + HeaderSize, static_cast<size_t>(size));
      __atomic_store_n(&header->Magic, Magic, __ATOMIC_RELEASE);
      FBase = static_cast<uint8_t*>(base);
      FMapped = total;
      FView = FBase + HeaderSize;
      FSize = size;
      return true;
    }
    if (errno != EEXIST) return false;
    fd = ::shm_open(FObjectName.c_str(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == ENOENT) continue;  // removed by its last user in between
      return false;
    }
    // Another process made it: wait (a short while) until its header is ready.
    THeader* header = nullptr;
    struct stat st {};
    for (int wait = 0; wait < 1000; ++wait) {
      if (::fstat(fd, &st) != 0) break;
      if (st.st_size >= static_cast<off_t>(HeaderSize)) {
        void* h = ::mmap(nullptr, HeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (h == MAP_FAILED) break;
        if (__atomic_load_n(&static_cast<THeader*>(h)->Magic, __ATOMIC_ACQUIRE) == Magic) {
          header = static_cast<THeader*>(h);
          break;
        }
        ::munmap(h, HeaderSize);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!header) {
      ::close(fd);
      return false;
    }
    // The header comes from another process: believe its size only within the object.
    const int32_t existing = header->Size;
    const bool valid = header->Version == Version && existing > 0 &&
                       static_cast<uint64_t>(existing) + HeaderSize <= static_cast<uint64_t>(st.st_size);
    ::munmap(header, HeaderSize);
    if (!valid) {
      ::close(fd);
      return false;
    }
    const int32_t mapped = existing < size ? existing : size;
    const size_t total = HeaderSize + static_cast<size_t>(mapped);
    void* base = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (base == MAP_FAILED) return false;
    header = static_cast<THeader*>(base);
    if (!Taken(&header->Mutex, pthread_mutex_lock(&header->Mutex))) {
      ::munmap(base, total);
      return false;
    }
    const bool dead = header->Dead != 0;
    if (!dead) ++header->Views;
    pthread_mutex_unlock(&header->Mutex);
    if (dead) {
      ::munmap(base, total);
      continue;  // the old object is going: make or find the next one
    }
    FBase = static_cast<uint8_t*>(base);
    FMapped = total;
    FView = FBase + HeaderSize;
    FSize = mapped;
    return true;
  }
  return false;
}

void TSharedMemory::Close() {
  if (!FBase) return;
  THeader* header = Header();
  bool remove = false;
  const timespec deadline = RealtimeIn(2000);
  if (Taken(&header->Mutex, pthread_mutex_timedlock(&header->Mutex, &deadline))) {
    if (header->Views > 0) --header->Views;
    if (header->Views == 0) {
      header->Dead = 1;
      remove = true;
    }
    if (remove) ::shm_unlink(FObjectName.c_str());
    pthread_mutex_unlock(&header->Mutex);
  }
  ::munmap(FBase, FMapped);
  FBase = nullptr;
  FView = nullptr;
  FMapped = 0;
  FFilePath.clear();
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
  if (!FBase) return false;
  pthread_mutex_t* mutex = &Header()->Mutex;
  const int first = pthread_mutex_trylock(mutex);
  if (first != EBUSY) return Taken(mutex, first);
  // The wait other programs on the pool expect: four waits of (time-out / 4 + 1) ms
  // with 1 ms pauses between, about 7 ms for a time-out of 0.
  const int64_t total = (static_cast<int64_t>(timeoutMs < 0 ? 0 : timeoutMs) / 4 + 1) * 4 + 3;
  const timespec deadline = RealtimeIn(total);
  return Taken(mutex, pthread_mutex_timedlock(mutex, &deadline));
}

void TSharedMemory::Unlock() {
  if (FBase) pthread_mutex_unlock(&Header()->Mutex);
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

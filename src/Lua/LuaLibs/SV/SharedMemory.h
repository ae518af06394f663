#pragma once
// TSharedMemory: a region of memory that several processes open at the same time,
// backed by a file so that its bytes outlive the processes.
//
// The region is a POSIX shared-memory object whose name is derived from the backing
// file's full canonical path (a SHA-256 of it), so two projects whose pool files are
// merely named alike never share a region, while every process that names the same
// file finds the same one. The object holds a small header in front of the region:
// a process-shared robust mutex, the count of open views, the region's size and a
// table of auto-reset events; the mutex and the events are therefore named from the
// same full path as the region. The first process to open the object fills the region
// from the file; Flush writes it back through the replacing writer; the last process
// to close it removes the object (its bytes stay in the file).
//
// Everything in the object may have been written by another process: the header is
// checked before use (magic, sizes against the object's real size), and users of the
// region must check every offset they read from it against GetSize.

#include <QString>

#include <cstdint>
#include <mutex>
#include <string>

class TSharedMemory {
public:
  TSharedMemory() = default;
  TSharedMemory(const TSharedMemory&) = delete;
  TSharedMemory& operator=(const TSharedMemory&) = delete;
  ~TSharedMemory();

  // Maps the region of the file at path, at most size bytes. It first closes what it
  // holds. create true makes a region that lives in memory only (no file is read or
  // written), named from the path all the same. With create false the file is created
  // when missing and grown with zero bytes to size when shorter; a region that another
  // process holds already is mapped at its own size when that is smaller. False when
  // the file or the object cannot be opened or mapped, or when size is not positive;
  // ErrorText then tells why when the object was refused (another user's, open to
  // others, or damaged).
  bool Open(const QString& path, int32_t size, bool create);
  // Why the last Open failed, empty when it did not or for no reason worth telling.
  const std::string& ErrorText() const { return FError; }
  // Whether the header still holds what this view found at open; false when closed.
  bool HeaderValid() const;
  // Unmaps the view; the last process to close removes the object.
  void Close();
  bool IsOpen() const { return FView != nullptr; }
  // Writes the region to its file (a whole new file put in place of the old one).
  bool Flush();
  int32_t GetSize() const { return FSize; }
  uint8_t* GetMemory() const { return FView; }
  // The path's file name without folder and extension (what other programs call the
  // mapping); the object itself is named from the full path.
  const QString& MappingName() const { return FMappingName; }
  // The name of the shared-memory object (for diagnostics and tests).
  const std::string& ObjectName() const { return FObjectName; }

  // The region's lock, shared by every process and thread that maps the region. Lock
  // waits at most timeoutMs milliseconds (0: a few milliseconds); a holder that died
  // leaves the lock to the next one. False, without waiting, when the header is damaged.
  bool Lock(int timeoutMs);
  void Unlock();

  // An auto-reset event of the region, found or made under its name; null when the
  // table of events is full, the header is damaged or the region is not open. Any thread may signal or wait.
  void* Event(const std::string& name);
  // Sets the event: one waiter (now or later) takes it and resets it.
  static void Signal(void* event);
  // 0 when the event was taken within timeoutMs, 1 on a time-out, 2 on a failure.
  static int Wait(void* event, int64_t timeoutMs);

  // The header in front of the region (layout in the .cpp).
  struct THeader;

private:
  bool OpenObject(int32_t size);
  THeader* Header() const { return reinterpret_cast<THeader*>(FBase); }
  void Release();

  QString FPath;
  QString FMappingName;
  std::string FFilePath;  // the canonical path of the backing file, empty for create
  std::string FObjectName;
  int32_t FSize = 0;
  uint8_t* FBase = nullptr;  // the whole mapped object, header first
  size_t FMapped = 0;
  uint8_t* FView = nullptr;  // the region, after the header
  int FFd = -1;              // the object, kept open for its lock
  int32_t FObjectSize = 0;   // the region's size in the header when this view opened it
  std::timed_mutex FThreadLock;
  std::string FError;
};

#pragma once
// THeapHeadroom: while it lives, the C library's main heap grows in large steps whose
// fresh room the kernel may back with huge pages (2 MiB). Building a structure of many
// small objects (a level of thousands of blocks) then costs one page fault per 2 MiB
// instead of one per 4 KiB page; on a virtual machine each fault costs several times a
// huge page's zeroing per byte, and the faults were most of an open's time.
//
// The heap grows by about the expected size at once, and that room is advised for huge
// pages before anything touches it. Follow() after each part of the work advises a step
// the heap took meanwhile (the expectation was short). Untouched room costs no memory;
// when the last such object ends, the heap takes small steps again, and the C library
// gives room unused at its top back as it always does. Buffers of up to 32 MiB then stay
// on the heap (the C library's own adaptive limit, which setting the step ends).
//
// Only the main thread's heap of the GNU C library is concerned; elsewhere (another C
// library, a heap that is not contiguous) the object does nothing.

#include <cstddef>

class THeapHeadroom {
public:
  // Below this expectation the object does nothing: a few pages do not pay the advice.
  static constexpr std::size_t MinExpected = std::size_t(4) << 20;
  // The largest step the heap takes at once.
  static constexpr std::size_t MaxStep = std::size_t(256) << 20;

  explicit THeapHeadroom(std::size_t expectedBytes);
  ~THeapHeadroom();
  THeapHeadroom(const THeapHeadroom&) = delete;
  THeapHeadroom& operator=(const THeapHeadroom&) = delete;

  // Advises the room the heap has grown by since the last look. Cheap: no system call
  // unless the heap has grown.
  void Follow();

  // Whether the heap grows in large steps while the object lives.
  bool Active() const { return FActive; }
  // Bytes of heap room advised so far.
  std::size_t Advised() const { return FAdvised; }

private:
  char* FSeenEnd = nullptr;  // the heap's end when last looked at
  std::size_t FAdvised = 0;
  bool FActive = false;
};

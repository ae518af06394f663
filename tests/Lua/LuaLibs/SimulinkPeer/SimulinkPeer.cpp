// The co-simulation peer of the simulink tests: plays the other side of the shared
// record. Arguments: the base name of the objects and the number of steps.
//
// It waits until the run has called config with the outputs DOUBLE,INT16[2] and the
// inputs DOUBLE,INT32[2],BOOLEAN, marks the model running with a sample time of 0.01,
// then per step waits for ping, checks that the run sent s * 0.5 and {s, -s}, answers
// with s * 0.25, {2s, 3s}, s even and the step count s, and signals pong. After the
// last step it answers one more ping with the running bit cleared. Exit code 0 when
// every step arrived in order, else a code that names what went wrong.
#include "Lua/LuaLibs/SimulinkGlue.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

using namespace SimulinkGlue;

namespace {

bool Wait(sem_t* event, int seconds) {
  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += seconds;
  for (;;) {
    if (::sem_clockwait(event, CLOCK_MONOTONIC, &deadline) == 0) return true;
    if (errno != EINTR) return false;
  }
}

double ReadDouble(const uint8_t* view, std::size_t offset) {
  const uint64_t bits = ReadWord(view, offset) | static_cast<uint64_t>(ReadWord(view, offset + 4)) << 32;
  double value = 0;
  std::memcpy(&value, &bits, 8);
  return value;
}

void WriteDouble(uint8_t* view, std::size_t offset, double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, 8);
  WriteWord(view, offset, static_cast<uint32_t>(bits));
  WriteWord(view, offset + 4, static_cast<uint32_t>(bits >> 32));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string base = argv[1];
  const long steps = std::strtol(argv[2], nullptr, 10);
  const unsigned uid = ::geteuid();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);

  // The run makes the objects; wait (bounded) until they exist and config was called.
  int fd = -1;
  while ((fd = ::shm_open(RecordName(base, uid).c_str(), O_RDWR, 0)) < 0) {
    if (std::chrono::steady_clock::now() > until) return 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  void* mapped = ::mmap(nullptr, RecordSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return 4;
  auto* view = static_cast<uint8_t*>(mapped);
  sem_t* ping = ::sem_open(PingName(base, uid).c_str(), 0);
  sem_t* pong = ::sem_open(PongName(base, uid).c_str(), 0);
  if (ping == SEM_FAILED || pong == SEM_FAILED) return 5;
  TLayout layout;
  while (ReadLayout(view, RecordSize, layout) || layout.Inputs.size() != 3 || layout.Outputs.size() != 2) {
    if (std::chrono::steady_clock::now() > until) return 6;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The run's outputs are what the peer reads; its inputs what the peer writes.
  const TPort& outDouble = layout.Outputs[0];
  const TPort& outVector = layout.Outputs[1];
  const TPort& inDouble = layout.Inputs[0];
  const TPort& inVector = layout.Inputs[1];
  const TPort& inBoolean = layout.Inputs[2];
  if (outDouble.Type != Double || outVector.Type != Int16 || outVector.Count != 2 || inDouble.Type != Double ||
      inVector.Type != Int32 || inVector.Count != 2 || inBoolean.Type != Boolean)
    return 7;
  const float sampleTime = 0.01f;
  uint32_t bits = 0;
  std::memcpy(&bits, &sampleTime, 4);
  WriteWord(view, OffsetSampleTime, bits);
  WriteWord(view, OffsetControl, ReadWord(view, OffsetControl) | RunningBit);

  for (long s = 1; s <= steps; ++s) {
    if (!Wait(ping, 20)) return 8;
    if (ReadDouble(view, outDouble.Offset) != s * 0.5) {
      std::fprintf(stderr, "step %ld: got %g\n", s, ReadDouble(view, outDouble.Offset));
      return 9;
    }
    const auto first = static_cast<int16_t>(ReadWord(view, outVector.Offset) & 0xFFFF);
    const auto second = static_cast<int16_t>(ReadWord(view, outVector.Offset + 4) & 0xFFFF);
    if (first != static_cast<int16_t>(s) || second != static_cast<int16_t>(-s)) return 10;
    WriteDouble(view, inDouble.Offset, s * 0.25);
    WriteWord(view, inVector.Offset, static_cast<uint32_t>(2 * s));
    WriteWord(view, inVector.Offset + 4, static_cast<uint32_t>(3 * s));
    WriteWord(view, inBoolean.Offset, s % 2 == 0 ? 1 : 0);
    WriteWord(view, OffsetSteps, static_cast<uint32_t>(s));
    ::sem_post(pong);
  }
  // The model ends: the next ping is answered with the running bit cleared.
  if (!Wait(ping, 20)) return 11;
  WriteWord(view, OffsetControl, ReadWord(view, OffsetControl) & ~RunningBit);
  ::sem_post(pong);
  ::munmap(mapped, RecordSize);
  ::close(fd);
  return 0;
}

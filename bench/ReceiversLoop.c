/* The reference of the "receivers" row (bench/user_waits.py): a plain C loop that
   receives the datagrams of a kind and parses them as the program does: status-code
   texts into index/value pairs, CAN records into a recorder of a million frames,
   syslog datagrams into padded console lines kept in a ring. Same protocol as
   bench_receivers: "port <n>", then "mark" and "report" on standard input.
     bench_receivers_loop status|can|syslog */
#define _GNU_SOURCE
#include "ReceiversTraffic.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

/* Receives datagrams on a loopback socket and obeys commands from standard input in a single poll
   loop. Each datagram goes to the parser of the kind chosen at start, which writes into fixed
   storage: a value table, a frame array or a ring of lines. A mark takes a snapshot of the
   datagram count and processor time, and a report prints the differences since then and ends the
   program. */
static int64_t CpuMicroseconds(void) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  /* User and system time are added, so the kernel's work for the receive calls counts too. */
  return (int64_t)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 + usage.ru_utime.tv_usec +
         usage.ru_stime.tv_usec;
}

static double Values[600];

/* Walks a list such as "3=1.5,7=2": strtol reads 3 and stops at '=', strtod reads 1.5 and stops at
   the comma, and the next round starts at 7. An entry without '=' is passed over up to its comma,
   and an index outside 0 to 599 is parsed but not stored. */
static void ParseStatus(const char* d, size_t size) {
  char text[2048];
  /* The text is cut to 2047 bytes, since strtol, strtod and strchr need a terminator. */
  if (size >= sizeof text) size = sizeof text - 1;
  memcpy(text, d, size);
  text[size] = 0;
  char* at = text;
  while (*at) {
    char* end;
    const long index = strtol(at, &end, 10);
    if (*end == '=') {
      const double value = strtod(end + 1, &end);
      if (index >= 0 && index < 600) Values[index] = value;
    }
    char* comma = strchr(end, ',');
    if (!comma) break;
    at = comma + 1;
  }
}

struct Record {
  uint64_t Time;
  uint32_t Id;
  uint8_t Flags;
  uint8_t Data[8];
};
static struct Record* Records;
static uint32_t RecordCount;
static uint64_t Stamp;

/* Reading past the end yields 0xFF and does not advance. Four such bytes make the id 0xFFFFFFFF,
   which is how ParseCAN finds the end of a datagram. */
static uint8_t Byte(const unsigned char* d, size_t size, size_t* at) { return *at < size ? d[(*at)++] : 0xFF; }
/* The lowest byte comes first: 15 00 00 20 gives 0x20000015. */
static uint32_t Long(const unsigned char* d, size_t size, size_t* at) {
  uint32_t v = Byte(d, size, at);
  v |= (uint32_t)Byte(d, size, at) << 8;
  v |= (uint32_t)Byte(d, size, at) << 16;
  v |= (uint32_t)Byte(d, size, at) << 24;
  return v;
}

static void ParseCAN(const char* data, size_t size) {
  const unsigned char* d = (const unsigned char*)data;
  size_t at = 0;
  for (;;) {
    const uint32_t id = Long(d, size, &at);
    if (id == 0xFFFFFFFFu) return;
    if (id == 0x20000015u) {
      const uint8_t code = Byte(d, size, &at);
      /* Replaces the low 32 bits of the running time, which later frames carry until the next such
         record; it persists across datagrams. */
      if (code == 4) Stamp = (Stamp & ~(uint64_t)0xFFFFFFFF) | Long(d, size, &at);
      continue;
    }
    if (id >= 0x20000000u) {
      /* Other ids from 0x20000000 up are no frames: the low four bits of the next byte tell how
         many bytes to step over. */
      const unsigned skip = Byte(d, size, &at) & 0x0F;
      for (unsigned i = 0; i < skip; ++i) Byte(d, size, &at);
      continue;
    }
    struct Record r;
    memset(&r, 0, sizeof r);
    r.Time = Stamp;
    r.Id = id;
    r.Flags = Byte(d, size, &at);
    const unsigned length = r.Flags & 0x0F;
    for (unsigned i = 0; i < length; ++i) {
      /* Bytes beyond the eighth are still consumed, or the next id would be read from the middle
         of this frame. With length 12, eight are kept and four dropped. */
      const uint8_t b = Byte(d, size, &at);
      if (i < 8) r.Data[i] = b;
    }
    /* The array holds a million frames; later ones are parsed but not stored. */
    if (RecordCount < 1000000) Records[RecordCount++] = r;
  }
}

enum { RingLines = 4096, LineRoom = 2400 };
static char* Ring;
static unsigned RingAt;

static void ParseSyslog(const char* d, size_t size, const struct sockaddr_in* from) {
  /* The prefix takes at most 9 + 15 + 1 = 25 characters, so with 2048 of text and the terminator a
     line needs 2074 of its 2400 bytes. */
  if (size > 2048) size = 2048;
  while (size > 0 && (d[size - 1] == '\n' || d[size - 1] == '\r' || d[size - 1] == 0)) --size;
  char* line = Ring + (size_t)(RingAt++ % RingLines) * LineRoom;
  char peer[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &from->sin_addr, peer, sizeof peer);
  int n = snprintf(line, LineRoom, "--Syslog %s ", peer);
  for (size_t i = 0; i < size; ++i) {
    const unsigned char c = (unsigned char)d[i];
    line[n++] = (c < 0x20 || c == 0x7F) ? ' ' : (char)c;
  }
  while (n < 9 + 256) line[n++] = ' ';
  line[n] = 0;
}

int main(int argc, char** argv) {
  const int kind = argc > 1 ? TrafficKind(argv[1]) : -1;
  if (kind < 0) {
    fprintf(stderr, "usage: %s status|can|syslog\n", argv[0]);
    return 1;
  }
  Records = calloc(1000000, sizeof *Records);
  Ring = calloc(RingLines, LineRoom);
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  const int buffer = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  struct sockaddr_in at;
  memset(&at, 0, sizeof at);
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  /* The port was left zero, so the system picks a free one and getsockname reads it back. */
  if (bind(fd, (struct sockaddr*)&at, sizeof at) != 0) return 2;
  socklen_t length = sizeof at;
  getsockname(fd, (struct sockaddr*)&at, &length);
  printf("port %u\n", (unsigned)ntohs(at.sin_port));
  fflush(stdout);

  uint64_t handled = 0, handledAtMark = 0;
  int64_t cpuAtMark = CpuMicroseconds();
  char input[256];
  size_t inputSize = 0;
  static char datagram[65536];
  struct pollfd waits[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
  for (;;) {
    if (poll(waits, 2, -1) < 0) continue;
    if (waits[0].revents & POLLIN) {
      for (;;) {
        struct sockaddr_in from;
        socklen_t fromLength = sizeof from;
        const ssize_t size = recvfrom(fd, datagram, sizeof datagram, 0, (struct sockaddr*)&from, &fromLength);
        /* The socket does not block, so an error here normally means that the queue is empty. */
        if (size < 0) break;
        if (kind == KindStatus) ParseStatus(datagram, (size_t)size);
        else if (kind == KindCAN) ParseCAN(datagram, (size_t)size);
        else ParseSyslog(datagram, (size_t)size, &from);
        ++handled;
      }
    }
    if (waits[1].revents & (POLLIN | POLLHUP)) {
      const ssize_t n = read(0, input + inputSize, sizeof input - 1 - inputSize);
      /* A closed input ends the program without a report. */
      if (n <= 0) return 0;
      inputSize += (size_t)n;
      input[inputSize] = 0;
      char* end;
      while ((end = strchr(input, '\n')) != NULL) {
        *end = 0;
        if (strcmp(input, "mark") == 0) {
          /* If the warm-up datagram has not been taken yet, it is awaited here in steps of 10 ms,
             unparsed, so that it falls before the snapshot. */
          while (handled == 0) {
            /* The warm-up datagram. */
            struct pollfd one = {fd, POLLIN, 0};
            poll(&one, 1, 10);
            const ssize_t size = recv(fd, datagram, sizeof datagram, 0);
            if (size >= 0) ++handled;
          }
          handledAtMark = handled;
          cpuAtMark = CpuMicroseconds();
          printf("marked\n");
          fflush(stdout);
        } else if (strcmp(input, "report") == 0) {
          printf("handled %llu dropped 0 cpu_us %lld\n", (unsigned long long)(handled - handledAtMark),
                 (long long)(CpuMicroseconds() - cpuAtMark));
          fflush(stdout);
          return 0;
        }
        const size_t used = (size_t)(end - input) + 1;
        /* Moves the rest down with its terminator: of "mark\nrep", 5 bytes are used and 4 are
           moved, leaving "rep" and a size of 3 for the next read to extend. */
        memmove(input, end + 1, inputSize - used + 1);
        inputSize -= used;
      }
    }
  }
}

/* The sender of the "receivers" row (bench/user_waits.py): count datagrams of a kind to
   127.0.0.1:port, paced at rate a second in 1 ms slots; prints "sent <n>".
     bench_receivers_sender <port> status|can|syslog <count> <rate> */
#define _GNU_SOURCE
#include "ReceiversTraffic.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: %s <port> status|can|syslog <count> <rate>\n", argv[0]);
    return 1;
  }
  const int kind = TrafficKind(argv[2]);
  const long count = atol(argv[3]);
  const long rate = atol(argv[4]);
  if (kind < 0 || count < 0 || rate <= 0) return 1;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in to;
  memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons((unsigned short)atoi(argv[1]));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  char buffer[512];
  long sent = 0;
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (long slot = 0; sent < count; ++slot) {
    /* Datagrams due by the end of this millisecond. */
    const long due = (slot + 1) * rate / 1000;
    while (sent < count && sent < due) {
      const int size = TrafficDatagram(kind, (unsigned)sent, buffer, (int)sizeof buffer);
      if (sendto(fd, buffer, (size_t)size, 0, (struct sockaddr*)&to, sizeof to) == size) ++sent;
      else break;
    }
    next.tv_nsec += 1000000;
    if (next.tv_nsec >= 1000000000) {
      next.tv_nsec -= 1000000000;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
  }
  printf("sent %ld\n", sent);
  close(fd);
  return 0;
}

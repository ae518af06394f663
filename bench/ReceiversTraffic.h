/* The datagrams of the "receivers" row (bench/user_waits.py), shared by the sender and
   the plain loop: a status-code text of ten codes, a CAN datagram of a time stamp and one
   frame, a syslog line; each varies with its number. */
#ifndef VELA_BENCH_RECEIVERS_TRAFFIC_H
#define VELA_BENCH_RECEIVERS_TRAFFIC_H

#include <stdio.h>
#include <string.h>

enum { KindStatus = 0, KindCAN = 1, KindSyslog = 2 };

static int TrafficKind(const char* name) {
  if (strcmp(name, "status") == 0) return KindStatus;
  if (strcmp(name, "can") == 0) return KindCAN;
  if (strcmp(name, "syslog") == 0) return KindSyslog;
  return -1;
}

/* Fills buffer with datagram number n; returns its size. */
static int TrafficDatagram(int kind, unsigned n, char* buffer, int room) {
  if (kind == KindStatus)
    return snprintf(buffer, (size_t)room, "0=1,1=%u,2=%u.5,3=%u,4=1,5=0,6=%u,7=2.25,8=%u,9=%u", n, n % 1000,
                    n % 7, n % 13, n % 100, n & 1);
  if (kind == KindCAN) {
    const unsigned id = 0x19930A00u + (n & 0xFF);
    unsigned char* b = (unsigned char*)buffer;
    const unsigned char stamp[9] = {0x15, 0x00, 0x00, 0x20, 0x04, 0, 0, 0, 0};
    memcpy(b, stamp, 9);
    b[5] = (unsigned char)(n & 0xFF);
    b[6] = (unsigned char)((n >> 8) & 0xFF);
    b[7] = (unsigned char)((n >> 16) & 0xFF);
    b[8] = (unsigned char)((n >> 24) & 0xFF);
    for (int k = 0; k < 4; ++k) b[9 + k] = (unsigned char)((id >> (8 * k)) & 0xFF);
    b[13] = 0x18;
    for (int k = 0; k < 8; ++k) b[14 + k] = (unsigned char)(n >> k);
    memset(b + 22, 0xFF, 4);
    return 26;
  }
  return snprintf(buffer, (size_t)room, "<14>Dec 16 00:00:00 target model[42]: cycle %u took %u us, state %s", n,
                  100 + n % 50, (n & 1) ? "running" : "waiting");
}

#endif

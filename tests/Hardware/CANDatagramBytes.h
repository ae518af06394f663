#pragma once
// The pieces of a CAN monitor datagram, as a board sends them: frame records and the
// time-stamp meta record.
#include <QByteArray>

#include <cstdint>
#include <initializer_list>

namespace CANDatagramBytes {

// A frame record: the identifier (4 bytes, little-endian), the flags byte, the data.
inline QByteArray Frame(std::uint32_t id, int flags, std::initializer_list<int> data = {}) {
  QByteArray a;
  for (int k = 0; k < 4; ++k) a += char((id >> (8 * k)) & 0xFF);
  a += char(flags);
  for (int b : data) a += char(b);
  return a;
}

// The time-stamp meta record carrying the time (8 bytes, little-endian).
inline QByteArray Stamp(std::uint64_t time) {
  QByteArray a("\x15\x00\x00\x20\x08", 5);
  for (int k = 0; k < 8; ++k) a += char((time >> (8 * k)) & 0xFF);
  return a;
}

}  // namespace CANDatagramBytes

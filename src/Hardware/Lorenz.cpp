/*
 * Computes the two checksums of a packet and uses that one routine both to build packets and to
 * check received ones. MakePacket sums the bytes it has laid out and appends the result, while
 * SplitPacket copies fields out only after length and checksums have passed. No state is kept
 * between calls.
 */
#include "Hardware/Lorenz.h"

#include "Core/Error.h"

#include <algorithm>

namespace Lorenz {

namespace {

std::uint8_t Byte(std::string_view text, std::size_t i) { return static_cast<std::uint8_t>(text[i]); }

[[noreturn]] void Fail(int line, const char* message) { throw TError("Hardware\\Lorenz", line, message); }

}  // namespace

TChecksums CalChecksums(std::string_view packet) {
  TChecksums sums;
  // A text without a length byte counts as n = 0, so nothing is read past its end.
  const std::size_t n = packet.size() > 4 ? Byte(packet, 4) : 0;
  const std::size_t end = std::min(packet.size(), 5 + n);
  unsigned checksum = 0, weighted = 0;
  for (std::size_t i = 1; i < end; ++i) {
    checksum = (checksum + Byte(packet, i)) & 0xFFu;
    weighted += checksum;
    // The carry out of the byte is added back in: 200 + 100 = 300 becomes 301, kept as 45.
    if (weighted > 255) weighted += 1;
    weighted &= 0xFFu;
  }
  sums.Checksum = static_cast<std::uint8_t>(checksum);
  sums.Weighted = static_cast<std::uint8_t>(weighted);
  sums.Ok = packet.size() >= 7 + n && Byte(packet, 5 + n) == sums.Checksum && Byte(packet, 6 + n) == sums.Weighted;
  return sums;
}

std::string MakePacket(std::uint8_t command, std::uint8_t receiver, std::uint8_t transmitter,
                       std::string_view parameter, TChecksums* checksums) {
  if (parameter.size() > MaxParameterSize) Fail(__LINE__, "Lorenz parameter size too large");
  std::string packet;
  packet.reserve(parameter.size() + 7);
  packet += '\x02';
  packet += static_cast<char>(command);
  packet += static_cast<char>(receiver);
  packet += static_cast<char>(transmitter);
  packet += static_cast<char>(parameter.size());
  packet += parameter;
  TChecksums sums = CalChecksums(packet);
  packet += static_cast<char>(sums.Checksum);
  packet += static_cast<char>(sums.Weighted);
  // CalChecksums ran before the two bytes were appended, so its Ok was still false.
  sums.Ok = true;
  if (checksums) *checksums = sums;
  return packet;
}

TFields SplitPacket(std::string_view packet) {
  // The first test guards the read of byte 4 in the second.
  if (packet.size() < 5 || packet.size() < 7 + std::size_t{Byte(packet, 4)}) Fail(__LINE__, "Lorenz packet too short");
  if (!CalChecksums(packet).Ok) Fail(__LINE__, "Lorenz checksum error");
  TFields fields;
  fields.Command = Byte(packet, 1);
  fields.Receiver = Byte(packet, 2);
  fields.Transmitter = Byte(packet, 3);
  fields.Parameter = std::string(packet.substr(5, Byte(packet, 4)));
  return fields;
}

}  // namespace Lorenz

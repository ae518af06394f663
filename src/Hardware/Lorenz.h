#pragma once
// Packets of the Lorenz device protocol as scripts send and receive them over a serial
// channel: 0x02, command, receiver id, transmitter id, parameter length n, n parameter
// bytes, checksum, weighted checksum (n + 7 bytes). Both checksums run over the bytes from
// the command to the last parameter byte.
//
// Received packets are outside input: every read is checked against the text's length.

#include <cstdint>
#include <string>
#include <string_view>

namespace Lorenz {

constexpr std::size_t MaxParameterSize = 255;

struct TChecksums {
  // Whether the packet is complete and its two checksum bytes equal the computed ones.
  bool Ok = false;
  std::uint8_t Checksum = 0;
  std::uint8_t Weighted = 0;
};

// The checksums of bytes 1 to 4 + n (n from byte 4). A text too short for its own length
// byte is summed as far as it goes and is never Ok.
TChecksums CalChecksums(std::string_view packet);

// The packet for the fields; TError "Lorenz parameter size too large" beyond 255 bytes.
std::string MakePacket(std::uint8_t command, std::uint8_t receiver, std::uint8_t transmitter,
                       std::string_view parameter, TChecksums* checksums = nullptr);

struct TFields {
  std::uint8_t Command = 0;
  std::uint8_t Receiver = 0;
  std::uint8_t Transmitter = 0;
  std::string Parameter;
};

// The fields of a packet; TError "Lorenz packet too short" when the text is shorter than
// seven bytes plus its length byte, "Lorenz checksum error" when a checksum differs.
// Bytes after the packet are ignored.
TFields SplitPacket(std::string_view packet);

}  // namespace Lorenz

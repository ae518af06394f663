#pragma once
// TICMPDLL: ICMP echo ("ping"). It sends through an unprivileged ICMP datagram socket
// where the system allows one (net.ipv4.ping_group_range holds the user's group), else
// through a raw ICMP socket where the program may open one; when neither can be opened,
// GetIcmp raises TError naming net.ipv4.ping_group_range.
//
// The echo's data is 32 bytes: the plain ping sends "Tolm Ping" and zeros, the tagged
// ping a 4-byte tag (machine byte order) and zeros; the tagged ping returns the tag it
// finds in its reply, so that a caller knows its own echo came back.

#include <cstdint>
#include <string>

class TICMPDLL {
public:
  enum class TKind { Datagram, Raw };
  // Raises TError when no ICMP socket can be opened.
  TICMPDLL();

  TKind Kind() const { return FKind; }
  // True when a reply came within timeout milliseconds; a text that is not an IPv4
  // address gives false.
  bool Ping(const std::string& address, int timeout);
  // The tag found in the reply's data, 0 when none came.
  std::uint32_t PingTagged(const std::string& address, std::uint32_t tag, int timeout);

private:
  bool Echo(const std::string& address, const unsigned char (&data)[32], int timeout, unsigned char (&reply)[32]);
  TKind FKind = TKind::Datagram;
  std::uint16_t FSequence = 0;
};

// The one instance, made on first use; its TError reaches the caller, and the next call
// tries again.
TICMPDLL& GetIcmp();

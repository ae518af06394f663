/*
 * Pins down how Lorenz packets are built, split and checksummed. The first test spells out the
 * bytes of a packet by hand: a lead byte, command, receiver, transmitter, parameter length and the
 * two checksums. The others build packets with MakePacket, then damage, cut or lengthen them
 * before SplitPacket or CalChecksums reads them. Refusals arrive as TError, and their messages are
 * compared word for word.
 */
#include "Hardware/Lorenz.h"

#include "Core/Error.h"

#include <gtest/gtest.h>

namespace {

// Takes numbers so that zero bytes survive; a string literal turned into a std::string would end
// at the first one.
std::string Bytes(std::initializer_list<int> values) {
  std::string text;
  for (int v : values) text += static_cast<char>(v);
  return text;
}

// An empty result means the packet was accepted, so a damaged packet that slips through shows up
// as a mismatch.
std::string SplitError(const std::string& packet) {
  try {
    Lorenz::SplitPacket(packet);
  } catch (const TError& e) {
    return e.Message();
  }
  return {};
}

TEST(Lorenz, APacketWithoutParameterCarriesBothChecksums) {
  Lorenz::TChecksums sums;
  const std::string packet = Lorenz::MakePacket(1, 2, 3, {}, &sums);
  // The lead byte is not summed. Over 01 02 03 00 the running sum is 1, 3, 6, 6: its last value is
  // the checksum, and 1 + 3 + 6 + 6 = 16 (0x10) is the weighted one.
  EXPECT_EQ(packet, Bytes({0x02, 0x01, 0x02, 0x03, 0x00, 0x06, 0x10}));
  EXPECT_EQ(sums.Checksum, 6);
  EXPECT_EQ(sums.Weighted, 16);
  const Lorenz::TFields fields = Lorenz::SplitPacket(packet);
  EXPECT_EQ(fields.Command, 1);
  EXPECT_EQ(fields.Receiver, 2);
  EXPECT_EQ(fields.Transmitter, 3);
  EXPECT_EQ(fields.Parameter, "");
}

TEST(Lorenz, TheWeightedChecksumAddsOneWhenItsSumPassesAByte) {
  const std::string packet = Lorenz::MakePacket(0xFF, 0, 0, {});
  const Lorenz::TChecksums sums = Lorenz::CalChecksums(packet);
  EXPECT_EQ(sums.Checksum, 0xFF);
  // 0xFF, then 0xFF + 0xFF = 0x1FE > 255 -> 0x1FF -> 0xFF, twice more the same.
  EXPECT_EQ(sums.Weighted, 0xFF);
  EXPECT_TRUE(sums.Ok);
}

TEST(Lorenz, ParametersUpTo255BytesRoundTrip) {
  const std::string parameter(255, '\xAB');
  const std::string packet = Lorenz::MakePacket(9, 8, 7, parameter);
  // 255 parameter bytes and 7 bytes around them.
  EXPECT_EQ(packet.size(), 262u);
  EXPECT_EQ(Lorenz::SplitPacket(packet).Parameter, parameter);
  // The length byte decides where the packet ends, so bytes after it are ignored.
  EXPECT_EQ(Lorenz::SplitPacket(packet + "trailing").Parameter, parameter);
  try {
    Lorenz::MakePacket(9, 8, 7, std::string(256, 'x'));
    FAIL() << "no error";
  } catch (const TError& e) {
    EXPECT_EQ(e.Message(), "Lorenz parameter size too large");
  }
}

TEST(Lorenz, DamagedOrShortPacketsAreRefused) {
  const std::string packet = Lorenz::MakePacket(1, 2, 3, "abc");
  for (std::size_t i = 1; i < packet.size(); ++i) {
    if (i == 4) continue;  // the length byte makes the packet too short or too long instead
    std::string damaged = packet;
    damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
    EXPECT_EQ(SplitError(damaged), "Lorenz checksum error") << i;
  }
  const struct {
    std::string Packet;
    const char* Error;
  } cases[] = {
      {"", "Lorenz packet too short"},
      {Bytes({2, 1, 2, 3}), "Lorenz packet too short"},
      {Bytes({2, 1, 2, 3, 0, 6}), "Lorenz packet too short"},
      {Bytes({2, 1, 2, 3, 200, 6, 16}), "Lorenz packet too short"},
      {packet.substr(0, packet.size() - 1), "Lorenz packet too short"},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitError(c.Packet), c.Error) << c.Packet.size();
}

TEST(Lorenz, ChecksumsOfShortTextsAreNeverOk) {
  // The last text claims 9 parameter bytes but holds only two bytes after its length byte.
  for (const std::string& text : {std::string(), Bytes({2}), Bytes({2, 1, 2, 3, 9, 1, 2})}) {
    EXPECT_FALSE(Lorenz::CalChecksums(text).Ok) << text.size();
  }
  EXPECT_EQ(Lorenz::CalChecksums(Bytes({2, 1, 2})).Checksum, 3);
}

}  // namespace

#pragma once
// The texts of the CAN monitor's "Analyse" column: what a frame of the vendor 403
// devices means in words (firmware versions, debug-print fragments, the grip device,
// status codes with values and settings, status commands) and the scope samples of
// identifiers 0x1000 to 0x1FFF. Pure functions of one frame, except that the scope text
// remembers the last scope index it formatted (shared by all monitors, -1 at start).
//
// All multi-byte values in the data are little-endian; at most 8 data bytes are read.
// The texts are UTF-8; empty when the frame means nothing to the decoder.
//
// GUI thread only (the list formats rows while it paints).

#include <cstdint>
#include <string>

namespace CAN {

constexpr unsigned DevicesVendor = 403;
constexpr unsigned GeneralDevice = 0;
constexpr unsigned GripDevice = 10;
constexpr unsigned StatusDevice = 22;

std::string CANAnalyseText(unsigned vendor, unsigned device, unsigned reg, const std::uint8_t data[8], unsigned length);
std::string CANDeviceText(unsigned device, unsigned reg, const std::uint8_t data[8], unsigned length);
std::string CANVersionText(unsigned reg, const std::uint8_t data[8]);
std::string CANGeneralText(unsigned reg, unsigned length, const std::uint8_t data[8]);
std::string CANGripText(unsigned reg, unsigned length, const std::uint8_t data[8]);
std::string CANStatusText(unsigned reg, unsigned length, const std::uint8_t data[8]);
std::string CANFragmentText(const std::uint8_t data[8]);
// Changes the last scope index when it gives a text.
std::string CANScopeText(std::uint32_t id, unsigned length, const std::uint8_t data[8]);

// The last scope index (tests).
std::int32_t LastScopeIndex();
void SetLastScopeIndex(std::int32_t index);

}  // namespace CAN

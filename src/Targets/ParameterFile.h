#pragma once
// Parameter files: a named set of status-code values (index and value) prepared for a
// device, kept as "<name>.para" in the folder "StatusFiles" of the resources. The file
// holds the text "index=value,index=value..." (value in TStatusValue::ToText form)
// scrambled byte by byte with the keystream of a 32-bit linear congruential generator
// (multiplier 1103515245, increment 12345, the low byte of each new state). The same
// operation scrambles and unscrambles. Byte positions count in 16 bits: a text of more
// than 65535 bytes is refused.
//
// Files are outside input: reading is bounded by the size limit and never runs anything.

#include "Targets/StatusValue.h"

#include <QtCore/QString>

#include <cstdint>
#include <string>
#include <vector>

inline constexpr std::size_t ParameterFileLimit = 65535;
inline constexpr uint32_t ParameterFileSeed = 0x5EED1A2Bu;
inline constexpr int ParameterVendor = 403;

// The device row's value: vendor x 65536 + device x 256.
int32_t ParameterDeviceIdentification(int vendor, int device);

// Scrambles or unscrambles; raises TError (a range error) above ParameterFileLimit bytes.
std::string ScrambleParameterText(std::string_view text);

// The items of the codes, in order: index (number mod 600) "=" value text, joined by ",".
std::string ParameterFileText(const std::vector<TStatusCode>& codes);

// The codes of an unscrambled text: cut at "=", the index read as an integer (a
// negative or unreadable one ends the reading), the value up to the next "," trimmed
// and read by TStatusValue::Parse.
std::vector<TStatusCode> ParseParameterText(const std::string& text);

// Reads and unscrambles a file (an unreadable file gives no codes); raises TError for
// a file above ParameterFileLimit bytes.
std::vector<TStatusCode> ReadParameterFile(const QString& path);
// Scrambles and writes through the replacing writer; raises TError when that fails.
void WriteParameterFile(const QString& path, const std::vector<TStatusCode>& codes);

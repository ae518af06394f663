#pragma once
// TEMPORARY stand-ins for functions that other branches are adding; removed on merge.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

std::string FloatToText(double value);
double TextToFloat(const std::string& text);
bool IsNumberText(const std::string& text);
std::string CRLFToLF(const std::string& text);

bool IsLuaName(const std::string& text);
std::string EscapeLuaString(const std::string& text);
std::string LuaQuoteString(const std::string& text, int minimumLevel);
std::string LuaLongString(const std::string& text, int minimumLevel);

struct TUUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
void CreateUUID(TUUID& target);
void ParseUUID(TUUID& target, const char* text);
std::string UUIDToString(const TUUID& uuid);
bool EqualUUID(const TUUID& a, const TUUID& b);

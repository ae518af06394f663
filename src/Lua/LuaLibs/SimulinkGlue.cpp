#include "Lua/LuaLibs/SimulinkGlue.h"

#include <cstring>

namespace SimulinkGlue {

namespace {

struct TTypeName {
  const char* Long;
  const char* Short;
};
constexpr TTypeName TypeNames[TypeCount] = {{"DOUBLE", "D"},  {"SINGLE", "S"},  {"INT8", "I8"},
                                            {"UINT8", "U8"},  {"INT16", "I16"}, {"UINT16", "U16"},
                                            {"INT32", "I32"}, {"UINT32", "U32"}, {"BOOLEAN", "B"}};

// A name matches a type when it is the start of the long or of the short name; the
// first type in code order wins. An empty name matches none.
int FindType(std::string_view name) {
  if (name.empty()) return -1;
  for (uint32_t code = 0; code < TypeCount; ++code) {
    const std::string_view longName = TypeNames[code].Long;
    const std::string_view shortName = TypeNames[code].Short;
    if (longName.substr(0, name.size()) == name && name.size() <= longName.size()) return static_cast<int>(code);
    if (shortName.substr(0, name.size()) == name && name.size() <= shortName.size()) return static_cast<int>(code);
  }
  return -1;
}

enum class TParse { Ok, Syntax, Type, TooLarge };

// Parses one type list into the table that starts at word index table of the area.
// Returns the word index after the table, the sum the documents give for the data of
// the list (count x slot bytes over ports with a bracketed count) and the words the
// data really takes.
TParse ParseList(volatile uint8_t* record, std::string_view text, uint32_t table, uint32_t& next,
                 uint64_t& bracketedBytes, uint64_t& dataWords, int& port) {
  uint32_t count = 0;
  std::size_t at = 0;
  bracketedBytes = 0;
  dataWords = 0;
  // A text without ports gives an empty table; after a port, the character that ends
  // it (normally the comma) is skipped, so a trailing comma leaves an empty name.
  while (!text.empty()) {
    std::size_t end = at;
    while (end < text.size() && text[end] != '[' && text[end] != ',') ++end;
    const std::string_view name = text.substr(at, end - at);
    uint64_t elements = 0;
    bool bracketed = false;
    at = end;
    if (at < text.size() && text[at] == '[') {
      bracketed = true;
      ++at;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        elements = elements * 10 + static_cast<uint64_t>(text[at] - '0');
        if (elements > AreaWords) return TParse::TooLarge;
        ++at;
      }
      if (at >= text.size() || text[at] != ']') return TParse::Syntax;
      ++at;
    }
    const int type = FindType(name);
    if (type < 0) {
      port = static_cast<int>(count) + 1;
      return TParse::Type;
    }
    const uint32_t pairWord = table + 1 + 2 * count;
    if (pairWord + 2 > AreaWords) return TParse::TooLarge;
    const uint32_t written = elements == 0 ? 1 : static_cast<uint32_t>(elements);
    WriteWord(record, AreaOffset + 4u * pairWord, written);
    WriteWord(record, AreaOffset + 4u * (pairWord + 1), static_cast<uint32_t>(type));
    ++count;
    if (bracketed) bracketedBytes += elements * SlotBytes(static_cast<uint32_t>(type));
    dataWords += static_cast<uint64_t>(written) * (SlotBytes(static_cast<uint32_t>(type)) / 4);
    if (at >= text.size()) break;
    ++at;
  }
  WriteWord(record, AreaOffset + 4u * table, count);
  next = table + 1 + 2 * count;
  return TParse::Ok;
}

void Zero(volatile uint8_t* record) {
  for (std::size_t i = 0; i < RecordSize; ++i) record[i] = 0;
}

}  // namespace

std::string RecordName(const std::string& base, unsigned uid) { return "/" + base + "." + std::to_string(uid); }
std::string PingName(const std::string& base, unsigned uid) { return "/" + base + "Ping." + std::to_string(uid); }
std::string PongName(const std::string& base, unsigned uid) { return "/" + base + "Pong." + std::to_string(uid); }

uint32_t ReadWord(const volatile uint8_t* record, std::size_t offset) {
  return static_cast<uint32_t>(record[offset]) | static_cast<uint32_t>(record[offset + 1]) << 8 |
         static_cast<uint32_t>(record[offset + 2]) << 16 | static_cast<uint32_t>(record[offset + 3]) << 24;
}

void WriteWord(volatile uint8_t* record, std::size_t offset, uint32_t value) {
  record[offset] = static_cast<uint8_t>(value);
  record[offset + 1] = static_cast<uint8_t>(value >> 8);
  record[offset + 2] = static_cast<uint8_t>(value >> 16);
  record[offset + 3] = static_cast<uint8_t>(value >> 24);
}

TConfigError Configure(volatile uint8_t* record, std::string_view inputs, std::string_view outputs, float number,
                       int& port) {
  port = 0;
  Zero(record);
  WriteWord(record, AreaOffset, 200);
  WriteWord(record, OffsetInputTable, 1);
  uint32_t outputTable = 0;
  uint64_t inputBracketed = 0;
  uint64_t inputWords = 0;
  switch (ParseList(record, inputs, 1, outputTable, inputBracketed, inputWords, port)) {
    case TParse::Ok: break;
    case TParse::Syntax: Zero(record); return TConfigError::InputSyntax;
    case TParse::Type: Zero(record); return TConfigError::InputType;
    case TParse::TooLarge: Zero(record); return TConfigError::TooLarge;
  }
  uint32_t inputData = 0;
  uint64_t outputBracketed = 0;
  uint64_t outputWords = 0;
  switch (ParseList(record, outputs, outputTable, inputData, outputBracketed, outputWords, port)) {
    case TParse::Ok: break;
    case TParse::Syntax: Zero(record); return TConfigError::OutputSyntax;
    case TParse::Type: Zero(record); return TConfigError::OutputType;
    case TParse::TooLarge: Zero(record); return TConfigError::TooLarge;
  }
  // The output data follow the input data by the documented sum (bytes of the ports with
  // a bracketed count); where that is less than the input data really take (ports
  // without a count add nothing to it), by what they take, so the two never overlap.
  const uint64_t gap = inputBracketed > inputWords ? inputBracketed : inputWords;
  const uint64_t outputData = inputData + gap;
  if (outputData + outputWords > AreaWords) {
    Zero(record);
    return TConfigError::TooLarge;
  }
  WriteWord(record, OffsetOutputTable, outputTable);
  WriteWord(record, OffsetInputData, inputData);
  WriteWord(record, OffsetOutputData, static_cast<uint32_t>(outputData));
  uint32_t bits = 0;
  std::memcpy(&bits, &number, 4);
  WriteWord(record, OffsetNumber, bits);
  WriteWord(record, OffsetMagic, Magic);
  return TConfigError::None;
}

namespace {

// Reads one table at word index table into ports, laying their slots out from the
// data word index on. Null when every entry and slot lies inside the area.
const char* ReadTable(const volatile uint8_t* record, uint32_t table, uint32_t data, std::vector<TPort>& ports,
                      uint32_t& tableEnd) {
  ports.clear();
  if (table == 0 || table >= AreaWords) return "table index outside the record";
  const uint32_t count = ReadWord(record, AreaOffset + 4u * table);
  const uint64_t end = static_cast<uint64_t>(table) + 1 + 2 * static_cast<uint64_t>(count);
  if (end > AreaWords) return "table larger than the record";
  tableEnd = static_cast<uint32_t>(end);
  uint64_t offset = AreaOffset + 4 * static_cast<uint64_t>(data);
  ports.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t elements = ReadWord(record, AreaOffset + 4u * (table + 1 + 2 * i));
    const uint32_t type = ReadWord(record, AreaOffset + 4u * (table + 2 + 2 * i));
    if (type >= TypeCount) return "unknown type code";
    if (elements == 0) return "port without elements";
    const uint64_t bytes = static_cast<uint64_t>(elements) * SlotBytes(type);
    if (offset + bytes > RecordSize) return "port data outside the record";
    ports.push_back({elements, type, static_cast<uint32_t>(offset)});
    offset += bytes;
  }
  return nullptr;
}

}  // namespace

const char* const NotConfigured = "no port tables";

const char* ReadLayout(const volatile uint8_t* record, std::size_t size, TLayout& layout) {
  layout.Inputs.clear();
  layout.Outputs.clear();
  if (size < RecordSize) return "record too small";
  const uint32_t inputTable = ReadWord(record, OffsetInputTable);
  if (ReadWord(record, OffsetMagic) != Magic || inputTable == 0) return NotConfigured;
  const uint32_t outputTable = ReadWord(record, OffsetOutputTable);
  const uint32_t inputData = ReadWord(record, OffsetInputData);
  const uint32_t outputData = ReadWord(record, OffsetOutputData);
  if (inputData >= AreaWords || outputData >= AreaWords) return "data index outside the record";
  uint32_t inputEnd = 0;
  uint32_t outputEnd = 0;
  if (const char* error = ReadTable(record, inputTable, inputData, layout.Inputs, inputEnd)) return error;
  if (const char* error = ReadTable(record, outputTable, outputData, layout.Outputs, outputEnd)) return error;
  // The run writes the output data: they must never reach into a table.
  const auto overlapsTable = [&](uint32_t data, const std::vector<TPort>& ports) {
    if (ports.empty()) return false;
    const uint32_t first = data;
    const uint32_t last = (ports.back().Offset + ports.back().Count * SlotBytes(ports.back().Type) -
                           static_cast<uint32_t>(AreaOffset)) / 4;
    const auto hits = [&](uint32_t from, uint32_t to) { return first < to && from < last; };
    return hits(0, 1) || hits(inputTable, inputEnd) || hits(outputTable, outputEnd);
  };
  if (overlapsTable(inputData, layout.Inputs) || overlapsTable(outputData, layout.Outputs))
    return "data overlap a table";
  return nullptr;
}

}  // namespace SimulinkGlue

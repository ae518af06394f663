#pragma once
// The record "TolmBlock2" that a run shares with a co-simulation peer: its layout, the
// writer of its tables (config) and the checked reader of those tables.
//
// All words are little-endian. Offsets 0..35 are the header (magic, control word, the
// config number, the peer's steps and sample time, four word indices); from offset 36
// on follows the descriptor-and-data area of 65536 words. Word 0 of the area holds
// 200, the input table starts at word 1 (count, then a pair of element count and type
// code per port), the output table follows it, then the input data (written by the
// peer) and the output data (written by the run).
//
// The peer shares the record and may write anything into it: the reader takes the
// tables into a copy and checks every count, type code and index against the area
// before anyone reads or writes a data slot through them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace SimulinkGlue {

inline constexpr std::size_t RecordSize = 262180;
inline constexpr std::size_t AreaOffset = 36;
inline constexpr uint32_t AreaWords = 65536;
inline constexpr uint32_t Magic = 0x476C7565;
inline constexpr uint32_t StopRequestBit = 1u << 0;
inline constexpr uint32_t RunningBit = 1u << 16;

inline constexpr std::size_t OffsetMagic = 0;
inline constexpr std::size_t OffsetControl = 4;
inline constexpr std::size_t OffsetNumber = 8;
inline constexpr std::size_t OffsetSteps = 12;
inline constexpr std::size_t OffsetSampleTime = 16;
inline constexpr std::size_t OffsetInputTable = 20;
inline constexpr std::size_t OffsetOutputTable = 24;
inline constexpr std::size_t OffsetInputData = 28;
inline constexpr std::size_t OffsetOutputData = 32;

// Type codes 0..8: DOUBLE, SINGLE, INT8, UINT8, INT16, UINT16, INT32, UINT32, BOOLEAN.
inline constexpr uint32_t TypeCount = 9;
enum TType : uint32_t { Double, Single, Int8, UInt8, Int16, UInt16, Int32, UInt32, Boolean };
// Bytes of one element's slot: 8 for DOUBLE, else 4.
inline constexpr uint32_t SlotBytes(uint32_t type) { return type == Double ? 8 : 4; }

struct TPort {
  uint32_t Count;  // elements, at least 1
  uint32_t Type;
  uint32_t Offset;  // byte offset of the first slot from the start of the record
};

struct TLayout {
  std::vector<TPort> Inputs;
  std::vector<TPort> Outputs;
};

// The names of the record and its two events for a base name ("TolmBlock2") and a
// user id: "/<base>.<uid>", "/<base>Ping.<uid>", "/<base>Pong.<uid>".
std::string RecordName(const std::string& base, unsigned uid);
std::string PingName(const std::string& base, unsigned uid);
std::string PongName(const std::string& base, unsigned uid);

// Little-endian words of the record.
uint32_t ReadWord(const volatile uint8_t* record, std::size_t offset);
void WriteWord(volatile uint8_t* record, std::size_t offset, uint32_t value);

// What config found wrong with a type list.
enum class TConfigError { None, InputSyntax, InputType, OutputSyntax, OutputType, TooLarge };

// Lays out the record for the two type lists (see the module): zeroes it, writes word
// 0 of the area, both tables and the four indices, the number at offset 8 as a single
// and the magic word last. On an error the record is left zeroed without magic and
// port tells the 1-based number of the port whose type is unknown.
TConfigError Configure(volatile uint8_t* record, std::string_view inputs, std::string_view outputs, float number,
                       int& port);

// Reads the tables of a record of size bytes into layout. Null when they are sound:
// the magic is there, both tables and every port's slots lie inside the area, the data
// of inputs and outputs do not overlap the tables, and every type code is known. Else
// a static text naming what is wrong (NotConfigured when there are no tables at all).
// What ReadLayout gives for a record without tables (config not called, or failed).
extern const char* const NotConfigured;
const char* ReadLayout(const volatile uint8_t* record, std::size_t size, TLayout& layout);

}  // namespace SimulinkGlue

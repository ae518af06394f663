#pragma once
// TSharedVariables: a pool of typed, named variables in a shared-memory region backed
// by a file (TSharedMemory), which scripts of this program and other processes read
// and write while they run. TSharedVariables::THandle points at one variable for fast
// repeated access and can wait for its changes on an auto-reset event.
//
// Region layout (no alignment, little-endian), the contract between all processes:
// records one after another from offset 0, then an end byte 0. A record is
//   type byte: bits 0..3 the type code, bits 7, 6, 5, 4 the change flags of the
//              consumer groups 0, 1, 2, 3;
//   size:      signed 32-bit, 6 + name length + data size, 7 to 255;
//   name:      bytes ending in a zero byte;
//   data:      Bool 1 byte, Int signed 32-bit, Real and DateTime a double (DateTime:
//              days since 30 December 1899), String capacity + 1 bytes ending in zero.
//
// The region is outside input: another process may have written anything into it. A
// walk checks every record's size and name against the mapped size and stops at the
// first record that does not fit; handles check their addresses at every access. A
// record that does not fit is "Structure of pool is currupted" for the walks that must
// see every record (appending, listing names); lookups treat it as the end.
//
// The region's header (TSharedMemory) is checked at every access: a header that
// another process wrote over is "Structure of pool is currupted" (error 2).
//
// Locking: the region's lock (TSharedMemory::Lock, named from the file's full path)
// guards 8-byte and text values, appends and Clear; single bytes and 32-bit
// values are read and written without it. Change flags are set with an atomic OR and
// tested-and-cleared with an atomic AND on the type byte, so a flag set by another
// process between the test and the clear is never lost.

#include "Lua/LuaLibs/SV/SharedMemory.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TSharedVariables {
public:
  enum : uint8_t { TypeNone = 0, TypeVoid = 1, TypeBool = 2, TypeInt = 3, TypeReal = 4, TypeDateTime = 5, TypeString = 6 };

  // Code 1 "Shared variable pool full", 2 "Structure of pool is currupted", 3 "Can't
  // lock mutex", 4 "Not open", else "Unknown error".
  class TError : public std::exception {
  public:
    explicit TError(uint8_t code) : Code(code) {}
    const char* Message() const;
    const char* what() const noexcept override { return Message(); }
    uint8_t Code;
  };

  class THandle;

  TSharedVariables();
  ~TSharedVariables();
  TSharedVariables(const TSharedVariables&) = delete;
  TSharedVariables& operator=(const TSharedVariables&) = delete;

  // Opens the pool on the file (created when missing), size bytes (lowered to the
  // region's size when another process holds a smaller one); with clear every byte
  // becomes 0. False when the region cannot be opened; ErrorText then tells why when
  // the region was refused (another user's, open to others, damaged).
  bool Open(const QString& path, int32_t size, bool clear);
  const std::string& ErrorText() const { return FMemory->ErrorText(); }
  // The shared-memory object's name (for diagnostics and tests).
  const std::string& ObjectName() const { return FMemory->ObjectName(); }
  // Flushes and closes the region.
  void Close();
  bool IsOpen() const;
  // The path with every "\" replaced by "_".
  const QString& GetUniqueName() const { return FUniqueName; }
  int32_t GetSize() const { return FSize; }
  bool Flush();
  // Empties the pool for every process. Error 4 when not open; nothing when the lock
  // cannot be had.
  void Clear();

  // The setters: true when the value is stored. Without a matching variable: false, or
  // with autoAdd a new variable of the value's type (String with capacity = the larger
  // of capacity and the text's length). The value is converted to the variable's type;
  // a text longer than a String variable's capacity is not stored (false); a Void or
  // DateTime variable is left as it is (true).
  bool SetBool(std::string_view name, bool value, bool autoAdd);
  bool SetInt(std::string_view name, int32_t value, bool autoAdd);
  bool SetReal(std::string_view name, double value, bool autoAdd);
  bool SetText(std::string_view name, std::string_view text, bool autoAdd, int32_t capacity);

  // The type of the first variable whose name matches the pattern ("*" any run, "?"
  // any one character), TypeNone when there is none.
  uint8_t GetType(std::string_view name) const;
  // The group's change flag (group 0 to 3), cleared in the same step; false without a
  // variable or for another group.
  bool IsModify(std::string_view name, int group);
  bool GetBool(std::string_view name, bool fallback) const;
  int32_t GetInt(std::string_view name, int32_t fallback) const;
  double GetReal(std::string_view name, double fallback) const;
  double GetDateTime(std::string_view name, double fallback) const;
  std::string GetText(std::string_view name, std::string_view fallback) const;
  // A handle for the first matching variable (one without a variable when none matches).
  std::unique_ptr<THandle> GetHandle(std::string_view name) const;
  // The names of all variables in record order; error 2 for a damaged region.
  std::vector<std::string> GetNames() const;

  static const char* TypeName(uint8_t type);
  // Whether the stored name matches the pattern.
  static bool Matches(std::string_view pattern, std::string_view name);

  // A record found in the region: offsets from the region's start.
  struct TRecord {
    int32_t Offset = -1;
    int32_t DataOffset = 0;
    int32_t DataSize = 0;
  };

private:
  friend class THandle;
  // Error 2 when the region's header is damaged.
  void CheckHeader() const;
  bool Find(std::string_view pattern, TRecord& record) const;
  int32_t FindEnd() const;
  void Append(uint8_t type, int32_t dataSize, std::string_view name, const void* value, int32_t valueSize);
  template <class TWrite>
  bool Set(std::string_view name, bool autoAdd, uint8_t newType, int32_t dataSize, const void* value,
           int32_t valueSize, TWrite write);

  QString FPath;
  int32_t FSize = 0;
  QString FUniqueName;
  std::shared_ptr<TSharedMemory> FMemory;
  int32_t FLockTimeout = 0;
  uint8_t* FBase = nullptr;
};

class TSharedVariables::THandle {
public:
  THandle(const TSharedVariables& pool, std::string_view name, const TRecord& record);
  ~THandle();
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;

  bool IsValid() const { return GetType() != TypeNone; }
  uint8_t GetType() const;
  bool IsModify(int group);
  // Written straight through the handle's addresses; a change sets the four flags and
  // signals the modify event when it is open. A DateTime or Void variable, or a handle
  // without one, is left alone (false).
  bool SetBool(bool value);
  bool SetInt(int32_t value);
  bool SetReal(double value);
  bool GetBool(bool fallback) const;
  int32_t GetInt(int32_t fallback) const;
  double GetReal(double fallback) const;
  double GetDateTime(double fallback) const;
  std::string GetText(std::string_view fallback) const;

  const std::string& Name() const { return FName; }
  // unique name + "_" + name + ".modify", in lower case.
  std::string EventName() const;
  // The event (found by name, else made: auto-reset, not signalled); the one held is
  // returned again. Null when none can be had.
  void* OpenModifyEvent();
  void CloseModifyEvent() { FEvent = nullptr; }
  void* ModifyEvent() const { return FEvent; }

private:
  // The record's address when it still lies inside the open region, else null;
  // error 2 when the region's header is damaged.
  uint8_t* Record() const;

  std::string FName;
  std::shared_ptr<TSharedMemory> FMemory;
  QString FUniqueName;
  int32_t FDataSize = 0;
  int32_t FRecordOffset = -1;
  int32_t FDataOffset = 0;
  void* FEvent = nullptr;
};

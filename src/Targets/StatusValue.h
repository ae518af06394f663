#pragma once
// TStatusValue: the small tagged value a target reports for one status code, and
// TStatusCode, one reported entry (a number that packs index and group, and a value).
// TStatusCodeTag is the record behind one row of the status-code window.
//
// A code number n is raw group (n div 600) x 600 + index (n mod 600). The group says
// what the entry means: 0 a current value, 1 a history sample (slot raw group - 1),
// 2 to 9 settings and the like (raw groups 102 to 109), -1 an invalid number.

#include "Targets/StatusCodeSettings.h"

#include <cstdint>
#include <string>

struct lua_State;

#pragma pack(push, 1)
class TStatusValue {
public:
  enum : uint8_t { KindNil = 0, KindBoolean = 1, KindInteger = 2, KindNumber = 3, KindNumber2 = 4 };

  TStatusValue() { SetNil(); }
  explicit TStatusValue(int32_t i) { SetInt(i); }

  void SetNil();
  void SetBool(bool b);
  void SetInt(int32_t i);
  void SetFloat(double x);
  void SetPair(double a, double b);
  // Sets the kind and zeroes payload bytes 1 to 4 (bytes 5 to 8 stay).
  void SetKind(uint8_t kind);
  // A kind and 32 raw bits as a CAN status frame carries them; a pair is two halves
  // (low 16 bits the first component).
  void SetRaw(uint8_t kind, uint32_t bits);
  // A value from text: "nil", "false", "true", an integer, a float or a pair "a:b".
  void Parse(const std::string& text);
  // The value on top of the Lua stack (left there). Returns the Lua type taken (0 nil,
  // 1 boolean, 3 number, 5 table), -1 when the value is none of these (value unchanged).
  int FromLua(lua_State* L);

  uint8_t Kind() const { return FKind; }
  void Payload(uint8_t out[8]) const;
  bool AsBool() const;
  int32_t AsInt() const;
  double AsFloat() const;
  double AsFloatAt(int i) const;
  // Pushes one Lua value and returns 1; 0 (nothing pushed) for an unknown kind.
  int PushLua(lua_State* L) const;
  // At most 79 characters; numbers always with "." as decimal point.
  std::string ToText() const;
  static const char* KindName(int kind);

  bool operator==(const TStatusValue& other) const;

private:
  float FloatAt(int offset) const;
  void SetFloatAt(int offset, float x);
  uint8_t FKind = 0;
  uint8_t FPayload[8] = {};
};
#pragma pack(pop)
static_assert(sizeof(TStatusValue) == 9, "a status value is a packed 9-byte record");

class TStatusCode {
public:
  TStatusCode() = default;
  TStatusCode(int32_t number, const TStatusValue& value) : Number(number), Value(value) {}
  // Copies number and value only; the settings are the defaults.
  TStatusCode(const TStatusCode& other) : Number(other.Number), Value(other.Value) {}
  TStatusCode& operator=(const TStatusCode& other) {
    Number = other.Number;
    Value = other.Value;
    return *this;
  }
  virtual ~TStatusCode() = default;

  static int GroupOf(int32_t number);
  int GetGroup() const { return GroupOf(Number); }
  int GetIndex() const { return Number % 600; }
  int GetRawGroup() const { return Number / 600; }
  bool IsPlain() const { return GetGroup() == 0; }
  bool IsHistory() const { return GetGroup() == 1; }
  bool IsSetting() const {
    const int g = GetGroup();
    return g >= 2 && g <= 8;
  }
  // A current value pushes the number (as a float) and the value; returns the count
  // pushed. Any other group pushes nothing and returns 0.
  int PushLua(lua_State* L) const;

  int32_t Number = 0;
  TStatusValue Value;
  TStatusCodeSettings Settings;
};

// One row of the status-code window. The window owns its tags.
class TStatusCodeTag : public TStatusCode {
public:
  TStatusCodeTag(void* item, TIniFile* infoFile, const TStatusCode& code, const TStatusCodeSettings& settings = {});
  // Copies number, value and settings; reads the info settings of the index when a
  // file is given (a refresh of an existing row passes none and keeps them).
  void Set(TIniFile* infoFile, const TStatusCode& code, const TStatusCodeSettings& settings = {});

  TStatusCodeSettings Info;
  int32_t Index = 0;
  void* Item = nullptr;
  uint32_t Colour = 0xFF0000;
  void* Series = nullptr;
  void* SecondSeries = nullptr;
  int32_t ChangedCountdown = 0;
  int32_t ReceivedCountdown = 0;
  int32_t HistoryCountdown = 0;
};

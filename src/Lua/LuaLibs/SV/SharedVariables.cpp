/*
 * Keeps named, typed variables in a memory region that several processes map, as a chain of
 * records ended by a zero type byte. A record is one byte holding the type and four change flags,
 * a four-byte record size, the zero-ended name and the data. Pool calls walk the chain by name,
 * while handles remember a record's offsets and go straight to its bytes. Both end in WriteValue
 * or ReadValue, where the stored type decides the conversion. Appends and the data of Real,
 * DateTime and String variables are handled under the region's lock; Bool, Int and the flags go
 * without it.
 */
#include "Lua/LuaLibs/SV/SharedVariables.h"

#include <QByteArray>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

// Five bytes of type and size plus two more, such as a one-letter name and its zero byte. A lower
// bound above zero also makes sure that every walk over the chain moves forward.
constexpr int32_t MinRecord = 7;
constexpr int32_t MaxRecord = 255;

// ----------------------------------------------------------------------------
// Values and their conversions

struct TValue {
  // Kind tells which one of the fields below counts; the others keep their defaults.
  enum TKind : uint8_t { Bool, Int, Real, Text };
  explicit TValue(TKind kind) : Kind(kind) {}
  TKind Kind;
  bool B = false;
  int32_t I = 0;
  double X = 0;
  // Only a view: the caller's text must outlive the value, so a TValue must not be kept beyond the
  // call that made it.
  std::string_view T;
};

// Cuts towards zero (2.9 gives 2, -2.9 gives -2). The range is tested first because casting NaN or
// a double outside int32_t is undefined in C++.
int32_t Truncate(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0) return INT32_MAX;
  if (x <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(x);
}

// C atol on a 32-bit long: leading blanks, a sign, digits; saturated.
int32_t TextToInt(std::string_view t) {
  size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || (t[i] >= '\t' && t[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  int64_t value = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    value = value * 10 + (t[i] - '0');
    // Stopping here keeps value far from overflowing 64 bits however many digits follow. The bound
    // is one above INT32_MAX so that "-2147483648" is still read whole; "99999999999" stops at
    // 9999999999 and is clamped to INT32_MAX.
    if (value > 2147483648LL) break;
  }
  if (negative) value = -value;
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Every comma is a decimal point; then the longest number at the start, 0 when none.
double TextToReal(std::string_view t) {
  std::string text(t);
  // "2,5" is read as 2.5, but "1.234,5" becomes "1.234.5" and gives 1.234, since the number ends
  // at the second point.
  std::replace(text.begin(), text.end(), ',', '.');
  const char* p = text.c_str();
  const char* end = p + text.size();
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  // std::from_chars takes a minus sign but neither leading blanks nor a plus sign, so both are
  // skipped by hand.
  if (p < end && *p == '+') ++p;
  double value = 0;
  const auto result = std::from_chars(p, end, value);
  // A number outside the range of double is reported as an error too and therefore also gives 0.
  return result.ec == std::errc() ? value : 0.0;
}

std::string IntText(int64_t i) {
  char buffer[24];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, i);
  return std::string(buffer, r.ptr);
}

// The general float text (15 significant digits, no locale).
std::string RealText(double x) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::general, 15);
  return std::string(buffer, r.ptr);
}

// C "%f".
std::string FixedText(double x) {
  // The largest double has 309 digits before the point; with sign, point and six decimals that is
  // 317 characters, so the buffer holds any finite value.
  char buffer[400];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, 6);
  return r.ec == std::errc() ? std::string(buffer, r.ptr) : RealText(x);
}

// "hh:nn:ss yyyy.mm.dd" of days since 30 December 1899.
std::string DateTimeText(double value) {
  // NaN, infinities and very distant days are shown as plain numbers, which keeps the integer and
  // calendar conversions below within range.
  if (!std::isfinite(value) || std::fabs(value) > 3.0e6) return RealText(value);
  // floor, not truncation, keeps the time of day positive: 2.25 gives 06:00:00 1900.01.01, and
  // -0.25 gives day -1 with 0.75 left, so 18:00:00 1899.12.29.
  double days = std::floor(value);
  int64_t seconds = std::llround((value - days) * 86400.0);
  // Rounding to whole seconds can reach 86400 just before midnight; that is 00:00:00 of the next
  // day, never "24:00:00".
  if (seconds >= 86400) {
    seconds -= 86400;
    days += 1;
  }
  using namespace std::chrono;
  const sys_days date = sys_days(year{1899} / December / 30) + std::chrono::days(static_cast<int64_t>(days));
  const year_month_day ymd(date);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d %04d.%02u.%02u", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60), static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buffer;
}

std::string ValueText(const TValue& v) {
  switch (v.Kind) {
    case TValue::Bool: return v.B ? "true" : "false";
    case TValue::Int: return IntText(v.I);
    case TValue::Real: return RealText(v.X);
    case TValue::Text: return std::string(v.T);
  }
  return {};
}

// Of all texts only exactly "true" counts as true; "1" or "True" give false. ValueText writes the
// same word, so a Bool survives the way through a String variable.
bool ValueBool(const TValue& v) {
  switch (v.Kind) {
    case TValue::Bool: return v.B;
    case TValue::Int: return v.I != 0;
    case TValue::Real: return v.X != 0;
    case TValue::Text: return v.T == "true";
  }
  return false;
}

int32_t ValueInt(const TValue& v) {
  switch (v.Kind) {
    case TValue::Bool: return v.B ? 1 : 0;
    case TValue::Int: return v.I;
    case TValue::Real: return Truncate(v.X);
    case TValue::Text: return TextToInt(v.T);
  }
  return 0;
}

double ValueReal(const TValue& v) {
  switch (v.Kind) {
    case TValue::Bool: return v.B ? 1.0 : 0.0;
    case TValue::Int: return v.I;
    case TValue::Real: return v.X;
    case TValue::Text: return TextToReal(v.T);
  }
  return 0;
}

// Unaligned loads and stores of the region's bytes.
template <class T>
T Load(const uint8_t* p) {
  // Name lengths shift the data to any address: after the name "abc" it starts 9 bytes into the
  // record. Copying avoids a misaligned access.
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}
template <class T>
void Store(uint8_t* p, T value) {
  std::memcpy(p, &value, sizeof value);
}

// The low half of the byte is the type, the high half the change flags. The acquire load pairs
// with the release store at the end of Append, so whoever sees a type also sees the record's name,
// size and first value.
uint8_t TypeOf(const uint8_t* record) { return __atomic_load_n(record, __ATOMIC_ACQUIRE) & 0x0F; }
// Raises the flags of all four groups at once. It is called after the data is stored, and the
// release order keeps it so for other processes.
void SetFlags(uint8_t* record) { __atomic_fetch_or(record, static_cast<uint8_t>(0xF0), __ATOMIC_RELEASE); }
// Group 0 owns bit 0x80 and group 3 bit 0x10, so each group of readers learns of a change
// independently. For group 2 the bit is 0x20 and the mask 0xDF. Clearing and testing are one
// atomic step, so a change is reported to one caller per group and the type bits stay untouched.
bool TestAndClear(uint8_t* record, int group) {
  if (group < 0 || group > 3) return false;
  const auto bit = static_cast<uint8_t>(0x80 >> group);
  return (__atomic_fetch_and(record, static_cast<uint8_t>(~bit), __ATOMIC_ACQ_REL) & bit) != 0;
}

// The bytes a type's data needs at least; 0 for types without data or unknown ones.
int32_t NeededData(uint8_t type) {
  switch (type) {
    case TSharedVariables::TypeBool: return 1;
    case TSharedVariables::TypeInt: return 4;
    case TSharedVariables::TypeReal:
    case TSharedVariables::TypeDateTime: return 8;
    case TSharedVariables::TypeString: return 1;
    default: return 0;
  }
}

// The stored text of a String variable: up to its zero byte, never beyond its data.
std::string_view StoredText(const uint8_t* data, int32_t dataSize) {
  const auto* p = reinterpret_cast<const char*>(data);
  return std::string_view(p, strnlen(p, static_cast<size_t>(dataSize)));
}

// Holds the region's lock for a scope and turns failure into an error: 3 when the wait ran out, 2
// when the header is damaged. If the constructor throws, the destructor does not run, so a lock
// that was not obtained is not released.
class TLockGuard {
public:
  explicit TLockGuard(TSharedMemory& memory, int timeout) : FMemory(memory) {
    if (!FMemory.Lock(timeout)) throw TSharedVariables::TError(FMemory.HeaderValid() ? 3 : 2);
  }
  ~TLockGuard() { FMemory.Unlock(); }
  TLockGuard(const TLockGuard&) = delete;
  TLockGuard& operator=(const TLockGuard&) = delete;

private:
  TSharedMemory& FMemory;
};

// Writes the value into the variable at record (data at data, dataSize bytes), the
// variable's type deciding the conversion. 0 not stored, 1 stored unchanged, 2 stored
// and changed. Handles refuse Void and DateTime variables.
int WriteValue(TSharedMemory& memory, uint8_t* record, uint8_t* data, int32_t dataSize, const TValue& v,
               bool handle) {
  const uint8_t type = TypeOf(record);
  // The data size comes from a record that another process may have written, so it is checked
  // before any byte is touched.
  if (dataSize < NeededData(type)) return 0;
  switch (type) {
    case TSharedVariables::TypeBool: {
      const uint8_t b = ValueBool(v) ? 1 : 0;
      // An equal value raises no flags, so writing the same value again does not look like a
      // change to IsModify or to waiters.
      if (__atomic_load_n(data, __ATOMIC_RELAXED) == b) return 1;
      __atomic_store_n(data, b, __ATOMIC_RELAXED);
      SetFlags(record);
      return 2;
    }
    case TSharedVariables::TypeInt: {
      const int32_t i = ValueInt(v);
      if (Load<int32_t>(data) == i) return 1;
      Store(data, i);
      SetFlags(record);
      return 2;
    }
    case TSharedVariables::TypeReal: {
      const double x = ValueReal(v);
      // Taken after the conversion to keep the locked time short. Comparing and storing belong
      // under one lock, so that no reader that locks sees half of the eight bytes.
      TLockGuard lock(memory, 0);
      const double old = Load<double>(data);
      // Compares bits, not numbers: storing the same NaN again counts as unchanged, while 0.0 over
      // -0.0 counts as a change.
      if (std::memcmp(&old, &x, sizeof x) == 0) return 1;
      Store(data, x);
      SetFlags(record);
      return 2;
    }
    case TSharedVariables::TypeString: {
      const std::string text = ValueText(v);
      // One byte is kept for the closing zero. With 5 data bytes a text of 4 fits; one of 5 is
      // refused whole, never cut.
      if (static_cast<int64_t>(text.size()) > dataSize - 1) return 0;
      TLockGuard lock(memory, 0);
      if (StoredText(data, dataSize) == text) return 1;
      std::memcpy(data, text.data(), text.size());
      data[text.size()] = 0;
      SetFlags(record);
      return 2;
    }
    case TSharedVariables::TypeVoid:
    // The 1 makes the pool's own setters report true here, although neither data nor flags change.
    case TSharedVariables::TypeDateTime: return handle ? 0 : 1;
    default: return 0;
  }
}

// Reading: the variable's value as the asked kind; fallback for Void, unknown types and
// data too small for its type.
struct TRead {
  // Type is filled in even when Found stays false, which lets AsText tell a Void variable from
  // other unreadable ones.
  bool Found = false;
  uint8_t Type = 0;
  bool B = false;
  int32_t I = 0;
  double X = 0;
  std::string T;
};

TRead ReadValue(TSharedMemory& memory, const uint8_t* record, const uint8_t* data, int32_t dataSize) {
  TRead r;
  r.Type = TypeOf(record);
  if (dataSize < NeededData(r.Type)) return r;
  switch (r.Type) {
    case TSharedVariables::TypeBool: r.B = __atomic_load_n(data, __ATOMIC_RELAXED) != 0; break;
    case TSharedVariables::TypeInt: r.I = Load<int32_t>(data); break;
    case TSharedVariables::TypeReal:
    case TSharedVariables::TypeDateTime: {
      TLockGuard lock(memory, 0);
      r.X = Load<double>(data);
      break;
    }
    case TSharedVariables::TypeString: {
      TLockGuard lock(memory, 0);
      // Copied while the lock is held, because the view points into shared bytes that the next
      // writer may overwrite.
      r.T = std::string(StoredText(data, dataSize));
      break;
    }
    default: return r;
  }
  r.Found = true;
  return r;
}

bool AsBool(const TRead& r, bool fallback) {
  if (!r.Found) return fallback;
  switch (r.Type) {
    case TSharedVariables::TypeBool: return r.B;
    case TSharedVariables::TypeInt: return r.I != 0;
    case TSharedVariables::TypeString: return r.T == "true";
    // Only Real and DateTime get here, as ReadValue sets Found for no other remaining type.
    default: return r.X != 0;
  }
}

int32_t AsInt(const TRead& r, int32_t fallback) {
  if (!r.Found) return fallback;
  switch (r.Type) {
    case TSharedVariables::TypeBool: return r.B ? 1 : 0;
    case TSharedVariables::TypeInt: return r.I;
    case TSharedVariables::TypeString: return TextToInt(r.T);
    default: return Truncate(r.X);
  }
}

double AsReal(const TRead& r, double fallback) {
  if (!r.Found) return fallback;
  switch (r.Type) {
    case TSharedVariables::TypeBool: return r.B ? 1.0 : 0.0;
    case TSharedVariables::TypeInt: return r.I;
    case TSharedVariables::TypeString: return TextToReal(r.T);
    default: return r.X;
  }
}

std::string AsText(const TRead& r, std::string_view fallback, bool handle) {
  // A Void variable reads as an empty text, not as the fallback.
  if (!r.Found) return r.Type == TSharedVariables::TypeVoid ? std::string() : std::string(fallback);
  switch (r.Type) {
    case TSharedVariables::TypeBool: return r.B ? "true" : "false";
    case TSharedVariables::TypeInt: return IntText(r.I);
    // The same Real 1.5 reads as "1.500000" through a handle and as "1.5" through the pool.
    case TSharedVariables::TypeReal: return handle ? FixedText(r.X) : RealText(r.X);
    case TSharedVariables::TypeDateTime: return DateTimeText(r.X);
    default: return r.T;
  }
}

}  // namespace

// ----------------------------------------------------------------------------
// Errors and names

const char* TSharedVariables::TError::Message() const {
  switch (Code) {
    case 1: return "Shared variable pool full";
    case 2: return "Structure of pool is currupted";
    case 3: return "Can't lock mutex";
    case 4: return "Not open";
    default: return "Unknown error";
  }
}

// Expects the type without its flag bits, as GetType returns it.
const char* TSharedVariables::TypeName(uint8_t type) {
  switch (type) {
    case TypeNone: return "None";
    case TypeVoid: return "Void";
    case TypeBool: return "Bool";
    case TypeInt: return "Int";
    case TypeReal: return "Real";
    case TypeDateTime: return "DateTime";
    case TypeString: return "String";
    default: return "Unknown type";
  }
}

bool TSharedVariables::Matches(std::string_view pattern, std::string_view name) {
  // Iterative matching with one back-tracking point: linear in practice, never
  // exponential whatever the pattern.
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star swallows one more character and matching resumes behind it.
      // With "a*c" and "abcc" the star first takes nothing, then "b", then "bc", after which the
      // final "c" matches.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up, so the pattern must be too; stars left at its end match nothing and were
  // skipped.
  return p == pattern.size();
}

// ----------------------------------------------------------------------------
// The pool

TSharedVariables::TSharedVariables() : FMemory(std::make_shared<TSharedMemory>()) {}

TSharedVariables::~TSharedVariables() { Close(); }

// Returns false when the region cannot be mapped, but a lock that cannot be had for clearing
// throws, with the pool already open by then.
bool TSharedVariables::Open(const QString& path, int32_t size, bool clear) {
  Close();
  FPath = path;
  FSize = size;
  FUniqueName = path;
  FUniqueName.replace(QLatin1Char('\\'), QLatin1Char('_'));
  if (!FMemory->Open(path, size, false)) return false;
  // Another process may hold a smaller region. All walks are bounded by FSize, so it must not
  // exceed what is mapped.
  if (FMemory->GetSize() < FSize) FSize = FMemory->GetSize();
  FBase = FMemory->GetMemory();
  if (clear) {
    TLockGuard lock(*FMemory, 100);
    // An all-zero region is an empty pool, since its first type byte already marks the end.
    std::memset(FBase, 0, static_cast<size_t>(FSize));
  }
  return true;
}

// Flush comes first because it needs the mapped bytes. Handles share the same TSharedMemory
// object, so they lose their memory here as well and fall back to their defaults.
void TSharedVariables::Close() {
  if (!FBase) return;
  FMemory->Flush();
  FMemory->Close();
  FBase = nullptr;
}

bool TSharedVariables::IsOpen() const { return FBase != nullptr; }

bool TSharedVariables::Flush() { return FBase && FMemory->Flush(); }

void TSharedVariables::Clear() {
  if (!FBase) throw TError(4);
  CheckHeader();
  // When the lock cannot be had the variables stay as they are, and the caller is not told.
  if (!FMemory->Lock(FLockTimeout)) return;
  std::memset(FBase, 0, static_cast<size_t>(FSize));
  FMemory->Unlock();
}

void TSharedVariables::CheckHeader() const {
  if (FBase && !FMemory->HeaderValid()) throw TError(2);
}

// Finds the first record whose name matches, exactly or by wildcards, and leaves record untouched
// when there is none. A broken record ends the search as not found, whereas FindEnd throws on it.
bool TSharedVariables::Find(std::string_view pattern, TRecord& record) const {
  if (!FBase) return false;
  CheckHeader();
  const bool plain = pattern.find_first_of("*?") == std::string_view::npos;
  int32_t offset = 0;
  while (offset <= FSize - 5 && __atomic_load_n(FBase + offset, __ATOMIC_ACQUIRE) != 0) {
    const int32_t size = Load<int32_t>(FBase + offset + 1);
    // Bounds the size by the space left, so neither the name scan nor the next step leaves the
    // region.
    if (size < MinRecord || size > MaxRecord || size > FSize - offset) return false;
    const auto* name = reinterpret_cast<const char*>(FBase + offset + 5);
    const size_t nameLength = strnlen(name, static_cast<size_t>(size - 5));
    if (nameLength >= static_cast<size_t>(size - 5)) return false;  // no zero byte inside the record
    const std::string_view stored(name, nameLength);
    if (plain ? stored == pattern : Matches(pattern, stored)) {
      record.Offset = offset;
      // For an Int named "abc" the record takes 3 + 4 + 6 = 13 bytes: the data starts at offset +
      // 9 and is 13 - 6 - 3 = 4 bytes long.
      record.DataOffset = offset + 6 + static_cast<int32_t>(nameLength);
      record.DataSize = size - 6 - static_cast<int32_t>(nameLength);
      return true;
    }
    offset += size;
  }
  return false;
}

// Checks every record on the way, because appending behind a broken chain would make the damage
// worse. Returns FSize when no end byte is found, which Append then reports as a full pool.
int32_t TSharedVariables::FindEnd() const {
  if (!FBase) throw TError(4);
  CheckHeader();
  int32_t offset = 0;
  while (offset < FSize && FBase[offset] != 0) {
    if (offset > FSize - 5) throw TError(2);
    const int32_t size = Load<int32_t>(FBase + offset + 1);
    if (size < MinRecord || size > MaxRecord || size > FSize - offset) throw TError(2);
    const auto* name = reinterpret_cast<const char*>(FBase + offset + 5);
    if (strnlen(name, static_cast<size_t>(size - 5)) >= static_cast<size_t>(size - 5)) throw TError(2);
    offset += size;
  }
  return offset;
}

// The caller must hold the region's lock, as Set does; otherwise two writers could pick the same
// end.
void TSharedVariables::Append(uint8_t type, int32_t dataSize, std::string_view name, const void* value,
                              int32_t valueSize) {
  if (!FBase) throw TError(4);
  // Six bytes are the type, the size field and the name's zero byte. 64 bits keep a long name from
  // overflowing the sum.
  const int64_t size = static_cast<int64_t>(name.size()) + dataSize + 6;
  const int32_t end = FindEnd();
  // One byte must remain for the new end byte.
  if (end + size >= FSize) throw TError(1);
  uint8_t* record = FBase + end;
  Store(record + 1, static_cast<int32_t>(size));
  std::memcpy(record + 5, name.data(), name.size());
  record[5 + name.size()] = 0;
  uint8_t* data = record + 6 + name.size();
  std::memset(data, 0, static_cast<size_t>(dataSize));
  // Whatever value does not cover stays zero from the line above; for a String that includes its
  // closing zero byte.
  std::memcpy(data, value, static_cast<size_t>(std::min(valueSize, dataSize)));
  // The new end byte must stand before the type byte makes the record visible, or a walker could
  // run on into old bytes.
  record[size] = 0;
  // The type byte last: a reader walking at the same time sees the end byte until the
  // record is whole.
  __atomic_store_n(record, static_cast<uint8_t>(type | 0xF0), __ATOMIC_RELEASE);
}

template <class TWrite>
bool TSharedVariables::Set(std::string_view name, bool autoAdd, uint8_t newType, int32_t dataSize,
                           const void* value, int32_t valueSize, TWrite write) {
  TRecord record;
  if (!Find(name, record)) {
    if (!autoAdd) return false;
    // Find also fails on a closed pool, so only a call that wants to add a variable gets the
    // error; the others just return false.
    if (!FBase) throw TError(4);
    // A record must stay within 255 bytes (the size every reader accepts); a name with
    // a wildcard or a zero byte could never be found again.
    if (name.empty() || name.size() + dataSize + 6 > MaxRecord ||
        name.find_first_of(std::string_view("*?\0", 3)) != std::string_view::npos)
      return false;
    {
      // Appends are serialised, so two processes never interleave their records, and a
      // variable another process added in the meantime is not added twice.
      TLockGuard lock(*FMemory, FLockTimeout);
      // The second search under the lock catches a variable that appeared between the first search
      // and the lock.
      if (!Find(name, record)) Append(newType, dataSize, name, value, valueSize);
    }
    // Searched again to get the offsets, and because the record may be another process's, with a
    // different type or size. The guard is gone by now; write takes the lock itself where it needs
    // it.
    if (!Find(name, record)) return false;
  }
  return write(record) != 0;
}

// The value travels in two forms: raw bytes to fill a new record, and a TValue to convert when the
// variable exists, perhaps with another type. After an append the write finds equal data and
// reports success.
bool TSharedVariables::SetBool(std::string_view name, bool value, bool autoAdd) {
  const uint8_t b = value ? 1 : 0;
  TValue v(TValue::Bool);
  v.B = value;
  return Set(name, autoAdd, TypeBool, 1, &b, 1, [&](const TRecord& r) {
    return WriteValue(*FMemory, FBase + r.Offset, FBase + r.DataOffset, r.DataSize, v, false);
  });
}

// An existing variable keeps its type: 1234 written to a String with 4 data bytes needs 5 and
// gives false.
bool TSharedVariables::SetInt(std::string_view name, int32_t value, bool autoAdd) {
  TValue v(TValue::Int);
  v.I = value;
  return Set(name, autoAdd, TypeInt, 4, &value, 4, [&](const TRecord& r) {
    return WriteValue(*FMemory, FBase + r.Offset, FBase + r.DataOffset, r.DataSize, v, false);
  });
}

// Writing 2.9 to an existing Int variable stores 2.
bool TSharedVariables::SetReal(std::string_view name, double value, bool autoAdd) {
  TValue v(TValue::Real);
  v.X = value;
  return Set(name, autoAdd, TypeReal, 8, &value, 8, [&](const TRecord& r) {
    return WriteValue(*FMemory, FBase + r.Offset, FBase + r.DataOffset, r.DataSize, v, false);
  });
}

bool TSharedVariables::SetText(std::string_view name, std::string_view text, bool autoAdd, int32_t capacity) {
  TValue v(TValue::Text);
  v.T = text;
  // capacity reserves room for longer texts later, as a record never grows. Capacity 20 with the
  // text "abc" gives 21 data bytes, so up to 20 bytes of text fit from then on.
  const int64_t wanted = std::max<int64_t>(capacity, static_cast<int64_t>(text.size()));
  const auto dataSize = static_cast<int32_t>(std::min<int64_t>(wanted, MaxRecord) + 1);
  // A text or capacity of 255 or more cannot be added, yet a text that fits an existing variable
  // is still written.
  return Set(name, autoAdd && wanted < MaxRecord, TypeString, dataSize, text.data(),
             static_cast<int32_t>(std::min<size_t>(text.size(), MaxRecord)), [&](const TRecord& r) {
               return WriteValue(*FMemory, FBase + r.Offset, FBase + r.DataOffset, r.DataSize, v, false);
             });
}

uint8_t TSharedVariables::GetType(std::string_view name) const {
  TRecord record;
  return Find(name, record) ? TypeOf(FBase + record.Offset) : static_cast<uint8_t>(TypeNone);
}

// Asking clears the group's flag, so several changes between two calls give a single true. A newly
// added variable starts with all flags raised.
bool TSharedVariables::IsModify(std::string_view name, int group) {
  TRecord record;
  return Find(name, record) && TestAndClear(FBase + record.Offset, group);
}

namespace {
template <class TPool>
TRead ReadNamed(const TPool& pool, uint8_t* base, TSharedMemory& memory, std::string_view name,
                bool (TPool::*find)(std::string_view, TSharedVariables::TRecord&) const) {
  TSharedVariables::TRecord record;
  // The empty result has Found false, so the getters give their fallback. Addresses are formed
  // only after a hit, so the null base of a closed pool is never used.
  if (!(pool.*find)(name, record)) return {};
  return ReadValue(memory, base + record.Offset, base + record.DataOffset, record.DataSize);
}
}  // namespace

bool TSharedVariables::GetBool(std::string_view name, bool fallback) const {
  return AsBool(ReadNamed(*this, FBase, *FMemory, name, &TSharedVariables::Find), fallback);
}
int32_t TSharedVariables::GetInt(std::string_view name, int32_t fallback) const {
  return AsInt(ReadNamed(*this, FBase, *FMemory, name, &TSharedVariables::Find), fallback);
}
double TSharedVariables::GetReal(std::string_view name, double fallback) const {
  return AsReal(ReadNamed(*this, FBase, *FMemory, name, &TSharedVariables::Find), fallback);
}
double TSharedVariables::GetDateTime(std::string_view name, double fallback) const {
  return AsReal(ReadNamed(*this, FBase, *FMemory, name, &TSharedVariables::Find), fallback);
}
std::string TSharedVariables::GetText(std::string_view name, std::string_view fallback) const {
  return AsText(ReadNamed(*this, FBase, *FMemory, name, &TSharedVariables::Find), fallback, false);
}

// Gives a handle even when the name is not found. The stored offsets stay usable because records
// are appended but never moved or resized; packing the pool would break every handle.
std::unique_ptr<TSharedVariables::THandle> TSharedVariables::GetHandle(std::string_view name) const {
  TRecord record;
  Find(name, record);
  return std::make_unique<THandle>(*this, name, record);
}

// Lists names in the order they were added. Unlike Find it throws on a broken record, so a caller
// never takes a cut-off list for a whole one.
std::vector<std::string> TSharedVariables::GetNames() const {
  std::vector<std::string> names;
  if (!FBase) return names;
  CheckHeader();
  int32_t offset = 0;
  while (offset < FSize && FBase[offset] != 0) {
    if (offset > FSize - 5) throw TError(2);
    const int32_t size = Load<int32_t>(FBase + offset + 1);
    if (size < MinRecord || size > MaxRecord || size > FSize - offset) throw TError(2);
    const auto* name = reinterpret_cast<const char*>(FBase + offset + 5);
    const size_t nameLength = strnlen(name, static_cast<size_t>(size - 5));
    if (nameLength >= static_cast<size_t>(size - 5)) throw TError(2);
    names.emplace_back(name, nameLength);
    offset += size;
  }
  return names;
}

// ----------------------------------------------------------------------------
// Handles

TSharedVariables::THandle::THandle(const TSharedVariables& pool, std::string_view name, const TRecord& record)
    : FName(name),
      FMemory(pool.FMemory),
      FUniqueName(pool.FUniqueName),
      FDataSize(record.DataSize),
      FRecordOffset(record.Offset),
      FDataOffset(record.DataOffset) {}

TSharedVariables::THandle::~THandle() = default;

// Every access of a handle starts here. Null means no usable record, as after the pool was closed;
// the end of the data is checked against the present size, since the pool may have been opened
// again with a smaller region.
uint8_t* TSharedVariables::THandle::Record() const {
  uint8_t* base = FMemory->GetMemory();
  if (!base || FRecordOffset < 0 || FDataOffset + FDataSize > FMemory->GetSize()) return nullptr;
  if (!FMemory->HeaderValid()) throw TError(2);
  return base + FRecordOffset;
}

uint8_t TSharedVariables::THandle::GetType() const {
  const uint8_t* record = Record();
  return record ? TypeOf(record) : static_cast<uint8_t>(TypeNone);
}

bool TSharedVariables::THandle::IsModify(int group) {
  uint8_t* record = Record();
  return record && TestAndClear(record, group);
}

namespace {
bool HandleWrite(TSharedMemory& memory, uint8_t* record, uint8_t* data, int32_t dataSize, const TValue& v,
                 void* event) {
  if (!record) return false;
  const int result = WriteValue(memory, record, data, dataSize, v, true);
  // Only a real change signals, and only through a handle whose OpenModifyEvent has succeeded; the
  // pool's own setters raise flags but signal nothing. The flags are set before the signal, so a
  // woken waiter finds them.
  if (result == 2 && event) TSharedMemory::Signal(event);
  return result != 0;
}
}  // namespace

bool TSharedVariables::THandle::SetBool(bool value) {
  TValue v(TValue::Bool);
  v.B = value;
  uint8_t* record = Record();
  return HandleWrite(*FMemory, record, record ? FMemory->GetMemory() + FDataOffset : nullptr, FDataSize, v, FEvent);
}

bool TSharedVariables::THandle::SetInt(int32_t value) {
  TValue v(TValue::Int);
  v.I = value;
  uint8_t* record = Record();
  return HandleWrite(*FMemory, record, record ? FMemory->GetMemory() + FDataOffset : nullptr, FDataSize, v, FEvent);
}

bool TSharedVariables::THandle::SetReal(double value) {
  TValue v(TValue::Real);
  v.X = value;
  uint8_t* record = Record();
  return HandleWrite(*FMemory, record, record ? FMemory->GetMemory() + FDataOffset : nullptr, FDataSize, v, FEvent);
}

namespace {
TRead HandleRead(TSharedMemory& memory, const uint8_t* record, const uint8_t* data, int32_t dataSize) {
  if (!record) return {};
  return ReadValue(memory, record, data, dataSize);
}
}  // namespace

// A closed pool has no memory: no data pointer is formed then (HandleRead sees no record).
#define VELA_HANDLE_READ                                                                          \
  HandleRead(*FMemory, Record(), FMemory->GetMemory() ? FMemory->GetMemory() + FDataOffset : nullptr, \
             FDataSize)

// Bool and Int variables, read without a lock, take the short way (the hot path of
// scripts that poll a variable).
bool TSharedVariables::THandle::GetBool(bool fallback) const {
  // The size test is repeated here because this way skips the one in ReadValue. Other types go
  // through the general conversion below.
  if (const uint8_t* record = Record(); record && TypeOf(record) == TypeBool && FDataSize >= 1)
    return __atomic_load_n(FMemory->GetMemory() + FDataOffset, __ATOMIC_RELAXED) != 0;
  return AsBool(VELA_HANDLE_READ, fallback);
}
int32_t TSharedVariables::THandle::GetInt(int32_t fallback) const {
  if (const uint8_t* record = Record(); record && TypeOf(record) == TypeInt && FDataSize >= 4)
    return Load<int32_t>(FMemory->GetMemory() + FDataOffset);
  return AsInt(VELA_HANDLE_READ, fallback);
}
double TSharedVariables::THandle::GetReal(double fallback) const { return AsReal(VELA_HANDLE_READ, fallback); }
double TSharedVariables::THandle::GetDateTime(double fallback) const { return AsReal(VELA_HANDLE_READ, fallback); }
std::string TSharedVariables::THandle::GetText(std::string_view fallback) const {
  return AsText(VELA_HANDLE_READ, fallback, true);
}

#undef VELA_HANDLE_READ

// For a pool path "dir\Pool.bin" and the variable "Speed" this gives "dir_pool.bin_speed.modify".
// Lower case makes names that differ only in case share one event, although Find tells them apart.
std::string TSharedVariables::THandle::EventName() const {
  return (FUniqueName + QLatin1Char('_') + QString::fromUtf8(FName.data(), static_cast<qsizetype>(FName.size())) +
          QStringLiteral(".modify"))
      .toLower()
      .toStdString();
}

// The event is looked up once and kept; after a null result the next call tries again.
void* TSharedVariables::THandle::OpenModifyEvent() {
  if (!FEvent) FEvent = FMemory->Event(EventName());
  return FEvent;
}

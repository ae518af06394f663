// The writer and the reader of Lua-table text together: whatever keys and values the
// writer is given (any bytes, any numbers), the reader gives them back as they went in.
#include "FuzzSupport.h"

#include "Core/Error.h"
#include "Core/Loader.h"
#include "Core/Saver.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

enum TKind : uint8_t { KindString, KindLong, KindInteger, KindNumber, KindBoolean, KindCount };

struct TValue {
  TKind Kind;
  std::string Text;
  int64_t Integer = 0;
  double Number = 0;
  bool Boolean = false;
};

int64_t TakeInteger(TFuzzInput& in) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | in.Byte();
  return static_cast<int64_t>(v);
}

double TakeNumber(TFuzzInput& in) {
  const uint64_t bits = static_cast<uint64_t>(TakeInteger(in));
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// The same value; a stored negative zero reads back as zero, as the program writes
// every zero as "0".
bool SameNumber(double a, double b) {
  if (std::isnan(a)) return std::isnan(b);
  return a == b && (a == 0 || std::signbit(a) == std::signbit(b));
}

}  // namespace

// With VELA_FUZZ_NO_FLOATS set, float values are left out: the rest of the round trip
// can be fuzzed while a known fault in the float texts waits for its fix.
static bool NoFloats = false;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  NoFloats = std::getenv("VELA_FUZZ_NO_FLOATS") != nullptr;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput in(data, size);
  // One table "t" of keyed values, each key once: Lua leaves the order of assignments in
  // a table constructor open, so a repeated key could read back either value.
  std::map<std::string, TValue> written;
  TSaver saver;
  saver.Open("t");
  while (!in.Empty() && written.size() < 64) {
    std::string key = in.Text(40);
    // A key that is a decimal number is written as that number ("07" as [07]) and
    // reads back as its number: the key forms test that; here keys stay texts.
    if (!key.empty() && key.find_first_not_of("0123456789.eE+-") == std::string::npos) key.insert(0, "k");
    TValue value{static_cast<TKind>(in.Byte() % KindCount), {}};
    if (written.count(key)) continue;
    if (NoFloats && value.Kind == KindNumber) value.Kind = KindInteger;
    switch (value.Kind) {
      case KindString:
        value.Text = in.Text(200);
        saver.WriteString(key, value.Text);
        break;
      case KindLong:
        value.Text = in.Text(200);
        saver.WriteLongString(key, value.Text);
        break;
      case KindInteger:
        value.Integer = TakeInteger(in);
        saver.WriteInteger(key, value.Integer);
        break;
      case KindNumber:
        value.Number = TakeNumber(in);
        saver.WriteNumber(key, value.Number);
        break;
      default:
        value.Boolean = in.Byte() & 1;
        saver.WriteBoolean(key, value.Boolean);
        break;
    }
    written[key] = value;
  }
  saver.Close();
  const std::string text = saver.Text();

  std::unique_ptr<TLoader> loader;
  try {
    loader = std::make_unique<TLoader>(text, TLoader::TFromText{});
  } catch (const TError& e) {
    FuzzFail("the written text reads back", e.Message() + "\n" + text);
  }
  auto table = loader->GetTable("t");
  FUZZ_CHECK(table != nullptr, text);
  size_t found = 0;
  while (table->Next()) {
    const std::string key = table->Key();
    const auto w = written.find(key);
    FUZZ_CHECK(w != written.end(), "key " + key + "\n" + text);
    ++found;
    const TValue& value = w->second;
    switch (value.Kind) {
      case KindString:
      case KindLong:
        FUZZ_CHECK(table->AsString() == value.Text, "key " + key + "\n" + text);
        break;
      case KindInteger:
        FUZZ_CHECK(table->AsInteger() == value.Integer, "key " + key + "\n" + text);
        break;
      case KindNumber:
        FUZZ_CHECK(SameNumber(table->AsNumber(), value.Number), "key " + key + "\n" + text);
        break;
      default:
        FUZZ_CHECK(table->AsBoolean() == value.Boolean, "key " + key + "\n" + text);
        break;
    }
  }
  FUZZ_CHECK(found == written.size(), text);
  return 0;
}

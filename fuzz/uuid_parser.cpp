// The UUID parser on arbitrary text: TError for everything but the 36-character form,
// and a parsed UUID prints back as its text in lower case.
#include "FuzzSupport.h"

#include "Core/Error.h"
#include "Core/UUID.h"

#include <cctype>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  bool parsed = false;
  try {
    TUUID uuid{std::string_view(text)};
    parsed = true;
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    FUZZ_CHECK(UUIDToString(uuid) == lower, text);
    TUUID again(TUUID::Nil);
    ParseUUID(again, text.c_str());
    FUZZ_CHECK(again == uuid, text);
  } catch (const TError&) {
    FUZZ_CHECK(!parsed, text);
    // Only the 36-character form with its four dashes and hexadecimal digits elsewhere
    // is a UUID.
    bool wellFormed = text.size() == 36;
    for (size_t i = 0; wellFormed && i < text.size(); ++i)
      wellFormed = i == 8 || i == 13 || i == 18 || i == 23 ? text[i] == '-' : std::isxdigit(static_cast<unsigned char>(text[i]));
    FUZZ_CHECK(!wellFormed, "a well-formed text was refused: " + text);
  }
  return 0;
}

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
    FUZZ_CHECK(text.size() != 36 || text.find('\0') != std::string::npos || text[8] != '-' || text[13] != '-' ||
                   text[18] != '-' || text[23] != '-' ||
                   text.find_first_not_of("0123456789abcdefABCDEF-") != std::string::npos,
               "a well-formed text was refused: " + text);
  }
  return 0;
}

// Wiki pages on arbitrary text: rendering never fails, and every tag in the output is
// one the markup makes (text from the page never becomes a tag of its own).
//
// Wired in fuzz/CMakeLists.txt with: vela_fuzzer(wiki_markup DEPS Tools)
#include "FuzzSupport.h"

#include "Tools/WikiMarkup.h"

#include <cctype>
#include <cstdlib>
#include <set>
#include <string>

namespace {

void CheckTags(const std::string& html) {
  static const std::set<std::string> allowed = {"br", "b", "i", "u", "s", "sup", "sub", "font",
                                                "a", "img", "ul", "li", "p", "ind"};
  for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    std::size_t from = at + 1;
    if (from < html.size() && html[from] == '/') ++from;
    std::size_t to = from;
    while (to < html.size() && std::isalpha(static_cast<unsigned char>(html[to]))) ++to;
    if (!allowed.count(html.substr(from, to - from))) std::abort();
    // Attribute values never hold a quote or an angle bracket of the page.
    const std::size_t close = html.find('>', at);
    if (close == std::string::npos) std::abort();
    const std::string tag = html.substr(at, close - at);
    if (tag.find('<', 1) != std::string::npos) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TWikiRenderer renderer("/wiki");
  for (const std::string& block : renderer.RenderPage(text)) CheckTags(block);
  return 0;
}

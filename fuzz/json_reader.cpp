// The JSON reader on arbitrary text (target announcements arrive over the network):
// it parses or throws TJSONScanner::TError, and walking what it parsed stays in range.
#include "Core/JSON.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

int Walk(const TJSONBase* node, int depth) {
  int total = node->Count();
  for (int i = -1; i <= node->Count(); ++i) {
    (void)node->Name(i).size();
    (void)node->Value(i).size();
    if (const TJSONBase* child = node->Container(i)) total += Walk(child, depth + 1);
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  for (int kind = 0; kind < 2; ++kind) {
    try {
      if (kind == 0) {
        TJSONObject object(text);
        Walk(&object, 0);
      } else {
        TJSONArray array(text);
        Walk(&array, 0);
      }
    } catch (const TJSONScanner::TError& e) {
      if (e.Position < 0 || e.Position > text.size() || e.Text().isEmpty()) std::abort();
    }
  }
  return 0;
}

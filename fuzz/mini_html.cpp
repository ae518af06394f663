// The labels' mini-HTML on arbitrary text: the conversion never fails, and a background
// it writes is always a colour ("background-color:#RRGGBB;"), never a value Qt would
// paint black.
//
// Wired in fuzz/CMakeLists.txt with: vela_fuzzer(mini_html DEPS Base)
#include "FuzzSupport.h"

#include "Base/MiniHtml.h"

#include <QRegularExpression>
#include <QString>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString html = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  const QString shown = MiniHtmlToRichText(html);
  if (!html.contains(QStringLiteral("background-color"), Qt::CaseInsensitive)) {
    static const QRegularExpression background(QStringLiteral("background-color:([^;\"']*)"),
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression colour(QStringLiteral("^#[0-9A-F]{6}$"));
    for (auto it = background.globalMatch(shown); it.hasNext();)
      if (!colour.match(it.next().captured(1)).hasMatch()) std::abort();
  }
  return 0;
}

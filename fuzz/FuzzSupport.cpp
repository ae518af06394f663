/*
 * Silences the console and error display, hands out the fuzz input through one pointer and length
 * that shrink together, and aborts the process when a property fails.
 */
#include "FuzzSupport.h"

#include "Core/Error.h"
#include "Core/Services.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace {

class TQuietConsole final : public TConsoleService {
public:
  void Print(std::string_view) override {}
  void AddLine(int, const QString&) override {}
  void Clear() override {}
};

class TQuietErrors final : public TErrorDisplayService {
public:
  void ShowError(const TError&) override {}
  void ShowLuaTextError(const QString&, const std::string&, const QString&, const std::string&) override {}
};

}  // namespace

void FuzzSetUp() {
  // Static, so the addresses given to Services stay valid after this function returns.
  static TQuietConsole console;
  static TQuietErrors errors;
  std::setlocale(LC_NUMERIC, "C");
  Services::SetConsole(&console);
  Services::SetErrorDisplay(&errors);
}

uint8_t TFuzzInput::Byte() {
  if (FSize == 0) return 0;
  --FSize;
  return *FData++;
}

std::string TFuzzInput::Text(size_t maxLength) {
  size_t n = Byte();
  // A limit above 255 takes a second length byte, high byte first: with limit 300, bytes 1 and 46
  // give 302 % 301 = 1, then capped by what is left.
  if (maxLength > 255) n = n << 8 | Byte();
  n = std::min({n % (maxLength + 1), FSize});
  std::string text(reinterpret_cast<const char*>(FData), n);
  FData += n;
  FSize -= n;
  return text;
}

std::string TFuzzInput::Rest() {
  std::string text(reinterpret_cast<const char*>(FData), FSize);
  FData += FSize;
  FSize = 0;
  return text;
}

void FuzzFail(std::string_view what, std::string_view detail) {
  // A string_view need not end in a zero byte, so its length goes in as the precision.
  std::fprintf(stderr, "Property failed: %.*s\n%.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

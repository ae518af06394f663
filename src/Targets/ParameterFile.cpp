/*
 * Turns status codes into "index=value" text and back, and stores that text scrambled in a file.
 * Writing goes from ParameterFileText through ScrambleParameterText to the file; reading takes the
 * same steps backwards, with the same scrambling call.
 */
#include "Targets/ParameterFile.h"

#include "Core/Error.h"
#include "Core/Utils.h"

#include <QtCore/QFileInfo>

namespace {

const char* const Source = "Targets\\ParameterFile";

// The value as the reader takes it back: TStatusValue::ToText, except for the two kinds
// whose display text Parse does not read (nil shows "NIL", a pair "a b").
std::string StoredValueText(const TStatusValue& value) {
  if (value.Kind() == TStatusValue::KindNil) return "nil";
  std::string text = value.ToText();
  if (value.Kind() == TStatusValue::KindNumber2) {
    // A pair shown as "1 2" is stored as "1:2".
    const size_t blank = text.find(' ');
    if (blank != std::string::npos) text[blank] = ':';
  }
  return text;
}

int ReadIndex(const std::string& text) {
  bool ok = false;
  const int index = QString::fromStdString(text).trimmed().toInt(&ok);
  return ok ? index : -1;
}

}  // namespace

// Vendor 403 and device 1 give 26411008 + 256 = 26411264. A device above 255 would run into the
// vendor's half.
int32_t ParameterDeviceIdentification(int vendor, int device) { return int32_t(vendor * 65536 + device * 256); }

std::string ScrambleParameterText(std::string_view text) {
  if (text.size() > ParameterFileLimit)
    throw TError(Source, __LINE__, "Parameter file text of " + std::to_string(text.size()) +
                                       " bytes is out of range (at most 65535)");
  std::string out(text);
  // Each call starts again from the seed, so a second call repeats the same key bytes and undoes
  // the first.
  uint32_t state = ParameterFileSeed;
  for (char& c : out) {
    state = state * 1103515245u + 12345u;
    c = char(uint8_t(c) ^ uint8_t(state & 0xFF));
  }
  return out;
}

std::string ParameterFileText(const std::vector<TStatusCode>& codes) {
  std::string text;
  // Only the index is kept: numbers 12 and 612 are both written as "12=".
  for (const TStatusCode& code : codes)
    AppendWithSeparator(text, std::to_string(code.Number % 600) + "=" + StoredValueText(code.Value), ",");
  return text;
}

std::vector<TStatusCode> ParseParameterText(const std::string& source) {
  std::vector<TStatusCode> codes;
  std::string text = source;
  while (!text.empty()) {
    const int index = ReadIndex(SplitAtChar(text, '='));
    // Codes read so far are kept: "12=5,x=7,3=1" gives only code 12.
    if (index < 0) break;
    TStatusValue value;
    value.Parse(QString::fromStdString(SplitAtChar(text, ',')).trimmed().toStdString());
    codes.emplace_back(index, value);
  }
  return codes;
}

std::vector<TStatusCode> ReadParameterFile(const QString& path) {
  // Checked before reading, so that a file that is too large raises an error instead of being
  // read.
  if (QFileInfo(path).size() > qint64(ParameterFileLimit))
    throw TError(Source, __LINE__, QStringLiteral("Parameter file '") + path + QStringLiteral("' is too large"));
  const std::string bytes = ReadRegularFile(path, ParameterFileLimit);
  return ParseParameterText(ScrambleParameterText(bytes));
}

void WriteParameterFile(const QString& path, const std::vector<TStatusCode>& codes) {
  const std::string bytes = ScrambleParameterText(ParameterFileText(codes));
  int error = 0;
  if (!WriteTextFile(path, bytes, error))
    throw TError(Source, __LINE__, QStringLiteral("Can't write '") + path + QStringLiteral("': ") + FileErrorText(error));
}

/*
 * Moves the settings of one status-code index between a record and an ini section named by that
 * index, and turns stored numbers into display texts. Read and Write use the same section and key
 * names, so a change to a key belongs in both. Texts pass through the trimming helpers when read,
 * and numbers through a conversion independent of the process locale. Decades and units are stored
 * as positions in fixed tables, which the name functions look up with a bounds check.
 */
#include "Targets/StatusCodeSettings.h"

#include "Core/IniFile.h"
#include "Targets/StatusValue.h"

#include <cstdlib>
#include <locale.h>

namespace {

// Trims blanks and control characters at both ends.
QString Trimmed(const QString& text) {
  // The range is half open: " a b " gives first 1 and last 4, so three characters, "a b", remain.
  // In a text of blanks alone first runs up to last, the second loop stops at once and the result
  // is empty. Characters above 32, such as the no-break space (160), stay.
  int first = 0, last = int(text.size());
  while (first < last && text.at(first).unicode() <= 32) ++first;
  while (last > first && text.at(last - 1).unicode() <= 32) --last;
  return text.mid(first, last - first);
}

// The fallback is trimmed as well, since trimming is applied to whatever the lookup returns.
QString ReadText(const TIniFile& file, const QString& section, const char* key, const QString& fallback) {
  return Trimmed(file.ReadString(section, QString::fromLatin1(key), fallback));
}

std::string ReadText8(const TIniFile& file, const QString& section, const char* key, const std::string& fallback) {
  return ReadText(file, section, key, QString::fromStdString(fallback)).toStdString();
}

// A number as text: a first "," counts as ".", then the C library's conversion.
double ReadNumber(const TIniFile& file, const QString& section, const char* key, const char* fallback) {
  std::string text = file.ReadString(section, QString::fromLatin1(key), QString::fromLatin1(fallback)).toStdString();
  // Only the first comma is replaced: "1,5" gives 1.5, but "1,234.5" becomes "1.234.5" and
  // conversion stops at the second point, giving 1.234. Text that doesn't start with a number
  // gives 0.
  if (const size_t comma = text.find(','); comma != std::string::npos) text[comma] = '.';
  // Created once and kept for the life of the process. With the process locale instead, a decimal
  // comma setting would make the conversion stop at the point.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  return strtod_l(text.c_str(), nullptr, c);
}

// QString::number writes a point in every locale, which ReadNumber expects. Fifteen significant
// digits keep 0.1 as "0.1"; very large values get an exponent, which strtod_l also reads.
QString NumberText(double value) { return QString::number(value, 'g', 15); }

struct TUnit {
  const char* Name;
  const char* Symbol;
  const char* Base;
};

// The position is the number stored under "Unit": entry 11 is "Force" with "N". Inserting or
// reordering entries would change the meaning of stored files. Base texts carry superscript
// markup. The degree sign and "C" are separate literals because a hex escape would take the C as
// another digit.
const TUnit Units[] = {
    {"None", "", ""},
    {"Time", "s", ""},
    {"Length", "m", ""},
    {"Mass", "kg", ""},
    {"Electric current", "A", ""},
    {"Temperature", "K", ""},
    {"Amount of substance", "mol", ""},
    {"Luminous intensity", "cd", ""},
    {"Plane angle", "rad", "m/m"},
    {"Solid angle", "sr", "m<sup>2</sup>/m<sup>2</sup>"},
    {"Frequency", "Hz", "s<sup>-1</sup>"},
    {"Force", "N", "kg * m * s<sup>-2</sup>"},
    {"Pressure", "Pa", "kg * m<sup>-1</sup> * s<sup>-2</sup>"},
    {"Energy", "J", "kg * m<sup>2</sup> * s<sup>-2</sup>"},
    {"Power", "W", "kg * m<sup>2</sup> * s<sup>-3</sup>"},
    {"Electric charge", "C", "s * A"},
    {"Electrical potential difference", "V", "kg * m<sup>2</sup> * s<sup>-3</sup> * A<sup>-1</sup>"},
    {"Capacitance", "F", "kg<sup>-1</sup> * m<sup>-2</sup> * s<sup>4</sup> * A<sup>2</sup>"},
    {"Resistance", "\xE2\x84\xA6", "kg * m<sup>2</sup> * s<sup>-3</sup> * A<sup>-2</sup>"},
    {"Electrical conductance", "S", "kg<sup>-1</sup> * m<sup>-2</sup> * s<sup>3</sup> * A<sup>2</sup>"},
    {"Magnetic flux", "Wb", "kg * m<sup>2</sup> * s<sup>-2</sup> * A<sup>-1</sup>"},
    {"Magnetic fluxDensity", "T", "kg * s<sup>-2</sup> * A<sup>-1</sup>"},
    {"Inductance", "H", "kg * m<sup>2</sup> * s<sup>-2</sup> * A<sup>-2</sup>"},
    {"Temperature relative", "\xC2\xB0" "C", "K"},
    {"Luminous flux", "lm", "cd * sr"},
    {"Illuminance", "lx", "cd * sr * m<sup>-2</sup>"},
    {"Radioactivity", "Bq", "s<sup>-1</sup>"},
    {"Absorbed dose", "Gy", "m<sup>2</sup> * s<sup>-2</sup>"},
    {"Equivalent dose", "Sv", "m<sup>2</sup> * s<sup>-2</sup>"},
    {"Catalytic activity", "kat", "mol * s<sup>-1</sup>"},
    {"Area", "m2", ""},
    {"Volume", "m3", ""},
    {"Speed", "m/s", ""},
    {"Acceleration", "m/s2", ""},
    {"Wavenumber", "m?1", ""},
    {"Density", "kg/m3", ""},
    {"Surface density", "kg/m2", ""},
    {"Specific volume", "m3/kg", ""},
    {"Current density", "A/m2", ""},
    {"Magnetic field strength", "A/m", ""},
    {"Concentration", "mol/m3", ""},
    {"Mass doncentration", "kg/m3", ""},
    {"Luminance", "cd/m2", ""},
};
constexpr int UnitCount = int(sizeof Units / sizeof Units[0]);
// Catches an added or lost entry at compile time, but not a changed order.
static_assert(UnitCount == 43);

}  // namespace

void TStatusCodeSettings::Read(TStatusCodeSettings& s, const TIniFile& file, int index) {
  const QString section = QString::number(index);
  s.Description = ReadText(file, section, "Description", QString());
  // The long key wins; without it, the text just read from "Description" stands. The format below
  // works the same way.
  s.Description = ReadText(file, section, "DescriptionLong", s.Description);
  s.Format = ReadText8(file, section, "Format", std::string());
  s.Format = ReadText8(file, section, "FormatLong", s.Format);
  s.ShortDescription = ReadText8(file, section, "DescriptionShort", std::string());
  s.ShortFormat = ReadText8(file, section, "FormatShort", std::string());
  s.Hint = ReadText8(file, section, "Hint", std::string());
  s.RangeActive = file.ReadInteger(section, QStringLiteral("Range.Active"), 0) != 0;
  // While inactive, both limits keep what the caller's record held, which is 0.0 in a fresh one.
  if (s.RangeActive) {
    s.RangeMin = ReadNumber(file, section, "Range.Min", "0.0");
    s.RangeMax = ReadNumber(file, section, "Range.Max", "0.0");
  }
  s.InitialActive = file.ReadInteger(section, QStringLiteral("Initial.Active"), 0) != 0;
  if (s.InitialActive) s.InitialValue = ReadNumber(file, section, "Initial.Value", "0.0");
  s.Decade = static_cast<uint8_t>(file.ReadInteger(section, QStringLiteral("Decade"), 0));
  // Not checked against the table here: 200 is kept, and UnitName then returns null for it.
  s.Unit = static_cast<uint8_t>(file.ReadInteger(section, QStringLiteral("Unit"), 0));
  s.SampleRate = ReadNumber(file, section, "SampleRateHz", "0");
  // A missing key means writable, whereas a default-constructed record starts as not writable.
  s.Writable = file.ReadInteger(section, QStringLiteral("RW"), 1) != 0;
  s.ReadLevel = file.ReadInteger(section, QStringLiteral("UserLevelRO"), 3);
  s.WriteLevel = file.ReadInteger(section, QStringLiteral("UserLevelRW"), 3);
  // Levels below 1 become 3, so 0 and -2 both end as 3; there is no upper limit.
  if (s.ReadLevel < 1) s.ReadLevel = 3;
  if (s.WriteLevel < 1) s.WriteLevel = 3;
}

void TStatusCodeSettings::Write(const TStatusCodeSettings& s, TIniFile& file, int index) {
  const QString section = QString::number(index);
  // Line breaks would split an ini line; they become blanks.
  auto text = [](QString t) { return t.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' ')); };
  // Each break character is replaced singly, so a carriage return plus line feed leaves two
  // blanks.
  auto text8 = [&](const std::string& t) { return text(QString::fromStdString(t)); };
  file.WriteString(section, QStringLiteral("DescriptionLong"), text(s.Description));
  file.WriteString(section, QStringLiteral("FormatLong"), text8(s.Format));
  file.WriteString(section, QStringLiteral("DescriptionShort"), text8(s.ShortDescription));
  file.WriteString(section, QStringLiteral("FormatShort"), text8(s.ShortFormat));
  file.WriteString(section, QStringLiteral("Hint"), text8(s.Hint));
  file.WriteInteger(section, QStringLiteral("Range.Active"), s.RangeActive ? 1 : 0);
  file.WriteString(section, QStringLiteral("Range.Min"), NumberText(s.RangeMin));
  file.WriteString(section, QStringLiteral("Range.Max"), NumberText(s.RangeMax));
  file.WriteInteger(section, QStringLiteral("Initial.Active"), s.InitialActive ? 1 : 0);
  file.WriteString(section, QStringLiteral("Initial.Value"), NumberText(s.InitialValue));
  file.WriteInteger(section, QStringLiteral("Decade"), s.Decade);
  file.WriteInteger(section, QStringLiteral("Unit"), s.Unit);
  file.WriteString(section, QStringLiteral("SampleRateHz"), NumberText(s.SampleRate));
  file.WriteInteger(section, QStringLiteral("RW"), s.Writable ? 1 : 0);
  file.WriteInteger(section, QStringLiteral("UserLevelRO"), s.ReadLevel);
  file.WriteInteger(section, QStringLiteral("UserLevelRW"), s.WriteLevel);
}

const char* TStatusCodeSettings::DecadeName(int decade) {
  static const char* const names[] = {"1", "m", "\xC2\xB5", "K"};
  // The bound 3 is tied to the four names above and must grow with them.
  return decade >= 0 && decade <= 3 ? names[decade] : nullptr;
}

// Unit 0 gives "None" here and empty symbol and base texts, so callers can tell "no unit" from an
// unknown number, which gives null.
const char* TStatusCodeSettings::UnitName(int unit) { return unit >= 0 && unit < UnitCount ? Units[unit].Name : nullptr; }
const char* TStatusCodeSettings::UnitSymbol(int unit) { return unit >= 0 && unit < UnitCount ? Units[unit].Symbol : nullptr; }
const char* TStatusCodeSettings::UnitBase(int unit) { return unit >= 0 && unit < UnitCount ? Units[unit].Base : nullptr; }

std::string TStatusCodeSettings::TypeFlagsText(uint8_t flags) {
  std::string text = "TypeFlags:";
  for (int kind = 1; kind <= 4; ++kind)
    if (flags & (1u << (kind - 1))) {
      text += ' ';
      text += TStatusValue::KindName(kind);
    }
  return text;
}

QString TStatusCodeSettings::InfoFileName(const QString& resourcesFolder, const std::string& peer) {
  QString name;
  for (char c : peer) {
    // Hex digits, points and colons cover IPv4 and IPv6 addresses. Path separators become "_", and
    // so do the other letters: "%eth0" turns into "_e__0".
    const bool safe = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == ':';
    name += safe ? QLatin1Char(c) : QLatin1Char('_');
  }
  return resourcesFolder + QStringLiteral("/StatusCodes/StatusCodeInfo ") + name + QStringLiteral(".ini");
}

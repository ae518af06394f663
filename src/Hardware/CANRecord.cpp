/*
 * Turns stored CAN records into display text and decides which identifiers a filter lets through.
 * RecordText joins the smaller text helpers, which keep no state. The filter holds its whole state
 * in its own fields: Accepts tests an identifier against them, Formula prints the same comparison,
 * and Read and Write carry them from and to one ini section.
 */
#include "Hardware/CANRecord.h"

#include "Core/IniFile.h"
#include "Core/IntegerText.h"

#include <QString>

#include <algorithm>
#include <cstdio>

namespace CAN {

std::string FlagsText(std::uint8_t flags) {
  std::string text;
  if (flags & FlagRemote) text += 'R';
  if (flags & FlagC) text += 'C';
  if (flags & FlagExtended) text += 'X';
  return text;
}

std::string DataHex(const TCANRecord& record) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string text;
  const unsigned n = KeptLength(record.Flags);
  for (unsigned i = 0; i < n; ++i) {
    text += Digits[record.Data[i] >> 4];
    text += Digits[record.Data[i] & 15];
  }
  return text;
}

std::string TimeText(std::uint64_t time) {
  if (time == 0) return {};
  char buffer[48];
  // Seconds are padded with blanks to six places and microseconds with zeros, so 1500000 gives
  // 1.500000 after five blanks, and the columns line up as far as 999999 seconds.
  std::snprintf(buffer, sizeof buffer, "%6llu.%06u", static_cast<unsigned long long>(time / 1000000),
                static_cast<unsigned>(time % 1000000));
  return buffer;
}

std::string DataText(const TCANRecord& record) {
  // The length shown is the raw nibble while the bytes stop at eight, so a nibble of 12 prints
  // [12] followed by eight pairs.
  return "[" + std::to_string(Length(record.Flags)) + "] " + DataHex(record);
}

std::string RecordText(const TCANRecord& record) {
  std::string text;
  if (record.Time != 0) text = TimeText(record.Time) + " ";
  char id[16];
  std::snprintf(id, sizeof id, "0x%08X ", static_cast<unsigned>(record.Id));
  return text + id + FlagsText(record.Flags) + " " + DataText(record);
}

bool ParseInteger(const QString& text, std::int64_t& result) {
  int value = 0;
  if (!ParseIntegerText(text, value)) return false;
  result = value;
  return true;
}

}  // namespace CAN

bool TCANAcceptanceFilter::Accepts(std::uint32_t id, bool echo) const {
  if ((CaptureFlags & 4) && !echo) return false;
  if (id <= CAN::LastStandardId) {
    if (!(CaptureFlags & 1)) return false;
  } else if (id < CAN::MaxId) {
    if (!(CaptureFlags & 2)) return false;
  } else {
    return false;
  }
  if (std::find(Ignore.begin(), Ignore.end(), id) != Ignore.end()) return false;
  // A bit passes when it differs from Code or is set in Mask, and all 29 must pass. Code
  // 0x1FFFFEFF with Mask 0xFF therefore matches 0x100 to 0x1FF: 0x123 gives 0x1FFFFFDC, which the
  // mask fills up to 0x1FFFFFFF.
  const bool match = (((id & CAN::MaxId) ^ Code) | Mask) == CAN::MaxId;
  return match == Select;
}

std::string TCANAcceptanceFilter::Formula() const {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "((Id ^ 0x%08X) | 0x%08X) %c= 0x1FFFFFFF", static_cast<unsigned>(Code),
                static_cast<unsigned>(Mask), Select ? '=' : '!');
  return buffer;
}

void TCANAcceptanceFilter::Read(const TIniFile& file, const QString& name) {
  Code = static_cast<std::uint32_t>(file.ReadInteger(name, QStringLiteral("Code"), 0));
  Mask = static_cast<std::uint32_t>(file.ReadInteger(name, QStringLiteral("Mask"), 536870911));
  // With Mask and Select both missing, every identifier matches but matches are not wanted, so
  // such a filter accepts nothing.
  Select = file.ReadInteger(name, QStringLiteral("Select"), 0) != 0;
  Ignore.clear();
  const int count = file.ReadInteger(name, QStringLiteral("Ignore.Count"), 0);
  for (int i = 0; i < count; ++i) {
    const int id = file.ReadInteger(name, QStringLiteral("Ignore") + QString::number(i), -1);
    if (id < 0) break;
    Ignore.push_back(static_cast<std::uint32_t>(id));
  }
  CaptureFlags = static_cast<std::uint32_t>(file.ReadInteger(name, QStringLiteral("CaptureFlags"), 3));
}

void TCANAcceptanceFilter::Write(TIniFile& file, const QString& name) const {
  // Kept so that the caller's setting can be put back once the whole filter is written.
  const bool autoUpdate = file.AutoUpdate();
  file.SetAutoUpdate(false);
  file.WriteInteger(name, QStringLiteral("Code"), static_cast<int>(Code));
  file.WriteInteger(name, QStringLiteral("Mask"), static_cast<int>(Mask));
  file.WriteInteger(name, QStringLiteral("Select"), Select ? 1 : 0);
  // Entries of a longer earlier list are not removed here; the count keeps Read from reaching
  // them.
  file.WriteInteger(name, QStringLiteral("Ignore.Count"), static_cast<int>(Ignore.size()));
  for (std::size_t i = 0; i < Ignore.size(); ++i)
    file.WriteInteger(name, QStringLiteral("Ignore") + QString::number(i), static_cast<int>(Ignore[i]));
  file.WriteInteger(name, QStringLiteral("Ignore.Count"), static_cast<int>(Ignore.size()));
  file.WriteInteger(name, QStringLiteral("CaptureFlags"), static_cast<int>(CaptureFlags));
  // One replacing write for the whole filter.
  file.UpdateFile();
  file.SetAutoUpdate(autoUpdate);
}

QString CANFilterFileName(const QString& resourcesFolder) {
  return resourcesFolder + QStringLiteral("/Misc/CANFilter.cfg");
}

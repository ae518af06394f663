/*
 * Keeps timing items in a map with a case-blind order and turns them into report lines in that
 * same order. An entry stores its tick in the item, the exit adds the difference to the total, and
 * the reports read only counts and totals. Ticks carry no unit here: the report's caller must pass
 * the rate of the clock they came from, or the times come out scaled.
 */
#include "Model/Profiler.h"

#include "Core/Format.h"
#include "Core/Services.h"

#include <algorithm>
#include <chrono>

namespace {

bool IsAscii(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

using TWide = unsigned __int128;

// A figure of the report: whole, as an unsigned 64-bit number (saturated).
uint64_t Figure(TWide value) {
  // A bare cast would keep the low 64 bits only: 2^64 + 5 would print as 5.
  return value > static_cast<TWide>(UINT64_MAX) ? UINT64_MAX : static_cast<uint64_t>(value);
}

QString Underlined(QString line) { return line.replace(QLatin1Char(' '), QLatin1Char('_')); }

}  // namespace

bool TProfiler::TNameLess::operator()(std::string_view a, std::string_view b) const {
  if (IsAscii(a) && IsAscii(b)) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      const char x = Fold(a[i]);
      const char y = Fold(b[i]);
      if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    // After an equal prefix the shorter name sorts first. Equal lengths give false both ways,
    // which is how the map takes "Loop" and "loop" for one key.
    return a.size() < b.size();
  }
  // Letters beyond ASCII fold as Unicode does; for ASCII texts this is the same order.
  return QString::compare(QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size())),
                          QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())), Qt::CaseInsensitive) < 0;
}

void TProfiler::Start() {
  Clear();
  FEnabled = true;
}

int64_t TProfiler::Now() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  // Cuts to whole ticks of 100 ns. The steady clock ignores changes of the wall time.
  return std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, TicksPerSecond>>>(since).count();
}

TProfiler::TItem& TProfiler::Item(std::string_view name) {
  auto found = FItems.find(name);
  // The first spelling used becomes the key, and so the name the reports print.
  if (found == FItems.end()) found = FItems.emplace(std::string(name), TItem()).first;
  return found->second;
}

void TProfiler::EnterAt(std::string_view name, int64_t tick) {
  if (!FEnabled) return;
  TItem& item = Item(name);
  ++item.Count;
  item.Entry = tick;
}

void TProfiler::ExitAt(std::string_view name, int64_t tick) {
  if (!FEnabled) return;
  TItem& item = Item(name);
  if (item.Entry == 0) return;
  // A clock that went back (a target that restarted its ticks) adds nothing.
  // The sum stops at its largest value rather than overflow (a target's ticks are
  // outside input).
  if (tick > item.Entry) {
    const int64_t spent = tick - item.Entry;
    // Total is never negative, so the subtraction in the test cannot overflow: with 5 ticks of
    // room left, a span of 8 gives INT64_MAX.
    item.Total = spent > INT64_MAX - item.Total ? INT64_MAX : item.Total + spent;
  }
  // Cleared even if the clock went back, so a later exit cannot measure from a stale entry.
  item.Entry = 0;
}

const TProfiler::TItem* TProfiler::Find(std::string_view name) const {
  const auto found = FItems.find(name);
  // The pointer survives the adding of other items, but not Clear, Start or an assignment.
  return found == FItems.end() ? nullptr : &found->second;
}

QStringList TProfiler::ReportLines(int64_t ticksPerSecond) const {
  const TWide frequency = ticksPerSecond > 0 ? static_cast<TWide>(ticksPerSecond) : 1;
  QStringList lines;
  lines << "Profiler report:";
  lines << FormatString("%100s%14s%16s%16s", "", "", "Total", "Once");
  lines << Underlined(
      FormatString("%100s%14s%16s%16s%16s__", "Object", "Count", "Time [ms]", QStringLiteral("Time [µs]"), "Time [ns]"));
  for (const auto& [name, item] : FItems) {
    // This also keeps the divisions by count below from dividing by zero.
    if (item.Count == 0) continue;
    const TWide count = static_cast<TWide>(item.Count);
    // Multiplied before dividing, to keep the fraction of a second. At 10,000,000 ticks per
    // second, 12,345,678 ticks in 4 entries make 1,234,567 µs: 1234 ms in total, 308641 µs and
    // 308641750 ns per entry.
    const TWide micro = static_cast<TWide>(item.Total > 0 ? item.Total : 0) * 1000000u / frequency;
    lines << FormatString("%100s%14u%14ums%14uus%14uns", name, Figure(count), Figure(micro / 1000u),
                          Figure(micro / count), Figure(micro * 1000u / count));
  }
  return lines;
}

void TProfiler::ReportAt(TConsoleService& console, int64_t ticksPerSecond) const {
  for (const QString& line : ReportLines(ticksPerSecond)) console.AddLine(0, line);
}

QStringList TProfiler::ReportListLines(int64_t ticksPerSecond) const { return ListLines(ticksPerSecond, 100, true); }

QStringList TProfiler::ReportViewLines(int64_t ticksPerSecond) const {
  int width = 6;  // "Object"
  // Measures decoded characters, not bytes: "Größe" counts 5, not 7. Items without entries get no
  // row, so they must not widen the column.
  for (const auto& [name, item] : FItems)
    if (item.Count != 0) width = std::max(width, int(QString::fromUtf8(name.data(), qsizetype(name.size())).size()));
  return ListLines(ticksPerSecond, width, false);
}

QStringList TProfiler::ListLines(int64_t ticksPerSecond, int nameWidth, bool underlined) const {
  const TWide frequency = ticksPerSecond > 0 ? static_cast<TWide>(ticksPerSecond) : 1;
  QStringList lines;
  lines << "Profiler report:";
  lines << FormatString("%*s%14s%16s%16s", nameWidth, "", "", "Total", "Once");
  const QString titles = FormatString("%*s%14s%16s%16s", nameWidth, "Object", "Count", "Time ms", QStringLiteral("Time µs"));
  lines << (underlined ? Underlined(titles + QStringLiteral("__")) : titles);
  for (const auto& [name, item] : FItems) {
    if (item.Count == 0) continue;
    const TWide count = static_cast<TWide>(item.Count);
    // The time per entry is derived from whole milliseconds. At a rate of 1000, 7 ticks in 2
    // entries give 7 ms and 3500 µs.
    const TWide milli = static_cast<TWide>(item.Total > 0 ? item.Total : 0) * 1000u / frequency;
    lines << FormatString("%*s%14u%14ums%14uus", nameWidth, name, Figure(count), Figure(milli),
                          Figure(milli * 1000u / count));
  }
  return lines;
}

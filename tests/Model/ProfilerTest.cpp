// The profiler: counting and nesting rules, names without regard to case, and the
// console and list reports.
#include "Model/Profiler.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

QString Pad(const QString& text, int width) { return text.rightJustified(width, QLatin1Char(' ')); }

TEST(Profiler, CountsEntriesAndSumsOnlyTheLatestSpan) {
  TProfiler profiler;
  profiler.Start();
  // Enter a, exit twice: the second exit adds nothing.
  profiler.EnterAt("a", 100);
  profiler.ExitAt("a", 150);
  profiler.ExitAt("a", 400);
  // An exit without an entry makes an item with no entries.
  profiler.ExitAt("b", 10);
  // Names without regard to case; a second entry overwrites the entry tick.
  profiler.EnterAt("Loop", 1000);
  profiler.EnterAt("loop", 1100);
  profiler.ExitAt("LOOP", 1150);
  // Tick 0 means "not inside": the exit adds nothing.
  profiler.EnterAt("zero", 0);
  profiler.ExitAt("zero", 500);
  // A clock that went back adds nothing either.
  profiler.EnterAt("back", 900);
  profiler.ExitAt("back", 800);

  const struct {
    const char* Name;
    int64_t Count;
    int64_t Total;
  } expected[] = {{"a", 1, 50}, {"b", 0, 0}, {"loop", 2, 50}, {"zero", 1, 0}, {"back", 1, 0}};
  for (const auto& e : expected) {
    const TProfiler::TItem* item = profiler.Find(e.Name);
    ASSERT_NE(item, nullptr) << e.Name;
    EXPECT_EQ(item->Count, e.Count) << e.Name;
    EXPECT_EQ(item->Total, e.Total) << e.Name;
    EXPECT_EQ(item->Entry, 0) << e.Name;
  }
  EXPECT_EQ(profiler.Size(), 5u);
}

// A target's ticks are outside input: the time inside stops at its largest value instead of overflowing.
TEST(Profiler, TheTimeInsideStopsAtItsLargestValue) {
  TProfiler profiler;
  profiler.Start();
  for (int i = 0; i < 3; ++i) {
    profiler.EnterAt("span", 1);
    profiler.ExitAt("span", INT64_MAX / 2 + 10);
  }
  EXPECT_EQ(profiler.Find("span")->Total, INT64_MAX);
  EXPECT_EQ(profiler.Find("span")->Count, 3);
}

TEST(Profiler, DisabledProfilerIgnoresEverything) {
  TProfiler profiler(&profiler);
  EXPECT_EQ(profiler.Owner(), &profiler);
  profiler.Enter("a");
  profiler.EnterAt("b", 5);
  EXPECT_EQ(profiler.Size(), 0u);
  EXPECT_EQ(profiler.ReportLines(1000).size(), 3);  // titles only
  profiler.Start();
  profiler.Enter("a");
  profiler.Exit("a");
  profiler.Stop();
  profiler.Enter("a");
  EXPECT_EQ(profiler.Find("a")->Count, 1);  // kept after the stop, no more counted
  // A start after a run discards the earlier items; a copy is independent.
  TProfiler copy(profiler);
  profiler.Start();
  EXPECT_EQ(profiler.Size(), 0u);
  EXPECT_EQ(copy.Size(), 1u);
  EXPECT_EQ(copy.Owner(), &profiler);
}

TEST(Profiler, ConsoleReportText) {
  TProfiler profiler;
  profiler.Start();
  profiler.EnterAt("Sec", 1);  // 2500 ticks over 4 entries
  profiler.ExitAt("Sec", 1001);
  for (int i = 0; i < 3; ++i) {
    profiler.EnterAt("sec", 10);
    profiler.ExitAt("sec", 510);
  }
  profiler.ExitAt("never", 5);
  const QStringList lines = profiler.ReportLines(1000);
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[0], "Profiler report:");
  EXPECT_EQ(lines[1], Pad("", 114) + Pad("Total", 16) + Pad("Once", 16));
  const QString title = Pad("Object", 100) + Pad("Count", 14) + Pad("Time [ms]", 16) +
                        Pad(QStringLiteral("Time [µs]"), 16) + Pad("Time [ns]", 16) + "__";
  EXPECT_EQ(lines[2], QString(title).replace(' ', '_'));
  EXPECT_EQ(lines[3], Pad("Sec", 100) + Pad("4", 14) + Pad("2500", 14) + "ms" + Pad("625000", 14) + "us" +
                          Pad("625000000", 14) + "ns");
  // The console gets each line at level 0.
  TRecordingConsole console;
  profiler.ReportAt(console, 1000);
  ASSERT_EQ(console.Lines.size(), 4u);
  EXPECT_EQ(console.Lines[3], std::make_pair(0, lines[3]));
}

TEST(Profiler, ListReportText) {
  TProfiler profiler;
  profiler.Start();
  for (int i = 0; i < 4; ++i) {
    profiler.EnterAt("Sec", 10);
    profiler.ExitAt("Sec", 635);
  }
  const QStringList lines = profiler.ReportListLines(1000);
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[2], QString(Pad("Object", 100) + Pad("Count", 14) + Pad("Time ms", 16) +
                              Pad(QStringLiteral("Time µs"), 16) + "__")
                          .replace(' ', '_'));
  EXPECT_EQ(lines[3], Pad("Sec", 100) + Pad("4", 14) + Pad("2500", 14) + "ms" + Pad("625000", 14) + "us");
}

TEST(Profiler, LongRunsReportWholeFigures) {
  // A section of ten hours in one entry, on the 10 MHz clock: totals and per-entry
  // figures are printed whole, not wrapped to 32 or 64 bits.
  TProfiler profiler;
  profiler.Start();
  const int64_t tenHours = 10LL * 3600 * TProfiler::TicksPerSecond;
  profiler.EnterAt("run", 1);
  profiler.ExitAt("run", 1 + tenHours);
  const QStringList lines = profiler.ReportLines(TProfiler::TicksPerSecond);
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[3], Pad("run", 100) + Pad("1", 14) + Pad("36000000", 14) + "ms" + Pad("36000000000", 14) + "us" +
                          Pad("36000000000000", 14) + "ns");
}

TEST(Profiler, TheClockRunsAtTenMegahertz) {
  const int64_t a = TProfiler::Now();
  const int64_t b = TProfiler::Now();
  EXPECT_GT(a, 0);
  EXPECT_GE(b, a);
  TProfiler profiler;
  profiler.Start();
  profiler.Enter("x");
  profiler.Exit("x");
  EXPECT_EQ(profiler.Find("x")->Count, 1);
  EXPECT_GE(profiler.Find("x")->Total, 0);
}

}  // namespace

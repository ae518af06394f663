#pragma once
// TProfiler: measures named sections. A script calls enter and exit around a
// section; the profiler counts the entries and sums the time spent inside. The run
// model owns one (driven by the profiler script library on the run thread and reported
// by the main window after the run); the tracer keeps one per remote target, fed with
// the target's own millisecond ticks.
//
// Section names are compared without regard to case ("Loop" and "loop" share one
// item); the report lists them in that order. An item has one entry tick: entering a
// section that is entered already overwrites it, the first exit adds the time since the
// latest entry, a further exit adds nothing; an exit without an entry creates the item
// with count 0, which the reports skip. A tick of 0 means "not inside".
//
// Enter and Exit read a clock of 10,000,000 ticks per second (TicksPerSecond) and
// return at once, without reading it, while the profiler is disabled. The reports
// compute in 128-bit arithmetic and print every figure whole.
//
// No lock: the run's profiler is written by the run thread and reported only after
// the run; the tracer works on copies.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

class TConsoleService;

class TProfiler {
public:
  struct TItem {
    int64_t Count = 0;
    int64_t Total = 0;  // ticks spent inside
    int64_t Entry = 0;  // tick of the last entry; 0 = not inside
  };

  static constexpr int64_t TicksPerSecond = 10'000'000;

  // The owner (the run model, or none for the tracer) is only remembered.
  explicit TProfiler(void* owner = nullptr) : FOwner(owner) {}
  TProfiler(const TProfiler& other) = default;
  TProfiler& operator=(const TProfiler& other) = default;

  void* Owner() const { return FOwner; }
  bool Enabled() const { return FEnabled; }

  // Frees every item.
  void Clear() { FItems.clear(); }
  // Clears, then enables.
  void Start();
  // Disables; the items stay for the report.
  void Stop() { FEnabled = false; }

  void EnterAt(std::string_view name, int64_t tick);
  void ExitAt(std::string_view name, int64_t tick);
  void Enter(std::string_view name) {
    if (FEnabled) EnterAt(name, Now());
  }
  void Exit(std::string_view name) {
    if (FEnabled) ExitAt(name, Now());
  }
  // The clock of Enter and Exit.
  static int64_t Now();

  // The item of a name, null when there is none.
  const TItem* Find(std::string_view name) const;
  size_t Size() const { return FItems.size(); }

  // The console form of the report for a clock of ticksPerSecond: the title, the two
  // column lines and one line per item with entries (count, total milliseconds,
  // microseconds and nanoseconds per entry).
  QStringList ReportLines(int64_t ticksPerSecond) const;
  // Each line as a console line of level 0.
  void ReportAt(TConsoleService& console, int64_t ticksPerSecond) const;
  void Report(TConsoleService& console) const { ReportAt(console, TicksPerSecond); }
  // The list form (the tracer window passes 1000): milliseconds in total and
  // microseconds per entry.
  QStringList ReportListLines(int64_t ticksPerSecond) const;
  // The list form as a window shows it: the name column as wide as the longest name
  // (at least "Object"), so that the time columns fit; the column titles are plain text
  // for the window to underline.
  QStringList ReportViewLines(int64_t ticksPerSecond) const;

private:
  // Sorted without regard to case; looked up without building a string.
  struct TNameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  TItem& Item(std::string_view name);
  QStringList ListLines(int64_t ticksPerSecond, int nameWidth, bool underlined) const;

  std::map<std::string, TItem, TNameLess> FItems;
  bool FEnabled = false;
  void* FOwner = nullptr;
};

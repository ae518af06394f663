#pragma once
// What every benchmark program does around its own benchmarks: the run's arguments to
// Google Benchmark, the load average in the report's context before the run and printed
// after it (figures taken on a busy machine say so); and the processor time and median
// of those that compare pairs of runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <time.h>

// The processor time of the calling thread, in seconds: work that the system interrupts
// for other work is not charged for the wait.
inline double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The median of the values (the upper one of an even count).
inline double Median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// Times a and b (each gives its seconds) as the pair-th of a series of pairs taken in
// turns (A B, B A), so that neither always runs first; a's seconds and b's.
template <class A, class B>
std::pair<double, double> TimePair(int pair, A a, B b) {
  if (pair % 2 == 0) {
    const double first = a();
    return {first, b()};
  }
  const double second = b();
  return {a(), second};
}

inline std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string line;
  if (!std::getline(file, line) || line.empty()) return "unknown";
  return line;
}

// Runs the benchmarks the command line selects; 1 for an argument nobody knows.
inline int RunBenchmarks(int argc, char** argv) {
  benchmark::AddCustomContext("load average", LoadAverage());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  std::printf("load average after the run: %s\n", LoadAverage().c_str());
  benchmark::Shutdown();
  return 0;
}

// The same with the benchmarks in random interleaved order, for programs that compare
// pairs; "--ratios_only" skips the benchmarks, so that only what the program prints
// after them is printed.
inline int RunInterleavedBenchmarks(int argc, char** argv) {
  bool ratiosOnly = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ratios_only") == 0)
      ratiosOnly = true;
    else
      args.push_back(argv[i]);
  }
  if (ratiosOnly) return 0;
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  return RunBenchmarks(static_cast<int>(args.size()), args.data());
}

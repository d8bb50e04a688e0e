// BenchRatio.h - ratios of benchmark measurements against their references, from one run.
//
// A benchmark file registers its benchmarks as usual, names which runs compare with which, and
// ends with KESH_BENCH_MAIN():
//
//   BENCHMARK(BM_TrackedPair)->Arg(16);  BENCHMARK(BM_RawPair)->Arg(16);
//   KESH_BENCH_RATIO_FAMILY(BM_TrackedPair, BM_RawPair);   // every run "BM_TrackedPair<suffix>"
//                                                          // against "BM_RawPair<suffix>"
//   KESH_BENCH_MAIN();
//
// After all benchmarks ran, the main prints one line per pair found among the runs:
//   ratio BM_TrackedPair/16 / BM_RawPair/16 = 6.12x
// The ratio is the measurement's real time per iteration over the reference's: below 1 is faster.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace benchratio {

struct Pair {
  std::string measurement;
  std::string reference;
  bool family;  // names are prefixes: pair every run of the measurement with the same suffix
};

inline std::vector<Pair>& pairs() {
  static std::vector<Pair> all;
  return all;
}

// Registers a pair at static initialisation; returns a dummy for the macros.
inline int addRatio(const char* measurement, const char* reference, bool family) {
  pairs().push_back(Pair{measurement, reference, family});
  return 0;
}

// Console output as usual, and the real time per iteration of every run kept by name.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  // With repetitions, the median of a benchmark's runs stands for it; otherwise its single run.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Iteration && _medians.count(run.run_name.str()) == 0) {
        _times[run.run_name.str()] = run.GetAdjustedRealTime();
      } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        _medians.insert(run.run_name.str());
        _times[run.run_name.str()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, double>& times() const { return _times; }

 private:
  std::map<std::string, double> _times;
  std::set<std::string> _medians;
};

inline void printRatio(const std::string& measurement, const std::string& reference,
                       const std::map<std::string, double>& times) {
  auto m = times.find(measurement);
  auto r = times.find(reference);
  if (m == times.end() || r == times.end() || r->second <= 0) return;
  std::printf("ratio %s / %s = %.2fx\n", measurement.c_str(), reference.c_str(), m->second / r->second);
}

// `pTimes`, when given, receives the time per iteration of every run by name (the median of
// repetitions), for a benchmark that prints more than the ratios.
inline int runAndPrintRatios(int argc, char** argv,
                             std::map<std::string, double>* pTimes = nullptr) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\n");
  const auto& times = reporter.times();
  if (pTimes != nullptr) *pTimes = times;
  for (const Pair& pair : pairs()) {
    if (!pair.family) {
      printRatio(pair.measurement, pair.reference, times);
      continue;
    }
    for (const auto& entry : times) {
      const std::string& name = entry.first;
      if (name.compare(0, pair.measurement.size(), pair.measurement) != 0) continue;
      std::string suffix = name.substr(pair.measurement.size());
      // Only whole names: "BM_A/16" belongs to family BM_A, "BM_AB/16" does not.
      if (!suffix.empty() && suffix[0] != '/') continue;
      printRatio(name, pair.reference + suffix, times);
    }
  }
  std::fflush(stdout);
  return 0;
}

// runAndPrintRatios with the repetitions of all benchmarks run interleaved in random order,
// unless the command line chooses the order itself: on a shared machine the load of other
// processes changes within a run, so a ratio is only meaningful when both of its medians come
// from repetitions spread over the same stretch of the run.
inline int runInterleavedAndPrintRatios(int argc, char** argv,
                                        std::map<std::string, double>* pTimes = nullptr) {
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  const char* option = "--benchmark_enable_random_interleaving";
  std::vector<char*> args(argv, argv + argc);
  bool bOrderGiven = false;
  for (int i = 1; i < argc; ++i) {
    bOrderGiven |= std::string(argv[i]).compare(0, std::string(option).size(), option) == 0;
  }
  if (!bOrderGiven) args.insert(args.begin() + 1, interleave);
  int nArgs = static_cast<int>(args.size());
  args.push_back(nullptr);
  return runAndPrintRatios(nArgs, args.data(), pTimes);
}

}  // namespace benchratio

#define KESH_BENCH_CONCAT_INNER(a, b) a##b
#define KESH_BENCH_CONCAT(a, b) KESH_BENCH_CONCAT_INNER(a, b)
// One run against one run, by full run names (strings).
#define KESH_BENCH_RATIO(measurement, reference) \
  static int KESH_BENCH_CONCAT(kBenchRatio, __LINE__) = ::benchratio::addRatio(measurement, reference, false)
// Every run of one benchmark function against the run of the other with the same arguments.
#define KESH_BENCH_RATIO_FAMILY(measurement, reference) \
  static int KESH_BENCH_CONCAT(kBenchRatio, __LINE__) = ::benchratio::addRatio(#measurement, #reference, true)
#define KESH_BENCH_MAIN() \
  int main(int argc, char** argv) { return ::benchratio::runAndPrintRatios(argc, argv); }

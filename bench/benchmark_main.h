// The main() of a benchmark program: runs the benchmarks its command line selects, then
// `finish` (the summary lines, the removal of scratch files).
#pragma once

#include <functional>

#include <benchmark/benchmark.h>

namespace novrel::bench {

inline int run_benchmarks(int argc, char** argv, const std::function<void()>& finish = {}) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (finish) finish();
  return 0;
}

}  // namespace novrel::bench

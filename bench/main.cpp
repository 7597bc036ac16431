// The benchmark binary: every figure of the library next to its floor.
// Run bench/report.py for the table of medians and ratios.
#include <benchmark/benchmark.h>

#include "bench_support.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vexora::bench::RegisterStoreBenchmarks();
  vexora::bench::RegisterJsonBenchmarks();
  vexora::bench::RegisterMemInfoBenchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

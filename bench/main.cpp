// The benchmark binary: every figure of the library next to its floor.
// Run bench/report.py for the table of medians and ratios.
//
// The exit status tells whether the run measured what it was asked to: 1
// when a benchmark reported an error (SkipWithError: its figure would be
// missing or wrong) or when the filter matched no benchmark, so that a
// smoke run in CI fails instead of passing on nothing.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <iostream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

// Shows the runs as the flags ask (the default display reporter) and keeps
// the names and messages of the runs that reported an error.
class ErrorCountingReporter : public benchmark::BenchmarkReporter {
 public:
  explicit ErrorCountingReporter(benchmark::BenchmarkReporter* display) : display_(display) {}

  bool ReportContext(const Context& context) override { return display_->ReportContext(context); }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) errors_.push_back(run.benchmark_name() + ": " + run.error_message);
    }
    display_->ReportRuns(runs);
  }

  void Finalize() override { display_->Finalize(); }

  const std::vector<std::string>& errors() const { return errors_; }

 private:
  benchmark::BenchmarkReporter* display_;  // owned by the benchmark library
  std::vector<std::string> errors_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vexora::bench::RegisterStoreBenchmarks();
#ifdef VEXORA_BENCH_PEERS
  vexora::bench::RegisterPeerBenchmarks();
#endif
  vexora::bench::RegisterJsonBenchmarks();
  vexora::bench::RegisterMemInfoBenchmarks();
  ErrorCountingReporter reporter(benchmark::CreateDefaultDisplayReporter());
  const std::size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (ran == 0) {
    std::cerr << "no benchmark matches the filter '" << benchmark::GetBenchmarkFilter() << "'\n";
    return 1;
  }
  if (!reporter.errors().empty()) {
    std::cerr << reporter.errors().size() << " benchmark(s) reported an error:\n";
    for (const std::string& error : reporter.errors()) std::cerr << "  " << error << '\n';
    return 1;
  }
  return 0;
}

// Memory information: one snapshot through newClassInit, on the kernel's
// file and on a fixture, against one read of the same file.
#include <string>

#include "bench_support.h"
#include "vexora/meminfo.h"

namespace vexora {
namespace bench {
namespace {

void RegisterSnapshot(const std::string& label, const std::string& path) {
  RegisterPair(
      "newClassInit<MemInfo>/" + label,
      [path](benchmark::State& state) {
        for (auto _ : state) {
          benchmark::DoNotOptimize(newClassInit<MemInfo>(path));
        }
      },
      [path](benchmark::State& state) {
        for (auto _ : state) {
          benchmark::DoNotOptimize(ReadOnce(path).size);
        }
      },
      benchmark::kMicrosecond);
}

}  // namespace

void RegisterMemInfoBenchmarks() {
  RegisterSnapshot("proc", MemInfo::kDefaultPath);
  RegisterSnapshot("fixture", DataPath("meminfo/sample-5.txt"));
}

}  // namespace bench
}  // namespace vexora

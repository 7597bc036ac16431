// The memory-information reader: the input is the meminfo file. Every figure
// the file holds is looked up and compared with what a string stream reads
// from the same line (a word, then a long long, clamped on overflow); the
// first of repeated names counts. The judgement is checked against the same
// figures.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "vexora/common.h"
#include "vexora/meminfo.h"

using vexora::fuzz::Fail;

namespace {

std::map<std::string, long long> StreamFigures(const std::string& text) {
  std::map<std::string, long long> figures;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string word;
    long long value = 0;
    if (!(in >> word)) continue;
    // A failed extraction stores 0 when nothing was read and the clamped
    // figure when the number was too large.
    if (!(in >> value) && value == 0) continue;
    figures.emplace(word.substr(0, word.size() - 1), value);
  }
  return figures;
}

long long Figure(const std::map<std::string, long long>& figures, const std::string& name) {
  const auto it = figures.find(name);
  return it == figures.end() ? 0 : it->second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = vexora::fuzz::ScratchPath("meminfo");
  vexora::fuzz::WriteScratchFile(path, data, size);
  const std::shared_ptr<vexora::MemInfo> info = vexora::newClassInit<vexora::MemInfo>(path);

  const std::map<std::string, long long> expected =
      StreamFigures(std::string(reinterpret_cast<const char*>(data), size));
  for (const auto& figure : expected) {
    if (info->GetMemInfoSize(figure.first) != figure.second) {
      Fail("figure " + figure.first + " is " + std::to_string(info->GetMemInfoSize(figure.first)) +
           ", a stream reads " + std::to_string(figure.second));
    }
  }
  for (const std::string& name :
       {vexora::MEMINFO_MEMTOTAL, vexora::MEMINFO_MEMFREE, vexora::MEMINFO_CACHED,
        vexora::MEMINFO_SWAPTOTAL, vexora::MEMINFO_SWAPFREE}) {
    if (info->GetMemInfoSize(name) != Figure(expected, name)) Fail("figure " + name);
  }

  const __int128 available = static_cast<__int128>(Figure(expected, vexora::MEMINFO_MEMFREE)) +
                             Figure(expected, vexora::MEMINFO_CACHED);
  const long long clamped = available > LLONG_MAX   ? LLONG_MAX
                            : available < LLONG_MIN ? LLONG_MIN
                                                    : static_cast<long long>(available);
  const bool sufficient =
      static_cast<double>(clamped) >
          static_cast<double>(Figure(expected, vexora::MEMINFO_MEMTOTAL)) * 0.2 ||
      static_cast<double>(Figure(expected, vexora::MEMINFO_SWAPFREE)) >
          static_cast<double>(Figure(expected, vexora::MEMINFO_SWAPTOTAL)) * 0.33;
  if (info->IsMemorySufficient() != sufficient) Fail("IsMemorySufficient");
  return 0;
}

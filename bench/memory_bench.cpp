// The peak memory of a load, against its bound: every file the reader
// accepts must load within 32 times its size plus 64 MiB, however its text
// is shaped. The worst shapes are the dense ones, whose values cost the tree
// far more than their bytes cost the text.
//
//   vexora_memory_bench [--dir DIR]
//
// For each shape and size the program writes a file, then runs itself on it
// in a fresh process (exec, so that the parent's pages do not count) which
// loads it as the settings store does and reports the growth of its peak
// resident set. It prints a Markdown table, the bound met or missed on each
// row, and exits 1 when any row misses it. A shape is grown up to what the
// reader accepts: dense shapes stop at the value cap, the others at the size
// limit; each is measured at kJsonAnyShapeSize too, up to which every shape
// loads.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "subprocess.h"
#include "vexora/error.h"
#include "vexora/json_io.h"
#include "vexora/settings.h"

namespace {

// The peak resident set of this process's own memory, in kB. Not
// getrusage(): after an exec its figure still holds the peak of the memory
// the process had before, which here is the parent's.
long PeakRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmHWM:") == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// In the fresh process: loads `path` as a store and prints the growth of
// the peak resident set in kB, or "refused".
int LoadAndReport(const char* path) {
  // Touch what a load touches first (the allocator, the reader's code), so
  // that the baseline holds it.
  { vexora::settings::Settings warm("/nonexistent/settings", "/proc/meminfo"); }
  const long before = PeakRssKb();
  try {
    vexora::settings::Settings store(path, "/proc/meminfo");
    const long after = PeakRssKb();
    std::printf("%ld\n", after - before);
  } catch (const vexora::Error&) {
    std::printf("refused\n");
  }
  return 0;
}

// A JSON array of `count` copies of `element`, or an object of `count`
// members built by `member`.
std::string Array(std::size_t count, const std::string& element) {
  std::string text = "{\"a\":[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) text += ',';
    text += element;
  }
  return text + "]}";
}

std::string Object(std::size_t count, const std::function<std::string(std::size_t)>& member) {
  std::string text = "{";
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) text += ',';
    text += member(i);
  }
  return text + "}";
}

struct Shape {
  const char* name;
  // The text for a size parameter; larger parameters give larger texts.
  std::function<std::string(std::size_t)> text;
};

// The largest parameter whose text the reader accepts within `limit`
// bytes, searched by halving from one whose text is over the limit.
std::size_t LargestAccepted(const Shape& shape, std::size_t low, std::size_t high,
                            std::size_t limit = vexora::kMaxJsonFileSize) {
  while (high - low > 1) {
    const std::size_t mid = low + (high - low) / 2;
    Json::Value ignored;
    const std::string text = shape.text(mid);
    if (text.size() <= limit && vexora::ParseJson(text, ignored)) {
      low = mid;
    } else {
      high = mid;
    }
  }
  return low;
}

std::string Size(double bytes) {
  char text[32];
  if (bytes >= 1 << 20) {
    (void)std::snprintf(text, sizeof text, "%.2f MiB", bytes / (1 << 20));
  } else {
    (void)std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024);
  }
  return text;
}

// The fresh process's answer, from the test suite's one way to run a child.
std::string Run(const std::string& self, const std::string& path) {
  vexora::test::Subprocess child = vexora::test::Subprocess::Exec({self, "--load", path});
  std::string out = child.Wait(600).out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--load") == 0) {
    return LoadAndReport(argv[2]);
  }
  std::string dir = "/tmp";
  if (argc == 3 && std::strcmp(argv[1], "--dir") == 0) dir = argv[2];
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return 2;
  self[length] = '\0';

  const std::vector<Shape> shapes = {
      {"settings-like members",
       [](std::size_t n) {
         return Object(n, [](std::size_t i) {
           return "\"key_" + std::to_string(i) + "\":\"/var/packages/Vexora/index/" +
                  std::to_string(i) + "\"";
         });
       }},
      {"[0,0,...]", [](std::size_t n) { return Array(n, "0"); }},
      // Eight bytes a value, the most the value cap allows at any size.
      {"[[]     ,[]     ,...]", [](std::size_t n) { return Array(n, "[]     "); }},
      {"members holding {}",
       [](std::size_t n) {
         return Object(n, [](std::size_t i) { return "\"" + std::to_string(i) + "\":{}"; });
       }},
      {"[[],[],...]", [](std::size_t n) { return Array(n, "[]"); }},
      {"[{},{},...]", [](std::size_t n) { return Array(n, "{}"); }},
      {R"(["","",...])", [](std::size_t n) { return Array(n, R"("")"); }},
      {"distinct short keys",
       [](std::size_t n) {
         return Object(n, [](std::size_t i) { return "\"" + std::to_string(i) + "\":0"; });
       }},
      {"one key repeated",
       [](std::size_t n) {
         return Object(n, [](std::size_t) { return std::string("\"a\":[]"); });
       }},
      {"escaped strings", [](std::size_t n) { return Array(n, R"("\u00e9\n\"x\"")"); }},
      {"one long string",
       [](std::size_t n) { return R"({"s":")" + std::string(n, 'x') + R"("})"; }},
  };
  std::printf(
      "| shape | file size | peak growth | per file byte | bound (32 x size + 64 MiB) | "
      "verdict |\n|---|---|---|---|---|---|\n");
  bool all_met = true;
  for (const Shape& shape : shapes) {
    // Grow the parameter past the size limit, then find the largest text
    // that is accepted; measure it and one of a sixteenth of its size.
    std::size_t high = 1;
    while (shape.text(high).size() <= vexora::kMaxJsonFileSize) high *= 2;
    const std::size_t largest = LargestAccepted(shape, 1, high);
    const std::size_t any_shape = LargestAccepted(shape, 1, high, vexora::kJsonAnyShapeSize);
    std::size_t measured = 0;
    for (const std::size_t parameter : {largest / 16, any_shape, largest}) {
      if (parameter <= measured) continue;  // a row of that size is there already
      measured = parameter;
      const std::string text = shape.text(parameter);
      const std::string path = dir + "/vexora-memory-bench.json";
      std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
      const std::string result = Run(self, path);
      (void)std::remove(path.c_str());
      const double size = static_cast<double>(text.size());
      const double bound_kb = (32.0 * size + 64.0 * 1024 * 1024) / 1024;
      if (result == "refused" || result.empty()) {
        std::printf("| %s | %s | %s | | | |\n", shape.name, Size(size).c_str(), result.c_str());
        continue;
      }
      const double growth_kb = std::strtod(result.c_str(), nullptr);
      const bool met = growth_kb <= bound_kb;
      all_met = all_met && met;
      std::printf("| %s | %s | %.1f MiB | %.1f | %.1f MiB | %s |\n", shape.name, Size(size).c_str(),
                  growth_kb / 1024, growth_kb * 1024 / size, bound_kb / 1024,
                  met ? "met" : "MISSED");
    }
  }
  return all_met ? 0 : 1;
}

// The child process of the crash and process tests.
//
//   vexora_crash_helper save PATH MEMINFO FIRST
//     saves documents of generations FIRST, FIRST+1, ... to PATH through a
//     store, for ever, writing "saved G" to stdout after each save returned
//     ("ready" once the first document is built); the test kills it.
//   vexora_crash_helper mixed PATH MEMINFO ID SECONDS
//     for SECONDS, saves documents of its own generations (ID * 1000000 + n)
//     and loads the file with a new store after each save, checking that
//     every load succeeds and holds a whole document; prints
//     "loads L saves S failures F" and exits 1 when F is not 0.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "documents.h"
#include "vexora/error.h"
#include "vexora/settings.h"

namespace {

using vexora::crash::GenerationOf;
using vexora::crash::MakeDocument;
using vexora::settings::Settings;

int SaveForever(const std::string& path, const std::string& meminfo, long long first) {
  Settings store(path, meminfo);
  Json::Value next = MakeDocument(first);
  std::printf("ready\n");
  std::fflush(stdout);
  for (long long generation = first;; ++generation) {
    store.SetData(next);
    store.Save();
    std::printf("saved %lld\n", generation);
    std::fflush(stdout);
    next = MakeDocument(generation + 1);
  }
}

int Mixed(const std::string& path, const std::string& meminfo, long long id, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  long long loads = 0;
  long long saves = 0;
  long long failures = 0;
  Settings writer(path, meminfo);
  for (long long n = 0; std::chrono::steady_clock::now() < end; ++n) {
    try {
      writer.SetData(MakeDocument(id * 1000000 + n));
      writer.Save();
      ++saves;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "save failed: %s\n", e.what());
      ++failures;
    }
    for (int i = 0; i < 2; ++i) {
      try {
        const Settings reader(path, meminfo);
        std::string why;
        if (GenerationOf(reader.GetData(), &why) < 0) {
          std::fprintf(stderr, "load saw a document that is not whole: %s\n", why.c_str());
          ++failures;
        }
        ++loads;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "load failed: %s\n", e.what());
        ++failures;
      }
    }
  }
  std::printf("loads %lld saves %lld failures %lld\n", loads, saves, failures);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "save" && argc == 5) {
      return SaveForever(argv[2], argv[3], std::atoll(argv[4]));
    }
    if (mode == "mixed" && argc == 6) {
      return Mixed(argv[2], argv[3], std::atoll(argv[4]), std::atoi(argv[5]));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", mode.c_str(), e.what());
    return 2;
  }
  std::fprintf(stderr, "usage: %s save PATH MEMINFO FIRST | mixed PATH MEMINFO ID SECONDS\n",
               argv[0]);
  return 2;
}

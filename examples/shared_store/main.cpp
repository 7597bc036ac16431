// How the threads of one program share a settings store.
//
// The store's reads (Get, GetData) may run in any number of threads at once,
// but never beside a change of the store (Reload, ReloadIfChanged, SetData,
// Save): the program keeps them apart. A std::shared_mutex does that with
// the least waiting: readers take it shared, the one thread that polls the
// file for changes takes it exclusively, and only for the reload itself.
//
// Here four readers read two members that every version of the file holds
// at the same value, while the main thread writes new versions of the file
// and a reload thread picks them up. Each reader checks that it never sees
// the two disagree and never sees the generation go back.
//
// Usage: vexora-shared-store SETTINGS_FILE
// Prints "readers saw generations 0..N, whole every time" and exits 0, or
// says what went wrong and exits 1.
#include <vexora/error.h>
#include <vexora/json_file.h>
#include <vexora/settings.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kGenerations = 50;

// The program's lock around its store.
std::shared_mutex store_lock;

bool WriteGeneration(const std::string& path, int generation) {
  Json::Value document(Json::objectValue);
  document["generation"] = generation;
  document["copy"] = generation;
  return vexora::WriteJsonFile(path, document);
}

// A hand edit that leaves the file broken, written the way an editor
// writes: a new file renamed over the old one.
bool WriteBroken(const std::string& path, int generation) {
  const std::string temporary = path + ".edit";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << "{\"generation\": " << generation << ",}\n";
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int break_at = 0;  // none
  if (argc == 4 && std::string(argv[2]) == "--break-at") break_at = std::atoi(argv[3]);
  if ((argc != 2 && argc != 4) || (argc == 4 && (break_at < 1 || break_at > kGenerations))) {
    std::fprintf(stderr, "usage: %s SETTINGS_FILE [--break-at 1..%d]\n", argv[0], kGenerations);
    return 2;
  }
  const std::string path = argv[1];
  if (!WriteGeneration(path, 0)) {
    std::perror(path.c_str());
    return 1;
  }
  try {
    vexora::settings::Settings store(path, "/proc/meminfo");
    std::atomic<bool> done{false};
    std::atomic<bool> mixed{false};
    std::atomic<int> highest{0};
    std::atomic<int> refused{0};  // versions of the file that did not load

    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
      readers.emplace_back([&] {
        int last = 0;
        while (!done.load()) {
          int generation = 0;
          int copy = 0;
          {
            const std::shared_lock<std::shared_mutex> read(store_lock);
            generation = store.Get<int>("generation", -1);
            copy = store.Get<int>("copy", -1);
          }
          if (generation != copy || generation < last) mixed = true;
          last = generation;
          int seen = highest.load();
          while (generation > seen && !highest.compare_exchange_weak(seen, generation)) {
          }
          // A reader does its work between reads. One that took the lock
          // again at once, with three others doing the same, would leave
          // the reload no moment without a reader: glibc's shared mutex
          // prefers readers, and the reload would wait for ever.
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      });
    }
    // The program's own loop asking the file whether it changed: one stat()
    // when it did not, a reload under the exclusive lock when it did.
    std::thread reloader([&] {
      while (!done.load()) {
        try {
          const std::unique_lock<std::shared_mutex> change(store_lock);
          store.ReloadIfChanged();
        } catch (const vexora::settings::LoadError& e) {
          // The store keeps the document it had: the readers go on with
          // the last good settings. Thrown once per change of the file, so
          // this is one line per broken version, not one per poll.
          std::fprintf(stderr, "%s does not load (%s); serving generation %d, the last good one\n",
                       path.c_str(), e.failure().reason.c_str(), store.Get<int>("generation", -1));
          ++refused;
        } catch (const vexora::Error& e) {
          // Any other failure of the reload (the system refused a read):
          // the same, without the failure's details.
          std::fprintf(stderr, "%s: %s; serving the last good settings\n", path.c_str(),
                       e.message());
          ++refused;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });

    for (int generation = 1; generation <= kGenerations; ++generation) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (generation == break_at) {
        // Once the readers have the generation before, so that the message
        // names it.
        const auto served_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (highest.load() < generation - 1 && std::chrono::steady_clock::now() < served_by) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const int before = refused.load();
        if (!WriteBroken(path, generation)) {
          std::perror(path.c_str());
          mixed = true;
        }
        const auto seen_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (refused.load() == before && std::chrono::steady_clock::now() < seen_by) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
      if (!WriteGeneration(path, generation)) {
        std::perror(path.c_str());
        mixed = true;
      }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (highest.load() < kGenerations && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done = true;
    reloader.join();
    for (std::thread& reader : readers) reader.join();

    if (mixed.load() || highest.load() != kGenerations) {
      std::printf("readers saw a mixed or older document, or not the last one (%d of %d)\n",
                  highest.load(), kGenerations);
      return 1;
    }
    if (break_at != 0 && refused.load() == 0) {
      std::printf("the reload thread never saw the version that does not load\n");
      return 1;
    }
    std::printf("readers saw generations 0..%d, whole every time", kGenerations);
    if (refused.load() != 0) {
      std::printf("; versions that did not load, kept out: %d", refused.load());
    }
    std::printf("\n");
    return 0;
  } catch (const vexora::Error& e) {
    std::fprintf(stderr, "%s\n", e.message());
    return 1;
  }
}

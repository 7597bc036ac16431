// Concurrency of the store and the toolkit, written to be run under
// ThreadSanitizer as much as on its own: many threads making the first
// Instance() call at once, Reload() calls that must run one after another,
// readers running together, one MemInfo snapshot queried from many threads,
// and a Mutex hammered from several threads.
//
// Instance() works on the fixed path /var/packages/Vexora/etc/settings, so
// those cases run in a forked child with a private mount namespace and a
// tmpfs over /var/packages (or over /var, where /var/packages does not
// exist), and are skipped where namespaces are not permitted.
//
// Whether two loads overlapped is observed from outside, through inotify:
// a load opens and closes the settings file once, so loads that run one
// after another show strictly alternating open and close events.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "syslog_capture.h"
#include "temp_dir.h"
#include "vexora/common.h"
#include "vexora/error.h"
#include "vexora/json_io.h"
#include "vexora/meminfo.h"
#include "vexora/mutex.h"
#include "vexora/settings.h"

namespace vexora {
namespace {

using settings::Settings;
using test::DataPath;
using test::SyslogCapture;
using test::TempDir;
using test::WriteFile;

constexpr int kThreads = 16;

// Starts `count` threads that each wait for a common start signal before
// running `body(index)`, so that they really meet in the code under test,
// then joins them.
void RunTogether(int count, const std::function<void(int)>& body) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      body(i);
    });
  }
  while (ready.load() < count) std::this_thread::yield();
  go.store(true);
  for (std::thread& thread : threads) thread.join();
}

// The open and close events that inotify reports for one file.
class FileAccessWatch {
 public:
  explicit FileAccessWatch(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) {
      inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE);
    }
  }
  ~FileAccessWatch() {
    if (fd_ >= 0) close(fd_);
  }
  FileAccessWatch(const FileAccessWatch&) = delete;
  FileAccessWatch& operator=(const FileAccessWatch&) = delete;

  // The events so far as a string, 'o' for an open and 'c' for a close.
  std::string Events() {
    std::string events;
    alignas(inotify_event) char buffer[4096];
    while (true) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t p = 0; p < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + p);
        if (event->mask & IN_OPEN) events += 'o';
        if (event->mask & IN_CLOSE) events += 'c';
        p += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return events;
  }

 private:
  int fd_;
};

// "ococ...": `count` loads that ran strictly one after another.
std::string Alternating(int count) {
  std::string events;
  for (int i = 0; i < count; ++i) events += "oc";
  return events;
}

// ---------------------------------------------------------------------------
// The process-wide store, in a child with a private /var/packages.

// Runs `body` in a forked child whose mount namespace is its own, with an
// empty /var/packages/Vexora/etc. The child reports its failures as text;
// an empty report is a pass.
void RunWithPrivatePackageDir(const std::function<std::string()>& body) {
  const test::ChildOutcome outcome = test::RunInChild(
      [&]() -> std::string {
        std::string skip = test::EnterPrivateMountNamespace();
        if (skip.empty()) skip = test::EnterPrivatePackageDir();
        if (!skip.empty()) return skip;
        return body();
      },
      60);
  if (outcome.skipped) GTEST_SKIP() << outcome.message;
  EXPECT_EQ(outcome.message, "");
}

TEST(InstanceThreads, ConcurrentFirstCallsBuildOneStoreWithOneLoad) {
  RunWithPrivatePackageDir([]() -> std::string {
    WriteFile(settings::kSettingsPath, "{\"generation\": 7, \"enable_keyword_filter\": false}");
    FileAccessWatch watch(settings::kSettingsPath);
    std::vector<Settings*> stores(kThreads, nullptr);
    std::vector<int> generations(kThreads, -1);
    RunTogether(kThreads, [&](int i) {
      Settings& store = Settings::Instance();
      stores[static_cast<std::size_t>(i)] = &store;
      generations[static_cast<std::size_t>(i)] = store.Get<int>("generation");
    });
    std::string failure;
    for (int i = 0; i < kThreads; ++i) {
      if (stores[static_cast<std::size_t>(i)] != stores[0]) failure += "a second store was built; ";
      if (generations[static_cast<std::size_t>(i)] != 7)
        failure += "a thread saw another document; ";
    }
    if (Settings::Instance().Get<bool>(settings::kEnableKeywordFilter)) {
      failure += "the file's member was replaced by its default; ";
    }
    const std::string events = watch.Events();
    if (events != Alternating(1))
      failure += "settings file opened and closed as \"" + events + "\"";
    return failure;
  });
}

// A first load that fails leaves no store, so every waiting caller tries
// again with a fresh read, one at a time, and each gets the error.
TEST(InstanceThreads, FailedFirstLoadIsRetriedByEveryCaller) {
#if defined(__SANITIZE_THREAD__)
  // GCC 12's ThreadSanitizer runtime does not wake the callers waiting on a
  // static's guard when the initialiser throws (its __cxa_guard_abort only
  // resets the guard), so they would wait for ever. Plain builds and the
  // address sanitizer run this case.
  GTEST_SKIP() << "ThreadSanitizer's __cxa_guard_abort leaves waiting threads asleep";
#endif
  RunWithPrivatePackageDir([]() -> std::string {
    WriteFile(settings::kSettingsPath, "{\"generation\": ");
    SyslogCapture capture;
    std::atomic<int> refused{0};
    std::atomic<int> other{0};
    {
      FileAccessWatch watch(settings::kSettingsPath);
      RunTogether(kThreads, [&](int) {
        try {
          Settings::Instance();
          other.fetch_add(1);
        } catch (const Error& e) {
          (e.code() == Error::LOAD_SETTINGS_ERROR ? refused : other).fetch_add(1);
        }
      });
      std::string failure;
      if (refused.load() != kThreads || other.load() != 0) {
        failure += std::to_string(refused.load()) + " of " + std::to_string(kThreads) +
                   " callers got error 1200; ";
      }
      const std::string events = watch.Events();
      if (events != Alternating(kThreads))
        failure += "file opened and closed as \"" + events + "\"; ";
      std::size_t load_lines = 0;
      for (const std::string& text : capture.Texts()) {
        if (test::IsFailureLine(text, "settings.cpp", "Load",
                                "Failed [!data_.fromFile(path_)], reason: Load settings error")) {
          ++load_lines;
        }
      }
      if (load_lines != static_cast<std::size_t>(kThreads) ||
          capture.Texts().size() != load_lines) {
        failure += std::to_string(capture.Texts().size()) + " lines logged, " +
                   std::to_string(load_lines) + " of them the Load line; ";
      }
      if (!failure.empty()) return failure;
    }
    WriteFile(settings::kSettingsPath, "{\"generation\": 8}");
    return Settings::Instance().Get<int>("generation") == 8 ? ""
                                                            : "the repaired file was not loaded";
  });
}

// ---------------------------------------------------------------------------
// Stores of their own.

class StoreThreads : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string path_ = dir_.File("settings");
};

TEST_F(StoreThreads, ConcurrentReloadsRunOneAfterAnother) {
  constexpr int kReloads = 6;
  // A large file keeps each read long enough for overlapping loads to show.
  Json::Value document(Json::objectValue);
  document["generation"] = 3;
  for (int i = 0; i < 5000; ++i) document["key" + std::to_string(i)] = i;
  ASSERT_TRUE(WriteJsonFile(path_, document));
  Settings store(path_, DataPath("meminfo/sample-3.txt"));
  FileAccessWatch watch(path_);
  RunTogether(8, [&](int) {
    for (int i = 0; i < kReloads; ++i) store.Reload();
  });
  EXPECT_EQ(watch.Events(), Alternating(8 * kReloads));
  EXPECT_EQ(store.Get<int>("generation"), 3);
  EXPECT_TRUE(store.Get<bool>(settings::kEnablePreloadIndices));
}

// A Reload that throws releases the mutex on its way out: the others go on,
// still one at a time, and nobody hangs.
TEST_F(StoreThreads, FailingReloadsReleaseTheMutex) {
  constexpr int kReloads = 10;
  WriteFile(path_, "{}");
  Settings store(path_, DataPath("meminfo/sample-3.txt"));
  WriteFile(path_, "[1, 2");
  SyslogCapture capture;
  FileAccessWatch watch(path_);
  std::atomic<int> refused{0};
  RunTogether(6, [&](int) {
    for (int i = 0; i < kReloads; ++i) {
      try {
        store.Reload();
      } catch (const Error& e) {
        if (e.code() == Error::LOAD_SETTINGS_ERROR) refused.fetch_add(1);
      }
    }
  });
  EXPECT_EQ(refused.load(), 6 * kReloads);
  EXPECT_EQ(watch.Events(), Alternating(6 * kReloads));
  EXPECT_EQ(capture.Texts().size(), static_cast<std::size_t>(6 * kReloads));
  WriteFile(path_, "{\"generation\": 4}");
  store.Reload();
  EXPECT_EQ(store.Get<int>("generation"), 4);
}

// Reads take no lock and must not change the document: any write hidden in
// a read (a member added by a non-const lookup, a cached conversion) is a
// data race that ThreadSanitizer reports, and a changed document is seen here.
TEST_F(StoreThreads, ReadersRunTogether) {
  Json::Value document(Json::objectValue);
  for (int i = 0; i < 200; ++i) {
    document["key" + std::to_string(i)] = i;
    document["text" + std::to_string(i)] = "value " + std::to_string(i);
  }
  document["nested"]["list"].append(1.5);
  ASSERT_TRUE(WriteJsonFile(path_, document));
  const Settings store(path_, DataPath("meminfo/sample-6.txt"));
  const Json::Value before = store.GetData();
  std::atomic<int> mismatches{0};
  RunTogether(kThreads, [&](int t) {
    for (int round = 0; round < 20; ++round) {
      for (int i = t % 7; i < 200; i += 7) {
        const std::string n = std::to_string(i);
        if (store.Get<int>("key" + n) != i) mismatches.fetch_add(1);
        if (store.Get<std::string>("text" + n) != "value " + n) mismatches.fetch_add(1);
        if (store.Get<bool>("absent" + n)) mismatches.fetch_add(1);
        if (store.Get<int>("text" + n) != 0) mismatches.fetch_add(1);
      }
      if (!store.Get<bool>(settings::kEnableKeywordFilter)) mismatches.fetch_add(1);
      if (store.Get<bool>(settings::kEnablePreloadIndices)) mismatches.fetch_add(1);
      if (store.GetData() != before) mismatches.fetch_add(1);
    }
  });
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(store.GetData(), before);
  EXPECT_FALSE(store.GetData().isMember("absent0"));
}

// Different stores may load at once (one thread per store, as the contract
// asks); they share the default document, and each must still get the
// defaults of its own memory figures.
TEST_F(StoreThreads, StoresOnDifferentFilesLoadTogether) {
  constexpr int kStores = 8;
  std::vector<std::unique_ptr<Settings>> stores;
  for (int i = 0; i < kStores; ++i) {
    const std::string path = dir_.File("settings-" + std::to_string(i));
    WriteFile(path, "{}");
    stores.push_back(std::make_unique<Settings>(
        path, DataPath(i % 2 == 0 ? "meminfo/sample-6.txt" : "meminfo/sample-3.txt")));
  }
  std::atomic<int> wrong{0};
  RunTogether(kStores, [&](int t) {
    Settings& store = *stores[static_cast<std::size_t>(t)];
    const bool large = t % 2 == 1;
    for (int i = 0; i < 20; ++i) {
      store.Reload();
      const Json::Value data = store.GetData();
      if (data[settings::kEnablePreloadIndices].asBool() != large ||
          data[settings::kEnableCppjiebaDict].asBool() != large ||
          !data[settings::kEnableKeywordFilter].asBool() || data.size() != 3) {
        wrong.fetch_add(1);
      }
    }
  });
  EXPECT_EQ(wrong.load(), 0);
}

// ---------------------------------------------------------------------------
// The toolkit.

TEST(MemInfoThreads, OneSnapshotAnswersManyThreads) {
  const std::vector<std::string> names = {MEMINFO_MEMTOTAL,  MEMINFO_MEMFREE,  MEMINFO_CACHED,
                                          MEMINFO_SWAPTOTAL, MEMINFO_SWAPFREE, "VmallocTotal",
                                          "HugePages_Total", "NoSuchField",    ""};
  for (const char* sample : {"meminfo/sample-1.txt", "meminfo/sample-6.txt"}) {
    const std::shared_ptr<MemInfo> info = newClassInit<MemInfo>(DataPath(sample));
    std::map<std::string, long long> expected;
    for (const std::string& name : names) expected[name] = info->GetMemInfoSize(name);
    const bool sufficient = info->IsMemorySufficient();
    ASSERT_GT(expected[MEMINFO_MEMTOTAL], 0) << sample;
    std::atomic<int> mismatches{0};
    RunTogether(kThreads, [&](int) {
      for (int round = 0; round < 200; ++round) {
        for (const std::string& name : names) {
          if (info->GetMemInfoSize(name) != expected.at(name)) mismatches.fetch_add(1);
        }
        if (info->IsMemorySufficient() != sufficient) mismatches.fetch_add(1);
      }
    });
    EXPECT_EQ(mismatches.load(), 0) << sample;
  }
}

// A plain counter guarded only by the Mutex: every lost update shows in the
// total, and ThreadSanitizer sees any access the lock does not order.
TEST(MutexThreads, GuardsACounterExactly) {
  constexpr int kWorkers = 8;
  constexpr long kIncrements = 20000;
  Mutex mutex;
  long counter = 0;
  std::atomic<int> failed_calls{0};
  RunTogether(kWorkers, [&](int t) {
    for (long i = 0; i < kIncrements; ++i) {
      switch ((t + i) % 3) {
        case 0: {
          LockMutex lock(mutex);
          ++counter;
          break;
        }
        case 1:
          if (!mutex.Lock()) failed_calls.fetch_add(1);
          ++counter;
          if (!mutex.Unlock()) failed_calls.fetch_add(1);
          break;
        default:
          while (!mutex.TryLock()) std::this_thread::yield();
          ++counter;
          if (!mutex.Unlock()) failed_calls.fetch_add(1);
          break;
      }
    }
  });
  EXPECT_EQ(failed_calls.load(), 0);
  EXPECT_EQ(counter, kWorkers * kIncrements);
}

}  // namespace
}  // namespace vexora

// Crash safety and processes.
//
// A save is a new temporary file ".settings.tmp-PID-N-HEX" in the settings
// file's directory, written, fsync'ed and renamed over the file while its
// writer holds an flock on it; just before that rename, the old file is
// linked to ".settings.prev-tmp-PID-N-HEX" and that name renamed over
// settings.prev. A writer killed before the rename leaves that one
// temporary file (and perhaps that one name) and the old document; the next
// save removes every temporary file whose lock it can take, and every such
// name whose temporary file is gone or unlocked. The tests below kill a saving child
// at random moments and check exactly that, run several processes saving
// and loading one file at once, and load bad files in children whose time
// and memory are bounded.
//
// VEXORA_CRASH_KILLS (default 60) and VEXORA_CRASH_SECONDS (default 3) make
// the runs longer.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "documents.h"
#include "sandbox.h"
#include "subprocess.h"
#include "syslog_capture.h"
#include "temp_dir.h"
#include "vexora/error.h"
#include "vexora/json_io.h"
#include "vexora/settings.h"

namespace vexora {
namespace {

using crash::GenerationOf;
using crash::MakeDocument;
using test::DataPath;
using test::Subprocess;
using test::SubprocessResult;
using test::TempDir;
using test::WriteFile;

int EnvOr(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

std::string MemInfo() { return DataPath("meminfo/sample-1.txt"); }

// The last generation a "saved G" line reports, or -1.
long long LastSaved(const std::string& output) {
  const std::size_t at = output.rfind("saved ");
  return at == std::string::npos ? -1 : std::atoll(output.c_str() + at + 6);
}

// The names in `dir` that start with `prefix`: by default the temporary
// files of saves, or (".settings.prev-tmp-") their previous versions'
// temporary names.
std::vector<std::string> TempFiles(const TempDir& dir,
                                   const std::string& prefix = ".settings.tmp-") {
  std::vector<std::string> temps;
  for (const std::string& name : dir.Names()) {
    if (name.compare(0, prefix.size(), prefix) == 0) temps.push_back(name);
  }
  return temps;
}

constexpr char kPrevTempPrefix[] = ".settings.prev-tmp-";

// The generation settings.prev holds, -1 when there is none; the test
// fails when it is not one whole document.
long long PrevGeneration(const std::string& path, int kill_no) {
  Json::Value document;
  std::string error;
  if (!ReadJsonFile(JsonPreviousPath(path), document, &error)) {
    EXPECT_EQ(errno, ENOENT) << "after kill " << kill_no << ": settings.prev: " << error;
    return -1;
  }
  std::string why;
  const long long generation = GenerationOf(document, &why);
  EXPECT_GE(generation, 0) << "after kill " << kill_no << " settings.prev is not whole: " << why;
  return generation;
}

TEST(CrashSafety, KilledSavesLeaveAWholeDocumentAndNoPileOfTempFiles) {
  const int kills = EnvOr("VEXORA_CRASH_KILLS", 60);
  TempDir dir;
  const std::string path = dir.File("settings");
  ASSERT_TRUE(WriteJsonFile(path, MakeDocument(0)));
  long long on_disk = 0;
  long long prev_on_disk = -1;  // the first write had no file to keep
  std::mt19937 random(std::random_device{}());
  int left_temp_files = 0;
  int interrupted_saves = 0;
  long long completed_saves = 0;
  for (int kill_no = 1; kill_no <= kills; ++kill_no) {
    const long long first = kill_no * 1000000LL;
    Subprocess child =
        Subprocess::Exec({VEXORA_CRASH_HELPER, "save", path, MemInfo(), std::to_string(first)});
    ASSERT_TRUE(child.started());
    std::string output = child.ReadUntil("ready\n");
    ASSERT_NE(output.find("ready\n"), std::string::npos) << "the helper did not start: " << output;
    // Anywhere from inside the first save to a few saves later.
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60000)(random)));
    child.Kill(SIGKILL);
    const SubprocessResult result = child.Wait();
    output += result.out;
    ASSERT_EQ(result.status, 128 + SIGKILL) << "the helper ended on its own: " << output;

    Json::Value document;
    std::string error;
    ASSERT_TRUE(ReadJsonFile(path, document, &error)) << "after kill " << kill_no << ": " << error;
    std::string why;
    const long long found = GenerationOf(document, &why);
    ASSERT_GE(found, 0) << "after kill " << kill_no << " the file is not one document: " << why;
    // The document of the last save that returned, or the one being saved
    // when the kill came (its rename may have been done).
    const long long last = LastSaved(output);
    const long long expected_old = last < 0 ? on_disk : last;
    const long long expected_new = last < 0 ? first : last + 1;
    ASSERT_TRUE(found == expected_old || found == expected_new)
        << "after kill " << kill_no << " the file holds generation " << found << ", expected "
        << expected_old << " or " << expected_new;
    if (found == expected_new) ++interrupted_saves;
    completed_saves += last < 0 ? 0 : last - first + 1;
    // settings.prev: the version before the file's. Its rename comes before
    // the file's, so the new document never stands beside the older one.
    const long long older = last < 0 ? prev_on_disk : last == first ? on_disk : last - 1;
    const long long prev = PrevGeneration(path, kill_no);
    if (found == expected_new) {
      ASSERT_EQ(prev, expected_old) << "after kill " << kill_no << " settings.prev";
    } else {
      ASSERT_TRUE(prev == older || prev == expected_old)
          << "after kill " << kill_no << " settings.prev holds generation " << prev << ", expected "
          << older << " or " << expected_old;
    }
    on_disk = found;
    prev_on_disk = prev;

    // The save that was cut short may leave its temporary file and its
    // previous version's temporary name; the first save of the next helper
    // removes them, so there is never more than one of each.
    const std::vector<std::string> temps = TempFiles(dir);
    ASSERT_LE(temps.size(), 1u) << "after kill " << kill_no << ": " << temps.size()
                                << " temporary files";
    ASSERT_LE(TempFiles(dir, kPrevTempPrefix).size(), 1u) << "after kill " << kill_no;
    left_temp_files += static_cast<int>(temps.size());
  }
  // A save that writes (one with nothing to write leaves the directory as
  // it is) removes the temporary file the last kill may have left.
  settings::Settings store(path, MemInfo());
  store.SetData(store.GetData());
  store.Save();
  EXPECT_TRUE(TempFiles(dir).empty());
  EXPECT_TRUE(TempFiles(dir, kPrevTempPrefix).empty());
  EXPECT_EQ(GenerationOf(store.GetData(), nullptr), on_disk);
  EXPECT_EQ(PrevGeneration(path, kills + 1), on_disk);
  std::printf(
      "kills survived: %d, saves completed: %lld, kills after the rename: %d, "
      "kills that left a temporary file: %d\n",
      kills, completed_saves, interrupted_saves, left_temp_files);
}

TEST(CrashSafety, ProcessesSavingAndLoadingOneFileSeeWholeDocuments) {
  const int processes = 4;
  const int seconds = EnvOr("VEXORA_CRASH_SECONDS", 3);
  TempDir dir;
  const std::string path = dir.File("settings");
  ASSERT_TRUE(WriteJsonFile(path, MakeDocument(0)));
  std::vector<Subprocess> children;
  for (int id = 1; id <= processes; ++id) {
    children.push_back(Subprocess::Exec({VEXORA_CRASH_HELPER, "mixed", path, MemInfo(),
                                         std::to_string(id), std::to_string(seconds)}));
    ASSERT_TRUE(children.back().started());
  }
  long long loads = 0;
  long long saves = 0;
  for (Subprocess& child : children) {
    const SubprocessResult result = child.Wait();
    const std::string& output = result.out;
    EXPECT_EQ(result.status, 0) << output;
    long long l = 0, s = 0, f = -1;
    ASSERT_EQ(std::sscanf(output.c_str(), "loads %lld saves %lld failures %lld", &l, &s, &f), 3)
        << output;
    EXPECT_EQ(f, 0);
    EXPECT_GT(l, 0);
    EXPECT_GT(s, 0);
    loads += l;
    saves += s;
  }
  Json::Value document;
  ASSERT_TRUE(ReadJsonFile(path, document));
  EXPECT_GT(GenerationOf(document, nullptr), 0);
  EXPECT_TRUE(TempFiles(dir).empty());
  EXPECT_TRUE(TempFiles(dir, kPrevTempPrefix).empty());
  std::printf("%d processes for %d s: %lld loads, %lld saves, none failed\n", processes, seconds,
              loads, saves);
}

// ---------------------------------------------------------------------------
// Bad files, each loaded in a child: a clear 1200 with the expected line, no
// hang (the child has a 60 s alarm), no crash, and the child's peak memory
// reported back.

struct LoadOutcome {
  bool exited = false;
  int code = -1;       // 0: loaded, 1: Error 1200 with the expected line, else a failure
  std::string report;  // what the child saw, when it failed
  long peak_rss_kb = 0;
};

// Runs `load` in a forked child, optionally as user 65534 (when root),
// capturing the library's lines there; the child's own peak RSS comes back.
LoadOutcome RunLoad(const std::function<std::string()>& load, bool unprivileged) {
  Subprocess child = Subprocess::Fork([&] {
    alarm(60);
    if (unprivileged && geteuid() == 0 && !test::BecomeNobody().empty()) {
      return 3;
    }
    const std::string failure = load();
    if (!failure.empty() && write(STDOUT_FILENO, failure.data(), failure.size()) < 0) return 4;
    return failure.empty() ? 1 : 2;
  });
  LoadOutcome outcome;
  if (!child.started()) return outcome;
  const SubprocessResult result = child.Wait(90);
  outcome.report = result.out;
  outcome.exited = result.status >= 0 && result.status < 128;
  outcome.code = outcome.exited ? result.status : 128 - result.status;
  outcome.peak_rss_kb = result.peak_rss_kb;
  return outcome;
}

// In the child: every path must throw Error 1200 after the Load line, with
// " [err: TEXT]" exactly when `errno_text` is not empty. Returns "" or what
// went wrong.
std::string ExpectRefused(const std::vector<std::string>& paths, const std::string& errno_text) {
  const std::string line = "Failed [!data_.fromFile(path_)], reason: Load settings error" +
                           (errno_text.empty() ? "" : " [err: " + errno_text + "]");
  for (const std::string& path : paths) {
    test::SyslogCapture capture;
    try {
      settings::Settings store(path, MemInfo());
      return path + ": loaded";
    } catch (const Error& e) {
      if (e.code() != Error::LOAD_SETTINGS_ERROR)
        return path + ": code " + std::to_string(e.code());
    } catch (const std::exception& e) {
      return path + ": " + e.what();
    }
    const std::vector<std::string> texts = capture.Texts();
    if (texts.size() != 1 || !test::IsFailureLine(texts[0], "settings.cpp", "Load", line)) {
      return path + ": logged " + (texts.empty() ? std::string("nothing") : texts[0]);
    }
  }
  return "";
}

class BadFiles : public ::testing::Test {
 protected:
  void ExpectRefusedInChild(const std::vector<std::string>& paths, const std::string& errno_text,
                            bool unprivileged = false) {
    const LoadOutcome outcome =
        RunLoad([&] { return ExpectRefused(paths, errno_text); }, unprivileged);
    EXPECT_TRUE(outcome.exited) << "the child ended by signal " << -outcome.code;
    EXPECT_EQ(outcome.code, 1) << outcome.report;
    last_peak_rss_kb_ = outcome.peak_rss_kb;
  }

  TempDir dir_;
  long last_peak_rss_kb_ = 0;
};

TEST_F(BadFiles, EveryMustFailConformanceFile) {
  std::vector<std::string> paths;
  const std::string corpus = DataPath("JSONTestSuite");
  if (DIR* d = opendir(corpus.c_str())) {
    while (const dirent* entry = readdir(d)) {
      if (std::strncmp(entry->d_name, "n_", 2) == 0) paths.push_back(corpus + "/" + entry->d_name);
    }
    closedir(d);
  }
  ASSERT_GT(paths.size(), 180u);
  ExpectRefusedInChild(paths, "");
}

TEST_F(BadFiles, MalformedContents) {
  struct Row {
    const char* name;
    std::string contents;
  };
  const std::vector<Row> rows = {
      {"deep", std::string(200000, '[') + std::string(200000, ']')},
      {"nul-in-string", std::string("{\"a\": \"x\0y\"}", 12)},
      {"nul-after-document", std::string("{}\0", 3)},
      {"only-nul", std::string(64, '\0')},
      // Bytes of 0x80 and above are taken as they are inside a string
      // only; outside one, and at the end of a file cut inside a string,
      // they are malformed.
      {"high-bytes-as-value", "{\"a\": \xff\xfe}"},
      {"high-bytes-as-key", "{\xc0\xaf: 1}"},
      {"cut-inside-multibyte", "{\"a\": \"\xe2\x82"},
      {"empty", ""},
  };
  std::vector<std::string> paths;
  for (const Row& row : rows) {
    paths.push_back(dir_.File(row.name));
    WriteFile(paths.back(), row.contents);
  }
  ExpectRefusedInChild(paths, "");
}

// 100 MB of one string: refused by its size, without being read.
TEST_F(BadFiles, HundredMegabyteStringWithBoundedMemory) {
  constexpr std::size_t kSize = std::size_t{100} << 20;
  const std::string path = dir_.File("huge");
  {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string chunk(std::size_t{1} << 20, 'a');
    ASSERT_EQ(write(fd, "{\"s\": \"", 7), 7);
    for (std::size_t written = 7; written < kSize - 2; written += chunk.size()) {
      const std::size_t n = std::min(chunk.size(), kSize - 2 - written);
      ASSERT_EQ(write(fd, chunk.data(), n), static_cast<ssize_t>(n));
    }
    ASSERT_EQ(write(fd, "\"}", 2), 2);
    close(fd);
  }
  const std::string small = dir_.File("small");
  WriteFile(small, "[1]");
  ExpectRefusedInChild({small}, "");
  const long baseline_kb = last_peak_rss_kb_;
  ExpectRefusedInChild({path}, "");
  // Far below the file's size: nothing near the 100 MB is ever held.
  EXPECT_LT(last_peak_rss_kb_ - baseline_kb, 8 * 1024)
      << "peak RSS " << last_peak_rss_kb_ << " kB against " << baseline_kb << " kB";
}

// A path under a regular file cannot be checked for presence at all; it
// runs on the defaults with a line of its own (see the store's tests).
TEST_F(BadFiles, FifoAndDirectory) {
  const std::string fifo = dir_.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ExpectRefusedInChild({fifo}, "");  // opened without blocking, refused as not a regular file
  const std::string directory = dir_.File("directory");
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  ExpectRefusedInChild({directory}, std::strerror(EISDIR));
}

// Run as user 65534 where the test runs as root, since root reads any file.
TEST_F(BadFiles, FileWithoutReadPermission) {
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const std::string path = dir_.File("settings");
  WriteFile(path, "{}");
  ASSERT_EQ(chmod(path.c_str(), 0200), 0);
  ExpectRefusedInChild({path}, std::strerror(EACCES), /*unprivileged=*/true);
}

}  // namespace
}  // namespace vexora

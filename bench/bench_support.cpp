/*
 * Makes the inputs the benchmarks measure on first request and keeps them until exit. A flat size
 * passes through a chain: the document is built in memory, written as styled JSON into the scratch
 * directory, loaded from there as a store, and its data copied out for the floors. The caches hand
 * out references that stay valid because a std::map never moves its entries. They take no lock, so
 * calls must come from one thread. Fixture failures end the process, while the durable write
 * reports them to its caller.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "vexora/json_io.h"
#include "vexora/meminfo.h"

namespace vexora {
namespace bench {
namespace {

// Call it straight after the failing call, while errno still holds the cause. It leaves through
// exit, so static destructors run and a scratch directory already made is removed on this path
// too.
[[noreturn]] void Die(const std::string& what) {
  // The benchmarks run on one thread: strerror's and exit's shared state
  // is never raced.
  const char* reason = std::strerror(errno);  // NOLINT(concurrency-mt-unsafe)
  static_cast<void>(std::fprintf(stderr, "vexora_bench: %s: %s\n", what.c_str(), reason));
  std::exit(2);  // NOLINT(concurrency-mt-unsafe)
}

class ScratchDirectory {
 public:
  ScratchDirectory() {
    const char* base = std::getenv("VEXORA_BENCH_DIR");
    // An empty variable counts as unset here and on the next line; otherwise the pattern would
    // start at the root directory.
    if (base == nullptr || *base == '\0') base = std::getenv("TMPDIR");
    if (base == nullptr || *base == '\0') base = "/tmp";
    std::string pattern = std::string(base) + "/vexora-bench-XXXXXX";
    // mkdtemp overwrites the six X's in place, so it needs the string's own writable buffer;
    // afterwards pattern is the real path.
    if (::mkdtemp(pattern.data()) == nullptr) Die("cannot create a directory in " + pattern);
    path_ = pattern;
  }
  // FTW_DEPTH visits a directory after its contents, so remove finds it empty. FTW_PHYS does not
  // follow symbolic links, so a link is removed and its target left alone.
  ~ScratchDirectory() {
    ::nftw(
        path_.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  // A copy's destructor would delete the directory while the other object still names it.
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string FillerKey(int i) {
  // Room for any int: "key_", up to 11 characters for the number and the terminator make 16. Six
  // digits is a minimum width, so 1000000 simply takes seven and keys stay distinct.
  char key[16];
  static_cast<void>(std::snprintf(key, sizeof key, "key_%06d", i));
  return key;
}

std::string FillerPath(int i) {
  char path[48];
  static_cast<void>(std::snprintf(path, sizeof path, "/volume1/share/file-%06d.txt", i));
  return path;
}

}  // namespace

const std::string& ScratchDir() {
  static const ScratchDirectory dir;
  return dir.path();
}

std::string DataPath(const std::string& relative) {
  return std::string(VEXORA_BENCH_DATA_DIR) + "/" + relative;
}

const Json::Value& FlatDocument(int keys) {
  static std::map<int, Json::Value> cache;
  auto it = cache.find(keys);
  if (it != cache.end()) return it->second;
  Json::Value doc(Json::objectValue);
  doc[kBoolKey] = true;
  doc[kIntKey] = 500;
  doc[kStringKey] = "/volume1/@vexora/index/main";
  // Starts at 3 because three members are already in: keys = 30 adds fillers 3 to 29, 30 members
  // in all. The first fillers are 3 (false), 4 (the number 4) and 5 (a path); 6 then holds true.
  for (int i = 3; i < keys; ++i) {
    switch (i % 3) {
      case 0:
        doc[FillerKey(i)] = i % 2 == 0;
        break;
      case 1:
        doc[FillerKey(i)] = i;
        break;
      default:
        doc[FillerKey(i)] = FillerPath(i);
        break;
    }
  }
  return cache.emplace(keys, std::move(doc)).first->second;
}

const std::string& FlatDocumentFile(int keys) {
  static std::map<int, std::string> cache;
  auto it = cache.find(keys);
  if (it != cache.end()) return it->second;
  const std::string path = ScratchDir() + "/flat-" + std::to_string(keys) + ".json";
  WriteFileOrDie(path, JsonToStyledString(FlatDocument(keys)));
  return cache.emplace(keys, path).first->second;
}

namespace {

// A settings file as the service's programs keep it: the known keys (when
// asked for), then the kinds of member an administrator sets.
Json::Value SettingsLikeDocument(int keys, bool defaults_in_file) {
  Json::Value doc(Json::objectValue);
  if (defaults_in_file) {
    doc["enable_keyword_filter"] = true;
    doc["enable_preload_indices"] = false;
    doc["enable_cppjieba_dict"] = true;
  }
  const char* const names[] = {"index_path",      "result_limit", "log_level",
                               "excluded_shares", "thread_count", "indexed_extensions",
                               "schedule",        "language",     "max_file_size_mb",
                               "follow_links",    "owner_group",  "last_rebuild"};
  for (const char* name : names) {
    // The size includes the three known keys. With them, keys = 12 takes nine names and stops
    // before "follow_links"; without them it takes all twelve. The test is for equality, so keys
    // must be at least 3 when the known keys are in.
    if (static_cast<int>(doc.size()) == keys) break;
    const std::string key = name;
    if (key == "index_path") {
      doc[key] = "/volume1/@vexora/index/main";
    } else if (key == "excluded_shares" || key == "indexed_extensions") {
      // The new member starts as null, and the first append turns it into an array; "schedule"
      // below becomes an object in the same way.
      doc[key].append("photo");
      doc[key].append("@eaDir");
    } else if (key == "schedule") {
      doc[key]["start"] = "02:00";
      doc[key]["days"] = 127;
    } else if (key == "follow_links") {
      doc[key] = false;
    } else if (key == "log_level" || key == "language" || key == "owner_group") {
      doc[key] = "default";
    } else {
      doc[key] = 500;
    }
  }
  return doc;
}

}  // namespace

const Json::Value& CaseDocument(const FileCase& c) {
  if (!c.settings_like) return FlatDocument(c.keys);
  // Keyed by label, not by size: two cases can have the same number of keys and differ only in
  // whether the known keys are present. Labels must therefore be unique.
  static std::map<std::string, Json::Value> cache;
  auto it = cache.find(c.label);
  if (it != cache.end()) return it->second;
  return cache.emplace(c.label, SettingsLikeDocument(c.keys, c.defaults_in_file)).first->second;
}

const std::string& CaseFile(const FileCase& c) {
  if (!c.settings_like) return FlatDocumentFile(c.keys);
  static std::map<std::string, std::string> cache;
  auto it = cache.find(c.label);
  if (it != cache.end()) return it->second;
  std::string name = c.label;
  // A slash in the name would point into a subdirectory that does not exist.
  // "settings:3/defaults:in-file" becomes "settings-3-defaults-in-file".
  std::replace_if(
      name.begin(), name.end(), [](char ch) { return ch == '/' || ch == ':'; }, '-');
  const std::string path = ScratchDir() + "/" + name + ".json";
  WriteFileOrDie(path, JsonToStyledString(CaseDocument(c)));
  return cache.emplace(c.label, path).first->second;
}

double CaseBytes(const FileCase& c) {
  struct stat st {};
  // CaseFile writes the file on its first call, so there is one to measure whichever function runs
  // first.
  if (::stat(CaseFile(c).c_str(), &st) != 0) Die("cannot stat " + CaseFile(c));
  return static_cast<double>(st.st_size);
}

const settings::Settings& LoadedStore(int keys) {
  // Held by pointer, so that a Settings is built once in place and need not be copied or moved
  // into the map.
  static std::map<int, std::unique_ptr<settings::Settings>> cache;
  auto it = cache.find(keys);
  if (it != cache.end()) return *it->second;
  auto store = std::make_unique<settings::Settings>(FlatDocumentFile(keys), MemInfo::kDefaultPath);
  return *cache.emplace(keys, std::move(store)).first->second;
}

const Json::Value& LoadedDocument(int keys) {
  static std::map<int, Json::Value> cache;
  auto it = cache.find(keys);
  if (it != cache.end()) return it->second;
  return cache.emplace(keys, LoadedStore(keys).GetData()).first->second;
}

FileBytes ReadOnce(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Die("cannot open " + path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) Die("cannot stat " + path);
  // Kernel files report size 0; one page more than they hold is plenty.
  const std::size_t want = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 16384;
  FileBytes bytes;
  bytes.data.reset(new char[want]);  // not zero-filled, unlike a std::string
  const ssize_t n = ::read(fd, bytes.data.get(), want);
  if (n < 0) Die("cannot read " + path);
  ::close(fd);
  // The count read() returned, not the buffer's size; bytes beyond it are uninitialized.
  bytes.size = static_cast<std::size_t>(n);
  return bytes;
}

void WriteFileOrDie(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) Die("cannot create " + path);
  // fwrite may only fill the stream's buffer; fclose flushes it, so a full disk may show up only
  // there.
  if (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fclose(file) != 0) {
    Die("cannot write " + path);
  }
}

// Both runs use wall-clock time, because time spent waiting for the disk, as in fsync, does not
// count as CPU time.
void RegisterPair(const std::string& name, BenchFn subject, BenchFn floor,
                  benchmark::TimeUnit unit) {
  // cppcheck takes the moved-from arguments for later reads of them.
  // cppcheck-suppress accessMoved ; each argument is moved once, into its call
  benchmark::RegisterBenchmark(name.c_str(), std::move(subject))->UseRealTime()->Unit(unit);
  // cppcheck-suppress accessMoved ; as above
  benchmark::RegisterBenchmark((name + "/floor").c_str(), std::move(floor))
      ->UseRealTime()
      ->Unit(unit);
}

void AddFloor(const std::string& name, const std::string& what, BenchFn floor,
              benchmark::TimeUnit unit) {
  // cppcheck-suppress accessMoved ; as in RegisterPair
  benchmark::RegisterBenchmark((name + "/floor:" + what).c_str(), std::move(floor))
      ->UseRealTime()
      ->Unit(unit);
}

// mkdir's result is not checked, so asking again for the same name returns the same folder. It
// makes one level only: a parent named in `name` must exist already.
std::string MakeSubdir(const std::string& name) {
  std::string dir = ScratchDir() + "/" + name;
  ::mkdir(dir.c_str(), 0755);
  return dir;
}

// The crash-safe minimum: new file, write, fsync, (the old one linked and
// the link renamed over settings.prev,) rename over the old one, fsync of
// the directory so that the renames themselves are durable.
bool WriteDurably(const std::string& dir, const std::string& text, bool keep_previous) {
  // In the same directory as the target, since rename cannot cross file systems.
  const std::string temp = dir + "/.settings.tmp";
  const std::string path = dir + "/settings";
  const std::string previous_temp = dir + "/.settings.prev-tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const char* p = text.data();
  std::size_t left = text.size();
  // write() may take only part of the text, so the loop goes on from where it stopped. A result of
  // 0 counts as failure, which keeps the loop from spinning.
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename below; otherwise a crash could leave the final
  // name on an incomplete file.
  if (::fsync(fd) != 0 || ::close(fd) != 0) return false;
  // On the first save there is no settings file to link, so link fails and the step is skipped
  // without failing the save. Linking, rather than renaming the old file away, keeps `settings`
  // present throughout.
  if (keep_previous && ::link(path.c_str(), previous_temp.c_str()) == 0 &&
      ::rename(previous_temp.c_str(), (path + ".prev").c_str()) != 0) {
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) return false;
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return false;
  const bool synced = ::fsync(dir_fd) == 0;
  ::close(dir_fd);
  return synced;
}

}  // namespace bench
}  // namespace vexora

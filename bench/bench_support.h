// Shared fixtures of the benchmarks: a scratch directory, the documents and
// files measured, and the registration of a figure next to its floor.
//
// Documents are built once per size and cached for the whole run: building
// a 100 000-key document takes longer than many of the figures measured on
// it, and Google Benchmark calls each function several times.
#ifndef VEXORA_BENCH_BENCH_SUPPORT_H_
#define VEXORA_BENCH_BENCH_SUPPORT_H_

#include <benchmark/benchmark.h>
#include <json/value.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "vexora/settings.h"

namespace vexora {
namespace bench {

// Members every flat document holds, one per type read, and a key that no
// document holds.
constexpr char kBoolKey[] = "enable_keyword_filter";
constexpr char kIntKey[] = "result_limit";
constexpr char kStringKey[] = "index_path";
constexpr char kMissingKey[] = "missing_key";

// The sizes of the typed reads' table, in members.
constexpr int kDocumentSizes[] = {3, 1000, 100000};

// The files loaded and saved. A realistic settings file: `keys` members,
// the three known keys among them (`defaults_in_file`) or none of them, so
// that the load takes the memory-dependent defaults; or a flat document
// (FlatDocument) of about 1 KB, 100 KB, 1 MB and 10 MB, for growth.
struct FileCase {
  const char* label;  // in the figure's name: "Load/LABEL"
  int keys;
  bool settings_like;
  bool defaults_in_file;
};
constexpr FileCase kFileCases[] = {
    {"settings:3/defaults:in-file", 3, true, true},
    {"settings:3/defaults:missing", 3, true, false},
    {"settings:12/defaults:in-file", 12, true, true},
    {"settings:12/defaults:missing", 12, true, false},
    {"size:1KB", 30, false, false},
    {"size:100KB", 3000, false, false},
    {"size:1MB", 31000, false, false},
    {"size:10MB", 310000, false, false},
};

// The document and the file of a case, written as the store writes it.
const Json::Value& CaseDocument(const FileCase& c);
const std::string& CaseFile(const FileCase& c);
// The file's size in bytes, shown as the counter "bytes" of its figures.
double CaseBytes(const FileCase& c);

// The process's scratch directory, created on first use below
// $VEXORA_BENCH_DIR, else $TMPDIR, else /tmp, and removed at exit. It should
// be on a disk-backed file system: the save figures include fsync.
const std::string& ScratchDir();

// A fixture of the test data, by its path below tests/data.
std::string DataPath(const std::string& relative);

// A flat object of `keys` members (at least 3): kBoolKey, kIntKey and
// kStringKey, then "key_NNNNNN" members holding in turn a boolean, an
// integer and a path-like string.
const Json::Value& FlatDocument(int keys);

// The file of FlatDocument(keys), written as the store writes it.
const std::string& FlatDocumentFile(int keys);

// A store loaded from FlatDocumentFile(keys) with the real /proc/meminfo,
// and a copy of its document for the floors.
const settings::Settings& LoadedStore(int keys);
const Json::Value& LoadedDocument(int keys);

// The whole file at `path`, read with one read() into a fresh buffer (as a
// process that loads its settings once would). Aborts the run on a failure.
struct FileBytes {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
};
FileBytes ReadOnce(const std::string& path);

// Writes `text` to `path` (no fsync: fixtures only).
void WriteFileOrDie(const std::string& path, const std::string& text);

// jsoncpp's conversion and kind for each type the store reads.
template <typename T>
T As(const Json::Value& value);
template <>
inline bool As<bool>(const Json::Value& value) {
  return value.asBool();
}
template <>
inline int As<int>(const Json::Value& value) {
  return value.asInt();
}
template <>
inline std::string As<std::string>(const Json::Value& value) {
  return value.asString();
}

template <typename T>
inline constexpr Json::ValueType kKind = Json::nullValue;
template <>
inline constexpr Json::ValueType kKind<bool> = Json::booleanValue;
template <>
inline constexpr Json::ValueType kKind<int> = Json::intValue;
template <>
inline constexpr Json::ValueType kKind<std::string> = Json::stringValue;

// What Get<T> answers, with one find() and the conversion: the floor of
// every typed read.
template <typename T>
T FindAndConvert(const Json::Value& doc, const std::string& key) {
  const Json::Value* member = doc.find(key.data(), key.data() + key.size());
  if (member == nullptr || !member->isConvertibleTo(kKind<T>)) return T();
  return As<T>(*member);
}

// A folder of its own below ScratchDir(), made when missing.
std::string MakeSubdir(const std::string& name);

// The crash-safe minimum of a save, the I/O floor: a new file in `dir`,
// written, fsync'ed, renamed over `dir`/settings, and the directory
// fsync'ed so that the rename itself is durable. With `keep_previous`, as
// every save of the library does, the file it replaces is first linked to a
// temporary name and that name renamed over `dir`/settings.prev.
bool WriteDurably(const std::string& dir, const std::string& text, bool keep_previous = true);

using BenchFn = std::function<void(benchmark::State&)>;

// Registers `name` and its floor `name + "/floor"`, timed in wall-clock
// time in `unit`. bench/report.py pairs them by that suffix; extra floors
// may be registered with AddFloor as "name/floor:WHAT".
void RegisterPair(const std::string& name, BenchFn subject, BenchFn floor,
                  benchmark::TimeUnit unit);
void AddFloor(const std::string& name, const std::string& what, BenchFn floor,
              benchmark::TimeUnit unit);

void RegisterStoreBenchmarks();
void RegisterJsonBenchmarks();
void RegisterMemInfoBenchmarks();
// The peer JSON libraries next to the store's load and save (when built
// with them).
void RegisterPeerBenchmarks();

}  // namespace bench
}  // namespace vexora

#endif  // VEXORA_BENCH_BENCH_SUPPORT_H_

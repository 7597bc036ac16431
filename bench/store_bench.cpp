// The settings store: construction (the whole load), the typed reads, the
// replacement of members and the crash-safe save.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/reader.h>
#include <json/writer.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "os/posix_io.h"
#include "vexora/json_io.h"
#include "vexora/meminfo.h"
#include "vexora/settings.h"

namespace vexora {
namespace bench {
namespace {

using settings::Settings;

std::string SizeName(const char* what, int n) {
  return std::string(what) + ":" + std::to_string(n);
}

// jsoncpp's reader with nothing to collect: the cheapest parse it offers.
std::unique_ptr<Json::CharReader> PlainReader() {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

// jsoncpp's writer set up to produce the bytes the store writes.
std::unique_ptr<Json::StreamWriter> StoreBytesWriter() {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "    ";
  builder["commentStyle"] = "None";
  builder["emitUTF8"] = true;
  builder["precision"] = 17;
  return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
}

std::string StoreBytes(Json::StreamWriter& writer, const Json::Value& doc) {
  std::ostringstream out;
  writer.write(doc, &out);
  out << '\n';
  return out.str();
}

// --- Construction -----------------------------------------------------------

benchmark::TimeUnit UnitOf(const FileCase& c) {
  return c.keys >= 30000 ? benchmark::kMillisecond : benchmark::kMicrosecond;
}

// The members of a flat document, taken apart beforehand, for the floor of
// building its tree.
struct FlatMember {
  std::string key;
  Json::ValueType type;
  Json::Int64 number;
  std::string text;
};

std::vector<FlatMember> FlatMembers(const Json::Value& doc) {
  std::vector<FlatMember> members;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const Json::ValueType type = it->type();
    members.push_back({it.name(), type, type == Json::intValue ? it->asInt64() : 0,
                       type == Json::stringValue ? it->asString() : std::string()});
  }
  return members;
}

void RegisterLoad(const FileCase& c) {
  const std::string name = std::string("Load/") + c.label;
  const auto unit = UnitOf(c);
  RegisterPair(
      name,
      [c](benchmark::State& state) {
        const std::string& path = CaseFile(c);
        for (auto _ : state) {
          Settings store(path, MemInfo::kDefaultPath);
          benchmark::DoNotOptimize(&store);
        }
        state.counters["bytes"] = CaseBytes(c);
      },
      // The I/O of a load that needs the defaults: the file and
      // /proc/meminfo, each read once into a fresh buffer.
      [c](benchmark::State& state) {
        const std::string& path = CaseFile(c);
        for (auto _ : state) {
          const FileBytes bytes = ReadOnce(path);
          const FileBytes meminfo = ReadOnce(MemInfo::kDefaultPath);
          benchmark::DoNotOptimize(bytes.data.get());
          benchmark::DoNotOptimize(meminfo.data.get());
        }
      },
      unit);
  AddFloor(
      name, "read",
      [c](benchmark::State& state) {
        const std::string& path = CaseFile(c);
        for (auto _ : state) {
          const FileBytes bytes = ReadOnce(path);
          benchmark::DoNotOptimize(bytes.data.get());
        }
      },
      unit);
  if (!c.settings_like) {
    // What any reader that hands out a Json::Value pays, with no text to
    // scan at all: one read of the file and the document's tree built from
    // its members, taken apart beforehand, through jsoncpp's cheapest calls
    // (a member found or made by its name's bytes, its payload swapped in).
    AddFloor(
        name, "tree",
        [c](benchmark::State& state) {
          const std::string& path = CaseFile(c);
          const std::vector<FlatMember> members = FlatMembers(CaseDocument(c));
          for (auto _ : state) {
            const FileBytes bytes = ReadOnce(path);
            benchmark::DoNotOptimize(bytes.data.get());
            Json::Value doc(Json::objectValue);
            for (const FlatMember& m : members) {
              Json::Value value;
              switch (m.type) {
                case Json::intValue:
                  value = Json::Value(m.number);
                  break;
                case Json::stringValue:
                  value = Json::Value(m.text.data(), m.text.data() + m.text.size());
                  break;
                default:
                  value = Json::Value(m.number == 0);
                  break;
              }
              doc.demand(m.key.data(), m.key.data() + m.key.size())->swapPayload(value);
            }
            benchmark::DoNotOptimize(&doc);
          }
        },
        unit);
  }
  AddFloor(
      name, "jsoncpp",
      [c](benchmark::State& state) {
        const std::string& path = CaseFile(c);
        const std::unique_ptr<Json::CharReader> reader = PlainReader();
        for (auto _ : state) {
          const FileBytes bytes = ReadOnce(path);
          Json::Value doc;
          std::string errors;
          if (!reader->parse(bytes.data.get(), bytes.data.get() + bytes.size, &doc, &errors)) {
            state.SkipWithError(errors.c_str());
            break;
          }
          benchmark::DoNotOptimize(&doc);
        }
      },
      unit);
}

// --- Typed reads ------------------------------------------------------------

template <typename T>
void RegisterGet(const char* type, const char* hit_key, int keys) {
  for (const bool hit : {true, false}) {
    const std::string key = hit ? hit_key : kMissingKey;
    const std::string name =
        std::string("Get<") + type + ">/" + (hit ? "hit" : "miss") + "/" + SizeName("keys", keys);
    RegisterPair(
        name,
        [keys, key](benchmark::State& state) {
          const Settings& store = LoadedStore(keys);
          for (auto _ : state) {
            benchmark::DoNotOptimize(store.Get<T>(key));
          }
        },
        [keys, key](benchmark::State& state) {
          const Json::Value& doc = LoadedDocument(keys);
          for (auto _ : state) {
            benchmark::DoNotOptimize(FindAndConvert<T>(doc, key));
          }
        },
        benchmark::kNanosecond);
  }
}

// A read with a fallback, and one by JSON Pointer of a top-level member,
// each beside Get(key), the read they are to cost no more than.
void RegisterGetVariants(int keys) {
  const std::string key = kIntKey;
  const std::string pointer = "/" + key;
  const auto floor = [keys, key](benchmark::State& state) {
    const Settings& store = LoadedStore(keys);
    for (auto _ : state) {
      benchmark::DoNotOptimize(store.Get<int>(key));
    }
  };
  RegisterPair(
      "Get<int>/fallback/hit/" + SizeName("keys", keys),
      [keys, key](benchmark::State& state) {
        const Settings& store = LoadedStore(keys);
        for (auto _ : state) {
          benchmark::DoNotOptimize(store.Get<int>(key, -1));
        }
      },
      floor, benchmark::kNanosecond);
  RegisterPair(
      "GetAt<int>/hit/" + SizeName("keys", keys),
      [keys, pointer](benchmark::State& state) {
        const Settings& store = LoadedStore(keys);
        for (auto _ : state) {
          benchmark::DoNotOptimize(store.GetAt<int>(pointer, -1));
        }
      },
      floor, benchmark::kNanosecond);
}

// --- Replacement of members -------------------------------------------------

Json::Value Replacements(int members) {
  Json::Value data(Json::objectValue);
  for (int i = 0; i < members; ++i) {
    char key[16];
    static_cast<void>(std::snprintf(key, sizeof key, "set_%06d", i));
    data[key] = i % 2 == 0 ? Json::Value(i) : Json::Value("replacement value");
  }
  return data;
}

void RegisterSetData(int members) {
  const auto unit = members >= 100 ? benchmark::kMicrosecond : benchmark::kNanosecond;
  RegisterPair(
      "SetData/" + SizeName("members", members),
      [members](benchmark::State& state) {
        Settings store(FlatDocumentFile(3), MemInfo::kDefaultPath);
        const Json::Value data = Replacements(members);
        store.SetData(data);  // steady state: every member is a replacement
        for (auto _ : state) {
          benchmark::DoNotOptimize(&store.SetData(data));
        }
      },
      [members](benchmark::State& state) {
        Json::Value doc = LoadedDocument(3);
        const Json::Value data = Replacements(members);
        const auto set_all = [&doc, &data]() {
          for (auto it = data.begin(); it != data.end(); ++it) {
            const char* end = nullptr;
            const char* begin = it.memberName(&end);
            *doc.demand(begin, end) = *it;
          }
        };
        set_all();
        for (auto _ : state) {
          set_all();
          benchmark::DoNotOptimize(&doc);
        }
      },
      unit);
}

// --- Crash-safe save --------------------------------------------------------

// The library's save as it was before it kept PATH.prev: the calls of that
// step (the look at PATH.prev, the link, the rename of the link) answered
// here without reaching the kernel, through the system-call table that the
// tests replace (src/os/posix_io.h). What Save costs beyond it is what
// keeping PATH.prev costs.
const detail::SysCalls& RealCalls() {
  static const detail::SysCalls real = detail::SysCallsForTesting();
  return real;
}

bool EndsWith(const char* text, const char* end) {
  const std::size_t size = std::strlen(text);
  const std::size_t tail = std::strlen(end);
  return size >= tail && std::strcmp(text + size - tail, end) == 0;
}

int LstatWithoutPrevious(const char* path, struct stat* out) {
  if (EndsWith(path, ".prev")) {
    errno = ENOENT;
    return -1;
  }
  return RealCalls().lstat(path, out);
}

int LinkNothing(int, const char*, int, const char*, int) { return 0; }

int RenameWithoutPrevious(const char* from, const char* to) {
  if (std::strstr(from, ".prev-tmp-") != nullptr) return 0;
  return RealCalls().rename(from, to);
}

detail::SysCalls CallsWithoutPrevious() {
  detail::SysCalls calls = RealCalls();
  calls.lstat = LstatWithoutPrevious;
  calls.linkat = LinkNothing;
  calls.rename = RenameWithoutPrevious;
  return calls;
}

// One store's saves of case `c` in the directory `dir_name` of its own (as
// the settings file has: a save scans its directory for stale temporary
// files), each assigning a member (its own value, so that the text keeps
// its size), which a save must write: a save with nothing assigned or
// changed leaves the file alone. `without_previous`: with the calls that
// keep PATH.prev answered here (CallsWithoutPrevious).
BenchFn Saves(const FileCase& c, const std::string& dir_name, bool without_previous) {
  return [c, dir_name, without_previous](benchmark::State& state) {
    std::optional<detail::ScopedSysCallsForTesting> without;
    if (without_previous) without.emplace(CallsWithoutPrevious());
    const std::string path = MakeSubdir(dir_name) + "/settings";
    WriteFileOrDie(path, JsonToStyledString(CaseDocument(c)));
    Settings store(path, MemInfo::kDefaultPath);
    Json::Value assignment(Json::objectValue);
    assignment[settings::kEnableKeywordFilter] = store.Get<bool>(settings::kEnableKeywordFilter);
    for (auto _ : state) {
      store.SetData(assignment);
      if (!store.Save()) {
        state.SkipWithError("the save failed");
        break;
      }
    }
    state.counters["bytes"] = CaseBytes(c);
  };
}

void RegisterSave(const FileCase& c) {
  const std::string name = std::string("Save/") + c.label;
  const auto unit = UnitOf(c);
  const std::string tag = std::to_string(&c - kFileCases);
  RegisterPair(
      name, Saves(c, "save-" + tag, false),
      // The crash-safe I/O alone, on the bytes the store writes, made
      // beforehand, keeping the previous version as the save does.
      [c, tag](benchmark::State& state) {
        const std::string dir = MakeSubdir("save-io-" + tag);
        const std::string text = JsonToStyledString(CaseDocument(c));
        for (auto _ : state) {
          if (!WriteDurably(dir, text)) {
            state.SkipWithError("write failed");
            break;
          }
        }
      },
      unit);
  AddFloor(name, "save-without-prev", Saves(c, "save-without-prev-" + tag, true), unit);
  AddFloor(
      name, "io-without-prev",
      [c, tag](benchmark::State& state) {
        const std::string dir = MakeSubdir("save-io-without-prev-" + tag);
        const std::string text = JsonToStyledString(CaseDocument(c));
        for (auto _ : state) {
          if (!WriteDurably(dir, text, false)) {
            state.SkipWithError("write failed");
            break;
          }
        }
      },
      unit);
  AddFloor(
      name, "jsoncpp",
      [c, tag](benchmark::State& state) {
        const std::string dir = MakeSubdir("save-jsoncpp-" + tag);
        const Json::Value& doc = CaseDocument(c);
        const std::unique_ptr<Json::StreamWriter> writer = StoreBytesWriter();
        for (auto _ : state) {
          if (!WriteDurably(dir, StoreBytes(*writer, doc))) {
            state.SkipWithError("write failed");
            break;
          }
        }
      },
      unit);
}

// --- Change detection ---------------------------------------------------------

// A program's loop asking whether the file changed, when it did not: one
// stat() and a comparison under the store's mutex. The floor is the bare
// stat().
void RegisterReloadIfChanged() {
  // The floor of a reload that finds nothing changed: the stat it makes.
  const auto stat_of_the_file = [](benchmark::State& state) {
    const std::string& path = FlatDocumentFile(3);
    for (auto _ : state) {
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) {
        state.SkipWithError("stat failed");
        break;
      }
      benchmark::DoNotOptimize(st.st_mtim.tv_nsec);
    }
  };
  RegisterPair(
      "ReloadIfChanged/unchanged",
      [](benchmark::State& state) {
        Settings store(FlatDocumentFile(3), MemInfo::kDefaultPath);
        for (auto _ : state) {
          if (store.ReloadIfChanged()) {
            state.SkipWithError("the unchanged file was reloaded");
            break;
          }
        }
      },
      stat_of_the_file, benchmark::kNanosecond);
  // The same loop through the variant that names the changed members: with
  // nothing changed it costs what ReloadIfChanged() costs, since the names
  // are looked for only after a reload.
  RegisterPair(
      "ReloadIfChanged/named:unchanged",
      [](benchmark::State& state) {
        Settings store(FlatDocumentFile(3), MemInfo::kDefaultPath);
        std::vector<std::string> changed;
        for (auto _ : state) {
          if (store.ReloadIfChanged(&changed)) {
            state.SkipWithError("the unchanged file was reloaded");
            break;
          }
        }
      },
      stat_of_the_file, benchmark::kNanosecond);
  // A reload after another writer replaced a file of 30 members by one with
  // a member changed, and back: what naming the changed member adds to the
  // reload. The floor is ReloadIfChanged() on the same replacements (a link
  // of the prepared file and its rename over the settings file).
  const auto replaced = [](bool named) {
    return [named](benchmark::State& state) {
      const std::string dir = MakeSubdir(named ? "reload-named" : "reload-plain");
      const std::string path = dir + "/settings";
      Json::Value other = FlatDocument(30);
      other[kIntKey] = other[kIntKey].asInt() + 1;
      const std::string texts[2] = {dir + "/a", dir + "/b"};
      const std::string next = dir + "/next";
      // The settings file is a link of one of them after a run: gone first,
      // so that writing it again does not write into them.
      for (const std::string& file : {path, next, texts[0], texts[1]}) ::unlink(file.c_str());
      WriteFileOrDie(texts[0], JsonToStyledString(FlatDocument(30)));
      WriteFileOrDie(texts[1], JsonToStyledString(other));
      WriteFileOrDie(path, JsonToStyledString(FlatDocument(30)));
      Settings store(path, MemInfo::kDefaultPath);
      std::vector<std::string> changed;
      std::size_t turn = 1;
      for (auto _ : state) {
        if (::link(texts[turn].c_str(), next.c_str()) != 0 ||
            ::rename(next.c_str(), path.c_str()) != 0) {
          state.SkipWithError("the replacement failed");
          break;
        }
        turn ^= 1;
        const bool reloaded = named ? store.ReloadIfChanged(&changed) : store.ReloadIfChanged();
        if (!reloaded || (named && changed.size() != 1)) {
          state.SkipWithError("the replaced file was not reloaded as expected");
          break;
        }
      }
    };
  };
  RegisterPair("ReloadIfChanged/named:replaced", replaced(true), replaced(false),
               benchmark::kMicrosecond);
}

}  // namespace

void RegisterStoreBenchmarks() {
  RegisterReloadIfChanged();
  for (const FileCase& c : kFileCases) RegisterLoad(c);
  for (const int keys : kDocumentSizes) {
    RegisterGet<bool>("bool", kBoolKey, keys);
    RegisterGet<int>("int", kIntKey, keys);
    RegisterGet<std::string>("std::string", kStringKey, keys);
    RegisterGetVariants(keys);
  }
  for (const int members : {1, 100, 10000}) RegisterSetData(members);
  for (const FileCase& c : kFileCases) RegisterSave(c);
}

}  // namespace bench
}  // namespace vexora

// The reading commands: show, get, diff and check load the settings file
// once (load.h) and see what the service's programs see; defaults, meminfo
// and categories do not read it at all, so a broken file hides nothing of
// what they tell.
#include <json/value.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "content_hash.h"
#include "diagnostics.h"
#include "json_pointer.h"
#include "keys.h"
#include "known_keys.h"
#include "load.h"
#include "number_spelling.h"
#include "output.h"
#include "restore.h"
#include "vexora/common.h"
#include "vexora/json_text.h"
#include "vexora/json_utils.h"
#include "vexora/meminfo.h"
#include "vexora/settings.h"

namespace vexora {
namespace tool {
namespace {

void PrintValue(const Options& options, const Json::Value& value) {
  std::string text =
      options.raw && value.isString() ? value.asString() : ShownJson(JsonToString(value));
  text += options.null ? '\0' : '\n';
  Print(text);
}

// The content hash of the file as loaded, for --format json: null where
// its bytes were not read (its presence could not be checked).
Json::Value LoadedHash(const LoadedSettings& loaded) {
  if (loaded.presence_error != 0) return Json::Value();
  return ContentHash(loaded.exists, loaded.text);
}

// show --format json: the effective settings with the file's hash, and
// with --origin where each member comes from.
void PrintShowReport(const Options& options, const LoadedSettings& loaded) {
  ReportMembers members = {{"hash", LoadedHash(loaded)}, {"settings", loaded.effective}};
  if (options.origin) {
    Json::Value origin(Json::objectValue);
    for (auto it = loaded.effective.begin(); it != loaded.effective.end(); ++it) {
      const char* end = nullptr;
      const char* name = it.memberName(&end);
      *origin.demand(name, end) = loaded.file.find(name, end) != nullptr ? "file" : "default";
    }
    members.emplace_back("origin", std::move(origin));
    // What the service reads for a known setting of another kind.
    // "service_reads": what Get<bool>(KEY) gets; "service_reads_fallback":
    // whether a read with a fallback gets its fallback instead.
    Json::Value reads(Json::objectValue);
    Json::Value fallback(Json::objectValue);
    for (const std::string& key : KnownKeys()) {
      const Json::Value* value = loaded.effective.find(key.data(), key.data() + key.size());
      if (value == nullptr || value->isBool()) continue;
      reads[key] = ServiceReads(loaded.effective, key);
      fallback[key] = ServiceReadsTheFallback(loaded.effective, key);
    }
    members.emplace_back("service_reads", std::move(reads));
    members.emplace_back("service_reads_fallback", std::move(fallback));
  }
  PrintReport(members);
}

}  // namespace

int Show(const Options& options) {
  const LoadedSettings loaded = LoadSettings(options, options.json ? unsigned{kLoadText} : 0u);
  if (options.json) {
    PrintShowReport(options, loaded);
    return kExitOk;
  }
  if (!options.origin) {
    Print(ShownJson(JsonToStyledString(loaded.effective)));
    return kExitOk;
  }
  // Each member with where it comes from: the file, or the defaults.
  Json::Value result(Json::objectValue);
  for (auto it = loaded.effective.begin(); it != loaded.effective.end(); ++it) {
    Json::Value entry(Json::objectValue);
    entry["origin"] = loaded.file.isMember(it.name()) ? "file" : "default";
    entry["value"] = *it;
    // A known setting of another kind is not what the service reads.
    if (IsKnownKey(it.name()) && !it->isBool()) {
      entry["service_reads"] = ServiceReads(loaded.effective, it.name());
      entry["service_reads_fallback"] = ServiceReadsTheFallback(loaded.effective, it.name());
    }
    result[it.name()] = entry;
  }
  Print(ShownJson(JsonToStyledString(result)));
  return kExitOk;
}

int Get(const Options& options) {
  // A document has its own way to say what these say in lines.
  if (options.json) {
    constexpr OptionId kLineOptions[] = {kOptionRaw, kOptionNull, kOptionDefault};
    const OptionId* given =
        std::find_if(std::begin(kLineOptions), std::end(kLineOptions),
                     [&options](OptionId id) { return (options.given & Bit(id)) != 0; });
    if (given != std::end(kLineOptions)) {
      throw Usage(std::string("--") + EntryOf(*given).name + " has no meaning with --format json",
                  "get");
    }
  }
  const Json::Value document = LoadSettings(options).effective;
  Json::Value values(Json::arrayValue);
  int status = kExitOk;
  for (std::size_t i = 1; i < options.words.size(); ++i) {
    const std::string& key = options.words[i];
    std::string why;
    const std::vector<std::string> path = KeyPath(key);
    const Json::Value* value = MemberAt(document, path, &why);
    Json::Value entry(Json::objectValue);
    entry["key"] = key;
    if (value != nullptr && options.effective && path.size() == 1 && IsKnownKey(path[0])) {
      entry["value"] = ServiceReads(document, path[0]);
      if (!value->isBool()) {
        // The value printed is the read without a fallback; say what the
        // other reads get.
        const bool fallback = ServiceReadsTheFallback(document, path[0]);
        if (options.json) entry["service_reads_fallback"] = fallback;
        Note(options,
             "note: " + WrongKind(path[0], *value) + "; " + ServiceReadsText(document, path[0]));
      }
    } else if (value != nullptr) {
      entry["value"] = *value;
    }
    if (options.json) {
      if (value == nullptr) {
        entry["absent"] = true;
        Note(options, "no member " + Quoted(key) +
                          (why.empty() ? MissingKeyHint(LookUpMissingKey(key, document))
                                       : " (" + why + ")"));
        status = kExitNotFound;
      }
      values.append(std::move(entry));
    } else if (value != nullptr) {
      PrintValue(options, entry["value"]);
    } else if (options.has_default) {
      Print(options.default_value + (options.null ? '\0' : '\n'));
    } else {
      // One line per KEY, so that a script reading them in order stays in
      // step: an empty one for an absent KEY.
      Print(options.null ? std::string(1, '\0') : std::string("\n"));
      Note(options,
           "no member " + Quoted(key) +
               (why.empty() ? MissingKeyHint(LookUpMissingKey(key, document)) : " (" + why + ")"));
      status = kExitNotFound;
    }
  }
  if (options.json) PrintReport({{"values", values}});
  return status;
}

// What the file holds that the defaults would not give: known settings with
// another value, and members the service does not know; and the known
// settings it holds at their default. The file must load, as the service
// loads it.
int Diff(const Options& options) {
  const LoadedSettings loaded = LoadSettings(options, kLoadDefaults);
  const Json::Value& defaults = loaded.defaults;
  Json::Value changed(Json::objectValue);
  Json::Value unknown(Json::objectValue);
  // Known settings the file holds at today's default: no difference now,
  // but they stay as they are where the default would follow the memory.
  Json::Value pinned(Json::objectValue);
  for (auto it = loaded.file.begin(); it != loaded.file.end(); ++it) {
    const std::string name = it.name();
    if (!defaults.isMember(name)) {
      unknown[name] = *it;
    } else if (JsonValuesEqual(defaults[name], *it)) {
      pinned[name] = *it;
    } else {
      Json::Value entry(Json::objectValue);
      entry["file"] = *it;
      entry["default"] = defaults[name];
      changed[name] = entry;
    }
  }
  if (options.json) {
    PrintReport({{"changed", changed}, {"unknown", unknown}, {"pinned", pinned}});
  } else {
    Json::Value result(Json::objectValue);
    result["changed"] = changed;
    result["unknown"] = unknown;
    result["pinned"] = pinned;
    Print(ShownJson(JsonToStyledString(result)));
  }
  const bool differs = !changed.empty() || !unknown.empty();
  return options.exit_code && differs ? kExitNotFound : kExitOk;
}

// The default document, from one reading of the memory figures and without
// loading the settings file: a broken file must not hide what the defaults
// are.
int Defaults(const Options& options) {
  const std::shared_ptr<MemInfo> info = ReadMemInfo(options);
  Json::Value result(Json::objectValue);
  result[MEMINFO_MEMTOTAL] = Json::Int64{info->GetMemInfoSize(MEMINFO_MEMTOTAL)};
  result["defaults"] = settings::Settings::DefaultDocument(*info);
  Print(JsonToStyledString(result));
  return kExitOk;
}

int Meminfo(const Options& options) {
  const std::shared_ptr<MemInfo> info = ReadMemInfo(options);
  Json::Value result(Json::objectValue);
  for (const std::string* name : {&MEMINFO_MEMTOTAL, &MEMINFO_MEMFREE, &MEMINFO_CACHED,
                                  &MEMINFO_SWAPTOTAL, &MEMINFO_SWAPFREE}) {
    result[*name] = Json::Int64{info->GetMemInfoSize(*name)};
  }
  result["sufficient"] = info->IsMemorySufficient();
  Print(JsonToStyledString(result));
  return kExitOk;
}

int Categories(const Options& options) {
  if (options.words.size() == 1) {
    Json::Value result(Json::objectValue);
    for (const auto& [name, query] : FILE_TYPE_CATEGORIES) {
      result[name] = query;
    }
    Print(JsonToStyledString(result));
    return kExitOk;
  }
  const std::string& name = options.words[1];
  const auto found = FILE_TYPE_CATEGORIES.find(name);
  if (found == FILE_TYPE_CATEGORIES.end()) {
    std::string known;
    for (const auto& category : FILE_TYPE_CATEGORIES) {
      known += (known.empty() ? "" : ", ") + category.first;
    }
    throw Failure{kExitNotFound, "no category " + Quoted(name) + " (known: " + known + ")"};
  }
  Print(found->second + "\n");
  return kExitOk;
}

int Check(const Options& options) {
  // The service's programs run on the defaults when the file's presence
  // cannot be checked (they only log it); an administrator is told.
  LoadedSettings loaded;
  try {
    loaded = LoadSettings(options, kLoadText | kLoadUnseenFails);
  } catch (Failure& failure) {
    // A file that does not load: its bytes were not read whole, so there is
    // no hash of them to give.
    if (options.json && failure.status == kExitCannotRead) {
      PrintReport({{"hash", Json::Value()},
                   {"loads", false},
                   {"error", failure.message},
                   {"problems", Json::Value(Json::arrayValue)},
                   {"unknown", Json::Value(Json::arrayValue)}});
    }
    // On standard error, what its PATH.prev offers.
    NameThePreviousVersion(options, failure);
    throw;
  }
  NoteUnloaded(options);
  if (!loaded.exists && !options.json) {
    Print("settings file " + Quoted(options.file) + " does not exist: the defaults apply\n");
    return kExitOk;
  }
  // A known setting of another kind loads, but the service reads it as
  // false (or a number as whether it is zero) without a word.
  Json::Value problems(Json::arrayValue);
  std::string wrong;
  for (const std::string& key : KnownKeys()) {
    if (!loaded.file.isMember(key) || loaded.file[key].isBool()) continue;
    const std::string problem = WrongKindRead(key, loaded.file);
    Json::Value entry(Json::objectValue);
    entry["pointer"] = PointerOf({key});
    entry["message"] = problem;
    problems.append(std::move(entry));
    wrong += (wrong.empty() ? "" : "; ") + problem;
  }
  // Members the service does not know are read by nobody: often a typo of
  // a setting, which then keeps its default.
  std::vector<std::string> unknown;
  Json::Value unknown_names(Json::arrayValue);
  for (auto it = loaded.file.begin(); it != loaded.file.end(); ++it) {
    if (IsKnownKey(it.name())) continue;
    unknown.push_back(it.name());
    unknown_names.append(it.name());
  }
  if (options.json) {
    PrintReport({{"hash", LoadedHash(loaded)},
                 {"loads", true},
                 {"problems", problems},
                 {"unknown", unknown_names}});
  }
  if (!wrong.empty()) {
    throw Failure{
        kExitWrongType,
        "settings file " + Quoted(options.file) +
            " loads, but the service reads a setting otherwise than it is written: " + wrong};
  }
  if (options.strict && !unknown.empty()) {
    std::string names;
    for (const std::string& name : unknown) {
      names += (names.empty() ? "" : ", ") + Quoted(name) + DidYouMean(name, KnownKeys());
    }
    throw Failure{kExitWrongType, "settings file " + Quoted(options.file) +
                                      " loads, but the service does not know " + names};
  }
  if (!options.json) Print("settings file " + Quoted(options.file) + " is valid\n");
  for (const std::string& name : unknown) {
    Note(options, "note: " + Quoted(name) + " is not a setting the service knows" +
                      DidYouMean(name, KnownKeys()));
  }
  // Numbers the document cannot hold as spelled load, but the service's
  // next save, which writes the whole document, writes another number (the
  // tool's changes keep a member they do not change as it is spelled). The text is the one loaded.
  // (The document of --format json has no place for these notes.)
  if (options.json) return kExitOk;
  for (const InexactNumber& number : InexactNumbers(loaded.text)) {
    Print("note: " +
          (number.pointer.empty() ? std::string("the document") : Printable(number.pointer)) +
          " is " + number.spelled + " in the file, which the service's save writes as " +
          number.written + "\n");
  }
  return kExitOk;
}

}  // namespace tool
}  // namespace vexora

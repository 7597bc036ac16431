// The reading commands: show, get, diff and check load the settings file
// once (load.h) and see what the service's programs see; defaults, meminfo
// and categories do not read it at all, so a broken file hides nothing of
// what they tell.
#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

#include "commands.h"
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
#include "vexora/meminfo.h"
#include "vexora/settings.h"

namespace vexora {
namespace tool {
namespace {

void PrintValue(const Options& options, const Json::Value& value) {
  std::string text = options.raw && value.isString() ? value.asString() : JsonToString(value);
  text += options.null ? '\0' : '\n';
  Print(text);
}

}  // namespace

int Show(const Options& options) {
  const LoadedSettings loaded = LoadSettings(options);
  if (!options.origin) {
    Print(JsonToStyledString(loaded.effective));
    return kExitOk;
  }
  // Each member with where it comes from: the file, or the defaults.
  Json::Value result(Json::objectValue);
  for (auto it = loaded.effective.begin(); it != loaded.effective.end(); ++it) {
    Json::Value entry(Json::objectValue);
    entry["origin"] = loaded.file.isMember(it.name()) ? "file" : "default";
    entry["value"] = *it;
    result[it.name()] = entry;
  }
  Print(JsonToStyledString(result));
  return kExitOk;
}

int Get(const Options& options) {
  const Json::Value document = LoadSettings(options).effective;
  int status = kExitOk;
  for (std::size_t i = 1; i < options.words.size(); ++i) {
    const std::string& key = options.words[i];
    std::string why;
    const Json::Value* value = MemberAt(document, KeyPath(key), &why);
    if (value != nullptr) {
      PrintValue(options, *value);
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
    } else if (defaults[name] == *it) {
      pinned[name] = *it;
    } else {
      Json::Value entry(Json::objectValue);
      entry["file"] = *it;
      entry["default"] = defaults[name];
      changed[name] = entry;
    }
  }
  Json::Value result(Json::objectValue);
  result["changed"] = changed;
  result["unknown"] = unknown;
  result["pinned"] = pinned;
  Print(JsonToStyledString(result));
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
  // A file that does not load is reported with what its PATH.prev offers.
  const LoadedSettings loaded = LoadSettingsNamingThePreviousVersion(options, kLoadText);
  // The service's programs run on the defaults when the file's presence
  // cannot be checked (they only log it); an administrator is told.
  if (loaded.presence_error != 0) {
    throw CannotRead(options.file,
                     "its presence cannot be checked: " + SystemText(loaded.presence_error) +
                         " (the service runs on the defaults)");
  }
  if (!loaded.exists) {
    Print("settings file " + Quoted(options.file) + " does not exist: the defaults apply\n");
    return kExitOk;
  }
  // A known setting of another kind loads, but the service reads it as its
  // default without a word.
  std::string wrong;
  for (const std::string& problem : KnownKindProblems(loaded.effective)) {
    wrong += (wrong.empty() ? "" : "; ") + problem;
  }
  if (!wrong.empty()) {
    throw Failure{kExitWrongType, "settings file " + Quoted(options.file) +
                                      " loads, but the service ignores a setting: " + wrong};
  }
  // Members the service does not know are read by nobody: often a typo of
  // a setting, which then keeps its default.
  std::vector<std::string> unknown;
  for (auto it = loaded.file.begin(); it != loaded.file.end(); ++it) {
    if (!IsKnownKey(it.name())) unknown.push_back(it.name());
  }
  if (options.strict && !unknown.empty()) {
    std::string names;
    for (const std::string& name : unknown) {
      names += (names.empty() ? "" : ", ") + Quoted(name) + DidYouMean(name, KnownKeys());
    }
    throw Failure{kExitWrongType, "settings file " + Quoted(options.file) +
                                      " loads, but the service does not know " + names};
  }
  Print("settings file " + Quoted(options.file) + " is valid\n");
  for (const std::string& name : unknown) {
    Note(options, "note: " + Quoted(name) + " is not a setting the service knows" +
                      DidYouMean(name, KnownKeys()));
  }
  // Numbers the document cannot hold as spelled load, but the next save
  // that rewrites them writes another number. The text is the one loaded.
  for (const InexactNumber& number : InexactNumbers(loaded.text)) {
    Print("note: " + (number.pointer.empty() ? std::string("the document") : number.pointer) +
          " is " + number.spelled + " in the file, which a save writes as " + number.written +
          "\n");
  }
  return kExitOk;
}

}  // namespace tool
}  // namespace vexora

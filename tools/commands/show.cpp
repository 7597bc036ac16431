// show: the effective settings, the file completed from the defaults
// (load.h), as the service's programs see them; with --origin where each
// member comes from.
#include <json/value.h>

#include <string>

#include "cli/command_table.h"
#include "cli/output.h"
#include "commands/commands.h"
#include "edits/known_keys.h"
#include "edits/load.h"
#include "vexora/json_text.h"

namespace vexora {
namespace tool {
namespace {

struct ShowOptions : ReadOptions {
  bool origin = false;  // --origin: where each member comes from
};

constexpr OptionEntry kShowOptions[] = {
    Include(kReadOptions),
    Flag<&ShowOptions::origin>("origin", "say where each member comes from"),
};

// show --format json: the effective settings with the file's hash, and
// with --origin where each member comes from.
void PrintShowReport(const ShowOptions& options, const LoadedSettings& loaded) {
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

int Show(const CommandLine& line) {
  ShowOptions options;
  ParseOptions(line, options);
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

}  // namespace

// The command table's row of show (cli/command_table.h).
extern const Command kShowCommand = {
    "show",
    "",
    0,
    0,
    TableOf(kShowOptions),
    "print the effective settings (the file completed from the defaults) as "
    "indented JSON; with --origin, each member with \"origin\": \"file\" or "
    "\"default\"",
    Show,
    nullptr};

}  // namespace tool
}  // namespace vexora

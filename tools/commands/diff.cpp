// diff: what the settings file holds that the defaults would not give.
#include <json/value.h>

#include <string>

#include "cli/command_table.h"
#include "cli/output.h"
#include "commands/commands.h"
#include "edits/load.h"
#include "vexora/json_text.h"
#include "vexora/json_utils.h"

namespace vexora {
namespace tool {

namespace {

struct DiffOptions : ReadOptions {
  bool exit_code = false;  // --exit-code: status 1 when the file differs
};

constexpr OptionEntry kDiffOptions[] = {
    Include(kReadOptions),
    ExitCodeOption<&DiffOptions::exit_code>(),
};

// What the file holds that the defaults would not give: known settings with
// another value, and members the service does not know; and the known
// settings it holds at their default. The file must load, as the service
// loads it.
int Diff(const CommandLine& line) {
  DiffOptions options;
  ParseOptions(line, options);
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

}  // namespace

// The command table's row of diff (cli/command_table.h).
extern const Command kDiffCommand = {
    "diff",
    "",
    0,
    0,
    TableOf(kDiffOptions),
    "print, as JSON, the known settings whose value in the file differs "
    "from the default (\"changed\"), the members the service does not "
    "know (\"unknown\") and the known settings the file pins to today's "
    "default (\"pinned\": they keep that value when the memory, and so the "
    "default, changes)",
    Diff,
    nullptr};

}  // namespace tool
}  // namespace vexora

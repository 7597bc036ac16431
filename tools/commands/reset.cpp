// reset: KEYs, or with --all every member, put back to their defaults by
// removing them from the settings file.
#include <json/value.h>

#include <string>
#include <vector>

#include "cli/command_table.h"
#include "cli/output.h"
#include "commands/commands.h"
#include "edits/json_pointer.h"
#include "edits/keys.h"
#include "edits/update.h"

namespace vexora {
namespace tool {

namespace {

struct ResetOptions : ChangeOptions {
  bool all = false;  // --all: every member
};

constexpr OptionEntry kResetOptions[] = {
    Include(kChangeOptions),
    Flag<&ResetOptions::all>("all", "remove every member of the file"),
};

int Reset(const CommandLine& line) {
  ResetOptions options;
  ParseOptions(line, options);
  // Emptying the file takes --all: a forgotten KEY must not wipe every
  // member, and --all with KEYs would say two things at once.
  if (options.all != (line.words.size() == 1)) {
    throw Usage(options.all ? "reset takes either KEYs or --all, not both"
                            : "reset needs the KEYs to reset, or --all to reset every setting",
                "reset");
  }
  std::vector<MissingKey> missing;  // hinted once the file is written and the lock released
  const int status = UpdateSettingsFile(options, [&](Json::Value& document) {
    missing.clear();
    if (options.all) {
      document = Json::Value(Json::objectValue);
    } else {
      for (std::size_t i = 1; i < line.words.size(); ++i) {
        if (!RemoveMemberAt(document, KeyPath(line.words[i]))) {
          // Only the known settings: a member the file holds is no
          // default to go back to, and short names are near each other.
          missing.push_back(LookUpMissingKey(line.words[i], document, false));
        }
      }
    }
    return kExitOk;
  });
  // Nothing there is no failure of reset's, but a typo is worth a word.
  for (const MissingKey& key : missing) {
    const std::string hint = MissingKeyHint(key);
    if (!hint.empty()) Note(options, "note: the file has no member " + Quoted(key.key) + hint);
  }
  return status == kExitNotFound ? kExitOk : status;
}

}  // namespace

// The command table's row of reset (cli/command_table.h).
extern const Command kResetCommand = {
    "reset",
    "[KEY...]",
    0,
    kMaxKeys,
    TableOf(kResetOptions),
    "put each KEY, or with --all every setting, back to its default by "
    "removing it from the file; exit status 0 also when nothing was there",
    Reset,
    nullptr};

}  // namespace tool
}  // namespace vexora

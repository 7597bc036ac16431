// unset: KEYs removed from the settings file, so that a known setting
// falls back to its default.
#include <json/value.h>

#include <algorithm>
#include <iterator>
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

constexpr OptionEntry kUnsetOptions[] = {Include(kChangeOptions)};

int Unset(const CommandLine& line) {
  ChangeOptions options;
  ParseOptions(line, options);
  std::vector<MissingKey> missing;  // said once the file is written and the lock released
  const int status = UpdateSettingsFile(options, [&](Json::Value& document) {
    missing.clear();
    std::vector<std::string> absent;
    for (std::size_t i = 1; i < line.words.size(); ++i) {
      if (!RemoveMemberAt(document, KeyPath(line.words[i]))) absent.push_back(line.words[i]);
    }
    std::transform(absent.begin(), absent.end(), std::back_inserter(missing),
                   [&document](const std::string& key) { return LookUpMissingKey(key, document); });
    return absent.size() + 1 < line.words.size() ? kExitOk : kExitNotFound;
  });
  for (const MissingKey& key : missing) {
    Note(options, "the file has no member " + Quoted(key.key) + MissingKeyHint(key));
  }
  return missing.empty() ? status : kExitNotFound;
}

}  // namespace

// The command table's row of unset (cli/command_table.h).
extern const Command kUnsetCommand = {
    "unset",
    "KEY...",
    1,
    kMaxKeys,
    TableOf(kUnsetOptions),
    "remove each KEY from the file, so that a known key falls back to its "
    "default; exit status 1 when one is absent",
    Unset,
    nullptr};

}  // namespace tool
}  // namespace vexora

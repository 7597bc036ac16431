// check: whether the settings file loads, as the service loads it, and
// what the service would read otherwise than it is written.
#include <json/value.h>

#include <string>
#include <vector>

#include "cli/command_table.h"
#include "cli/diagnostics.h"
#include "cli/output.h"
#include "commands/commands.h"
#include "edits/json_pointer.h"
#include "edits/known_keys.h"
#include "edits/load.h"
#include "edits/number_spelling.h"
#include "edits/previous_version.h"

namespace vexora {
namespace tool {

namespace {

struct CheckOptions : ReadOptions {
  bool strict = false;  // --strict: unknown members are exit status 6
};

constexpr OptionEntry kCheckOptions[] = {
    kReadFormatOption,
    Flag<&CheckOptions::strict>(
        "strict", "exit status 6 also when the file has members the service does not know"),
};

int Check(const CommandLine& line) {
  CheckOptions options;
  ParseOptions(line, options);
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

}  // namespace

// The command table's row of check (cli/command_table.h).
extern const Command kCheckCommand = {
    "check",
    "",
    0,
    0,
    TableOf(kCheckOptions),
    "exit status 0 when the settings file loads (a missing file loads: the "
    "defaults apply), 3 with the reason otherwise, 6 when a known setting "
    "has another kind than boolean; the members the service does not know "
    "are named on standard error, and with --strict they are exit status 6",
    Check,
    nullptr};

}  // namespace tool
}  // namespace vexora

// apply: a change set (a JSON object from a file or standard input) merged
// into the settings file, or by --state made present or absent there.
#include <json/value.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_table.h"
#include "cli/diagnostics.h"
#include "cli/input.h"
#include "cli/output.h"
#include "commands/commands.h"
#include "edits/keys.h"
#include "edits/known_keys.h"
#include "edits/update.h"
#include "vexora/json_file.h"
#include "vexora/json_text.h"
#include "vexora/json_utils.h"

namespace vexora {
namespace tool {
namespace {

// What apply makes of its change set (--state).
enum class ApplyState {
  kMerge,    // the merge: null deletes, an object merges, anything else replaces
  kPresent,  // every member given holds its value; nothing is deleted
  kAbsent,   // every member named is removed; nothing else changes
};

ApplyState StateOf(const char* state) {
  if (std::strcmp(state, "present") == 0) return ApplyState::kPresent;
  if (std::strcmp(state, "absent") == 0) return ApplyState::kAbsent;
  throw Usage(std::string("--state needs present or absent, not ") + Quoted(state));
}

struct ApplyOptions : ChangeOptions {
  ApplyState state = ApplyState::kMerge;  // --state
};

constexpr OptionEntry kApplyOptions[] = {
    Include(kChangeOptions),
    kForceOption,
    Valued<&ApplyOptions::state, StateOf>(
        "state", "STATE",
        "present: make every member of the change set hold its value (objects recurse, nothing "
        "is deleted); absent: remove every member it names (objects recurse: only the members "
        "named inside); nothing else changes"),
};

// The change set of apply, from the file `source` or standard input ("-"),
// checked as far as it can be without the settings file: what it would
// store, by `state`.
Json::Value ReadChangeSet(const std::string& source, ApplyState state) {
  Json::Value changes;
  std::string detail;
  if (source == "-") {
    const std::string text = ReadStandardInput("the change set");
    if (!ParseJson(text, changes, &detail)) {
      throw Failure{kExitUsage, "the change set on standard input is not valid JSON: " +
                                    DescribeSyntaxError(LocateSyntaxError(text, detail))};
    }
  } else if (!ReadJsonFile(source, changes, &detail)) {
    throw Failure{kExitUsage, "cannot read change set " + Quoted(source) + ": " + detail};
  }
  if (!changes.isObject()) {
    throw Failure{kExitUsage, "the change set must be a JSON object"};
  }
  // With --state absent it only names what to remove.
  if (state == ApplyState::kAbsent) return changes;
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    if (!it->isNull() || state == ApplyState::kPresent) CheckKnownKind(it.name(), *it);
  }
  CheckWritable(changes, "the change set");
  return changes;
}

// apply --state present: every member of `changes` holds its value in
// `target`. An object recurses into the member of that name, which is made
// an object where it is missing or is not one (as the merge does); any
// other value, null too, replaces the member unless it already holds that
// value. Nothing is removed.
void MakePresent(Json::Value& target, const Json::Value& changes) {
  if (!target.isObject()) target = Json::Value(Json::objectValue);
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    const char* end = nullptr;
    const char* name = it.memberName(&end);
    Json::Value& member = *target.demand(name, end);
    if (it->isObject()) {
      MakePresent(member, *it);
    } else if (!JsonValuesEqual(member, *it)) {  // a value that holds keeps its spelling
      member = *it;
    }
  }
}

// apply --state absent: every member that `changes` names is removed from
// `target`. An object recurses and removes only the members named inside
// it (from a member that is an object: nothing else holds members); any
// other value removes the member itself. A member already absent is no
// change.
void MakeAbsent(Json::Value& target, const Json::Value& changes) {
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    const char* end = nullptr;
    const char* name = it.memberName(&end);
    if (target.find(name, end) == nullptr) continue;
    if (!it->isObject()) {
      target.removeMember(name, end, nullptr);
    } else if (Json::Value& member = *target.demand(name, end); member.isObject()) {
      MakeAbsent(member, *it);
    }
  }
}

int Apply(const CommandLine& line) {
  ApplyOptions options;
  ParseOptions(line, options);
  const Json::Value changes = ReadChangeSet(line.words[1], options.state);
  std::vector<std::pair<std::string, std::vector<std::string>>> typos;
  for (auto it = changes.begin(); it != changes.end() && options.state != ApplyState::kAbsent;
       ++it) {
    if (it->isNull() && options.state == ApplyState::kMerge) continue;  // a deletion adds nothing
    std::vector<std::string> near = KnownNamesNear(it.name());
    if (!near.empty()) typos.emplace_back(it.name(), std::move(near));
  }
  return UpdateSettingsFile(options, [&](Json::Value& document) {
    for (const auto& [name, near] : typos) RefuseTypo(document, name, near, options.force);
    switch (options.state) {
      case ApplyState::kMerge:
        JsonApplyChanges(document, changes);
        break;
      case ApplyState::kPresent:
        MakePresent(document, changes);
        break;
      case ApplyState::kAbsent:
        MakeAbsent(document, changes);
        break;
    }
    return kExitOk;
  });
}

}  // namespace

// The command table's row of apply (cli/command_table.h).
extern const Command kApplyCommand = {
    "apply",
    "FILE|-",
    1,
    1,
    TableOf(kApplyOptions),
    "merge the JSON object in FILE (- for standard input) into the file: "
    "null deletes a member, an object merges into the member, anything else "
    "replaces it; with --state present, every member is made to hold its "
    "value (null too) and nothing is deleted; with --state absent, every "
    "member named is removed; a new member one or two edits from a known "
    "setting is refused as a typo unless --force is given",
    Apply,
    nullptr};

}  // namespace tool
}  // namespace vexora

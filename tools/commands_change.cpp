// The changing commands: set, unset, reset and apply. Each checks what it
// was given before the lock is taken, so that a refused input touches
// nothing, then changes the file's own document through the update
// (update.h); a hint about a KEY is made once the lock is let go.
#include <json/value.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "diagnostics.h"
#include "json_patch.h"
#include "json_pointer.h"
#include "keys.h"
#include "known_keys.h"
#include "output.h"
#include "update.h"
#include "vexora/json_file.h"
#include "vexora/json_text.h"
#include "vexora/json_utils.h"

namespace vexora {
namespace tool {
namespace {

// How to pass a string, for a VALUE that was refused.
std::string QuotingHint(const std::string& key) {
  return std::string("a string must be quoted as JSON, or given with --string, for example:\n  ") +
         kProgram + " set " + key + " '\"some text\"'\n  " + kProgram + " set --string " + key +
         " 'some text'";
}

Json::Value ParseValue(const std::string& text, const std::string& what, const std::string& key) {
  Json::Value value;
  std::string detail;
  if (!ParseJson(text, value, &detail)) {
    // A word one or two edits from true, false or null was meant as that
    // literal: the hint to quote it would make a string, which a known
    // setting then refuses.
    const std::vector<std::string> literal = NearNames(text, {"true", "false", "null"});
    if (!literal.empty()) {
      throw Failure{kExitUsage, what + " " + Quoted(text) + " is not valid JSON: did you mean " +
                                    literal[0] + "?"};
    }
    // A known setting takes only true or false: quoting "yes" would make a
    // string, which it refuses too.
    const std::string boolean = BooleanWordHint(key);
    if (!boolean.empty()) {
      throw Failure{kExitUsage, what + " " + Quoted(text) + " is not valid JSON: " + boolean};
    }
    throw Failure{kExitUsage, what + " is not valid JSON (" +
                                  DescribeSyntaxError(LocateSyntaxError(text, detail)) + "); " +
                                  QuotingHint(key)};
  }
  return value;
}

// Standard input, up to the size a settings file may have; `what` names it
// in a message ("the change set", "VALUE").
std::string ReadStandardInput(const std::string& what = "the change set") {
  std::string text;
  char buffer[65536];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
    text.append(buffer, count);
    if (text.size() > kMaxJsonFileSize) {
      throw Failure{kExitUsage, what + " on standard input is larger than 16 MiB"};
    }
  }
  if (std::ferror(stdin)) {
    throw Failure{kExitUsage, "cannot read " + what + " from standard input: " + SystemText(errno)};
  }
  return text;
}

// The change set of apply, from the file `source` or standard input ("-"),
// checked as far as it can be without the settings file: what it would
// store, by `state`.
Json::Value ReadChangeSet(const std::string& source, ApplyState state) {
  Json::Value changes;
  std::string detail;
  if (source == "-") {
    const std::string text = ReadStandardInput();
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

// The known settings that `name`, a top-level member a change would add,
// may be a typo of. Worked out before the lock is taken: the distances are
// the costly part, and another writer must not wait for them.
std::vector<std::string> KnownNamesNear(const std::string& name) {
  if (IsKnownKey(name)) return {};
  return NearNames(name, KnownKeys());
}

// Refuses to add `name` to `document` when it is new there and `near`, its
// near known settings, is not empty: the service would never read a
// misspelt setting, and nothing would say so. Only a lookup, under the
// lock.
void RefuseTypo(const Options& options, const Json::Value& document, const std::string& name,
                const std::vector<std::string>& near) {
  if (options.force || near.empty()) return;
  if (document.isObject() && document.find(name.data(), name.data() + name.size()) != nullptr) {
    return;
  }
  throw Failure{kExitUsage, "refusing to add " + Quoted(name) +
                                ", which the service does not know (--force adds it): " +
                                DidYouMeanQuestion(near)};
}

}  // namespace

Failure SetTooManyOperands(const Options& options) {
  return {kExitUsage, "set takes one KEY and one VALUE; " + QuotingHint(options.words[1])};
}

int Set(const Options& options) {
  const std::string& key = options.words[1];
  const std::vector<std::string> path = KeyPath(key);
  // A VALUE of "-" (no JSON text) is read from standard input: a secret
  // then never shows in the process list, and a value may be longer than
  // the system lets an argument be. With --string, "-" is the string.
  const bool from_stdin = !options.string && options.words[2] == "-";
  const Json::Value value =
      options.string
          ? Json::Value(options.words[2])
          : ParseValue(from_stdin ? ReadStandardInput("VALUE") : options.words[2], "VALUE", key);
  Json::Value placed = value;
  for (auto step = path.rbegin(); step != path.rend(); ++step) {
    Json::Value outer(Json::objectValue);
    outer[*step] = std::move(placed);
    placed = std::move(outer);
  }
  // The kind of the top-level member the change makes, however the KEY was
  // spelt: a pointer into a known setting would make it an object.
  CheckKnownKind(path[0], placed[path[0]]);
  CheckWritable(placed, "VALUE");
  const bool unknown = path.size() == 1 && !IsKnownKey(key);
  const std::vector<std::string> typo_of = KnownNamesNear(path[0]);
  // A dotted name is one top-level member, dots included; one the file
  // does not hold was most likely meant as the nested member.
  const bool dotted = !options.force && path.size() == 1 && key.find('.') != std::string::npos;
  MissingKey near;
  const int status = UpdateSettingsFile(options, [&](Json::Value& document) {
    RefuseTypo(options, document, path[0], typo_of);
    if (dotted && document.find(key.data(), key.data() + key.size()) == nullptr) {
      throw Failure{kExitUsage, "refusing to add " + Quoted(key) +
                                    ": a KEY without a leading '/' names one top-level member, "
                                    "dots included (--force adds it); for the nested member, "
                                    "use the JSON Pointer " +
                                    Quoted(DottedPointer(key))};
    }
    if (unknown) near = LookUpMissingKey(key, document, false);
    std::string problem;
    Json::Value* slot = MakeMemberAt(document, path, problem);
    if (slot == nullptr) throw Failure{kExitUsage, "cannot set " + Quoted(key) + ": " + problem};
    *slot = value;
    return kExitOk;
  });
  if (unknown) {
    const std::string hint = MissingKeyHint(near);
    if (!hint.empty()) {
      Note(options, "note: " + Quoted(key) + " is not a setting the service knows" + hint);
    }
  }
  return status;
}

int Unset(const Options& options) {
  std::vector<MissingKey> missing;  // said once the file is written and the lock released
  const int status = UpdateSettingsFile(options, [&](Json::Value& document) {
    missing.clear();
    std::vector<std::string> absent;
    for (std::size_t i = 1; i < options.words.size(); ++i) {
      if (!RemoveMemberAt(document, KeyPath(options.words[i]))) absent.push_back(options.words[i]);
    }
    std::transform(absent.begin(), absent.end(), std::back_inserter(missing),
                   [&document](const std::string& key) { return LookUpMissingKey(key, document); });
    return absent.size() + 1 < options.words.size() ? kExitOk : kExitNotFound;
  });
  for (const MissingKey& key : missing) {
    Note(options, "the file has no member " + Quoted(key.key) + MissingKeyHint(key));
  }
  return missing.empty() ? status : kExitNotFound;
}

int Reset(const Options& options) {
  // Emptying the file takes --all: a forgotten KEY must not wipe every
  // member, and --all with KEYs would say two things at once.
  if (options.all != (options.words.size() == 1)) {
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
      for (std::size_t i = 1; i < options.words.size(); ++i) {
        if (!RemoveMemberAt(document, KeyPath(options.words[i]))) {
          // Only the known settings: a member the file holds is no
          // default to go back to, and short names are near each other.
          missing.push_back(LookUpMissingKey(options.words[i], document, false));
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

int Apply(const Options& options) {
  const Json::Value changes = ReadChangeSet(options.words[1], options.state);
  std::vector<std::pair<std::string, std::vector<std::string>>> typos;
  for (auto it = changes.begin(); it != changes.end() && options.state != ApplyState::kAbsent;
       ++it) {
    if (it->isNull() && options.state == ApplyState::kMerge) continue;  // a deletion adds nothing
    std::vector<std::string> near = KnownNamesNear(it.name());
    if (!near.empty()) typos.emplace_back(it.name(), std::move(near));
  }
  return UpdateSettingsFile(options, [&](Json::Value& document) {
    for (const auto& [name, near] : typos) RefuseTypo(options, document, name, near);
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

}  // namespace tool
}  // namespace vexora

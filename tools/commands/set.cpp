// set: one KEY of the settings file given a VALUE, through the locked
// update (update.h).
#include <json/value.h>

#include <string>
#include <vector>

#include "cli/command_table.h"
#include "cli/diagnostics.h"
#include "cli/input.h"
#include "cli/output.h"
#include "commands/commands.h"
#include "edits/json_pointer.h"
#include "edits/keys.h"
#include "edits/known_keys.h"
#include "edits/update.h"
#include "vexora/json_text.h"

namespace vexora {
namespace tool {
namespace {

struct SetOptions : ChangeOptions {
  bool string = false;  // --string: VALUE is the string itself, not JSON
};

constexpr OptionEntry kSetOptions[] = {
    Include(kChangeOptions),
    kForceOption,
    Flag<&SetOptions::string>("string",
                              "take VALUE as the string itself (hello), not as JSON text"),
};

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

Failure SetTooManyOperands(const CommandLine& line) {
  return {kExitUsage, "set takes one KEY and one VALUE; " + QuotingHint(line.words[1])};
}

int Set(const CommandLine& line) {
  SetOptions options;
  ParseOptions(line, options);
  const std::string& key = line.words[1];
  const std::vector<std::string> path = KeyPath(key);
  // A VALUE of "-" (no JSON text) is read from standard input: a secret
  // then never shows in the process list, and a value may be longer than
  // the system lets an argument be. With --string, "-" is the string.
  const bool from_stdin = !options.string && line.words[2] == "-";
  const Json::Value value =
      options.string
          ? Json::Value(line.words[2])
          : ParseValue(from_stdin ? ReadStandardInput("VALUE") : line.words[2], "VALUE", key);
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
    RefuseTypo(document, path[0], typo_of, options.force);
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

}  // namespace

// The command table's row of set (cli/command_table.h).
extern const Command kSetCommand = {
    "set",
    "KEY VALUE",
    2,
    2,
    TableOf(kSetOptions),
    "store VALUE, a JSON text (true, 3, \"text\", [...], {...}), as KEY of "
    "the file; a KEY starting with / is a JSON Pointer (/limits/depth) whose "
    "missing objects are created; a new member one or two edits from a known "
    "setting is refused as a typo, and a new dotted KEY (limits.depth) as "
    "meant for the pointer, unless --force is given; --string takes VALUE "
    "as the string itself; a VALUE that is a negative number (-1) needs "
    "no --; a VALUE of - is read from standard input",
    Set,
    SetTooManyOperands};

}  // namespace tool
}  // namespace vexora

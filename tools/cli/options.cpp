#include "cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cli/command_table.h"
#include "cli/content_hash.h"
#include "cli/diagnostics.h"
#include "cli/output.h"

namespace vexora {
namespace tool {
namespace {

// In the order of OptionId, so that an id is its index.
constexpr OptionEntry kEntries[] = {
    {kOptionFile, true, 'f', "file", "PATH",
     "the settings file (default: /var/packages/Vexora/etc/settings)"},
    {kOptionMeminfo, true, 'm', "meminfo", "PATH",
     "the memory figures to compute defaults from (default: /proc/meminfo)"},
    {kOptionQuiet, true, 'q', "quiet", nullptr,
     "no message for an absent KEY and no notes (failures are still reported); the exit status "
     "tells"},
    {kOptionFormat, false, '\0', "format", "FORMAT",
     "text (the default), or json: print one JSON document instead, whose first member is "
     "\"format_version\": 1"},
    {kOptionRaw, false, '\0', "raw", nullptr, "print strings without their JSON quotes"},
    {kOptionDefault, false, '\0', "default", "VALUE",
     "print VALUE for a KEY that is absent (exit 0)"},
    {kOptionNull, false, '\0', "null", nullptr, "end each value with a NUL byte, not a newline"},
    {kOptionDryRun, false, '\0', "dry-run", nullptr,
     R"(print the change as "- OLD" and "+ NEW" lines per member (with --format json, the )"
     R"(change's document) and change nothing)"},
    {kOptionExpect, false, '\0', "expect", "HASH",
     "change the file only when its content hash (\"hash\" of show --format json) is HASH, "
     "checked under the lock; \"none\": only when there is no file yet; else exit status 8 and "
     "the file is left as it is"},
    {kOptionNormalize, false, '\0', "normalize", nullptr,
     "write the whole file in the library's layout (four blanks a level), also when no value "
     "changes, instead of replacing only the changed members' text"},
    {kOptionOrigin, false, '\0', "origin", nullptr, "say where each member comes from"},
    {kOptionWait, false, '\0', "wait", "SECONDS",
     "give up (exit status 4) when another writer holds the lock longer (default: 10; \"inf\": "
     "as long as it takes, but 10 on a lock file that others can open); after a second, say "
     "who holds it"},
    {kOptionAll, false, '\0', "all", nullptr, "remove every member of the file"},
    {kOptionExitCode, false, '\0', "exit-code", nullptr,
     "exit status 7 when there was nothing to change (0 when the file was changed, or with "
     "--dry-run would be); diff: exit status 1 when the file holds anything the defaults would "
     "not give"},
    {kOptionForce, false, '\0', "force", nullptr,
     "add a new member even when its name is one or two edits from a known setting; restore: "
     "install a last good copy that gives a known setting another kind"},
    {kOptionStrict, false, '\0', "strict", nullptr,
     "exit status 6 also when the file has members the service does not know"},
    {kOptionString, false, '\0', "string", nullptr,
     "take VALUE as the string itself (hello), not as JSON text"},
    {kOptionDefaultsOk, false, '\0', "defaults-ok", nullptr,
     "where the file's presence cannot be checked, print what the service then runs on (the "
     "defaults) with exit status 0 instead of 3"},
    {kOptionEffective, false, '\0', "effective", nullptr,
     "print a known setting as the service reads it (a boolean), whatever kind the file gives "
     "it"},
    {kOptionState, false, '\0', "state", "STATE",
     "present: make every member of the change set hold its value (objects recurse, nothing is "
     "deleted); absent: remove every member it names (objects recurse: only the members named "
     "inside); nothing else changes"},
    {kOptionHelp, true, 'h', "help", nullptr, "print this help and exit"},
    {kOptionVersion, true, 'V', "version", nullptr, "print the version and exit"},
};
constexpr std::size_t kEntryCount = std::size(kEntries);

constexpr bool IdsAreIndices() {
  for (std::size_t i = 0; i < kEntryCount; ++i) {
    if (kEntries[i].id != i) return false;
  }
  return true;
}
static_assert(IdsAreIndices(), "kEntries lists the options in the order of OptionId");

// getopt_long's value for an option: its letter, or past every character
// for an option without one.
int ValueOf(const OptionEntry& entry) {
  constexpr int kLongOnly = 256;
  return entry.letter != '\0' ? entry.letter : kLongOnly + static_cast<int>(entry.id);
}

const OptionEntry* EntryOfValue(int value) {
  const OptionEntry* found =
      std::find_if(std::begin(kEntries), std::end(kEntries),
                   [value](const OptionEntry& entry) { return ValueOf(entry) == value; });
  return found != std::end(kEntries) ? found : nullptr;
}

double ParseSeconds(const char* text) {
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(seconds >= 0)) {
    throw Usage(std::string("--wait needs a number of seconds, not ") + Quoted(text));
  }
  return seconds;
}

// Stores the option of `entry`, with its argument `value` (null for none),
// in `options` (and `action` for --help and --version).
void StoreOption(const OptionEntry& entry, const char* value, Options& options, Action& action) {
  options.given |= Bit(entry.id);
  switch (entry.id) {
    case kOptionFile:
      if (*value == '\0') throw Usage("--file needs a non-empty PATH");
      if (std::strcmp(value, "-") == 0) {
        throw Usage(
            "--file - is not supported: the settings file is changed by replacing it under a "
            "lock beside it, which standard input cannot be; name a file");
      }
      options.file = value;
      break;
    case kOptionMeminfo:
      options.meminfo = value;
      options.meminfo_given = true;
      break;
    case kOptionQuiet:
      options.quiet = true;
      break;
    case kOptionFormat:
      if (std::strcmp(value, "text") != 0 && std::strcmp(value, "json") != 0) {
        throw Usage(std::string("--format needs text or json, not ") + Quoted(value));
      }
      options.json = std::strcmp(value, "json") == 0;
      break;
    case kOptionRaw:
      options.raw = true;
      break;
    case kOptionDefault:
      options.has_default = true;
      options.default_value = value;
      break;
    case kOptionNull:
      options.null = true;
      break;
    case kOptionDryRun:
      options.dry_run = true;
      break;
    case kOptionExpect:
      if (!IsContentHash(value)) {
        throw Usage(std::string("--expect needs a content hash, \"sha256:\" and 64 lowercase hex "
                                "digits, or \"none\", not ") +
                    Quoted(value));
      }
      options.expect = value;
      break;
    case kOptionNormalize:
      options.normalize = true;
      break;
    case kOptionOrigin:
      options.origin = true;
      break;
    case kOptionWait:
      options.wait_seconds = ParseSeconds(value);
      break;
    case kOptionAll:
      options.all = true;
      break;
    case kOptionExitCode:
      options.exit_code = true;
      break;
    case kOptionForce:
      options.force = true;
      break;
    case kOptionStrict:
      options.strict = true;
      break;
    case kOptionString:
      options.string = true;
      break;
    case kOptionDefaultsOk:
      options.defaults_ok = true;
      break;
    case kOptionEffective:
      options.effective = true;
      break;
    case kOptionState:
      if (std::strcmp(value, "present") == 0) {
        options.state = ApplyState::kPresent;
      } else if (std::strcmp(value, "absent") == 0) {
        options.state = ApplyState::kAbsent;
      } else {
        throw Usage(std::string("--state needs present or absent, not ") + Quoted(value));
      }
      break;
    case kOptionHelp:
      action = Action::kHelp;
      break;
    case kOptionVersion:
      if (action != Action::kHelp) action = Action::kVersion;
      break;
  }
}

// Whether `text` is a negative JSON number ("-1", "-0.5", "-2e3"): an
// operand such as a VALUE, never a cluster of short options.
bool IsNegativeJsonNumber(const char* text) {
  const auto digits = [](const char*& p) {
    const char* start = p;
    while (*p >= '0' && *p <= '9') ++p;
    return p != start;
  };
  const char* p = text;
  if (*p++ != '-') return false;
  if (*p == '0') {
    ++p;
  } else if (!digits(p)) {
    return false;
  }
  if (*p == '.' && !digits(++p)) return false;
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '+' || *p == '-') ++p;
    if (!digits(p)) return false;
  }
  return *p == '\0';
}

// The first operand, the command, for the hint of an unknown option before
// it: the parse goes on, taking no option, to the first word getopt_long
// hands back as an operand or, after "--", the word that follows it.
std::string CommandAhead(int argc, char** words, const char* letters, const option* options) {
  int opt;
  while ((opt = getopt_long(argc, words, letters, options, nullptr)) != -1) {
    if (opt == 1) return optarg;
  }
  return optind < argc ? words[optind] : "";
}

// The options `command` takes of its own, as Bit()s, or every option when
// it names no command (none is given, or it is mistyped).
unsigned OwnOptions(const std::string& command) {
  const CommandList commands = Commands();
  const auto found = std::find_if(commands.begin(), commands.end(),
                                  [&command](const Command& each) { return command == each.name; });
  return found != commands.end() ? found->options : ~0u;
}

// The usage error of a long option `word` ("--froce", "--froce=1") that
// getopt_long did not take. The "did you mean" looks first among the
// options the command takes (`own` and the global ones), then among all.
Failure UnknownLongOption(const std::string& word, unsigned own) {
  const std::string name = word.substr(0, word.find('='));
  std::vector<std::string> owned;
  std::vector<std::string> others;
  for (const OptionEntry& entry : kEntries) {
    const bool taken = entry.global || (own & Bit(entry.id)) != 0;
    (taken ? owned : others).push_back(std::string("--") + entry.name);
  }
  std::string hint = DidYouMean(name, owned);
  if (hint.empty()) hint = DidYouMean(name, others);
  return Usage("unknown option " + word + hint);
}

}  // namespace

Table<OptionEntry> OptionEntries() { return {kEntries, kEntryCount}; }

const OptionEntry& EntryOf(OptionId id) { return kEntries[id]; }

// Options may stand anywhere: the leading "-" of the option string makes
// getopt_long hand back every operand in place (as option 1), whatever
// POSIXLY_CORRECT says, instead of reordering argv; "--" ends the options,
// so that any operand starting with "-" can follow it. A word that is a
// negative JSON number (set retries -1) is an operand without it: getopt
// sees an empty stand-in in its place, which it hands back as an operand
// or as an option's argument (--wait -1), and the stand-in is mapped back
// to the word. The leading ":" makes a missing argument ':' rather than
// '?'.
Action ParseArguments(int argc, char** argv, Options& options) {
  std::vector<char*> words(argv, argv + argc);
  std::vector<std::string> stand_ins(static_cast<std::size_t>(argc));
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (IsNegativeJsonNumber(argv[i])) words[static_cast<std::size_t>(i)] = stand_ins[i].data();
  }
  std::map<const char*, const char*, std::less<>> originals;
  for (int i = 1; i < argc; ++i) {
    if (words[static_cast<std::size_t>(i)] != argv[i]) {
      originals.emplace(words[static_cast<std::size_t>(i)], argv[i]);
    }
  }
  words.push_back(nullptr);
  const auto original = [&originals](const char* word) {
    const auto found = originals.find(word);
    return found != originals.end() ? found->second : word;
  };
  option long_options[kEntryCount + 1] = {};
  std::string letters = "-:";
  for (std::size_t i = 0; i < kEntryCount; ++i) {
    const OptionEntry& entry = kEntries[i];
    const int has_argument = entry.argument != nullptr ? required_argument : no_argument;
    long_options[i] = {entry.name, has_argument, nullptr, ValueOf(entry)};
    if (entry.letter != '\0') {
      letters += entry.letter;
      if (entry.argument != nullptr) letters += ':';
    }
  }
  Action action = Action::kRun;
  opterr = 0;
  optind = 0;  // GNU getopt: start afresh, also on a second parse
  int opt;
  while ((opt = getopt_long(argc, words.data(), letters.c_str(), long_options, nullptr)) != -1) {
    if (opt == 1) {
      options.words.emplace_back(original(optarg));
    } else if (opt == ':') {
      throw Usage(std::string("option ") + argv[optind - 1] + " needs an argument");
    } else if (const OptionEntry* entry = EntryOfValue(opt)) {
      StoreOption(*entry, optarg != nullptr ? original(optarg) : nullptr, options, action);
    } else if (const OptionEntry* given = optopt != 0 ? EntryOfValue(optopt) : nullptr) {
      // A known option in '?' is a long one given an argument ("--raw=1").
      throw Usage(std::string("option --") + given->name + " takes no argument");
    } else if (optopt != 0) {
      throw Usage(std::string("unknown option -") + static_cast<char>(optopt));
    } else {
      const std::string word = argv[optind - 1];
      const std::string command =
          !options.words.empty() ? options.words.front()
                                 : CommandAhead(argc, words.data(), letters.c_str(), long_options);
      throw UnknownLongOption(word, OwnOptions(command));
    }
  }
  for (int i = optind; i < argc; ++i) {
    options.words.emplace_back(argv[i]);
  }
  return action;
}

}  // namespace tool
}  // namespace vexora

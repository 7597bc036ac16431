#include "cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cli/command_table.h"
#include "cli/diagnostics.h"
#include "cli/output.h"

namespace vexora {
namespace tool {
namespace {

std::string FilePath(const char* path) {
  if (*path == '\0') throw Usage("--file needs a non-empty PATH");
  if (std::strcmp(path, "-") == 0) {
    throw Usage(
        "--file - is not supported: the settings file is changed by replacing it under a lock "
        "beside it, which standard input cannot be; name a file");
  }
  return path;
}

void StoreMeminfo(const char* path, GlobalOptions* into) {
  if (into == nullptr) return;
  into->meminfo = path;
  into->meminfo_given = true;
}

constexpr OptionEntry kGlobalOptions[] = {
    Valued<&GlobalOptions::file, FilePath>(
        'f', "file", "PATH", "the settings file (default: /var/packages/Vexora/etc/settings)"),
    {'m',
     "meminfo",
     "PATH",
     "the memory figures to compute defaults from (default: /proc/meminfo)",
     StoreMeminfo,
     {}},
    Flag<&GlobalOptions::quiet>('q', "quiet",
                                "no message for an absent KEY and no notes (failures are still "
                                "reported); the exit status tells"),
    Flag<&GlobalOptions::help>('h', "help", "print this help and exit"),
    Flag<&GlobalOptions::version>('V', "version", "print the version and exit"),
};

bool IsGlobal(const OptionEntry* entry) {
  return std::any_of(std::begin(kGlobalOptions), std::end(kGlobalOptions),
                     [entry](const OptionEntry& global) { return &global == entry; });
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

// The usage error of a long option `word` ("--froce", "--froce=1") that
// getopt_long did not take. The "did you mean" looks first among the
// options that `command` takes (its own and the global ones; every option
// when it names no command), then among all. The word first, then where
// it was given, as the message reads.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
Failure UnknownLongOption(const std::string& word, const std::string& command,
                          const std::vector<const OptionEntry*>& every) {
  const std::string name = word.substr(0, word.find('='));
  const Command* own = FindCommand(command);
  std::vector<std::string> owned;
  std::vector<std::string> others;
  for (const OptionEntry* entry : every) {
    const bool taken =
        own == nullptr || IsGlobal(entry) || FindOption(own->options, entry->name) != nullptr;
    (taken ? owned : others).push_back(std::string("--") + entry->name);
  }
  std::string hint = DidYouMean(name, owned);
  if (hint.empty()) hint = DidYouMean(name, others);
  return Usage("unknown option " + word + hint);
}

}  // namespace

bool FormatIsJson(const char* format) {
  if (std::strcmp(format, "text") != 0 && std::strcmp(format, "json") != 0) {
    throw Usage(std::string("--format needs text or json, not ") + Quoted(format));
  }
  return std::strcmp(format, "json") == 0;
}

Table<OptionEntry> GlobalOptionEntries() { return TableOf(kGlobalOptions); }

const OptionEntry* FindOption(Table<OptionEntry> table, const std::string& name) {
  const OptionEntry* found = nullptr;
  ForEachOption(table, [&](const OptionEntry& entry) {
    if (found == nullptr && name == entry.name) found = &entry;
  });
  return found;
}

// The command word is found in the same reading as the options, before the
// command is known: the line is read against every option that any table
// holds (EveryOption(): the global ones and those of every command's), so
// that an option that takes an argument takes it, whichever command's it
// is, and the word after it is never taken for the command; the first
// operand is the command. An option of another command is checked as its
// entry checks its argument (--wait soon is refused as such, before the
// command refuses --wait) and kept in `given` for the command's parse. A
// name means one thing in every table that has it: the same letter,
// argument and help (tests/tool/command_table_test.cpp checks that), so
// that --help lists it once.
//
// Options may stand anywhere: the leading "-" of the option string makes
// getopt_long hand back every operand in place (as option 1), whatever
// POSIXLY_CORRECT says, instead of reordering argv; "--" ends the options,
// so that any operand starting with "-" can follow it. A word that is a
// negative JSON number (set retries -1) is an operand without it: getopt
// sees an empty stand-in in its place, which it hands back as an operand
// or as an option's argument (--wait -1), and the stand-in is mapped back
// to the word. The leading ":" makes a missing argument ':' rather than
// '?'.
CommandLine ReadCommandLine(int argc, char** argv) {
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
  // getopt_long's value for an option: its letter, or past every character
  // for an option without one.
  constexpr int kLongOnly = 256;
  const std::vector<const OptionEntry*> every = EveryOption();
  std::vector<option> long_options;
  std::vector<int> values;
  long_options.reserve(every.size() + 1);
  values.reserve(every.size());
  std::string letters = "-:";
  for (std::size_t i = 0; i < every.size(); ++i) {
    const OptionEntry& entry = *every[i];
    const int has_argument = entry.argument != nullptr ? required_argument : no_argument;
    values.push_back(entry.letter != '\0' ? entry.letter : kLongOnly + static_cast<int>(i));
    long_options.push_back({entry.name, has_argument, nullptr, values.back()});
    if (entry.letter != '\0') {
      letters += entry.letter;
      if (entry.argument != nullptr) letters += ':';
    }
  }
  long_options.push_back({});
  const auto entry_of_value = [&](int value) -> const OptionEntry* {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i] == value) return every[i];
    }
    return nullptr;
  };
  CommandLine line;
  opterr = 0;
  optind = 0;  // GNU getopt: start afresh, also on a second reading
  int opt;
  while ((opt = getopt_long(argc, words.data(), letters.c_str(), long_options.data(), nullptr)) !=
         -1) {
    if (opt == 1) {
      line.words.emplace_back(original(optarg));
    } else if (opt == ':') {
      throw Usage(std::string("option ") + argv[optind - 1] + " needs an argument");
    } else if (const OptionEntry* entry = entry_of_value(opt)) {
      const char* argument = optarg != nullptr ? original(optarg) : nullptr;
      if (IsGlobal(entry)) {
        entry->store(argument, &line.global);
      } else {
        entry->store(argument, nullptr);
        line.given.push_back({entry->name, argument});
      }
    } else if (const OptionEntry* given = optopt != 0 ? entry_of_value(optopt) : nullptr) {
      // A known option in '?' is a long one given an argument ("--raw=1").
      throw Usage(std::string("option --") + given->name + " takes no argument");
    } else if (optopt != 0) {
      throw Usage(std::string("unknown option -") + static_cast<char>(optopt));
    } else {
      const std::string word = argv[optind - 1];
      const std::string command =
          !line.words.empty()
              ? line.words.front()
              : CommandAhead(argc, words.data(), letters.c_str(), long_options.data());
      throw UnknownLongOption(word, command, AllOptions());
    }
  }
  for (int i = optind; i < argc; ++i) {
    line.words.emplace_back(argv[i]);
  }
  return line;
}

}  // namespace tool
}  // namespace vexora

// vexora-settings: reads and changes the Vexora settings file from a shell.
//
// This file holds what the user types and reads: the options, the help
// (the one source of --help, `help COMMAND` and the manual page, which the
// build makes from --help) and the dispatch to the commands of commands.cpp.
//
// Scripts call the tool in loops, so start-up stays small: no iostreams, no
// static objects of its own, and /proc/meminfo is read only by the commands
// that need the defaults.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "tool.h"
#include "vexora/meminfo.h"
#include "vexora/settings.h"

#ifndef VEXORA_VERSION
#error "VEXORA_VERSION must be defined by the build"
#endif

namespace vexora {
namespace tool {

// Takes the length from size(), so NUL bytes inside the text go out as they are. The result of
// fwrite is not looked at here: a failed write leaves the stream's error flag set, and main tests
// that once the command is over.
void Print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Adds the program's prefix and the newline, so a message, and likewise Failure::message, comes
// without either. The line is put together first and handed over in one call.
void PrintError(const std::string& message) {
  const std::string line = std::string(kProgram) + ": " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// For remarks that --quiet may silence. A failure must be thrown instead: main prints it with
// PrintError, which does not look at the options.
void Note(const Options& options, const std::string& message) {
  if (!options.quiet) PrintError(message);
}

// Escapes nothing inside the text, so the result is for a person reading a message, not for a
// shell or a parser.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Zero is answered here, since strerror_r would describe it as success in the middle of a failure
// message. main can pass zero, because OpenStandardDescriptors clears errno at the start.
std::string SystemText(int error) {
  // strerror_r, not strerror: its text may live in a buffer shared with
  // other threads (GNU form: returns the text).
  char buffer[128];
  // The text may stand in `buffer` or in the C library's own storage; either way it is copied into
  // the returned string before `buffer` goes away.
  return error != 0 ? strerror_r(error, buffer, sizeof buffer) : "no reason given by the system";
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the second is optional and named
Failure Usage(const std::string& message, const std::string& command) {
  // With command "get" the hint reads "vexora-settings help get"; with an empty one it reads
  // "vexora-settings --help".
  const std::string more = command.empty() ? std::string(kProgram) + " --help"
                                           : std::string(kProgram) + " help " + command;
  // Only builds the Failure; the caller has to throw it. The hint goes on a second line of the
  // same message, so PrintError puts its prefix before the first line alone.
  return {kExitUsage, message + "\nTry '" + more + "' for more information."};
}

namespace {

// One row of the command table: Run dispatches by it and the help is rendered from it. The
// pointers own nothing; the rows below point at string literals, which live as long as the
// program.
struct Command {
  const char* name;
  // Starts with the command's name again, because the help prints this text and not `name`.
  const char* synopsis;  // after the program's name
  // Lines separated by newlines, with none needed after the last: Indented ends each line itself.
  // It must not be empty, or the substr(21) in Help would throw.
  const char* summary;   // indented lines, as --help shows them
  // Gets the options with the command's own name still in words[0], so operands start at words[1].
  // Returns the exit status. Null marks the command that Run answers itself, so it has to be
  // tested before a call.
  int (*run)(const Options&);
};

// The order of the rows is the order in --help. A new row is at once found by FindCommand, listed
// by Help and offered to DidYouMean, with no other list to extend.
constexpr Command kCommands[] = {
    {"show", "show [--origin]",
     "print the effective settings (the file completed from the defaults) as\n"
     "indented JSON; with --origin, each member with \"origin\": \"file\" or\n"
     "\"default\"",
     Show},
    {"get", "get KEY...",
     "print each KEY of the effective settings as compact JSON on one line\n"
     "(--raw: strings without quotes); exit status 1 when one is absent\n"
     "(--default VALUE prints VALUE instead)",
     Get},
    {"set", "set KEY VALUE",
     "store VALUE, a JSON text (true, 3, \"text\", [...], {...}), as KEY of\n"
     "the file; a KEY starting with / is a JSON Pointer (/limits/depth) whose\n"
     "missing objects are created",
     Set},
    {"unset", "unset KEY...",
     "remove each KEY from the file, so that a known key falls back to its\n"
     "default; exit status 1 when one is absent",
     Unset},
    {"reset", "reset [KEY...]",
     "put each KEY, or without a KEY every setting, back to its default by\n"
     "removing it from the file; exit status 0 also when nothing was there",
     Reset},
    {"apply", "apply FILE|-",
     "merge the JSON object in FILE (- for standard input) into the file:\n"
     "null deletes a member, an object merges into the member, anything else\n"
     "replaces it",
     Apply},
    {"edit", "edit",
     "open a copy of the file in $VISUAL or $EDITOR (else vi) and install the\n"
     "edited text atomically under the lock; text that would not load or that\n"
     "gives a known setting another kind is refused (on a terminal, you may\n"
     "edit again); an unchanged copy installs nothing; an edit that is not\n"
     "installed stays in the copy, whose path the message gives",
     Edit},
    {"diff", "diff",
     "print, as JSON, the known settings whose value in the file differs\n"
     "from the default (\"changed\") and the members the service does not\n"
     "know (\"unknown\")",
     Diff},
    {"defaults", "defaults",
     "print, as JSON, the defaults this machine gets and the MemTotal figure\n"
     "(kB) that decided them",
     Defaults},
    {"meminfo", "meminfo",
     "print, as JSON, the five memory figures the library reads (kB) and\n"
     "whether free memory suffices",
     Meminfo},
    {"categories", "categories [NAME]",
     "print every file-type category with its extension query as JSON, or\n"
     "the query of category NAME as one line",
     Categories},
    {"check", "check",
     "exit status 0 when the settings file loads (a missing file loads: the\n"
     "defaults apply), 3 with the reason otherwise, 6 when a known setting\n"
     "has another kind than boolean",
     Check},
    {"help", "help [COMMAND]", "print this help, or the help of COMMAND", nullptr},
};

// Kept by hand beside kLongOptions in ParseArguments: a change to an option there needs its line
// here. The text starts right after the opening parenthesis, so it has no blank first line.
constexpr char kOptionsHelp[] =
    R"(Options (before or after the command; "--" ends the options):
  -f, --file PATH     the settings file
                      (default: /var/packages/Vexora/etc/settings)
  -m, --meminfo PATH  the memory figures to compute defaults from
                      (default: /proc/meminfo)
  -q, --quiet         no message for an absent KEY and no notes (failures
                      are still reported); the exit status tells
      --raw           get: print strings without their JSON quotes
      --default VALUE get: print VALUE for a KEY that is absent (exit 0)
      --null          get: end each value with a NUL byte, not a newline
      --dry-run       set, unset, reset, apply: print the change as "- OLD"
                      and "+ NEW" lines per member and change nothing
      --origin        show: say where each member comes from
      --wait SECONDS  set, unset, reset, apply, edit: give up (exit status
                      4) when another writer holds the lock longer (default:
                      10; "inf": as long as it takes); after a second, say
                      who holds it
  -h, --help          print this help and exit
  -V, --version       print the version and exit
)";

// Comes last in Help and brings its own final newline. CommandHelp leaves it out and refers to
// --help instead.
constexpr char kNotesHelp[] =
    R"(A KEY without a leading "/" is the name of one top-level member, dots
included; with it, a JSON Pointer (RFC 6901: "~1" for "/", "~0" for "~").
The three known settings (enable_keyword_filter, enable_preload_indices,
enable_cppjieba_dict) are booleans: no change may give one another kind,
whatever the KEY's spelling (a pointer into one, /enable_keyword_filter/x, is
refused by set, unset and reset alike).

set, unset, reset and apply change only what the file holds, never the
defaults, and save it atomically: a failure leaves the old file whole, and a
refused input changes nothing. Each holds an exclusive lock on PATH.lock
(created beside the file, mode 0644) from its read to its write, the same
lock the service's own saves take, so concurrent changes all take effect. A
change that leaves the document as it was does not rewrite the file. A
symbolic link at PATH is not changed (exit status 4): change the file it
points to.

Exit status:
  0   success
  1   a key or category was not found
  2   usage error: unknown command or option, wrong arguments, a VALUE or
      change set that is not valid JSON, that gives a known setting another
      kind than boolean, or that would make a file no load accepts (nested
      too deep, too large), a --meminfo file that cannot be read or is not a
      regular file
  3   the settings file cannot be read, does not hold a JSON object, or its
      presence cannot be checked (the service then runs on the defaults)
  4   the settings file was not changed: it, or its lock file, cannot be
      written; the file is as it was
  5   the settings file was changed, but the system did not confirm that the
      change is on disk (the directory sync failed)
  6   check: the file loads, but a known setting has another kind than
      boolean (the service reads its default)
  70  an unexpected internal failure (out of memory, standard output not
      writable or closed)

Examples:
  vexora-settings show
  vexora-settings get enable_preload_indices
  vexora-settings set enable_keyword_filter false
  vexora-settings set greeting '"some text"'
  vexora-settings set /limits/depth 5
  vexora-settings set retries -- -1
  vexora-settings unset enable_cppjieba_dict
  vexora-settings reset
  echo '{"limits": {"depth": 3}, "old": null}' | vexora-settings apply -
  vexora-settings --file ./settings --meminfo ./meminfo.txt show
)";

// Puts 21 blanks before each line and a newline after it, also after a last line that has none. An
// empty text gives an empty result.
std::string Indented(const char* text) {
  std::string out;
  const char* line = text;
  while (*line != '\0') {
    const char* end = std::strchr(line, '\n');
    const std::size_t length =
        end != nullptr ? static_cast<std::size_t>(end - line) : std::strlen(line);
    out += std::string(21, ' ') + std::string(line, length) + "\n";
    // Steps over the newline only where there is one, so the last line ends exactly on the
    // terminating NUL. For "ab\ncd" the offsets are 0, then 3, then 5, where the loop stops.
    line += length + (end != nullptr ? 1 : 0);
  }
  return out;
}

std::string Help() {
  std::string text = std::string("Usage: ") + kProgram +
                     " [OPTION]... COMMAND [ARG]...\n\n"
                     "Reads and changes the settings of the Vexora file-search service.\n\n"
                     "Commands:\n";
  for (const Command& command : kCommands) {
    std::string head = std::string("  ") + command.synopsis;
    const std::string summary = Indented(command.summary);
    text += head;
    // Summaries start after 21 columns. "  get KEY..." has 12 characters, so 9 blanks follow, and
    // substr(21) drops the blanks Indented put before the first summary line. A head of 21 or more
    // leaves no gap, so its summary starts on the next line with its blanks kept. The 21 here and
    // the one in Indented must stay equal.
    if (head.size() < 21) {
      text.append(21 - head.size(), ' ');
      text += summary.substr(21);
    } else {
      text += '\n';
      text += summary;
    }
  }
  return text + "\n" + kOptionsHelp + "\n" + kNotesHelp;
}

// Matches the whole name, case included. The result points into the static table and stays valid;
// it is null for an unknown name, and the row found for "help" has a null `run`.
const Command* FindCommand(const std::string& name) {
  for (const Command& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

std::vector<std::string> CommandNames() {
  std::vector<std::string> names;
  for (const Command& command : kCommands) names.emplace_back(command.name);
  return names;
}

// Serves both the command itself and the topic of "help". Without a known command to name, the
// hint is the general --help.
Failure UnknownCommand(const std::string& name) {
  return Usage("unknown command " + Quoted(name) + DidYouMean(name, CommandNames()));
}

// A short synopsis does not share its line with the summary here, unlike in Help: the summary
// stands below it with its full indentation.
std::string CommandHelp(const Command& command) {
  return std::string("Usage: ") + kProgram + " [OPTION]... " + command.synopsis + "\n\n" +
         Indented(command.summary).substr(0) + "\nSee '" + kProgram +
         " --help' for the options and the exit statuses.\n";
}

// What the command line asks for besides its operands. kHelp does not settle the output alone: Run
// still looks at the words to choose between the general help and one command's.
enum class Action { kRun, kHelp, kVersion };

// Codes for options without a short letter. They start at 256, above any character, so they cannot
// meet a letter, ':' or '?' or the 1 for an operand in the switch below.
enum LongOnly : int {
  kRaw = 256,
  kDefault,
  kNull,
  kDryRun,
  kOrigin,
  kWait,
};

// Options may stand anywhere: the leading "-" of the option string makes
// getopt_long hand back every operand in place (as option 1), whatever
// POSIXLY_CORRECT says, instead of reordering argv; "--" ends the options,
// so that a VALUE such as -1 can follow it.
Action ParseArguments(int argc, char** argv, Options& options) {
  // A null flag makes getopt_long return the last field, so --file and -f reach the same case. It
  // also accepts an unambiguous beginning of a name, such as --dry for --dry-run, so a new name
  // can make a beginning that worked ambiguous. The row of zeros ends the table.
  static const option kLongOptions[] = {
      {"file", required_argument, nullptr, 'f'},
      {"meminfo", required_argument, nullptr, 'm'},
      {"quiet", no_argument, nullptr, 'q'},
      {"raw", no_argument, nullptr, kRaw},
      {"default", required_argument, nullptr, kDefault},
      {"null", no_argument, nullptr, kNull},
      {"dry-run", no_argument, nullptr, kDryRun},
      {"origin", no_argument, nullptr, kOrigin},
      {"wait", required_argument, nullptr, kWait},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  Action action = Action::kRun;
  // Silences getopt's own messages; errors are thrown below as usage failures with this program's
  // wording and exit status.
  opterr = 0;
  int opt;
  // The ':' after the leading "-" makes a missing argument come back as ':' instead of '?', so
  // that the two get different messages.
  while ((opt = getopt_long(argc, argv, "-:f:m:qhV", kLongOptions, nullptr)) != -1) {
    switch (opt) {
      case 1:
        options.words.emplace_back(optarg);
        break;
      case 'f':
        if (*optarg == '\0') {
          throw Usage("--file needs a non-empty PATH");
        }
        // Only the bare "-" is refused; a file of that name can still be given as "./-".
        if (std::strcmp(optarg, "-") == 0) {
          throw Usage(
              "--file - is not supported: the settings file is changed by replacing it "
              "under a lock beside it, which standard input cannot be; name a file");
        }
        options.file = optarg;
        break;
      case 'm':
        options.meminfo = optarg;
        options.meminfo_given = true;
        break;
      case 'q':
        options.quiet = true;
        break;
      case kRaw:
        options.raw = true;
        break;
      case kDefault:
        // Kept apart from the value, so that --default '' (print an empty VALUE) differs from no
        // --default at all.
        options.has_default = true;
        options.default_value = optarg;
        break;
      case kNull:
        options.null = true;
        break;
      case kDryRun:
        options.dry_run = true;
        break;
      case kOrigin:
        options.origin = true;
        break;
      case kWait: {
        char* end = nullptr;
        options.wait_seconds = std::strtod(optarg, &end);
        // Refuses a text with no number in it, one with something left over such as "5s", and a
        // negative number. The negated comparison also refuses NaN, for which a plain "< 0" would
        // be false. "inf" passes, as the help promises.
        if (end == optarg || *end != '\0' || !(options.wait_seconds >= 0)) {
          throw Usage(std::string("--wait needs a number of seconds, not ") + Quoted(optarg));
        }
        break;
      }
      case 'h':
        action = Action::kHelp;
        break;
      case 'V':
        // Help wins over the version in either order: -h -V stays with help, and -V -h is
        // overwritten by the case above. Parsing goes on after both, so a bad option further on is
        // still reported.
        if (action != Action::kHelp) {
          action = Action::kVersion;
        }
        break;
      case ':':
        // The option had nothing after it, so it is the last word consumed: for "get --file" that
        // is "--file", just before optind.
        throw Usage(std::string("option ") + argv[optind - 1] + " needs an argument");
      default:
        // For an unknown letter optopt holds that letter, so "-qx" is reported as -x alone. An
        // unknown long name leaves optopt at 0, and the word is taken from argv.
        if (optopt != 0) {
          throw Usage(std::string("unknown option -") + static_cast<char>(optopt));
        }
        throw Usage(std::string("unknown option ") + argv[optind - 1]);
    }
  }
  // What follows "--" is not returned by getopt_long. In "set retries -- -1" the loop above
  // collected "set" and "retries", and this one adds "-1".
  for (int i = optind; i < argc; ++i) {
    options.words.emplace_back(argv[i]);
  }
  return action;
}

// Parses, then settles version, help and dispatch in that order. Returns the exit status; failures
// leave as exceptions for main.
int Run(int argc, char** argv) {
  Options options;
  // The default paths go in before parsing, so that --file and --meminfo simply overwrite them.
  options.file = settings::kSettingsPath;
  options.meminfo = MemInfo::kDefaultPath;
  const Action action = ParseArguments(argc, argv, options);
  // Comes before the words are looked at, so --version needs no command and does not complain
  // about an unknown one.
  if (action == Action::kVersion) {
    Print(std::string(kProgram) + " " + VEXORA_VERSION + "\n");
    return kExitOk;
  }
  if (options.words.empty()) {
    if (action == Action::kHelp) {
      Print(Help());
      return kExitOk;
    }
    throw Usage("no command given");
  }
  const std::string& name = options.words[0];
  const Command* command = FindCommand(name);
  // Checked before the help is printed, so an unknown command with --help is still a usage error
  // and not a success.
  if (command == nullptr) {
    throw UnknownCommand(name);
  }
  // "COMMAND --help" and "help COMMAND" both show the command's help.
  if (action == Action::kHelp) {
    Print(CommandHelp(*command));
    return kExitOk;
  }
  // This is "help" itself: alone it prints the general help, otherwise the help of the command
  // named next.
  if (command->run == nullptr) {
    if (options.words.size() == 1) {
      Print(Help());
      return kExitOk;
    }
    const Command* topic = FindCommand(options.words[1]);
    if (topic == nullptr) throw UnknownCommand(options.words[1]);
    // "help help" has no `run` either and gives the general help.
    Print(topic->run != nullptr ? CommandHelp(*topic) : Help());
    return kExitOk;
  }
  return command->run(options);
}

// Makes sure descriptors 0, 1 and 2 are open (on /dev/null where they were
// closed): otherwise the first file or socket the process opens, such as
// the library's syslog socket, would become standard output or error, and
// the tool's output would go there. A closed standard output is opened
// for reading only, so that output written to it fails as it would have
// on the closed descriptor instead of vanishing; returns whether it was
// closed.
bool OpenStandardDescriptors() {
  bool output_closed = false;
  // The order from 0 upwards matters: open() returns the lowest free descriptor, so with the lower
  // ones already filled it lands on `fd` itself. With 0 open and 1 closed, it returns 1.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      output_closed = output_closed || fd == STDOUT_FILENO;
      const int opened = ::open("/dev/null", (fd == STDOUT_FILENO ? O_RDONLY : O_RDWR) | O_NOCTTY);
      // Also true when open() fails and returns -1. No message is tried, since standard error may
      // be one of the closed descriptors.
      if (opened != fd) {
        // /dev/null missing: nothing better to do than to stop here.
        _exit(kExitInternal);
      }
    }
  }
  // A probe of a closed descriptor leaves EBADF behind, which main could otherwise report as the
  // reason for a later output failure.
  errno = 0;
  return output_closed;
}

}  // namespace
}  // namespace tool
}  // namespace vexora

int main(int argc, char** argv) {
  using vexora::tool::PrintError;
  // Has to come before Run, which may open files: one opened earlier could take the number of a
  // closed standard descriptor.
  const bool output_closed = vexora::tool::OpenStandardDescriptors();
  int status;
  try {
    status = vexora::tool::Run(argc, argv);
  } catch (const vexora::tool::Failure& failure) {
    PrintError(failure.message);
    status = failure.status;
  } catch (const std::exception& error) {
    PrintError(std::string("unexpected failure: ") + error.what());
    status = vexora::tool::kExitInternal;
  }
  // Output that did not reach its destination (a full disk, a closed
  // descriptor) must not pass for success. A command that printed nothing
  // lost nothing, whatever standard output is.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    PrintError(std::string("cannot write to standard output: ") +
               (output_closed ? "it is closed" : vexora::tool::SystemText(errno)));
    // Replaces whatever status the command had, so a `get` that succeeded but wrote to a full disk
    // ends with 70.
    return vexora::tool::kExitInternal;
  }
  return status;
}

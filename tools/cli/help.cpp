#include "cli/help.h"

#include <string>

#include "cli/output.h"

namespace vexora {
namespace tool {
namespace {

// Where the text beside a command's synopsis or an option starts.
constexpr std::size_t kCommandColumn = 21;
constexpr std::size_t kOptionColumn = 22;
// The longest line the text beside a synopsis or an option is wrapped to.
constexpr std::size_t kWidth = 78;

constexpr char kNotesHelp[] =
    R"(A KEY without a leading "/" is the name of one top-level member, dots
included; with it, a JSON Pointer (RFC 6901: "~1" for "/", "~0" for "~"),
whose step into an array is an index without leading zeros (/list/0); set
/list/- appends to the array.
The three known settings (enable_keyword_filter, enable_preload_indices,
enable_cppjieba_dict) are booleans: no change may give one another kind,
whatever the KEY's spelling (a pointer into one, /enable_keyword_filter/x, is
refused by set, unset and reset alike).

set, unset, reset and apply change only what the file holds, never the
defaults, and save it atomically: a failure leaves the old file whole, and a
refused input changes nothing. Each holds an exclusive lock on PATH.lock
(created beside the file, read-write for the file's owner, and for its group
where the group may write the file) from its read to its write, the same
lock the service's own saves take, so concurrent changes all take effect.
They replace only the text of the members that change and keep the rest of
the file as it is written (--normalize writes it all in the library's
layout). A change that leaves every value as it was does not rewrite the
file: values are compared as JSON values (1 and 1.0 are equal, the order of
members does not count). A symbolic link at PATH is not changed (exit status
4): change the file it points to. The content hash that show, check and the
changes print with --format json ("sha256:" and 64 hex digits of the file's
bytes, "none" for no file) is what --expect takes.

Every change, edit and restore, and every save of the service's programs,
keeps the file it replaces as PATH.prev (a second name of that file, not a
copy). restore installs PATH.prev again, and the file it replaces becomes
PATH.prev; check names PATH.prev when the file does not load.

Exit status:
  0   success
  1   a key or category was not found; diff --exit-code: the file differs
      from the defaults; restore: there is no PATH.prev
  2   usage error: unknown command or option, an option the command does not
      take, wrong arguments, a VALUE or change set that is not valid JSON,
      that gives a known setting another kind than boolean, or that would
      make a file no load accepts (nested too deep, too large), a --meminfo
      file that cannot be read or is not a regular file, a PATH.prev that
      does not load or gives a known setting another kind (restore)
  3   the settings file cannot be read, does not hold a JSON object, or its
      presence cannot be checked (the service then runs on the defaults,
      which show, get and diff print with --defaults-ok)
  4   the settings file was not changed: it, or its lock file, cannot be
      written; the file is as it was
  5   the settings file was changed, but the system did not confirm that the
      change is on disk (the directory sync failed)
  6   check: the file loads, but a known setting has another kind than
      boolean (the service reads false, or a number as whether it is not
      zero); with --strict, also when it has a member the service does
      not know
  7   --exit-code of a change: there was nothing to change
  8   --expect: the file's content hash is not the one expected; nothing
      was changed
  70  an unexpected internal failure (out of memory, standard output not
      writable or closed)

Examples:
  vexora-settings show
  vexora-settings get enable_preload_indices
  vexora-settings set enable_keyword_filter false
  vexora-settings set greeting '"some text"'
  vexora-settings set /limits/depth 5
  vexora-settings set retries -1
  vexora-settings set --string greeting hello
  vexora-settings unset enable_cppjieba_dict
  vexora-settings reset --all
  vexora-settings restore
  echo '{"limits": {"depth": 3}, "old": null}' | vexora-settings apply -
  vexora-settings --file ./settings --meminfo ./meminfo.txt show
)";

// `head`, then `body` from `column` on: on the same line when the head
// leaves room, else on the next.
std::string Beside(const std::string& head, const std::string& body, std::size_t column) {
  if (head.size() < column) return head + std::string(column - head.size(), ' ') + body;
  return head + "\n" + std::string(column, ' ') + body;
}

// `text`'s words filled into lines of at most kWidth characters, each
// after `column` blanks but the first, which the caller places.
std::string Wrapped(const std::string& text, std::size_t column) {
  std::string out;
  std::size_t used = column;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    if (used > column && used + 1 + word.size() > kWidth) {
      out += "\n" + std::string(column, ' ');
      used = column;
    } else if (used > column) {
      out += ' ';
      ++used;
    }
    out += word;
    used += word.size();
    start = end + 1;
  }
  return out + "\n";
}

std::string CommandLines() {
  std::string text;
  for (const Command& command : Commands()) {
    text +=
        Beside("  " + Synopsis(command), Wrapped(command.summary, kCommandColumn), kCommandColumn);
  }
  return text;
}

// "  -f, --file PATH     the settings file ..." and, for an option of some
// commands, the commands that take it before its text.
std::string OptionLines() {
  const Table<OptionEntry> global = GlobalOptionEntries();
  std::string text;
  for (const OptionEntry* entry : AllOptions()) {
    std::string head = entry->letter != '\0' ? std::string("  -") + entry->letter + ", " : "      ";
    head += std::string("--") + entry->name;
    if (entry->argument != nullptr) head += std::string(" ") + entry->argument;
    const std::string body = FindOption(global, entry->name) != nullptr
                                 ? entry->help
                                 : CommandsTaking(entry->name) + ": " + entry->help;
    text += Beside(head, Wrapped(body, kOptionColumn), kOptionColumn);
  }
  return text;
}

}  // namespace

std::string HelpText() {
  return std::string("Usage: ") + kProgram +
         " [OPTION]... COMMAND [ARG]...\n\n"
         "Reads and changes the settings of the Vexora file-search service.\n\n"
         "Commands:\n" +
         CommandLines() + "\nOptions (before or after the command; \"--\" ends the options):\n" +
         OptionLines() + "\n" + kNotesHelp;
}

std::string CommandHelpText(const Command& command) {
  return std::string("Usage: ") + kProgram + " [OPTION]... " + Synopsis(command) + "\n\n" +
         std::string(kCommandColumn, ' ') + Wrapped(command.summary, kCommandColumn) + "\nSee '" +
         kProgram + " --help' for the options and the exit statuses.\n";
}

}  // namespace tool
}  // namespace vexora

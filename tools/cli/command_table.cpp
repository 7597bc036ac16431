#include "cli/command_table.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "cli/diagnostics.h"
#include "cli/output.h"
#include "commands/commands.h"

namespace vexora {
namespace tool {
namespace {

// What every change (set, unset, reset, apply) takes.
constexpr unsigned kChangeOptions = Bit(kOptionFormat) | Bit(kOptionDryRun) | Bit(kOptionExpect) |
                                    Bit(kOptionNormalize) | Bit(kOptionWait) | Bit(kOptionExitCode);

// name, operands, min and max operands, options, summary, run, too_many
constexpr Command kCommands[] = {
    {"show", "", 0, 0, Bit(kOptionFormat) | Bit(kOptionOrigin) | Bit(kOptionDefaultsOk),
     "print the effective settings (the file completed from the defaults) as "
     "indented JSON; with --origin, each member with \"origin\": \"file\" or "
     "\"default\"",
     Show, nullptr},
    {"get", "KEY...", 1, kMaxKeys,
     Bit(kOptionFormat) | Bit(kOptionRaw) | Bit(kOptionDefault) | Bit(kOptionNull) |
         Bit(kOptionDefaultsOk) | Bit(kOptionEffective),
     "print each KEY of the effective settings as compact JSON on one line "
     "(--raw: strings without quotes); exit status 1 when one is absent, "
     "with an empty line for it (--default VALUE prints VALUE instead)",
     Get, nullptr},
    {"set", "KEY VALUE", 2, 2, kChangeOptions | Bit(kOptionForce) | Bit(kOptionString),
     "store VALUE, a JSON text (true, 3, \"text\", [...], {...}), as KEY of "
     "the file; a KEY starting with / is a JSON Pointer (/limits/depth) whose "
     "missing objects are created; a new member one or two edits from a known "
     "setting is refused as a typo, and a new dotted KEY (limits.depth) as "
     "meant for the pointer, unless --force is given; --string takes VALUE "
     "as the string itself; a VALUE that is a negative number (-1) needs "
     "no --",
     Set, SetTooManyOperands},
    {"unset", "KEY...", 1, kMaxKeys, kChangeOptions,
     "remove each KEY from the file, so that a known key falls back to its "
     "default; exit status 1 when one is absent",
     Unset, nullptr},
    {"reset", "[KEY...]", 0, kMaxKeys, kChangeOptions | Bit(kOptionAll),
     "put each KEY, or with --all every setting, back to its default by "
     "removing it from the file; exit status 0 also when nothing was there",
     Reset, nullptr},
    {"apply", "FILE|-", 1, 1, kChangeOptions | Bit(kOptionForce) | Bit(kOptionState),
     "merge the JSON object in FILE (- for standard input) into the file: "
     "null deletes a member, an object merges into the member, anything else "
     "replaces it; with --state present, every member is made to hold its "
     "value (null too) and nothing is deleted; with --state absent, every "
     "member named is removed; a new member one or two edits from a known "
     "setting is refused as a typo unless --force is given",
     Apply, nullptr},
    {"edit", "", 0, 0, Bit(kOptionExpect) | Bit(kOptionWait),
     "open a copy of the file in $VISUAL or $EDITOR (else sensible-editor, "
     "editor or vi) and install the "
     "edited text atomically under the lock; text that would not load or that "
     "gives a known setting another kind is refused (on a terminal, you may "
     "edit again); an unchanged copy installs nothing; an edit that is not "
     "installed stays in the copy, whose path the message gives",
     Edit, nullptr},
    {"restore", "", 0, 0, Bit(kOptionDryRun) | Bit(kOptionWait) | Bit(kOptionForce),
     "install the last good copy PATH.prev, which every change and save keeps "
     "of the file it replaces, atomically under the lock; the replaced file "
     "becomes PATH.prev (PATH.unloaded when it did not load), so a second "
     "restore undoes the first; a copy that is not a regular file or would "
     "not load is refused, one that gives a known setting another kind "
     "unless --force is given; exit status 1 when there is no PATH.prev",
     Restore, nullptr},
    {"diff", "", 0, 0, Bit(kOptionFormat) | Bit(kOptionExitCode) | Bit(kOptionDefaultsOk),
     "print, as JSON, the known settings whose value in the file differs "
     "from the default (\"changed\"), the members the service does not "
     "know (\"unknown\") and the known settings the file pins to today's "
     "default (\"pinned\": they keep that value when the memory, and so the "
     "default, changes)",
     Diff, nullptr},
    {"defaults", "", 0, 0, 0,
     "print, as JSON, the defaults this machine gets and the MemTotal figure "
     "(kB) that decided them",
     Defaults, nullptr},
    {"meminfo", "", 0, 0, 0,
     "print, as JSON, the five memory figures the library reads (kB) and "
     "whether free memory suffices",
     Meminfo, nullptr},
    {"categories", "[NAME]", 0, 1, 0,
     "print every file-type category with its extension query as JSON, or "
     "the query of category NAME as one line",
     Categories, nullptr},
    {"check", "", 0, 0, Bit(kOptionFormat) | Bit(kOptionStrict),
     "exit status 0 when the settings file loads (a missing file loads: the "
     "defaults apply), 3 with the reason otherwise, 6 when a known setting "
     "has another kind than boolean; the members the service does not know "
     "are named on standard error, and with --strict they are exit status 6",
     Check, nullptr},
    {"watch", "[KEY...]", 0, kMaxKeys, 0,
     "run until interrupted, printing for each change of the effective "
     "settings one JSON line per changed value, "
     "{\"pointer\":\"/NAME\",\"before\":OLD,\"after\":NEW} (without "
     "\"before\" for a member that appeared, \"after\" for one that went), "
     "within the subtree of each KEY given; objects are compared member by "
     "member, arrays and other values whole; a file that does not load is "
     "one line on standard error per change of it",
     Watch, nullptr},
    {"help", "[COMMAND]", 0, 1, 0, "print this help, or the help of COMMAND", Help, nullptr},
};

// "a", "a and b", "a, b and c".
std::string ListOf(const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list += i + 1 == names.size() ? " and " : ", ";
    list += names[i];
  }
  return list;
}

}  // namespace

Table<Command> Commands() { return {kCommands, std::size(kCommands)}; }

const Command& LookUpCommand(const std::string& name) {
  const Command* found =
      std::find_if(std::begin(kCommands), std::end(kCommands),
                   [&name](const Command& command) { return name == command.name; });
  if (found == std::end(kCommands)) {
    std::vector<std::string> names(std::size(kCommands));
    std::transform(std::begin(kCommands), std::end(kCommands), names.begin(),
                   [](const Command& command) { return command.name; });
    throw Usage("unknown command " + Quoted(name) + DidYouMean(name, names));
  }
  return *found;
}

std::string Synopsis(const Command& command) {
  std::string synopsis = command.name;
  for (const OptionEntry& entry : OptionEntries()) {
    if ((command.options & Bit(entry.id)) == 0) continue;
    synopsis += std::string(" [--") + entry.name;
    if (entry.argument != nullptr) synopsis += std::string(" ") + entry.argument;
    synopsis += "]";
  }
  if (*command.operands != '\0') synopsis += std::string(" ") + command.operands;
  return synopsis;
}

std::string CommandsTaking(OptionId id) {
  std::vector<std::string> names;
  for (const Command& command : kCommands) {
    if ((command.options & Bit(id)) != 0) names.emplace_back(command.name);
  }
  return ListOf(names);
}

void CheckCommandLine(const Command& command, const Options& options) {
  const Table<OptionEntry> entries = OptionEntries();
  const OptionEntry* refused =
      std::find_if(entries.begin(), entries.end(), [&](const OptionEntry& entry) {
        return !entry.global && (options.given & Bit(entry.id)) != 0 &&
               (command.options & Bit(entry.id)) == 0;
      });
  if (refused != entries.end()) {
    throw Usage(std::string("--") + refused->name + " is an option of " +
                    CommandsTaking(refused->id) + ", not of " + command.name,
                command.name);
  }
  const std::size_t count = options.words.size() - 1;
  if (count > command.max_operands && command.too_many != nullptr) {
    throw command.too_many(options);
  }
  if (count < command.min_operands || count > command.max_operands) {
    throw Usage(std::string("usage: ") + kProgram + " " + Synopsis(command), command.name);
  }
}

}  // namespace tool
}  // namespace vexora

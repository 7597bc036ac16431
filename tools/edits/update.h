// The changing commands' way to the settings file: the library's one
// read-modify-write (JsonFileTransaction), which the service's own saves
// use too, with the change planned between its Begin and its Install; the
// dry run that shows the change instead; the reports and messages of both.
#ifndef VEXORA_TOOLS_EDITS_UPDATE_H_
#define VEXORA_TOOLS_EDITS_UPDATE_H_

#include <json/value.h>

#include <string>

#include "cli/options.h"
#include "edits/known_keys.h"
#include "vexora/json_file.h"

namespace vexora {
namespace tool {

// The options of a changing command: the global ones and what the changes
// take. set, unset, reset and apply take kChangeOptions; edit, restore and
// the changes that need it take single ones of them.
struct ChangeOptions : GlobalOptions {
  bool json = false;       // --format json: the change's document on standard output
  bool dry_run = false;    // --dry-run: print the change, touch nothing
  std::string expect;      // --expect HASH: the content hash the file must have; "" when not given
  bool normalize = false;  // --normalize: write the library's layout
  double wait_seconds = kJsonLockWaitSeconds;  // --wait: the longest wait for the lock
  bool exit_code = false;  // --exit-code: status 7 when there was nothing to change
  bool force = false;      // --force: set, apply: add a member that looks like a typo; restore:
                           // install a copy that gives a known setting another kind
};

// The arguments of --wait and --expect, checked: the seconds, and the hash.
double WaitSeconds(const char* seconds);
std::string ExpectedHash(const char* hash);

inline constexpr OptionEntry kDryRunOption = Flag<&ChangeOptions::dry_run>(
    "dry-run",
    R"(print the change as "- OLD" and "+ NEW" lines per member (with --format json, the )"
    R"(change's document) and change nothing)");
inline constexpr OptionEntry kExpectOption = Valued<&ChangeOptions::expect, ExpectedHash>(
    "expect", "HASH",
    "change the file only when its content hash (\"hash\" of show --format json) is HASH, "
    "checked under the lock; \"none\": only when there is no file yet; else exit status 8 and "
    "the file is left as it is");
inline constexpr OptionEntry kWaitOption = Valued<&ChangeOptions::wait_seconds, WaitSeconds>(
    "wait", "SECONDS",
    "give up (exit status 4) when another writer holds the lock longer (default: 10; \"inf\": "
    "as long as it takes, but 10 on a lock file that others can open); after a second, say "
    "who holds it");
inline constexpr OptionEntry kForceOption = Flag<&ChangeOptions::force>(
    "force",
    "add a new member even when its name is one or two edits from a known setting; restore: "
    "install a last good copy that gives a known setting another kind");

// The changes' shared table: --format, --dry-run, --expect, --normalize,
// --wait, --exit-code.
inline constexpr OptionEntry kChangeOptions[] = {
    FormatOption<&ChangeOptions::json>(),
    kDryRunOption,
    kExpectOption,
    Flag<&ChangeOptions::normalize>(
        "normalize",
        "write the whole file in the library's layout (four blanks a level), also when no value "
        "changes, instead of replacing only the changed members' text"),
    kWaitOption,
    ExitCodeOption<&ChangeOptions::exit_code>(),
};

// Reads the file's own document under the file's lock, lets `change` edit
// it within the known settings' rule (ChangeKeepingKnownKinds) and writes
// it back when a value differs (JsonValuesEqual); with --dry-run, reads it
// without the lock, runs the same change on it and touches nothing. Both
// check --expect against the file as read, and print what the change made
// of the file: with --format json the change's document (before, after,
// patch, hashes), in a dry run otherwise the "- OLD" and "+ NEW" lines. A
// wait for the lock of more than a second says who holds it. Returns the
// change's status (with --exit-code, kExitNothingToChange where that was
// kExitOk and nothing changed); a file that cannot be read, locked or
// written throws the Failure that says so.
int UpdateSettingsFile(const ChangeOptions& options, const DocumentChange& change);

// The change of a dry run, member by member: "- NAME: OLD" and "+ NAME: NEW"
// lines in compact JSON for each top-level member whose value changes
// (compared as JSON values), or "no change".
std::string DescribeChange(const Json::Value& before, const Json::Value& after);

// The settings file at `path` as every dry run reads it (a change's, and
// restore's): without the lock, after refusing (exit status 4) a link the
// command itself would refuse to write through. A file that does not load
// is returned with `loads` false and why in `failure`, for the command to
// decide; its `document` is then {}, as it is without a file.
JsonFileText ReadForDryRun(const std::string& path);

// Throws the change's own failure (exit status 4) for a symbolic link at
// `path` that another user could have planted, as the transaction would
// refuse it: for what a command does before it takes the lock.
void RefusePlantedLink(const std::string& path);

// The note that a change installed without keeping the replaced file (a
// directory where the copy goes), on standard error; nothing otherwise.
void NoteKept(const GlobalOptions& options, const JsonFileTransaction& transaction);

// The wait for the lock that the options ask for (--wait), which after a
// second says who holds it.
JsonLockWait LockWait(const ChangeOptions& options);

// What an update of the settings file at `path` came to, for every command
// that takes the lock (the changes, edit, restore): the command's `status`
// when it wrote or declined; else throws the Failure that says why (from
// `failure` for a file that did not load; "settings file 'PATH' `done`, but
// ..." for a write not confirmed on disk).
int UpdateOutcome(const std::string& path, const JsonUpdateResult& result,
                  const JsonFileFailure& failure, int status,
                  const std::string& done = "was changed");

// Refuses (kExitHashMismatch) a file whose content hash `hash` is not the
// one --expect names; nothing without --expect.
void CheckExpectedHash(const ChangeOptions& options, const std::string& hash);

// Refuses (exit status 2), before any lock is taken, a change whose own
// text would already make the file one that no load accepts; `what` names
// it for the message.
void CheckWritable(const Json::Value& part, const std::string& what);

}  // namespace tool
}  // namespace vexora

#endif  // VEXORA_TOOLS_EDITS_UPDATE_H_

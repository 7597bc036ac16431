/*
 * Applies a caller's change to the settings file, or in a dry run to a copy in memory, and reports
 * how it went. A real update runs the change inside UpdateJsonFile, with a callback that names the
 * lock's holder while it waits. The change's own exit status is kept beside the file operation's
 * result, and the two together become either a returned status or a thrown Failure.
 */
#include "update.h"

#include <libgen.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "load.h"
#include "output.h"
#include "vexora/json_file.h"
#include "vexora/json_text.h"

namespace vexora {
namespace tool {
namespace {

// The change of a dry run, member by member: "- NAME: OLD" and "+ NAME: NEW"
// lines in compact JSON, or "no change".
std::string DescribeChange(const Json::Value& before, const Json::Value& after) {
  std::string text;
  // Old names come first, then those only the new document has, so no name is visited twice:
  // {"a":1,"b":2} to {"b":3,"c":4} gives - "a": 1, - "b": 2, + "b": 3, + "c": 4.
  std::vector<std::string> names = before.getMemberNames();
  for (const std::string& name : after.getMemberNames()) {
    if (!before.isMember(name)) names.push_back(name);
  }
  for (const std::string& name : names) {
    // find() gives a null pointer for an absent member, so a member holding JSON null still
    // differs from a missing one.
    const Json::Value* old_value = before.find(name.data(), name.data() + name.size());
    const Json::Value* new_value = after.find(name.data(), name.data() + name.size());
    if (old_value != nullptr && new_value != nullptr && *old_value == *new_value) continue;
    const std::string quoted = JsonToString(Json::Value(name));
    if (old_value != nullptr) text += "- " + quoted + ": " + JsonToString(*old_value) + "\n";
    if (new_value != nullptr) text += "+ " + quoted + ": " + JsonToString(*new_value) + "\n";
  }
  return text.empty() ? "no change\n" : text;
}

int DryRun(const Options& options, const DocumentChange& change) {
  const Json::Value before = FileDocument(options.file);
  Json::Value after = before;
  const int status = ChangeKeepingKnownKinds(after, change);
  // After a failed change, before is compared with itself: whatever was already altered in after
  // is not shown, and "no change" is printed.
  Print(DescribeChange(before, status == kExitOk ? after : before));
  return status;
}

// Where a change cannot take the lock because the folder is missing, the
// folder is named rather than the lock file.
Failure CannotLock(const std::string& path, const JsonUpdateResult& result) {
  if (result.error == ENOENT) {
    std::string copy = path;  // dirname() may write into its argument
    const std::string folder = ::dirname(&copy[0]);
    if (::access(folder.c_str(), F_OK) != 0) {
      return {kExitCannotWrite, "cannot write settings file " + Quoted(path) + ": the directory " +
                                    Quoted(folder) + " does not exist"};
    }
  }
  return {kExitCannotWrite, result.detail};
}

}  // namespace

JsonLockWait LockWait(const Options& options) {
  const std::string path = options.file;
  JsonLockWait wait;
  wait.seconds = options.wait_seconds;
  // The path is copied but options is held by reference, so the returned wait must not outlive
  // options.
  wait.waiting = [&options, path](const std::string& lock_path) {
    const std::string holder = JsonLockHolder(path);
    Note(options, "waiting for the lock on " + Quoted(lock_path) +
                      (holder.empty() ? "" : ", held by " + holder));
  };
  return wait;
}

int UpdateOutcome(const std::string& path, const JsonUpdateResult& result,
                  const JsonFileFailure& failure, int status) {
  switch (result.status) {
    case JsonUpdateStatus::kWritten:
      // An error beside kWritten means the new content is in place all the same; this Failure does
      // not mean an untouched file.
      if (result.error != 0) {
        throw Failure{kExitNotDurable,
                      "settings file " + Quoted(path) + " was changed, but " + result.detail};
      }
      return kExitOk;
    case JsonUpdateStatus::kUnchanged:
      // Passes on the change's own status, which need not be kExitOk.
      return status;
    case JsonUpdateStatus::kCannotRead:
      throw CannotChange(path, failure);
    case JsonUpdateStatus::kRefused:
      throw Failure{kExitUsage, result.detail};
    case JsonUpdateStatus::kCannotLock:
      throw CannotLock(path, result);
    case JsonUpdateStatus::kCannotWrite:
      break;
  }
  throw Failure{kExitCannotWrite,
                "cannot write settings file " + Quoted(path) + ": " + result.detail};
}

int UpdateSettingsFile(const Options& options, const DocumentChange& change) {
  if (options.dry_run) return DryRun(options, change);
  // Stays kExitOk if the change is never run, for instance when the lock is not obtained.
  int status = kExitOk;
  JsonFileFailure failure;
  const JsonUpdateResult result = UpdateJsonFile(
      options.file,
      [&](Json::Value& document) {
        status = ChangeKeepingKnownKinds(document, change);
        return status == kExitOk;
      },
      LockWait(options), &failure);
  return UpdateOutcome(options.file, result, failure, status);
}

void CheckWritable(const Json::Value& part, const std::string& what) {
  std::string why;
  if (JsonFileRefusal(part, &why) != 0) {
    throw Failure{kExitUsage, what + " cannot be stored: " + why};
  }
}

}  // namespace tool
}  // namespace vexora

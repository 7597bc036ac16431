// The locked read-modify-write of a JSON file, shared by the settings store's
// Save and by vexora-settings, so that a service program and an
// administrator changing one file at once both keep their changes.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "file/json_file.h"
#include "file/lock.h"
#include "os/posix_io.h"
#include "vexora/json_file.h"

namespace vexora {
namespace {

using detail::Call;
using detail::ErrorText;
using detail::Result;
using detail::Sys;

JsonUpdateResult UpdateFailure(JsonUpdateStatus status, int error, std::string detail) {
  JsonUpdateResult result;
  result.status = status;
  result.error = error;
  result.detail = std::move(detail);
  return result;
}

}  // namespace

namespace {

// The part of UpdateJsonFile that runs under the lock.
JsonUpdateResult UpdateLocked(const std::string& path, const JsonChange& change,
                              JsonFileFailure& failure) {
  // A link is refused before anything is read through it: replacing it
  // would turn the file it names into a file of this writer's.
  struct stat st {};
  if (Call("lstat", [&] { return Sys().lstat(path.c_str(), &st); }).ok() && S_ISLNK(st.st_mode)) {
    return UpdateFailure(JsonUpdateStatus::kCannotWrite, ELOOP, ErrorText(ELOOP));
  }
  Json::Value current(Json::objectValue);
  detail::LoadOptions options;
  options.follow_links = false;
  if (!detail::LoadJsonFile(path, current, failure, options) && failure.error != ENOENT) {
    return UpdateFailure(JsonUpdateStatus::kCannotRead, failure.error, failure.reason);
  }
  Json::Value changed = current;
  // A missing file reads as an empty object, so a change that leaves it
  // empty creates no file either.
  if (!change(changed) || changed == current) {
    return {};
  }
  detail::Result sync;
  const detail::Result written = detail::ReplaceJsonFile(path, changed, sync, nullptr);
  if (!written.ok()) {
    if (!written.reason.empty()) {
      return UpdateFailure(JsonUpdateStatus::kRefused, written.error,
                           "the changed document would not load again: " + written.reason);
    }
    return UpdateFailure(JsonUpdateStatus::kCannotWrite, written.error, ErrorText(written.error));
  }
  JsonUpdateResult result;
  result.status = JsonUpdateStatus::kWritten;
  result.error = sync.error;
  if (!sync.ok()) {
    result.detail = "the directory sync failed (" + ErrorText(sync.error) +
                    "): a power loss may bring back the old file";
  }
  return result;
}

}  // namespace

JsonUpdateResult UpdateJsonFile(const std::string& path, const JsonChange& change) {
  return UpdateJsonFile(path, change, JsonLockWait{});
}

JsonUpdateResult UpdateJsonFile(const std::string& path, const JsonChange& change,
                                const JsonLockWait& wait) {
  return UpdateJsonFile(path, change, wait, nullptr);
}

JsonUpdateResult UpdateJsonFile(const std::string& path, const JsonChange& change,
                                const JsonLockWait& wait, JsonFileFailure* failure) {
  if (failure == nullptr) {
    JsonFileFailure ignored;
    return UpdateJsonFile(path, change, wait, &ignored);
  }
  const int saved_errno = errno;
  JsonUpdateResult result;
  *failure = JsonFileFailure();
  {
    detail::FileLock lock;
    if (const Result locked = lock.Acquire(path, &wait); !locked.ok()) {
      result = UpdateFailure(JsonUpdateStatus::kCannotLock, locked.error, locked.reason);
    } else {
      result = UpdateLocked(path, change, *failure);
    }
  }
  if (result.status != JsonUpdateStatus::kCannotRead) *failure = JsonFileFailure();
  errno = saved_errno;
  return result;
}

}  // namespace vexora

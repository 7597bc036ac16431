// The locked read-modify-write of a JSON file, shared by the settings store's
// Save and by vexora-settings, so that a service program and an
// administrator changing one file at once both keep their changes.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "file/json_file.h"
#include "file/lock.h"
#include "file/settings_link.h"
#include "os/atomic_file.h"
#include "os/posix_io.h"
#include "text/parser.h"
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

// Reads the file under the lock as both updates see it: a missing file as
// an empty object, a symbolic link refused and never read through. False,
// with the result to return, when the update cannot go on.
bool ReadLocked(const std::string& path, bool see_unloadable, JsonFileText& current,
                JsonFileFailure& failure, JsonUpdateResult& refusal) {
  // A link is refused before anything is read through it: replacing it
  // would turn the file it names into a file of this writer's.
  struct stat st {};
  if (Call("lstat", [&] { return Sys().lstat(path.c_str(), &st); }).ok() && S_ISLNK(st.st_mode)) {
    refusal = UpdateFailure(JsonUpdateStatus::kCannotWrite, ELOOP, ErrorText(ELOOP));
    return false;
  }
  detail::LoadOptions options;
  options.follow_links = false;
  options.text = &current.text;
  options.text_of_refused = see_unloadable;
  bool read = false;
  options.was_read = &read;
  current.loads = detail::LoadJsonFile(path, current.document, failure, options);
  current.exists = current.loads || failure.error != ENOENT;
  if (current.loads || !current.exists) {
    failure = JsonFileFailure();
    current.loads = true;
    return true;
  }
  // Read but refused (a syntax error, not an object): the text is there
  // for a change that asked to see it. Not read at all: nothing to repair.
  if (see_unloadable && read) {
    current.failure = failure;
    current.loads = false;
    return true;
  }
  refusal = UpdateFailure(JsonUpdateStatus::kCannotRead, failure.error, failure.reason);
  return false;
}

// The end of both updates: what the installing of the new text came to.
JsonUpdateResult Installed(const detail::Result& written, const detail::Result& sync,
                           const char* refused) {
  if (!written.ok()) {
    if (!written.reason.empty()) {
      return UpdateFailure(JsonUpdateStatus::kRefused, written.error, refused + written.reason);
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

// The part of UpdateJsonFile that runs under the lock.
JsonUpdateResult UpdateLocked(const std::string& path, const JsonChange& change,
                              JsonFileFailure& failure) {
  JsonFileText current;
  JsonUpdateResult refusal;
  if (!ReadLocked(path, false, current, failure, refusal)) return refusal;
  Json::Value changed = current.document;
  // A missing file reads as an empty object, so a change that leaves it
  // empty creates no file either.
  if (!change(changed) || changed == current.document) {
    return {};
  }
  detail::Result sync;
  const detail::Result written = detail::ReplaceJsonFile(path, changed, sync, nullptr);
  return Installed(written, sync, "the changed document would not load again: ");
}

// The part of UpdateJsonFileText that runs under the lock.
JsonUpdateResult UpdateTextLocked(const std::string& path, const JsonTextChange& change,
                                  bool see_unloadable, JsonFileFailure& failure) {
  JsonFileText current;
  JsonUpdateResult refusal;
  if (!ReadLocked(path, see_unloadable, current, failure, refusal)) return refusal;
  std::string text;
  if (!change(current, text) || (current.exists && text == current.text)) {
    return {};
  }
  // The text is installed only as one that the next load takes.
  Json::Value document;
  detail::SyntaxError syntax;
  detail::Result written;
  if (!detail::ParseJsonText(text, document, &syntax)) {
    written = {0, "render",
               std::string("not valid JSON: ") + syntax.message + " at offset " +
                   std::to_string(syntax.offset)};
  } else if (!document.isObject()) {
    written = {0, "render", "the document is not a JSON object"};
  }
  detail::Result sync;
  if (written.ok()) written = detail::ReplaceFile(path, text, sync);
  return Installed(written, sync, "the changed text would not load: ");
}

// Runs `locked` under the file's lock; errno is left as it was, and
// `failure` is kept only for a file that did not load.
template <typename Change>
JsonUpdateResult UnderLock(const std::string& link_path, const JsonLockWait& wait,
                           JsonFileFailure& failure, const Change& locked) {
  const int saved_errno = errno;
  JsonUpdateResult result;
  failure = JsonFileFailure();
  std::string path;  // the file itself, beside which everything happens
  if (const Result resolved = detail::ResolveLink(link_path, path); !resolved.ok()) {
    result = UpdateFailure(JsonUpdateStatus::kCannotWrite, resolved.error, resolved.reason);
  } else {
    detail::FileLock lock;
    if (const Result acquired = lock.Acquire(path, &wait); !acquired.ok()) {
      result = UpdateFailure(JsonUpdateStatus::kCannotLock, acquired.error, acquired.reason);
    } else {
      result = locked(path);
    }
  }
  if (result.status != JsonUpdateStatus::kCannotRead) failure = JsonFileFailure();
  errno = saved_errno;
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
  return UnderLock(path, wait, *failure,
                   [&](const std::string& at) { return UpdateLocked(at, change, *failure); });
}

JsonUpdateResult UpdateJsonFileText(const std::string& path, const JsonTextChange& change,
                                    const JsonLockWait& wait, JsonFileFailure* failure,
                                    bool see_unloadable) {
  if (failure == nullptr) {
    JsonFileFailure ignored;
    return UpdateJsonFileText(path, change, wait, &ignored, see_unloadable);
  }
  return UnderLock(path, wait, *failure, [&](const std::string& at) {
    return UpdateTextLocked(at, change, see_unloadable, *failure);
  });
}

}  // namespace vexora

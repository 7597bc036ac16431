// The one locked read-modify-write of a JSON file (JsonFileTransaction):
// the settings store's Save, UpdateJsonFile and UpdateJsonFileText, and
// every change of vexora-settings go through it, so that a service program
// and an administrator changing one file at once both keep their changes,
// and every writer decides the same way what a file that does not load,
// the bounds of the text and the last good copy come to.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "file/file_io.h"
#include "file/lock.h"
#include "file/settings_link.h"
#include "file/transaction.h"
#include "os/atomic_file.h"
#include "os/posix_io.h"
#include "text/parser.h"
#include "text/writer.h"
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

// Why `text` may not be installed, checked on exactly those bytes: larger
// than a file may be, not a JSON object the strict reader loads (its
// depth and values bounds included). An empty reason when it may.
Result TextRefusal(const std::string& text) {
  if (text.size() > kMaxJsonFileSize) {
    return {EFBIG, "render", "the text is larger than 16 MiB"};
  }
  bool object = false;
  if (const Result checked = detail::CheckJsonText(text, object); !checked.ok()) {
    return {0, "render", "not valid JSON: " + checked.reason};
  }
  if (!object) return {0, "render", "the document is not a JSON object"};
  return {};
}

// The public outcome of a Begin: begun (kUnchanged), the lock not had, or
// the file not to be written through a link.
JsonUpdateResult BeginOutcome(const Result& begun) {
  if (begun.ok()) return {};
  return UpdateFailure(
      detail::IsLockFailure(begun) ? JsonUpdateStatus::kCannotLock : JsonUpdateStatus::kCannotWrite,
      begun.error, begun.reason);
}

// The public outcome of an install: a refusal (a failure with a reason)
// before anything was touched, a failed write, or the new text in place
// with the directory sync's error after the rename.
JsonUpdateResult InstallOutcome(const Result& installed, const Result& sync) {
  if (!installed.ok()) {
    if (!installed.reason.empty()) {
      return UpdateFailure(JsonUpdateStatus::kRefused, installed.error, installed.reason);
    }
    return UpdateFailure(JsonUpdateStatus::kCannotWrite, installed.error,
                         ErrorText(installed.error));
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

detail::FileTransaction::FileTransaction() = default;

detail::FileTransaction::~FileTransaction() = default;

// Replaces the file with `text`, checked already: the replaced file kept as
// the last good copy when it loaded, beside it when it did not.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the text, then whose rights
Result detail::FileTransaction::Replace(const std::string& text, const std::string& rights_from) {
  if (!begun_ || installed_) return {EINVAL, "install"};
  installed_ = true;
  ReplaceOptions options;
  // A file the system would not let be read is no text known to be bad: it
  // is kept as the last good copy, as a file that loaded.
  const bool loaded =
      unchanged_ || current_.loads || !current_.exists || current_.failure.error != 0;
  options.keep_as = loaded ? PreviousPath(path_) : UnloadedPath(path_);
  options.rights_from = rights_from;
  options.not_kept = &not_kept_;
  Result written = ReplaceFile(path_, text, options);
  if (!InPlace(written)) {
    not_kept_.clear();
    return written;
  }
  if (current_.exists && not_kept_.empty()) kept_ = options.keep_as;
  sync_ = std::move(written);  // the directory sync's failure, or none
  return {};
}

Result detail::FileTransaction::Begin(const std::string& path, const JsonLockWait& wait,
                                      const std::string* known) {
  const int saved_errno = errno;
  begun_ = false;
  installed_ = false;
  unchanged_ = false;
  current_ = JsonFileText();
  kept_.clear();
  not_kept_.clear();
  sync_ = {};
  // The one place where the path the writer named becomes the file that
  // is locked, read and replaced: a symbolic link that only root or the
  // file's owner could have made is followed to the file it names, so that
  // the lock, the copies and the rename go beside that file; any other
  // link is refused.
  if (Result resolved = ResolveLink(path, path_); !resolved.ok()) {
    errno = saved_errno;
    return resolved;
  }
  lock_ = std::make_unique<FileLock>();
  if (const Result acquired = lock_->Acquire(path_, &wait); !acquired.ok()) {
    lock_.reset();
    errno = saved_errno;
    return {acquired.error, kLockOperation, acquired.reason};
  }
  // A link that appeared at the file's place since it was resolved is
  // refused before anything is read through it.
  struct stat st {};
  if (Call("lstat", [&] { return Sys().lstat(path_.c_str(), &st); }).ok() && S_ISLNK(st.st_mode)) {
    lock_.reset();
    errno = saved_errno;
    return {ELOOP, "lstat", ErrorText(ELOOP)};
  }
  JsonFileText& file = current_;
  Result loaded;
  std::size_t offset = kNoOffset;
  if (known != nullptr) {
    // Compared a piece at a time: the file that still holds the known
    // text, a save's usual case, costs no buffer and no parse.
    std::optional<std::string> changed;
    loaded = ReadIfChanged(path_, *known, false, changed);
    unchanged_ = loaded.ok() && !changed;
    file.read = loaded.ok();
    if (changed) {
      file.text = std::move(*changed);
      loaded = LoadJsonText(file.text, file.document, true, &offset);
    }
  } else {
    LoadOptions options;
    options.follow_links = false;
    options.text = &file.text;
    options.was_read = &file.read;
    options.syntax_offset = &offset;
    loaded = LoadJsonFile(path_, file.document, options);
  }
  file.exists = loaded.ok() || loaded.error != ENOENT;
  if (loaded.ok() || !file.exists) {
    // A missing file reads as an empty object.
    if (!file.exists) file.document = Json::Value(Json::objectValue);
    file.loads = true;
  } else {
    // A file that does not load is given with why, for the writer to decide.
    file.failure = LoadFailure(path_, loaded, file.text, offset);
    file.document = Json::Value(Json::objectValue);
  }
  begun_ = true;
  errno = saved_errno;
  return {};
}

Result detail::FileTransaction::Install(const std::string& text, const std::string& rights_from) {
  const int saved_errno = errno;
  Result result = TextRefusal(text);
  if (!result.ok()) {
    result.reason = "the changed text would not load: " + result.reason;
  } else {
    result = Replace(text, rights_from);
  }
  errno = saved_errno;
  return result;
}

Result detail::FileTransaction::InstallDocument(const Json::Value& document,
                                                std::string* text_out) {
  const int saved_errno = errno;
  std::string local;
  std::string& text = text_out != nullptr ? *text_out : local;
  // The rendering checks, as it is made, that exactly this text reads back.
  Result result = RenderForFile(document, text);
  if (!result.ok()) {
    result.reason = "the changed document would not load again: " + result.reason;
  } else {
    result = Replace(text, "");
  }
  errno = saved_errno;
  return result;
}

void detail::FileTransaction::End() {
  lock_.reset();
  begun_ = false;
}

struct JsonFileTransaction::Impl {
  detail::FileTransaction transaction;
};

JsonFileTransaction::JsonFileTransaction() : impl_(std::make_unique<Impl>()) {}

JsonFileTransaction::~JsonFileTransaction() = default;

JsonUpdateResult JsonFileTransaction::Begin(const std::string& path, const JsonLockWait& wait,
                                            const std::string* known) {
  return BeginOutcome(impl_->transaction.Begin(path, wait, known));
}

const JsonFileText& JsonFileTransaction::current() const { return impl_->transaction.current(); }

bool JsonFileTransaction::unchanged() const { return impl_->transaction.unchanged(); }

const std::string& JsonFileTransaction::kept() const { return impl_->transaction.kept(); }

const std::string& JsonFileTransaction::not_kept() const { return impl_->transaction.not_kept(); }

JsonUpdateResult JsonFileTransaction::Install(const std::string& text) { return Install(text, ""); }

JsonUpdateResult JsonFileTransaction::Install(const std::string& text,
                                              const std::string& rights_from) {
  const Result installed = impl_->transaction.Install(text, rights_from);
  return InstallOutcome(installed, impl_->transaction.sync());
}

JsonUpdateResult JsonFileTransaction::InstallDocument(const Json::Value& document,
                                                      std::string* text_out) {
  const Result installed = impl_->transaction.InstallDocument(document, text_out);
  return InstallOutcome(installed, impl_->transaction.sync());
}

void JsonFileTransaction::End() { impl_->transaction.End(); }

namespace {

// Why the file as UpdateJsonFile and UpdateJsonFileText found it may not
// be changed: the failure of one that does not load, unless
// `see_unloadable` and its text was read; null when it may.
const JsonFileFailure* NotToChange(const detail::FileTransaction& transaction,
                                   bool see_unloadable) {
  const JsonFileText& current = transaction.current();
  if (current.loads || (see_unloadable && current.read)) return nullptr;
  return &current.failure;
}

JsonUpdateResult CannotRead(const JsonFileFailure& why, JsonFileFailure& failure) {
  failure = why;
  return UpdateFailure(JsonUpdateStatus::kCannotRead, why.error, why.reason);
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
  *failure = JsonFileFailure();
  detail::FileTransaction transaction;
  if (const Result begun = transaction.Begin(path, wait, nullptr); !begun.ok()) {
    return BeginOutcome(begun);
  }
  if (const JsonFileFailure* why = NotToChange(transaction, false))
    return CannotRead(*why, *failure);
  const Json::Value& before = transaction.current().document;
  Json::Value changed = before;
  // A missing file reads as an empty object, so a change that leaves it
  // empty creates no file either.
  if (!change(changed) || changed == before) return {};
  const Result installed = transaction.InstallDocument(changed, nullptr);
  return InstallOutcome(installed, transaction.sync());
}

JsonUpdateResult UpdateJsonFileText(const std::string& path, const JsonTextChange& change,
                                    const JsonLockWait& wait, JsonFileFailure* failure,
                                    bool see_unloadable) {
  if (failure == nullptr) {
    JsonFileFailure ignored;
    return UpdateJsonFileText(path, change, wait, &ignored, see_unloadable);
  }
  *failure = JsonFileFailure();
  detail::FileTransaction transaction;
  if (const Result begun = transaction.Begin(path, wait, nullptr); !begun.ok()) {
    return BeginOutcome(begun);
  }
  if (const JsonFileFailure* why = NotToChange(transaction, see_unloadable)) {
    return CannotRead(*why, *failure);
  }
  const JsonFileText& current = transaction.current();
  std::string text;
  if (!change(current, text) || (current.exists && text == current.text)) return {};
  const Result installed = transaction.Install(text, "");
  return InstallOutcome(installed, transaction.sync());
}

}  // namespace vexora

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
#include <string>

#include "file/file_io.h"
#include "file/lock.h"
#include "file/settings_link.h"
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
  Json::Value document;
  if (const Result parsed = detail::ParseJsonText(text, document); !parsed.ok()) {
    return {0, "render", "not valid JSON: " + parsed.reason};
  }
  if (!document.isObject()) return {0, "render", "the document is not a JSON object"};
  return {};
}

// The public outcome of installing the new text: the write's result and,
// after the rename, the directory sync's.
JsonUpdateResult InstallOutcome(const Result& written, const Result& sync, const char* refused) {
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

}  // namespace

struct JsonFileTransaction::Impl {
  std::string path;                        // the file the transaction reads and replaces
  std::unique_ptr<detail::FileLock> lock;  // held from Begin to End
  bool begun = false;
  bool installed = false;
  bool unchanged = false;
  JsonFileText current;
  std::string kept;      // where the replaced file went
  std::string not_kept;  // why it could not be kept

  // Replaces the file with `text`, checked already: the replaced file kept
  // as the last good copy when it loaded, beside it when it did not.
  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the text, then whose rights
  JsonUpdateResult Replace(const std::string& text, const std::string& rights_from,
                           const char* refused) {
    if (!begun || installed) {
      return UpdateFailure(JsonUpdateStatus::kCannotWrite, EINVAL, ErrorText(EINVAL));
    }
    installed = true;
    detail::ReplaceOptions options;
    // A file the system would not let be read is no text known to be bad:
    // it is kept as the last good copy, as a file that loaded.
    const bool loaded = unchanged || current.loads || !current.exists || current.failure.error != 0;
    options.keep_as = loaded ? detail::PreviousPath(path) : detail::UnloadedPath(path);
    options.rights_from = rights_from;
    options.not_kept = &not_kept;
    Result sync;
    const Result written = detail::ReplaceFile(path, text, sync, options);
    JsonUpdateResult result = InstallOutcome(written, sync, refused);
    if (result.status != JsonUpdateStatus::kWritten) {
      not_kept.clear();
    } else if (current.exists && not_kept.empty()) {
      kept = options.keep_as;
    }
    return result;
  }
};

JsonFileTransaction::JsonFileTransaction() : impl_(std::make_unique<Impl>()) {}

JsonFileTransaction::~JsonFileTransaction() = default;

JsonUpdateResult JsonFileTransaction::Begin(const std::string& path, const JsonLockWait& wait,
                                            const std::string* known) {
  const int saved_errno = errno;
  Impl& impl = *impl_;
  impl.begun = false;
  impl.installed = false;
  impl.unchanged = false;
  impl.current = JsonFileText();
  impl.kept.clear();
  impl.not_kept.clear();
  // The one place where the path the writer named becomes the file that
  // is locked, read and replaced: a symbolic link that only root or the
  // file's owner could have made is followed to the file it names, so that
  // the lock, the copies and the rename go beside that file; any other
  // link is refused.
  if (const Result resolved = detail::ResolveLink(path, impl.path); !resolved.ok()) {
    errno = saved_errno;
    return UpdateFailure(JsonUpdateStatus::kCannotWrite, resolved.error, resolved.reason);
  }
  impl.lock = std::make_unique<detail::FileLock>();
  if (const Result acquired = impl.lock->Acquire(impl.path, &wait); !acquired.ok()) {
    impl.lock.reset();
    errno = saved_errno;
    return UpdateFailure(JsonUpdateStatus::kCannotLock, acquired.error, acquired.reason);
  }
  // A link that appeared at the file's place since it was resolved is
  // refused before anything is read through it.
  struct stat st {};
  if (Call("lstat", [&] { return Sys().lstat(impl.path.c_str(), &st); }).ok() &&
      S_ISLNK(st.st_mode)) {
    impl.lock.reset();
    errno = saved_errno;
    return UpdateFailure(JsonUpdateStatus::kCannotWrite, ELOOP, ErrorText(ELOOP));
  }
  JsonFileText& file = impl.current;
  JsonFileFailure& failure = file.failure;
  failure.path = impl.path;
  Result read;
  if (known != nullptr) {
    // Compared a piece at a time: the file that still holds the known
    // text, a save's usual case, costs no buffer and no parse.
    bool same = false;
    read = detail::ReadIfChanged(impl.path, *known, file.text, same, false);
    impl.unchanged = read.ok() && same;
    file.read = read.ok();
    if (read.ok() && !same) {
      file.loads = detail::LoadJsonText(file.text, file.document, failure, true);
    }
    if (!read.ok()) {
      failure.error = read.error;
      failure.reason = read.error != 0 ? read.reason + ": " + ErrorText(read.error) : read.reason;
    }
  } else {
    detail::LoadOptions options;
    options.follow_links = false;
    options.text = &file.text;
    options.text_of_refused = true;
    options.was_read = &file.read;
    file.loads = detail::LoadJsonFile(impl.path, file.document, failure, options);
  }
  file.exists = impl.unchanged || file.loads || failure.error != ENOENT;
  if (impl.unchanged || file.loads || !file.exists) {
    // A missing file reads as an empty object.
    if (!file.exists) file.document = Json::Value(Json::objectValue);
    file.failure = JsonFileFailure();
    file.loads = true;
  } else {
    file.document = Json::Value(Json::objectValue);
  }
  impl.begun = true;
  errno = saved_errno;
  return {};
}

const JsonFileText& JsonFileTransaction::current() const { return impl_->current; }

bool JsonFileTransaction::unchanged() const { return impl_->unchanged; }

const std::string& JsonFileTransaction::kept() const { return impl_->kept; }

const std::string& JsonFileTransaction::not_kept() const { return impl_->not_kept; }

JsonUpdateResult JsonFileTransaction::Install(const std::string& text) { return Install(text, ""); }

JsonUpdateResult JsonFileTransaction::Install(const std::string& text,
                                              const std::string& rights_from) {
  const int saved_errno = errno;
  JsonUpdateResult result;
  if (const Result refused = TextRefusal(text); !refused.ok() || !refused.reason.empty()) {
    result = UpdateFailure(JsonUpdateStatus::kRefused, refused.error,
                           "the changed text would not load: " + refused.reason);
  } else {
    result = impl_->Replace(text, rights_from, "the changed text would not load: ");
  }
  errno = saved_errno;
  return result;
}

JsonUpdateResult JsonFileTransaction::InstallDocument(const Json::Value& document,
                                                      std::string* text_out) {
  const int saved_errno = errno;
  std::string local;
  std::string& text = text_out != nullptr ? *text_out : local;
  JsonUpdateResult result;
  // The rendering checks, as it is made, that exactly this text reads back.
  if (const Result rendered = detail::RenderForFile(document, text); !rendered.ok()) {
    result = InstallOutcome(rendered, {}, "the changed document would not load again: ");
  } else {
    result = impl_->Replace(text, "", "the changed document would not load again: ");
  }
  errno = saved_errno;
  return result;
}

void JsonFileTransaction::End() {
  impl_->lock.reset();
  impl_->begun = false;
}

namespace {

// The file as UpdateJsonFile and UpdateJsonFileText go on with it: false,
// with the result to return, for one that does not load, unless
// `see_unloadable` and its text was read.
bool Loaded(const JsonFileTransaction& transaction, bool see_unloadable, JsonFileFailure& failure,
            JsonUpdateResult& refusal) {
  const JsonFileText& current = transaction.current();
  if (current.loads || (see_unloadable && current.read)) return true;
  failure = current.failure;
  refusal = UpdateFailure(JsonUpdateStatus::kCannotRead, failure.error, failure.reason);
  return false;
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
  JsonFileTransaction transaction;
  JsonUpdateResult result = transaction.Begin(path, wait);
  if (result.status != JsonUpdateStatus::kUnchanged) return result;
  if (!Loaded(transaction, false, *failure, result)) return result;
  const Json::Value& before = transaction.current().document;
  Json::Value changed = before;
  // A missing file reads as an empty object, so a change that leaves it
  // empty creates no file either.
  if (!change(changed) || changed == before) return {};
  return transaction.InstallDocument(changed);
}

JsonUpdateResult UpdateJsonFileText(const std::string& path, const JsonTextChange& change,
                                    const JsonLockWait& wait, JsonFileFailure* failure,
                                    bool see_unloadable) {
  if (failure == nullptr) {
    JsonFileFailure ignored;
    return UpdateJsonFileText(path, change, wait, &ignored, see_unloadable);
  }
  *failure = JsonFileFailure();
  JsonFileTransaction transaction;
  JsonUpdateResult result = transaction.Begin(path, wait);
  if (result.status != JsonUpdateStatus::kUnchanged) return result;
  if (!Loaded(transaction, see_unloadable, *failure, result)) return result;
  const JsonFileText& current = transaction.current();
  std::string text;
  if (!change(current, text) || (current.exists && text == current.text)) return {};
  return transaction.Install(text);
}

}  // namespace vexora

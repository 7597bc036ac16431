#include "vexora/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "base/failure_log.h"
#include "file/file_io.h"
#include "file/lock.h"
#include "file/settings_link.h"
#include "file/transaction.h"
#include "os/posix_io.h"
#include "store/settings_state.h"
#include "vexora/common.h"
#include "vexora/error.h"
#include "vexora/json_file.h"
#include "vexora/json_text.h"
#include "vexora/json_utils.h"
#include "vexora/meminfo.h"

namespace vexora {
namespace settings {
namespace {

const std::string SETTINGS_PATH = kSettingsPath;
const std::string ENABLE_KEYWORD_FILTER = kEnableKeywordFilter;
const std::string ENABLE_PRELOAD_INDICES = kEnablePreloadIndices;
const std::string ENABLE_CPPJIEBA_DICT = kEnableCppjiebaDict;

// The default document is shared by every store of the process; this lock
// keeps two stores that load at once from rewriting it under each other.
Mutex& DefaultsMutex() {
  static Mutex mutex;
  return mutex;
}

// The JSON text of a rejected value, cut so that the failure line stays one
// datagram that every syslog daemon takes: a line too large for the socket
// would be lost whole.
std::string LoggedJsonText(const Json::Value& value) {
  std::string text = JsonToString(value);
  if (text.size() > kMaxLoggedJsonText) {
    const std::size_t size = text.size();
    std::size_t cut = kMaxLoggedJsonText;
    // Cut at a character boundary, not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text += "... [cut, " + std::to_string(size) + " bytes in all]";
  }
  return text;
}

// Fills `names`, empty on entry, with each top-level member that is in
// only one of `before` and `after` or holds values in the two that are not
// the same JSON value, in byte order.
void ChangedMembers(const Json::Value& before, const Json::Value& after,
                    std::vector<std::string>& names) {
  const auto name_of = [](const Json::Value::const_iterator& it) {
    const char* end = nullptr;
    const char* begin = it.memberName(&end);
    return std::string(begin, end);
  };
  if (after.isObject()) {
    for (auto it = after.begin(); it != after.end(); ++it) {
      const char* end = nullptr;
      const char* name = it.memberName(&end);
      const Json::Value* old = before.isObject() ? before.find(name, end) : nullptr;
      if (old == nullptr || !JsonValuesEqual(*old, *it)) names.push_back(name_of(it));
    }
  }
  if (before.isObject()) {
    for (auto it = before.begin(); it != before.end(); ++it) {
      const char* end = nullptr;
      const char* name = it.memberName(&end);
      if (!after.isObject() || after.find(name, end) == nullptr) names.push_back(name_of(it));
    }
  }
  std::sort(names.begin(), names.end());
}

}  // namespace

LoadError::LoadError(JsonFileFailure failure)
    : Error(LOAD_SETTINGS_ERROR, "Load settings error"), failure_(std::move(failure)) {}

LoadError::~LoadError() = default;

Settings& Settings::Instance() {
  static Settings instance;
  return instance;
}

Settings::Settings() : Settings(SETTINGS_PATH, MemInfo::kDefaultPath) {}

Settings::Settings(std::string path, std::string meminfo_path)
    : path_(std::move(path)), state_(std::make_unique<State>(std::move(meminfo_path))) {
  Load();
}

Settings::~Settings() = default;

Json::Value Settings::DefaultDocument(MemInfo& info) {
  Json::Value defaults(Json::objectValue);
  defaults[ENABLE_KEYWORD_FILTER] = true;
  defaults[ENABLE_PRELOAD_INDICES] = info.GetMemInfoSize(MEMINFO_MEMTOTAL) > kLargeMemoryKb - 1;
  defaults[ENABLE_CPPJIEBA_DICT] = info.GetMemInfoSize(MEMINFO_MEMTOTAL) > kLargeMemoryKb - 1;
  return defaults;
}

Json::Value& Settings::DefaultSettings() {
  static Json::Value defaults;
  defaults = DefaultDocument(*newClassInit<MemInfo>(state_->meminfo_path));
  return defaults;
}

void Settings::Load() {
  // The defaults, from a fresh reading of the memory figures, are computed
  // only when they are needed: a file that holds every known key takes none
  // of them, and then /proc/meminfo is not read at all.
  const auto take_defaults = [this] {
    LockMutex lock(DefaultsMutex());
    return Json::Value(DefaultSettings());
  };
  const int saved_errno = errno;
  // A file that is not there means "use the defaults". So does a path whose
  // presence cannot be checked (no search permission on a directory, a file
  // where a directory should be, a loop of links): a helper without rights
  // to the folder still starts, but the cause goes to syslog.
  const detail::Result checked =
      detail::Call("access", [this] { return detail::Sys().access(path_.c_str(), F_OK); });
  if (!checked.ok()) {
    if (checked.error != ENOENT) {
      LOG_FAILURE_ERRNO(checked.error, "settings file %s cannot be checked, using the defaults",
                        path_.c_str());
    }
    errno = saved_errno;
    const Json::Value defaults = take_defaults();
    data_ = defaults;
    state_->Reset("", FileStamp::Of(path_));
    state_->added_defaults = defaults;
    return;
  }
  const FileStamp stamp = FileStamp::Of(path_);
  // The line names the check as the service's programs have always logged
  // it, whatever reads the file; the error carries why the file did not
  // load, which the line's fixed text cannot.
  std::string text;
  std::size_t offset = detail::kNoOffset;
  detail::LoadOptions options;
  options.text = &text;
  options.syntax_offset = &offset;
  const detail::Result read = detail::LoadJsonFile(path_, data_, options);
  THROW_ERROR_IF_ERRNO(!read.ok(), read.error, "!data_.fromFile(path_)",
                       LoadError(detail::LoadFailure(path_, read, text, offset)));
  errno = saved_errno;
  state_->Reset(std::move(text), state_->stamp);
  // Stamped before the read: a file replaced while it was read then shows
  // as changed to the next ReloadIfChanged() and Save().
  state_->stamp = stamp;
  if (HoldsEveryKnownSetting(data_)) return;
  const Json::Value added = AddMissingDefaults(data_, take_defaults());
  for (auto it = added.begin(); it != added.end(); ++it) {
    state_->added_defaults[it.name()] = *it;
  }
}

bool Settings::HoldsEveryKnownSetting(const Json::Value& document) {
  return document.isMember(ENABLE_KEYWORD_FILTER) && document.isMember(ENABLE_PRELOAD_INDICES) &&
         document.isMember(ENABLE_CPPJIEBA_DICT);
}

Json::Value Settings::AddMissingDefaults(Json::Value& document, const Json::Value& defaults) {
  Json::Value added(Json::objectValue);
  for (auto it = defaults.begin(); it != defaults.end(); ++it) {
    const char* end = nullptr;
    const char* name = it.memberName(&end);
    if (document.find(name, end) != nullptr) continue;
    *document.demand(name, end) = *it;
    *added.demand(name, end) = *it;
  }
  return added;
}

void Settings::Reload() {
  LockMutex lock(mutex_);
  Load();
}

bool Settings::ReloadIfChanged() { return ReloadIfChanged(nullptr); }

bool Settings::ReloadIfChanged(std::vector<std::string>* changed_members) {
  if (changed_members != nullptr) changed_members->clear();
  LockMutex lock(mutex_);
  const FileStamp now = FileStamp::Of(path_);
  if (now == state_->stamp) {
    return false;
  }
  // To name the changes, the old document is moved aside rather than
  // copied. Load() replaces data_ whole or not at all before it fails, so
  // a data_ still null after a failure is one it never touched, and the
  // old document goes back.
  Json::Value before;
  if (changed_members != nullptr) before.swap(data_);
  try {
    Load();
  } catch (...) {
    if (changed_members != nullptr && data_.isNull()) data_.swap(before);
    // The store keeps its last good document; the file that would not load
    // is taken as seen, so that a program polling a broken file gets one
    // failure (and one line in the log) per change of it, not one a poll.
    state_->stamp = now;
    throw;
  }
  if (changed_members != nullptr) ChangedMembers(before, data_, *changed_members);
  return true;
}

bool Settings::Save() {
  const int saved_errno = errno;
  const detail::Result written = state_->Write(path_, data_);
  THROW_IF_SHOWN_ERRNO(!written.ok(), written.error, "!data_.toFile(path_)",
                       Error::SAVE_SETTINGS_ERROR, "Save settings error");
  // The store holds what the file holds now; where another writer removed
  // a default key, the document is completed from the defaults again, as a
  // load would, outside the file's lock.
  if (!HoldsEveryKnownSetting(data_)) {
    LockMutex lock(DefaultsMutex());
    state_->Complete(data_, DefaultSettings());
  }
  if (!state_->unloaded_failure.empty()) {
    // The bytes that did not load are kept, never lost silently.
    if (!state_->kept.empty()) {
      LOG_FAILURE_ERRNO(0,
                        "settings file %s did not load (%s): saved the whole document over it; its "
                        "text is kept as %s",
                        path_.c_str(), state_->unloaded_failure.c_str(), state_->kept.c_str());
    } else {
      LOG_FAILURE_ERRNO(0,
                        "settings file %s did not load (%s): saved the whole document over it; its "
                        "text could not be kept (%s)",
                        path_.c_str(), state_->unloaded_failure.c_str(),
                        state_->not_kept.empty() ? "not a regular file" : state_->not_kept.c_str());
    }
  }
  if (!state_->not_kept.empty() && state_->unloaded_failure.empty()) {
    LOG_FAILURE_ERRNO(0, "saved %s without keeping the replaced file: %s", path_.c_str(),
                      state_->not_kept.c_str());
  }
  if (state_->sync_error != 0) {
    // The new document is in place and every reader sees it, so this is no
    // failed save; but the rename may not yet be on disk.
    LOG_FAILURE_ERRNO(
        state_->sync_error,
        "saved %s, but the directory sync failed: a power loss may bring back the old file",
        path_.c_str());
  }
  errno = saved_errno;
  return true;
}

Settings& Settings::SetData(const Json::Value& data) {
  if (!data.isObject()) {
    LOG_FAILURE("data is not object, %s", LoggedJsonText(data).c_str());
    return *this;
  }
  // Each key is addressed by its bytes in place, with no copy of it. An
  // assignment is this store's change even where it repeats the value the
  // file held: the next save writes it over another writer's.
  for (auto it = data.begin(); it != data.end(); ++it) {
    const char* end = nullptr;
    const char* begin = it.memberName(&end);
    *data_.demand(begin, end) = *it;
    *state_->assigned.demand(begin, end) = true;
    // The member is written whole now: earlier pointer writes inside it
    // are part of what it holds.
    auto& writes = state_->pointer_writes;
    writes.erase(std::remove_if(writes.begin(), writes.end(),
                                [&](const PointerWrite& write) {
                                  return write.steps[0].size() ==
                                             static_cast<std::size_t>(end - begin) &&
                                         write.steps[0].compare(0, std::string::npos, begin,
                                                                write.steps[0].size()) == 0;
                                }),
                 writes.end());
  }
  return *this;
}

namespace {

// Whether a value can be placed at `steps` in `root`: every step that is
// there steps into an object, or into an array at an index it has; the
// first missing member and all after it are made.
bool CanPlace(const Json::Value& root, const std::vector<std::string>& steps) {
  const Json::Value* at = &root;
  for (const std::string& step : steps) {
    if (!at->isObject() && !at->isArray()) return false;
    const Json::Value* child = JsonPointerChild(*at, step.data(), step.size());
    // A missing member is made; an element the array lacks is not.
    if (child == nullptr) return at->isObject();
    at = child;
  }
  return true;
}

// Records `write`, dropping the earlier writes it covers (at its pointer
// or inside it).
void Record(std::vector<PointerWrite>& writes, PointerWrite write) {
  writes.erase(std::remove_if(writes.begin(), writes.end(),
                              [&](const PointerWrite& earlier) {
                                return earlier.steps.size() >= write.steps.size() &&
                                       std::equal(write.steps.begin(), write.steps.end(),
                                                  earlier.steps.begin());
                              }),
               writes.end());
  writes.push_back(std::move(write));
}

}  // namespace

Settings& Settings::SetAt(const std::string& pointer, const Json::Value& value) {
  PointerWrite write;
  if (!PointerSteps(pointer, write.steps) || !data_.isObject() || !CanPlace(data_, write.steps)) {
    LOG_FAILURE_ERRNO(0, "pointer %s names no member that can be set",
                      LoggedJsonText(Json::Value(pointer)).c_str());
    return *this;
  }
  *MemberAtSteps(data_, write.steps, true) = value;
  write.value = value;
  Record(state_->pointer_writes, std::move(write));
  return *this;
}

Settings& Settings::RemoveAt(const std::string& pointer) {
  PointerWrite write;
  write.remove = true;
  if (!PointerSteps(pointer, write.steps) || !data_.isObject()) {
    LOG_FAILURE_ERRNO(0, "pointer %s names no member that can be removed",
                      LoggedJsonText(Json::Value(pointer)).c_str());
    return *this;
  }
  const std::vector<std::string> parent(write.steps.begin(), write.steps.end() - 1);
  Json::Value* container = MemberAtSteps(data_, parent, false);
  if (container != nullptr && container->isArray()) {
    LOG_FAILURE_ERRNO(0, "pointer %s names an array element, which RemoveAt does not remove",
                      LoggedJsonText(Json::Value(pointer)).c_str());
    return *this;
  }
  const std::string& last = write.steps.back();
  if (container != nullptr && container->isObject()) {
    container->removeMember(last.data(), last.data() + last.size(), nullptr);
  }
  Record(state_->pointer_writes, std::move(write));
  return *this;
}

Json::Value Settings::GetData() const { return data_; }

detail::Result Settings::State::Write(const std::string& path, Json::Value& data) {
  detail::FileTransaction transaction;
  // The file's text, not its stamp, tells whether it still holds what this
  // document last loaded or wrote: a file system hands freed inode numbers
  // out again, and a modification time moves in coarse ticks, so another
  // writer's file can carry the old stamp. Without a text there was no
  // file: whatever is there now is read whole.
  detail::Result begun =
      transaction.Begin(path, JsonLockWait{}, base_text.empty() ? nullptr : &base_text);
  if (!begun.ok()) {
    if (!detail::IsLockFailure(begun) && !begun.reason.empty()) {
      // A symbolic link refused: say why, in a line of Save's, before
      // Save's own line.
      LOG_FAILURE_ERRNO_IN("Save", 0, "%s", begun.reason.c_str());
    }
    if (detail::IsLockFailure(begun) && begun.error == EWOULDBLOCK) {
      // Another writer held the lock all the while: say who, in a line of
      // Save's, before Save's own line.
      LOG_FAILURE_ERRNO_IN("Save", 0, "%s", begun.reason.c_str());
    }
    return begun;
  }
  // Under the lock no other writer of the protocol changes the file.
  const JsonFileText& current = transaction.current();
  const Json::Value* to_write = &data;
  Json::Value merged;
  bool write = true;
  unloaded_failure.clear();
  if (transaction.unchanged()) {
    if (assigned.empty() && added_defaults.empty() && pointer_writes.empty()) {
      write = false;  // nothing assigned, nothing to add: the file stays as it is
    } else if (!completed.empty()) {
      // Defaults filled in after the last save are no change of this
      // document's: merged like another writer's file, so they stay out.
      merged = Json::Value(Json::objectValue);
      ParseJson(base_text, merged);
      write = MergeInto(data, merged);
      to_write = &merged;
    }
  } else if (current.exists && current.loads) {
    merged = current.document;
    write = MergeInto(data, merged);
    to_write = &merged;
  } else if (current.exists && current.failure.error == 0) {
    // A file that exists but does not load (a hand edit left half done, an
    // object too large to load) gets the whole document; its bytes are
    // kept beside it, and the last good copy stays.
    unloaded_failure = current.failure.reason;
  }
  // A missing file (removed since the load, or never there) holds nobody's
  // change: the whole document is written.
  std::string written;
  if (write) {
    // The new text is about as long as the last one.
    written.reserve(base_text.size() + base_text.size() / 8);
    detail::Result installed = transaction.InstallDocument(*to_write, &written);
    if (!installed.ok()) return installed;
    sync_error = transaction.sync().error;
    kept = transaction.kept();
    not_kept = transaction.not_kept();
  } else {
    sync_error = 0;
    kept.clear();
    not_kept.clear();
    written = transaction.unchanged() ? base_text : current.text;
  }
  if (to_write == &merged) {
    data.swap(merged);
  }
  Reset(std::move(written), FileStamp::Of(path));
  return {};
}

}  // namespace settings
}  // namespace vexora

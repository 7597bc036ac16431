#include "vexora/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "base/failure_log.h"
#include "file/json_file.h"
#include "file/lock.h"
#include "file/settings_link.h"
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
  if (detail::RetryOnEintr([this] { return detail::Sys().access(path_.c_str(), F_OK); }) == -1) {
    if (errno != ENOENT) {
      LOG_FAILURE("settings file %s cannot be checked, using the defaults", path_.c_str());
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
  JsonFileFailure failure;
  const bool read = state_->Read(path_, data_, failure);
  errno = failure.error;
  THROW_ERROR_IF(!read, "!data_.fromFile(path_)", LoadError(std::move(failure)));
  errno = saved_errno;
  // Stamped before the read: a file replaced while it was read then shows
  // as changed to the next ReloadIfChanged() and Save().
  state_->stamp = stamp;
  if (data_.isMember(ENABLE_KEYWORD_FILTER) && data_.isMember(ENABLE_PRELOAD_INDICES) &&
      data_.isMember(ENABLE_CPPJIEBA_DICT)) {
    return;
  }
  const Json::Value defaults = take_defaults();
  for (auto it = defaults.begin(); it != defaults.end(); ++it) {
    const std::string key = it.name();
    if (!data_.isMember(key)) {
      data_[key] = *it;
      state_->added_defaults[key] = *it;
    }
  }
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
  errno = written.error;
  THROW_IF_SHOWN(!written.ok(), "!data_.toFile(path_)", Error::SAVE_SETTINGS_ERROR,
                 "Save settings error");
  // The store holds what the file holds now; where another writer removed
  // a default key, the document is completed from the defaults again, as a
  // load would, outside the file's lock.
  if (!(data_.isMember(ENABLE_KEYWORD_FILTER) && data_.isMember(ENABLE_PRELOAD_INDICES) &&
        data_.isMember(ENABLE_CPPJIEBA_DICT))) {
    LockMutex lock(DefaultsMutex());
    state_->Complete(data_, DefaultSettings());
  }
  if (state_->sync_error != 0) {
    // The new document is in place and every reader sees it, so this is no
    // failed save; but the rename may not yet be on disk.
    errno = state_->sync_error;
    LOG_FAILURE("saved %s, but the directory sync failed: a power loss may bring back the old file",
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
  }
  return *this;
}

Json::Value Settings::GetData() const { return data_; }

detail::Result Settings::State::Write(const std::string& link_path, Json::Value& data) {
  std::string path;  // the file itself, beside which everything happens
  if (detail::Result resolved = detail::ResolveLink(link_path, path); !resolved.ok()) {
    errno = 0;
    LOG_FAILURE_IN("Save", "%s", resolved.reason.c_str());
    return resolved;
  }
  detail::FileLock lock;
  if (detail::Result locked = lock.Acquire(path); !locked.ok()) {
    if (locked.error == EWOULDBLOCK) {
      // Another writer held the lock all the while: say who, in a line of
      // Save's, before Save's own line.
      errno = 0;
      LOG_FAILURE_IN("Save", "%s", locked.reason.c_str());
    }
    return locked;
  }
  // Under the lock no other writer of the protocol changes the file. The
  // text, not the file's stamp, tells whether it still holds what this
  // document last loaded or wrote: a file system hands freed inode numbers
  // out again, and a modification time moves in coarse ticks, so another
  // writer's file can carry the old stamp.
  const Json::Value* to_write = &data;
  Json::Value merged;
  std::string current;
  bool unchanged = false;
  bool write = true;
  if (detail::ReadIfChanged(path, base_text, current, unchanged, false).ok()) {
    if (unchanged) {
      if (assigned.empty() && added_defaults.empty()) {
        write = false;  // nothing assigned, nothing to add: the file stays as it is
      } else if (!completed.empty()) {
        // Defaults filled in after the last save are no change of this
        // document's: merged like another writer's file, so they stay out.
        merged = Json::Value(Json::objectValue);
        ParseJson(base_text, merged);
        write = MergeInto(data, merged);
        to_write = &merged;
      }
    } else if (ParseJson(current, merged) && merged.isObject()) {
      write = MergeInto(data, merged);
      to_write = &merged;
    }
    // A file that no longer reads as an object gets the whole document,
    // which repairs it.
  }
  // A missing file (removed since the load, or never there) holds nobody's
  // change: the whole document is written.
  detail::Result sync;
  std::string written;
  if (write) {
    // The new text is about as long as the last one.
    written.reserve(base_text.size() + base_text.size() / 8);
    if (detail::Result replaced = detail::ReplaceJsonFile(path, *to_write, sync, &written);
        !replaced.ok()) {
      return replaced;
    }
  } else {
    written = unchanged ? base_text : current;
  }
  if (to_write == &merged) {
    data.swap(merged);
  }
  Reset(std::move(written), FileStamp::Of(path));
  sync_error = sync.error;
  return {};
}

}  // namespace settings
}  // namespace vexora

// The settings store of the Vexora service.
//
// The settings are one JSON object in "/var/packages/Vexora/etc/settings",
// held in memory by one process-wide Settings object (Settings::Instance()).
// Loading completes the file's document with each default key it lacks:
//   "enable_keyword_filter"   true
//   "enable_preload_indices"  true when /proc/meminfo's MemTotal >= 1048576 kB
//   "enable_cppjieba_dict"    the same as "enable_preload_indices"
// A member present in the file is never replaced by its default, whatever
// its kind, and members the defaults do not name are kept. Loading never
// writes the file; the defaults reach the disk only through Save().
//
// Errors: a settings file that exists but cannot be read, or is not a JSON
// object (see vexora/json_io.h for the exact JSON accepted), throws Error
// LOAD_SETTINGS_ERROR (1200); a failed save throws SAVE_SETTINGS_ERROR
// (1201). Both first write a failure line to syslog at LOG_ERR:
//   "settings.cpp:LINE (PID, EUID) (Load) Failed [!data_.fromFile(path_)],
//    reason: Load settings error"
//   "settings.cpp:LINE (PID, EUID) (Save) Failed [!data_.toFile(path_)],
//    reason: Save settings error"
// each followed by " [err: TEXT]" when the system refused an operation.
// SetData() of a value that is not an object writes
//   "settings.cpp:LINE (PID, EUID) (SetData) data is not object, JSON"
// and returns without changing anything.
//
// Thread-safety: Instance() is safe to call from any thread (the first call
// builds the store once; concurrent callers wait for it). Reload() takes the
// store's mutex, so two Reload() calls run one after the other. Nothing else
// locks: any number of threads may call GetData() and Get<T>() at once while
// no thread changes the store, but Reload(), Load() and SetData() must not
// overlap any other call on the same store; keeping them apart is the
// caller's duty.
#ifndef VEXORA_SETTINGS_H_
#define VEXORA_SETTINGS_H_

#include <json/value.h>

#include <cstddef>
#include <string>

#include "vexora/export.h"
#include "vexora/json_io.h"
#include "vexora/json_utils.h"
#include "vexora/mutex.h"

namespace vexora {

class MemInfo;

/// The settings store: the Settings class, its file and its keys.
namespace settings {

/// The settings file that Instance() uses.
constexpr const char kSettingsPath[] = "/var/packages/Vexora/etc/settings";
///@{
/// The keys the store knows, with their defaults (see above).
constexpr const char kEnableKeywordFilter[] = "enable_keyword_filter";
constexpr const char kEnablePreloadIndices[] = "enable_preload_indices";
constexpr const char kEnableCppjiebaDict[] = "enable_cppjieba_dict";
///@}
/// The longest JSON text that the SetData failure line quotes; a longer one
/// is cut there (at a character boundary) and marked
/// "... [cut, N bytes in all]".
constexpr std::size_t kMaxLoggedJsonText = 4096;
/// The MemTotal figure, in kB, from which the memory-dependent defaults are
/// true (1 GiB).
constexpr long long kLargeMemoryKb = 1048576;

/// The settings document in memory, with its file.
class VEXORA_EXPORT Settings {
 public:
  /// The process-wide store on kSettingsPath and "/proc/meminfo", built and
  /// loaded on the first call and destroyed at exit; nothing is saved at
  /// exit. When the first load throws, no store remains and the exception
  /// reaches the caller; the next call tries again, reading the file anew.
  static Settings& Instance();

  /// A store of its own on `path`, with defaults computed from the memory
  /// figures in `meminfo_path`, loaded at once (throws as Load()). For tools
  /// and tests; the package's programs use Instance().
  Settings(std::string path, std::string meminfo_path);

  /// Saves nothing.
  ~Settings();

  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  /// Replaces the document with the file's, completed from the defaults, or
  /// with the defaults alone when the file does not exist (the file is then
  /// not created). On failure throws Error 1200 and keeps the document it
  /// had. Takes no lock: use Reload() where other threads may reload.
  void Load();

  /// Load() under the store's mutex, which is released also when Load()
  /// throws. Discards every change not saved.
  void Reload();

  /// Writes the whole document to the file, atomically and durably (see
  /// WriteJsonFile in vexora/json_io.h): a crash leaves the old or the new
  /// document, never a mix. Returns true; every failure throws Error 1201
  /// and leaves the old file and the document in memory as they were.
  bool Save();

  /// Copies each top-level member of the object `data` into the document,
  /// replacing a member of the same key whole (a null value keeps the key,
  /// holding null). When `data` is not an object, logs the failure line and
  /// changes nothing. Nothing is written to the file. Returns the store.
  Settings& SetData(const Json::Value& data);

  /// A copy of the whole document.
  Json::Value GetData() const;

  /// The top-level member `key` as T (bool, int or std::string), or
  /// T's default (false, 0, "") when it is absent or not readable as T; no
  /// error, no log line, and the document is not changed.
  template <typename T>
  T Get(const std::string& key) const {
    static_assert(vexora::detail::DependentFalse<T>::value,
                  "Settings::Get exists for bool, int and std::string");
    (void)key;
    return T();
  }

  /// Recomputes the default document from a fresh reading of this store's
  /// memory figures and returns it. The document is shared by every store
  /// of the process and rewritten by each call and each load: copy it
  /// before another store may load.
  Json::Value& DefaultSettings();

  /// The default document that the memory figures of `info` give: what
  /// DefaultSettings() computes, without touching the shared document.
  static Json::Value DefaultDocument(MemInfo& info);

  /// The settings file's path.
  const std::string& path() const { return path_; }

 private:
  Settings();

  std::string path_;
  JsonDocument data_;
  Mutex mutex_;
  std::string meminfo_path_;
};

/// Settings::Get() of a truth value.
template <>
VEXORA_EXPORT bool Settings::Get<bool>(const std::string& key) const;
/// Settings::Get() of an int.
template <>
VEXORA_EXPORT int Settings::Get<int>(const std::string& key) const;
/// Settings::Get() of a string.
template <>
VEXORA_EXPORT std::string Settings::Get<std::string>(const std::string& key) const;

}  // namespace settings
}  // namespace vexora

#endif  // VEXORA_SETTINGS_H_

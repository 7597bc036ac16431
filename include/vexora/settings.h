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
// Saving shares one protocol with every other writer of the file
// (vexora-settings included): an exclusive lock on "PATH.lock", a read of
// the file as it is at that moment, and a merge of top-level members. A
// member is this store's change when SetData() assigned it since the last
// load or save (even to the value it had), or when its value differs from
// the one last loaded or written; it takes this store's value. A default
// the last load added is written where the file still lacks it (so a Save
// fixes the defaults in the file), never over another writer's value.
// Every other member is the file's as it is now: what another process
// added, changed or removed since stays so. When the file is gone, nobody's
// change can be merged and the whole document is written. With nothing to
// write (no change, no default the file lacks) the file is not touched,
// not even rewritten in the writer's spelling of its numbers. Afterwards
// the store holds what the file holds, completed again from the defaults
// where another writer removed a default key (those are no change of the
// store's, so a later Save does not bring them back); only then, outside
// the file's lock, does a Save read the memory figures.
// Errors: a settings file that exists but cannot be read, or is not a JSON
// object (see vexora/json_io.h for the exact JSON accepted), throws Error
// LOAD_SETTINGS_ERROR (1200); a failed save throws SAVE_SETTINGS_ERROR
// (1201) and means the file is as it was. Both first write a failure line to
// syslog at LOG_ERR:
//   "settings.cpp:LINE (PID, EUID) (Load) Failed [!data_.fromFile(path_)],
//    reason: Load settings error"
//   "settings.cpp:LINE (PID, EUID) (Save) Failed [!data_.toFile(path_)],
//    reason: Save settings error"
// each followed by " [err: TEXT]" when the system refused an operation.
// SetData() of a value that is not an object writes
//   "settings.cpp:LINE (PID, EUID) (SetData) data is not object, JSON"
// (JSON cut at kMaxLoggedJsonText bytes) and returns without changing
// anything. Two lines report a trouble without failing the call:
//   "settings.cpp:LINE (PID, EUID) (Load) settings file PATH cannot be
//    checked, using the defaults [err: TEXT]"
// when the file's presence cannot be checked for another reason than its
// absence (no search permission on a directory, a file where a directory
// should be, a loop of links): the store then runs on the defaults, as when
// there is no file; and
//   "settings.cpp:LINE (PID, EUID) (Save) saved PATH, but the directory sync
//    failed: a power loss may bring back the old file [err: TEXT]"
// when everything but the final directory sync of a save succeeded. A
// successful call leaves errno as it was.
//
// Thread-safety: Instance() is safe to call from any thread (the first call
// builds the store once; concurrent callers wait for it). Reload() and
// ReloadIfChanged() take the store's mutex, so they run one after the other.
// Nothing else takes that mutex: any number of threads may call GetData()
// and Get<T>() at once while no thread changes the store, but Reload(),
// ReloadIfChanged(), Load(), SetData() and Save() must not overlap a read
// or another change of the same store; keeping them apart is the caller's
// duty. Load() (and a Save() that completes the document again) also takes
// one process-wide lock, for the length of computing the shared default
// document and copying it, so that stores loading in several threads do not
// rewrite it under each other.
#ifndef VEXORA_SETTINGS_H_
#define VEXORA_SETTINGS_H_

#include <json/value.h>

#include <cstddef>
#include <memory>
#include <string>

#include "vexora/error.h"
#include "vexora/export.h"
#include "vexora/json_file.h"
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

/// The Error a settings file that exists but does not load throws (code
/// LOAD_SETTINGS_ERROR, reason "Load settings error", as every Error 1200),
/// with why it did not load: the system's errno, or the line and column of
/// a syntax error. Catch it as an Error as ever; catch it as a LoadError for
/// the reason.
class VEXORA_EXPORT LoadError : public Error {
 public:
  explicit LoadError(JsonFileFailure failure);
  ~LoadError() override;
  LoadError(const LoadError&) = default;
  LoadError& operator=(const LoadError&) = default;

  /// Why the file did not load.
  const JsonFileFailure& failure() const noexcept { return failure_; }

 private:
  JsonFileFailure failure_;
};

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
  /// with the defaults alone when the file does not exist or its presence
  /// cannot be checked (the file is then not created; see above for the
  /// line the second case writes). On failure throws Error 1200 and keeps
  /// the document it had. Takes no lock of the store's: use Reload() where
  /// other threads may reload.
  void Load();

  /// Load() under the store's mutex, which is released also when Load()
  /// throws. Discards every change not saved.
  void Reload();

  /// Reload(), under the store's mutex, only when the file differs from the
  /// one the store last loaded or wrote: another device or inode (replaced
  /// by a rename), another size or modification time (in nanoseconds), or
  /// it appeared or disappeared. Returns whether it reloaded. When nothing
  /// changed it costs one stat(). No thread, nothing in the background: a
  /// program calls it from its own loop. A change that keeps the size, lands
  /// within the same modification-time tick of the file system and keeps
  /// the inode number is not seen. Every writer of this library replaces
  /// the file, but a file system may give the new file the number the old
  /// one freed: two saves of the same size within one tick can look alike.
  /// (Save() does not rely on this: it compares the file's text.) Throws as
  /// Load().
  /// \return whether the file had changed and was reloaded
  bool ReloadIfChanged();

  /// Writes the document to the file by the protocol above, atomically (see
  /// WriteJsonFile in vexora/json_io.h for the steps, and what they do and
  /// do not promise): a process killed at any moment leaves the old or the
  /// new document, never a mix. Returns true; every failure throws Error
  /// 1201 and leaves the old file and the document in memory as they were.
  /// A failure of the final directory sync, after the rename, is no failure
  /// of the save: it returns true and logs the line above. Waits at most
  /// kJsonLockWaitSeconds (10 s) while another writer holds the file's lock
  /// ("PATH.lock", which has the file's owner and group and no rights for
  /// others), then fails with Error 1201 after the line
  ///   "settings.cpp:LINE (PID, EUID) (Save) gave up waiting 10 s for the
  ///    lock on 'PATH.lock', held by process PID (NAME)".
  /// The new file keeps the old one's permission bits, group (owner, as
  /// root), access ACL and other extended attributes (see README). When another writer may have
  /// rewritten the file in place (not by rename) with the same size within
  /// one modification-time tick, its change is not seen and is overwritten.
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
  /// memory figures and returns it. The document is one object shared by
  /// every store of the process, and every DefaultSettings() and Load() of
  /// any store rewrites it: the reference stays valid, but its contents are
  /// only this call's until another store of the process loads. Copy it
  /// before that, and do not call this while another thread may load.
  Json::Value& DefaultSettings();

  /// The default document that the memory figures of `info` give: what
  /// DefaultSettings() computes, without touching the shared document.
  static Json::Value DefaultDocument(MemInfo& info);

  /// The settings file's path.
  const std::string& path() const { return path_; }

 private:
  // What saving by merge and ReloadIfChanged keep beside the document: the
  // file as last loaded or written, what this store assigned and added. It
  // is the library's own, so that its form can change without a change of
  // this class's.
  class State;

  Settings();

  std::string path_;
  Json::Value data_;
  Mutex mutex_;
  std::unique_ptr<State> state_;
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

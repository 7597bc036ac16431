/// @file
/// The settings store of the Vexora service: the class Settings, the file
/// it keeps, the keys it completes from the defaults, and LoadError, the
/// exception of a file that does not load.
#ifndef VEXORA_SETTINGS_H_
#define VEXORA_SETTINGS_H_

#include <json/value.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "vexora/error.h"
#include "vexora/export.h"
#include "vexora/json_file_failure.h"
#include "vexora/json_utils.h"
#include "vexora/mutex.h"

namespace vexora {

class MemInfo;

/// The settings store: the Settings class, its file and its keys.
namespace settings {

/// The settings file that Instance() uses.
constexpr const char kSettingsPath[] = "/var/packages/Vexora/etc/settings";
/// Where every Save() that writes, and every writer of the file (the
/// tool's changes included), keeps the file it replaces:
/// JsonPreviousPath(kSettingsPath), the last good copy to go back to
/// ("vexora-settings restore" installs it). It always holds a text that
/// loaded: a file replaced although it did not load is kept at
/// JsonUnloadedPath instead. A failure to keep it fails the save with
/// Error 1201 and the file as it was; only a directory here lets the save
/// go on without a copy, with the line "(Save) saved PATH without keeping
/// the replaced file: PATH.prev is a directory". How it is kept, and what a
/// crash leaves: docs/design.md, "The one write path".
constexpr const char kPreviousSettingsPath[] = "/var/packages/Vexora/etc/settings.prev";
/// The keys the store knows. Their defaults: true for the keyword filter;
/// for the other two, whether /proc/meminfo's MemTotal is at least
/// kLargeMemoryKb.
///@{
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
  /// An Error 1200, "Load settings error", for `failure`.
  /// \param failure why the file did not load
  explicit LoadError(JsonFileFailure failure);
  ~LoadError() override;
  /// Copies the code, the reason and the failure.
  LoadError(const LoadError&) = default;
  /// Replaces the code, the reason and the failure with another's.
  /// \return this error
  LoadError& operator=(const LoadError&) = default;

  /// Why the file did not load.
  /// \return the failure given to the constructor
  const JsonFileFailure& failure() const noexcept { return failure_; }

 private:
  JsonFileFailure failure_;
};

/// The settings document in memory, with its file.
///
/// The service keeps its settings as one JSON object in
/// "/var/packages/Vexora/etc/settings" (kSettingsPath), held by one
/// process-wide Settings (Instance()). A load completes the file's document
/// with each default key it lacks and never writes the file; Save() merges
/// the store's changes into the file as it is now, under the lock that every
/// writer of the file takes. A file that does not load throws a LoadError
/// (Error 1200); a failed save throws Error 1201 and leaves the file as it
/// was; each first logs its line. A successful call leaves errno as it was.
///
/// Thread-safety: Instance() is safe from any thread; Reload() and
/// ReloadIfChanged() take the store's mutex. Reads may run in any number of
/// threads while no thread changes the store; no change (Reload(),
/// ReloadIfChanged(), Load(), SetData(), SetAt(), RemoveAt(), Save()) may
/// overlap a read or another change: the caller keeps them apart.
class VEXORA_EXPORT Settings {
 public:
  /// The process-wide store on kSettingsPath and "/proc/meminfo", built and
  /// loaded on the first call and destroyed at exit; nothing is saved at
  /// exit. When the first load throws, no store remains and the exception
  /// reaches the caller; the next call tries again, reading the file anew.
  /// \return the process-wide store
  static Settings& Instance();

  /// A store of its own on `path`, with defaults computed from the memory
  /// figures in `meminfo_path`, loaded at once (throws as Load()). For tools
  /// and tests; the package's programs use Instance().
  /// \param path the settings file
  /// \param meminfo_path the file of memory figures, as /proc/meminfo has them
  Settings(std::string path, std::string meminfo_path);

  /// Saves nothing.
  ~Settings();

  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  /// Replaces the document with the file's, completed from the defaults
  /// (a member the file has is never replaced, whatever its kind), or with
  /// the defaults alone when the file does not exist or its presence cannot
  /// be checked; the file is not created. The second case logs
  ///   "settings.cpp:LINE (PID, EUID) (Load) settings file PATH cannot be
  ///    checked, using the defaults [err: TEXT]".
  /// /proc/meminfo is read only when the file lacks a default key. A file
  /// that does not load keeps the document the store had, logs
  ///   "settings.cpp:LINE (PID, EUID) (Load) Failed [!data_.fromFile(path_)],
  ///    reason: Load settings error"
  /// (with " [err: TEXT]" when the system refused the read) and throws a
  /// LoadError. Takes no lock of the store's: use Reload() where other
  /// threads may reload.
  void Load();

  /// Load() under the store's mutex, which is released also when Load()
  /// throws. Discards every change not saved.
  void Reload();

  /// Reload(), under the store's mutex, only when the file differs from the
  /// one the store last loaded or wrote: another device or inode, another
  /// size or modification time (in nanoseconds), or it appeared or
  /// disappeared. When nothing changed it costs one stat(); nothing runs in
  /// the background. Limit: a change that keeps the size and the inode
  /// number within one modification-time tick is not seen (a file system
  /// may hand a freed inode number out again). Throws as Load().
  /// \return whether the file had changed and was reloaded
  bool ReloadIfChanged();

  /// ReloadIfChanged(), naming the top-level members that the reload gave
  /// another value: each that appeared, went, or holds a different value as
  /// JsonValuesEqual compares them (a change inside a member names it),
  /// between the document before and after the reload as Get() reads it
  /// (completed from the defaults; unsaved SetData() changes in the one
  /// before). The same mutex, cost and failures as ReloadIfChanged(); the
  /// comparison costs time in proportion to the documents and copies none.
  /// \param changed_members receives the names, in byte order, each once;
  ///        cleared first, so empty when the call did not reload, changed
  ///        no value or threw. Null asks for none.
  /// \return whether the file had changed and was reloaded
  bool ReloadIfChanged(std::vector<std::string>* changed_members);

  /// Writes the store's changes into the file as it is now, under the lock
  /// on "PATH.lock" that every writer takes: a member that SetData()
  /// assigned or whose value changed since the last load or save takes this
  /// store's value, a SetAt() or RemoveAt() changes its pointer only, and
  /// every other member stays the file's. With nothing to write the file is
  /// not touched. The write is atomic and keeps the replaced file as
  /// PATH.prev (one that did not load as PATH.unloaded, with a line); the
  /// store then holds what the file holds, completed from the defaults.
  /// Every failure logs
  ///   "settings.cpp:LINE (PID, EUID) (Save) Failed [!data_.toFile(path_)],
  ///    reason: Save settings error [err: TEXT]"
  /// and throws Error 1201, the file and the document as they were; a failed
  /// directory sync after the rename only logs. The rules: docs/design.md.
  /// \return true: every failure throws
  bool Save();

  /// Copies each top-level member of the object `data` into the document,
  /// replacing a member of the same key whole (a null value keeps the key,
  /// holding null); the next Save() writes each. When `data` is not an
  /// object, logs
  ///   "settings.cpp:LINE (PID, EUID) (SetData) data is not object, JSON"
  /// (JSON cut at kMaxLoggedJsonText bytes) and changes nothing. Nothing is
  /// written to the file. Returns the store.
  /// \param data an object whose top-level members replace the document's
  /// \return this store
  Settings& SetData(const Json::Value& data);

  /// Sets the member at the JSON Pointer `pointer` (RFC 6901, as GetAt()
  /// reads it: "/limits/depth") to `value`, making the objects on the way
  /// where they are missing, and records the write at that pointer: the next
  /// Save() makes it there in the file as it is then and takes nothing else
  /// of its top-level member (docs/library.md). A pointer that is "", not a
  /// pointer, or runs through a value without members or a missing array
  /// element logs
  ///   "settings.cpp:LINE (PID, EUID) (SetAt) pointer "POINTER" names no
  ///    member that can be set"
  /// and changes nothing. Nothing is written to the file.
  /// \param pointer where the member is
  /// \param value its new value
  /// \return this store
  Settings& SetAt(const std::string& pointer, const Json::Value& value);

  /// Removes the object member at the JSON Pointer `pointer`, when there,
  /// and records the removal as SetAt() records a write: the next Save()
  /// removes that member from the file as it is then, and nothing else. A
  /// pointer that is "" or not one logs "(RemoveAt) pointer "POINTER" names
  /// no member that can be removed", one that names an array element logs
  /// "(RemoveAt) pointer "POINTER" names an array element, which RemoveAt
  /// does not remove"; either changes nothing. A known key removed at the
  /// top level ("/enable_keyword_filter") is gone from the document until
  /// the next Save() (which completes it from the defaults again, without
  /// writing it back) or load: Get() meanwhile reads it as absent.
  /// \param pointer where the member is
  /// \return this store
  Settings& RemoveAt(const std::string& pointer);

  /// A copy of the whole document.
  /// \return the document, as loaded and changed since
  Json::Value GetData() const;

  /// The top-level member `key` as T (bool, int or std::string), or T's
  /// default (false, 0, "") when it is absent or not readable as T; no
  /// error, no log line, and the document is not changed.
  ///
  /// Readable as T, the one rule of Get(key), Get(key, fallback) and GetAt():
  /// not null and accepted by isJsonType<T>, then read with asJsonType<T>:
  /// - bool: a truth value, or a number (whether it is not zero);
  /// - int: a truth value (1 or 0), or a number within int's range, a real
  ///   one cut toward zero (-2.7 reads -2);
  /// - std::string: a string, or a number or truth value as text (5 reads
  ///   "5", true "true", -2.7 "-2.7000000000000002").
  /// Anything else (null, an array, an object, "false" for bool, a number
  /// beyond int's range) gives T's default here, the fallback in the others.
  /// \param key the member's name
  /// \return the member's value, or T's default
  template <typename T>
  T Get(const std::string& key) const {
    static_assert(vexora::detail::DependentFalse<T>::value,
                  "Settings::Get exists for bool, int and std::string");
    (void)key;
    return T();
  }

  /// The top-level member `key` as T (bool, int or std::string), or
  /// `fallback` when it is absent or not readable as T (see Get(key)), so
  /// that an absent
  /// member can be told from one that holds T's default; otherwise as
  /// Get(key), at its cost.
  /// \param key the member's name
  /// \param fallback what an absent or unreadable member gives
  /// \return the member's value, or `fallback`
  template <typename T>
  T Get(const std::string& key, const T& fallback) const {
    static_assert(vexora::detail::DependentFalse<T>::value,
                  "Settings::Get exists for bool, int and std::string");
    (void)key;
    return fallback;
  }

  /// The member at the JSON Pointer `pointer` (RFC 6901: "/limits/depth",
  /// "/list/0", "~0" for "~" and "~1" for "/" in a name) as T (bool, int or
  /// std::string), or `fallback` when a step is missing, an array index is
  /// out of range or spelled otherwise than in plain digits without a
  /// leading zero, the pointer is not one, or the member is not readable as
  /// T (see Get(key)). Walks the document in place, copying nothing; no error, no log
  /// line. "" names the whole document.
  /// \param pointer where the member is
  /// \param fallback what a missing or unreadable member gives
  /// \return the member's value, or `fallback`
  template <typename T>
  T GetAt(const std::string& pointer, const T& fallback) const {
    static_assert(vexora::detail::DependentFalse<T>::value,
                  "Settings::GetAt exists for bool, int and std::string");
    (void)pointer;
    return fallback;
  }

  /// Recomputes the default document from a fresh reading of this store's
  /// memory figures and returns it. The document is one object shared by
  /// every store of the process, and every DefaultSettings() and Load() of
  /// any store rewrites it: the reference stays valid, but its contents are
  /// only this call's until another store of the process loads. Copy it
  /// before that, and do not call this while another thread may load.
  /// \return the shared default document
  Json::Value& DefaultSettings();

  /// The default document that the memory figures of `info` give: what
  /// DefaultSettings() computes, without touching the shared document.
  /// \param info the memory figures, already read (see newClassInit): only
  ///        MemTotal counts, and a snapshot never read gives 0
  /// \return the default document
  static Json::Value DefaultDocument(MemInfo& info);

  /// Whether `document` holds every known setting, so that a load takes
  /// none of the defaults and reads no memory figures for them.
  /// \param document a settings document
  /// \return whether it holds enable_keyword_filter, enable_preload_indices
  ///         and enable_cppjieba_dict, whatever their values
  static bool HoldsEveryKnownSetting(const Json::Value& document);

  /// Completes `document` from `defaults` as every load does: each member
  /// of `defaults` that `document` lacks is added; nothing it holds changes.
  /// \param document the settings document to complete
  /// \param defaults the default document (DefaultDocument)
  /// \return the members added, an object ({} when none)
  static Json::Value AddMissingDefaults(Json::Value& document, const Json::Value& defaults);

  /// The settings file's path.
  /// \return the path the store was built on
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
/// \memberof Settings
/// \param key the member's name
/// \return the member's value, or the type's default
template <>
VEXORA_EXPORT bool Settings::Get<bool>(const std::string& key) const;
/// Settings::Get() of an int.
/// \memberof Settings
/// \param key the member's name
/// \return the member's value, or the type's default
template <>
VEXORA_EXPORT int Settings::Get<int>(const std::string& key) const;
/// Settings::Get() of a string.
/// \memberof Settings
/// \param key the member's name
/// \return the member's value, or the type's default
template <>
VEXORA_EXPORT std::string Settings::Get<std::string>(const std::string& key) const;
/// Settings::Get() of a truth value, with a fallback.
/// \memberof Settings
/// \param key the member's name
/// \param fallback what an absent or unreadable member gives
/// \return the member's value, or `fallback`
template <>
VEXORA_EXPORT bool Settings::Get<bool>(const std::string& key, const bool& fallback) const;
/// Settings::Get() of an int, with a fallback.
/// \memberof Settings
/// \param key the member's name
/// \param fallback what an absent or unreadable member gives
/// \return the member's value, or `fallback`
template <>
VEXORA_EXPORT int Settings::Get<int>(const std::string& key, const int& fallback) const;
/// Settings::Get() of a string, with a fallback.
/// \memberof Settings
/// \param key the member's name
/// \param fallback what an absent or unreadable member gives
/// \return the member's value, or `fallback`
template <>
VEXORA_EXPORT std::string Settings::Get<std::string>(const std::string& key,
                                                     const std::string& fallback) const;
/// Settings::GetAt() of a truth value.
/// \memberof Settings
/// \param pointer where the member is
/// \param fallback what a missing or unreadable member gives
/// \return the member's value, or `fallback`
template <>
VEXORA_EXPORT bool Settings::GetAt<bool>(const std::string& pointer, const bool& fallback) const;
/// Settings::GetAt() of an int.
/// \memberof Settings
/// \param pointer where the member is
/// \param fallback what a missing or unreadable member gives
/// \return the member's value, or `fallback`
template <>
VEXORA_EXPORT int Settings::GetAt<int>(const std::string& pointer, const int& fallback) const;
/// Settings::GetAt() of a string.
/// \memberof Settings
/// \param pointer where the member is
/// \param fallback what a missing or unreadable member gives
/// \return the member's value, or `fallback`
template <>
VEXORA_EXPORT std::string Settings::GetAt<std::string>(const std::string& pointer,
                                                       const std::string& fallback) const;

}  // namespace settings
}  // namespace vexora

#endif  // VEXORA_SETTINGS_H_

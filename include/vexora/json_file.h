/// @file
/// JSON files: whole-file reading, atomic writing, and the locked
/// read-modify-write that every writer of one file shares. The text rules
/// are those of vexora/json_text.h.
///
/// All functions are reentrant; the files themselves are the caller's to keep
/// apart (see WriteJsonFile and UpdateJsonFile).
#ifndef VEXORA_JSON_FILE_H_
#define VEXORA_JSON_FILE_H_

#include <json/value.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "vexora/export.h"
#include "vexora/json_file_failure.h"
#include "vexora/json_text.h"

namespace vexora {

/// Reads the whole file at `path` and parses it with ParseJson.
///
/// Returns false when the file cannot be opened or read, is not a regular
/// file, is larger than kMaxJsonFileSize, or is not valid JSON; `out` is then
/// unchanged. errno is set to 0 on entry and is non-zero afterwards only when
/// the system refused an operation (ENOENT, EACCES, EISDIR for a directory,
/// ...); a syntax error, a FIFO or device, or an oversized file leaves it 0.
/// Opening never blocks, not even on a FIFO. A symbolic link is followed.
/// \param path the file
/// \param out receives the value
/// \param error when not null, receives why the file did not load, in words
/// \return whether the file was read and holds one strict JSON text
VEXORA_EXPORT bool ReadJsonFile(const std::string& path, Json::Value& out,
                                std::string* error = nullptr);

/// Fills in the place of a syntax error at byte `offset` of `text` as a
/// person counts it: `failure`'s line and column (from 1, in characters),
/// its offset and that line's text. LoadJsonObjectFile does this for a
/// file; this is for a text that is not one, such as a command's argument.
/// \param text the JSON text
/// \param offset where it cannot be read (ParseJson's "at offset N")
/// \param failure receives the place; its other members are left alone
VEXORA_EXPORT void LocateJsonSyntaxError(const std::string& text, std::size_t offset,
                                         JsonFileFailure& failure);

/// The one load of a JSON file that the settings store and vexora-settings
/// share: reads the file at `path` as ReadJsonFile does and requires a JSON
/// object. On success `out` holds the document and, when `text` is given,
/// it receives the file's text; otherwise `out` is unchanged and `failure`,
/// when given, says why. errno is left as it was.
/// \param path the file
/// \param out receives the document
/// \param failure when not null, receives why the file did not load
/// \param text when not null, receives the file's text on success
/// \return whether the file holds a JSON object
VEXORA_EXPORT bool LoadJsonObjectFile(const std::string& path, Json::Value& out,
                                      JsonFileFailure* failure = nullptr,
                                      std::string* text = nullptr);

/// Writes `value` to the file at `path`, pretty-printed with a final newline,
/// replacing the file atomically: a reader or a crash sees the old or the
/// new document, whole. A document the reader would refuse is refused first,
/// touching nothing: an infinite number (ERANGE) or NaN (EDOM), nesting
/// deeper than kMaxJsonDepth or more values than MaxJsonValues allows
/// (EOVERFLOW), a text larger than kMaxJsonFileSize (EFBIG); a symbolic link
/// at `path` is refused with ELOOP. The new file keeps the old one's rights;
/// the old one is kept as JsonPreviousPath. No lock is taken (a
/// read-modify-write needs UpdateJsonFile); the steps: docs/design.md.
/// \param path the file to replace or create
/// \param value the document
/// \param sync_error when not null, receives the error of a directory sync
///        that failed after the rename (the new document is in place, but a
///        power loss may bring back the old one), else 0
/// \return whether the new document is in place; when not, the file is as
///        it was and errno names the refusal (else errno is the sync error)
VEXORA_EXPORT bool WriteJsonFile(const std::string& path, const Json::Value& value,
                                 int* sync_error = nullptr);

/// Where every write that replaces the file at `path` keeps the file it
/// replaces: `path` + ".prev", the last good copy to go back to.
///
/// WriteJsonFile, UpdateJsonFile, UpdateJsonFileText and Settings::Save()
/// keep there, just before their rename, the file they replace when it is a
/// regular file that loaded (a hard link, or a synced copy where none can be
/// made); without a file, an older copy stays as it is. A failure to keep it
/// fails the write with the file as it was. A directory there fails
/// WriteJsonFile (EISDIR); the writers of JsonFileTransaction install
/// without a copy and say so (JsonFileTransaction::not_kept()). A file that
/// did not load is kept at JsonUnloadedPath instead. How, and what a crash
/// leaves: docs/design.md, "The one write path".
/// \param path the JSON file
/// \return the path of its previous version
VEXORA_EXPORT std::string JsonPreviousPath(const std::string& path);

/// Where a write keeps a file that it replaces although the file did not
/// load (a hand edit left half done, a valid object larger than
/// kMaxJsonFileSize, a file that cannot be read): `path` + ".unloaded". Its
/// bytes are kept there, as JsonPreviousPath keeps a file that loaded (a
/// hard link, or a synced copy), and `path` + ".prev", the last good copy,
/// stays as it was. A later such write replaces it.
/// \param path the JSON file
/// \return the path where its unloaded text is kept
VEXORA_EXPORT std::string JsonUnloadedPath(const std::string& path);

/// LoadJsonObjectFile of a file that must itself be a regular file: a
/// symbolic link at `path` is refused with ELOOP and never followed, and
/// anything but a regular file is refused. What the last good copy
/// (JsonPreviousPath) is read with: whoever may write its directory could
/// otherwise make it name another file.
/// \param path the file
/// \param out receives the document
/// \param failure when not null, receives why the file did not load
/// \param text when not null, receives the file's text on success
/// \return whether the file holds a JSON object
VEXORA_EXPORT bool LoadJsonObjectFileNoFollow(const std::string& path, Json::Value& out,
                                              JsonFileFailure* failure = nullptr,
                                              std::string* text = nullptr);

/// How UpdateJsonFile ended.
enum class JsonUpdateStatus {
  kWritten,      ///< the changed document is in place
  kUnchanged,    ///< the change declined or changed nothing: nothing was written
  kCannotLock,   ///< the lock file could not be created, opened or locked
  kCannotRead,   ///< the file exists but cannot be read or holds no JSON object
  kRefused,      ///< the changed document would not read back (JsonFileRefusal)
  kCannotWrite,  ///< WriteJsonFile failed; the file is as it was
};

/// The outcome of UpdateJsonFile.
struct JsonUpdateResult {
  /// How it ended.
  JsonUpdateStatus status = JsonUpdateStatus::kUnchanged;
  /// The errno of the failure; after kWritten, the error of a directory sync
  /// that failed after the rename (the new document may not yet survive a
  /// power loss), else 0.
  int error = 0;
  /// Why, for people: for kCannotLock a sentence naming the lock file;
  /// otherwise the reason alone ("the document is not a JSON object",
  /// "Permission denied"), the caller naming the file. Empty on success.
  std::string detail;
};

/// A change to a document: edits it in place and returns true, or returns
/// false to leave the file as it is.
using JsonChange = std::function<bool(Json::Value& document)>;

/// How long a writer waits, unless told otherwise, for the lock of a JSON
/// file that another writer holds: UpdateJsonFile, Settings::Save() and
/// vexora-settings. A writer that stops while it holds the lock (stopped by
/// a signal, hung) then costs the others a failed save, not their own hang.
constexpr double kJsonLockWaitSeconds = 10;

/// How long UpdateJsonFile waits for the lock another writer holds.
struct JsonLockWait {
  /// The longest wait, in seconds; negative: as long as it takes, which is
  /// kept to kJsonLockWaitSeconds all the same when the lock file is one
  /// that others than the file's writers can open (see UpdateJsonFile).
  /// When it runs out, the result is kCannotLock with EWOULDBLOCK and a
  /// detail that names the holder where /proc/locks tells it.
  double seconds = kJsonLockWaitSeconds;
  /// Called once, with the lock file's path, when the wait has lasted a
  /// second (to tell a person why nothing happens); may be empty.
  std::function<void(const std::string& lock_path)> waiting;
};

/// The lock file of `path`: `path` + ".lock".
/// \param path the JSON file
/// \return the path of its lock file
VEXORA_EXPORT std::string JsonLockPath(const std::string& path);

/// Who holds the lock of the JSON file at `path` (an flock on
/// JsonLockPath(path)), from /proc/locks: "process PID (NAME)", or "" when
/// nobody does or it cannot be told.
/// \param path the JSON file
/// \return the holder, for messages
VEXORA_EXPORT std::string JsonLockHolder(const std::string& path);

/// The most symbolic links that ResolveSettingsLink follows from one path.
constexpr std::size_t kMaxSettingsLinks = 8;

/// Where the writers of the JSON file at `path` write (UpdateJsonFile,
/// Settings::Save() and vexora-settings, its dry runs included): `path`
/// itself, or, when it is a symbolic link (or a chain of up to
/// kMaxSettingsLinks of them), the file it names, beside which the lock,
/// the temporary file, the previous version and the rename then go. A
/// link is followed only when it belongs to root or to the file's owner
/// and its directory is written by nobody else (or is sticky); a link
/// that another user could have planted is refused.
/// \param path the JSON file
/// \param target receives where to write; unchanged on a refusal
/// \param why when not null, receives the reason of a refusal, "" otherwise
/// \return 0, or the errno of the refusal: EPERM for a link another user
///     could have planted, ELOOP for too many links
VEXORA_EXPORT int ResolveSettingsLink(const std::string& path, std::string& target,
                                      std::string* why = nullptr);

/// The locked read-modify-write that every writer of a JSON file uses, so
/// that concurrent changes all land (a JsonFileTransaction):
///  1. resolves a symbolic link at `path` (ResolveSettingsLink; one another
///     user could have planted is kCannotWrite, EPERM);
///  2. takes an exclusive flock on JsonLockPath(path), waiting up to
///     kJsonLockWaitSeconds (kCannotLock);
///  3. reads the file (a missing one is an empty object; kCannotRead);
///  4. lets `change` edit the document: declined or equal, nothing is
///     written (kUnchanged);
///  5. refuses what JsonFileRefusal refuses (kRefused), writes as
///     WriteJsonFile does (kWritten, kCannotWrite), releases the lock.
/// An exception of `change` passes out with the lock released and the file
/// as it was; errno is left as it was. Why each step: docs/design.md.
/// \param path the JSON file, which holds an object or does not exist
/// \param change edits the document, or declines
/// \return how it ended, with the error and a description
VEXORA_EXPORT JsonUpdateResult UpdateJsonFile(const std::string& path, const JsonChange& change);

/// UpdateJsonFile, waiting for the lock as `wait` says.
/// \param path the JSON file, which holds an object or does not exist
/// \param change edits the document, or declines
/// \param wait how long to wait for the lock, and whom to tell
/// \return how it ended, with the error and a description
VEXORA_EXPORT JsonUpdateResult UpdateJsonFile(const std::string& path, const JsonChange& change,
                                              const JsonLockWait& wait);

/// UpdateJsonFile, with why the file did not load in `failure` when the
/// result is kCannotRead (line and column of a syntax error included); an
/// empty JsonFileFailure otherwise.
/// \param path the JSON file, which holds an object or does not exist
/// \param change edits the document, or declines
/// \param wait how long to wait for the lock, and whom to tell
/// \param failure when not null, receives why the file did not load
/// \return how it ended, with the error and a description
VEXORA_EXPORT JsonUpdateResult UpdateJsonFile(const std::string& path, const JsonChange& change,
                                              const JsonLockWait& wait, JsonFileFailure* failure);

/// The file as UpdateJsonFileText found it under the lock.
struct JsonFileText {
  /// Whether there was a file; without one, `text` is empty and `document`
  /// an empty object.
  bool exists = false;
  /// Whether its text loads as a JSON object. Only a change that asked to
  /// see such files (UpdateJsonFileText's `see_unloadable`) is given one
  /// that does not; `failure` then says why, and `document` is empty.
  bool loads = false;
  /// The file's bytes, as read.
  std::string text;
  /// What they load to.
  Json::Value document{Json::objectValue};
  /// Why the text does not load, when it does not.
  JsonFileFailure failure;
  /// Whether its bytes were read (also when they then did not load); a
  /// file that cannot be read at all, or is too large, has none in `text`.
  bool read = false;
};

/// A change to a file's text: given the file as it stands, sets `text` to
/// the exact text to install and returns true, or returns false to leave
/// the file as it is.
using JsonTextChange = std::function<bool(const JsonFileText& current, std::string& text)>;

/// UpdateJsonFile at the level of the text, for a writer that chooses the
/// bytes itself (one that keeps a file's layout, or installs a text a
/// person wrote): the same lock, wait and refusal of a symbolic link; the
/// change sees the file's text as well as its document. The text it
/// returns must load as a JSON object, or the result is kRefused with the
/// reason and nothing is written; a text equal to the file's is no change.
/// A file whose text does not load is kCannotRead unless `see_unloadable`:
/// then the change is given it and may replace it (a repair); a file that
/// cannot be read at all is always kCannotRead.
/// \param path the JSON file
/// \param change chooses the text to install, or declines
/// \param wait how long to wait for the lock, and whom to tell
/// \param failure when not null, receives why the file did not load
/// \param see_unloadable whether a file whose text does not load is given
///        to `change` rather than refused
/// \return how it ended, with the error and a description
VEXORA_EXPORT JsonUpdateResult UpdateJsonFileText(const std::string& path,
                                                  const JsonTextChange& change,
                                                  const JsonLockWait& wait,
                                                  JsonFileFailure* failure,
                                                  bool see_unloadable = false);

/// The one read-modify-write of a JSON file, which every writer of the file
/// goes through: UpdateJsonFile and UpdateJsonFileText, Settings::Save()
/// and every change of vexora-settings. The writer plans its change between
/// Begin, which takes the lock and reads the file, and Install, which checks
/// and installs exactly the bytes given (at most kMaxJsonFileSize, a JSON
/// object the strict reader loads; otherwise kRefused and nothing is
/// touched). A file that exists but does not load is given with why
/// (`current().loads` false), and the writer decides whether to replace it;
/// the replaced file is kept as JsonPreviousPath when it loaded and as
/// JsonUnloadedPath when it did not. The lock is released by End() or the
/// destructor, also when planning throws. The steps and an example:
/// docs/design.md, "The one write path".
class VEXORA_EXPORT JsonFileTransaction {
 public:
  /// A transaction not begun: it holds no lock.
  JsonFileTransaction();
  /// Releases the lock, when held.
  ~JsonFileTransaction();
  JsonFileTransaction(const JsonFileTransaction&) = delete;
  JsonFileTransaction& operator=(const JsonFileTransaction&) = delete;

  /// Takes the lock of `path` and reads the file. kUnchanged when begun;
  /// kCannotLock, or kCannotWrite with ELOOP for a symbolic link at `path`,
  /// when not. With `known`, a file that still holds exactly those bytes is
  /// not read into memory nor parsed: unchanged() is then true and
  /// current() holds no text and an empty document. errno is left as it
  /// was.
  /// \param path the JSON file
  /// \param wait how long to wait for the lock, and whom to tell
  /// \param known when not null, the text the writer last read or wrote
  /// \return whether it began
  JsonUpdateResult Begin(const std::string& path, const JsonLockWait& wait,
                         const std::string* known = nullptr);

  /// The file as Begin found it.
  /// \return the file's existence, bytes, document, or why it did not load
  const JsonFileText& current() const;

  /// Whether the file still held Begin's `known` text.
  /// \return true when it did
  bool unchanged() const;

  /// Installs `text`, checked first as described above; once only. The
  /// new file takes the replaced file's rights (see WriteJsonFile).
  /// \param text the exact bytes to install
  /// \return kWritten, kRefused, kCannotWrite
  JsonUpdateResult Install(const std::string& text);

  /// Install, where there is no file to replace: the new file takes the
  /// owner, group, permission bits and ACL of the regular file `rights_from`
  /// (not followed), never wider (restore's last good copy). With a file to
  /// replace, its rights are taken as by Install.
  /// \param text the exact bytes to install
  /// \param rights_from a regular file whose rights a new file takes
  /// \return kWritten, kRefused, kCannotWrite
  JsonUpdateResult Install(const std::string& text, const std::string& rights_from);

  /// Install of `document` rendered as WriteJsonFile renders it; the bounds
  /// are checked on that rendering as it is made. `text_out`, when given,
  /// receives the bytes installed.
  /// \param document the document to install
  /// \param text_out when not null, receives the text
  /// \return kWritten, kRefused, kCannotWrite
  JsonUpdateResult InstallDocument(const Json::Value& document, std::string* text_out = nullptr);

  /// After an Install that wrote: where the replaced file was kept,
  /// JsonPreviousPath or (for a file that did not load) JsonUnloadedPath;
  /// "" when there was no file, or no copy could be kept.
  /// \return the path of the copy, or ""
  const std::string& kept() const;

  /// After an Install that wrote: why the replaced file could not be kept
  /// ("PATH.prev is a directory"), or "".
  /// \return the reason, or ""
  const std::string& not_kept() const;

  /// Releases the lock.
  void End();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vexora

#endif  // VEXORA_JSON_FILE_H_

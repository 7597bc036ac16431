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
/// replacing the file atomically:
///  1. a document whose text the reader would refuse is refused before
///     anything is touched, so a written file always reads back equal:
///     an infinite number (ERANGE) or NaN (EDOM), nesting deeper than
///     kMaxJsonDepth or more values than MaxJsonValues allows for its text
///     (EOVERFLOW), a text larger than kMaxJsonFileSize (EFBIG). Strings
///     are never refused: their bytes are written as they are, UTF-8 or
///     not, and read back the same;
///  2. the directory is opened, then a new file is created exclusively in
///     it (a planted link is never followed), written, flushed and fsync'ed;
///  3. it gets the old file's permission bits and group (its owner too when
///     running as root; a caller who is not in the group leaves the
///     caller's group); a new file gets 0666 less the umask;
///  4. it is renamed over `path`, and the directory is fsync'ed.
/// A symbolic link at `path` is refused with ELOOP and left as it is: write
/// the file it points to instead.
///
/// Guarantee and limits: a process killed at any moment leaves at `path`
/// either the old or the new document, whole, and at most one temporary
/// file, which the next write removes. That a power loss does the same rests
/// on the file system honouring fsync() and keeping a rename ordered after
/// the data synced before it; nothing here can check that.
///
/// Returns false when the file at `path` was not replaced: it is then as it
/// was and no temporary file is left; errno names the system's refusal.
/// Returns true when the new document is in place. The last step, the
/// directory's fsync, is the only one that can still fail after the rename;
/// its error then goes to `*sync_error` (and errno) while the result stays
/// true: every reader already sees the new document, but a power loss may
/// still bring back the old one. After a full success errno and
/// `*sync_error` are 0.
///
/// A temporary file left by a process that died while saving is removed by
/// the next save to the same path. Concurrent writers to one path are safe
/// for the file (one of the documents wins whole) but not ordered: a
/// read-modify-write needs the caller's own lock.
/// \param path the file to replace or create
/// \param value the document
/// \param sync_error when not null, receives the error of a directory sync
///        that failed after the rename, else 0
/// \return whether the new document is in place
VEXORA_EXPORT bool WriteJsonFile(const std::string& path, const Json::Value& value,
                                 int* sync_error = nullptr);

/// Where every write that replaces the file at `path` keeps the file it
/// replaces: `path` + ".prev", the last good copy to go back to.
///
/// WriteJsonFile, UpdateJsonFile, UpdateJsonFileText and Settings::Save()
/// all install a file by a rename; just before it, the file at `path`, when
/// it is a regular file, is made `path` + ".prev": a hard link to it under
/// a temporary name (".NAME.prev-tmp-" and the temporary file's suffix),
/// renamed over the previous `path` + ".prev". No data is written; the
/// writers that hold the file's lock do this under it. Without a file at
/// `path` there is nothing to keep, and a `path` + ".prev" already there
/// stays as it is. Where the file system or the kernel refuses the hard
/// link (EPERM: no hard links, or the protected_hardlinks rule for a writer
/// who neither owns nor may write the file; ENOTSUP, ENOSYS, EMLINK, EXDEV),
/// the temporary name gets a copy of the file instead, with its rights,
/// synced before its rename. Any other failure to keep it (of the link, the
/// copy, the rename) fails the write before the file is replaced: the file
/// is as it was, and `path` + ".prev" is the older copy, or the file
/// itself when only the final rename failed.
///
/// What the tests show: a killed writer leaves the older or the old copy,
/// and the old one once the new file is in place; every state a power loss
/// may leave, under the crash-state models of an ordered and a weak file
/// system and as recorded on ext4, xfs and btrfs, holds the old or the new
/// file with the older or the old copy (the old one once the write
/// returned); every system call of the link, the copy and the renames,
/// failed in turn, keeps this contract; a load never writes. Limits: the
/// copy made without hard links is tested with link() refused by the
/// tests' system-call hooks, not on such a file system; the copy is the
/// replaced file as it is, so a file rewritten in place beforehand is kept
/// with that text. A directory at `path` + ".prev" fails WriteJsonFile
/// (EISDIR) until it is moved away; the writers of JsonFileTransaction
/// (UpdateJsonFile, UpdateJsonFileText, Settings::Save(), the tool) install
/// the file without a copy instead and say so
/// (JsonFileTransaction::not_kept()). Those writers keep a replaced file that did not load at
/// JsonUnloadedPath, not here, so this copy always holds a text that
/// loaded.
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

/// The read-modify-write of a JSON file that every writer of one file uses,
/// so that concurrent changes all land:
///  0. resolves a symbolic link at `path` (ResolveSettingsLink): a link that
///     another user could have planted is refused (kCannotWrite, EPERM),
///     and everything below happens beside the file a trusted link names;
///  1. takes an exclusive flock on JsonLockPath(path), waiting while another
///     process holds it (kJsonLockWaitSeconds at most, unless `wait` says
///     otherwise). The lock file is created when missing and never removed;
///     one that is not a regular file (a FIFO, a device) is refused at once
///     with ENOLCK instead of blocking. Since flock needs only a read-only
///     descriptor, a lock file that anyone can open lets anyone block every
///     writer: the lock file gets the owner and group of the file (of its
///     creator while there is no file; root gives it the file's owner),
///     and grants, whatever the umask, exactly those who may write the
///     file: the owner, the group when its ACL entry or bits allow writing
///     (or its directory, while there is no file), each named ACL user and
///     group that may write (in an ACL of the lock file's own), others when
///     they may write. A lock file out of line is put right by its owner or
///     root; one that others can still open is never waited for without
///     end, an infinite wait included. A writer that the lock file shuts
///     out although the file lets it write is told the command that fixes it;
///  2. reads the file as it is now: a missing file reads as an empty object,
///     a symbolic link that appeared since it was resolved is refused
///     (ELOOP) and never read through, a file that does not load is
///     kCannotRead;
///  3. lets `change` edit the document; when it declines, or the document
///     is equal to the file's, nothing is written (the file keeps its bytes
///     and its inode);
///  4. refuses a document that JsonFileRefusal refuses, then writes it as
///     WriteJsonFile does, and releases the lock.
/// It is JsonFileTransaction's Begin, the change, then InstallDocument.
/// Exceptions thrown by `change` pass out, with the lock released and the
/// file as it was. errno is left as it was; the result carries the error.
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
/// A file that exists but whose text does not load is kCannotRead, as for
/// UpdateJsonFile, unless `see_unloadable`: then the change is given it,
/// and may replace it (the repair of a file a person broke). A file that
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
/// and every change of vexora-settings (edit and restore included). The
/// writer plans its change between the two calls, with the lock held:
///
///     JsonFileTransaction transaction;
///     JsonUpdateResult begun = transaction.Begin(path, wait);
///     if (begun.status != JsonUpdateStatus::kUnchanged) ...  // not begun
///     const JsonFileText& now = transaction.current();        // plan on it
///     JsonUpdateResult done = transaction.Install(text);      // or not
///
/// Begin takes the lock (step 1 of UpdateJsonFile) and reads the file as it
/// is now (step 2); a file that exists but does not load is given with why
/// (`current().loads` false), and the writer decides: UpdateJsonFile and
/// the tool's changes refuse it, Settings::Save() and a repair replace it.
/// Install installs exactly the bytes given, after checking those very
/// bytes: at most kMaxJsonFileSize (EFBIG), a JSON object the strict reader
/// loads (its depth and values bounds included); otherwise kRefused and
/// nothing is touched. The replaced file is kept as JsonPreviousPath when
/// it loaded, and as JsonUnloadedPath when it did not, so that the last
/// good copy is never pushed out by bytes that did not load. A directory
/// at the place of the copy keeps no copy: the text is installed all the
/// same and not_kept() says why. The lock is released by End() or the
/// destructor; an exception thrown while planning releases it with the file
/// as it was.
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

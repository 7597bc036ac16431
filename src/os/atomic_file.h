// Replacing a file's contents so that no reader, and no crash, ever sees a
// mixture of the old and the new.
//
// ReplaceFile(path, text):
//  1. refuses a symbolic link at `path` (ELOOP) and a path that names a
//     directory by its trailing "/" (EISDIR), touching nothing;
//  2. opens the directory of `path`, and removes the temporary files of
//     writers that died while saving there (see below);
//  3. creates a new temporary file ".NAME.tmp-PID-N-HEX" beside `path`,
//     exclusively (a planted file or link is never opened), takes an
//     exclusive flock on it, gives it the old file's permission bits and
//     group (and owner, as root), its access ACL and, as far as the system
//     lets the writer, its other extended attributes (a security label,
//     user attributes), writes `text` and fsyncs it. A file that had no
//     ACL gets none from its directory's default either;
//  4. keeps the old file, when it is a regular one, as PATH.prev: links it
//     to a temporary name ".NAME.prev-tmp-" plus the new file's suffix and
//     renames that over PATH.prev (no data is written); where the file
//     system or the kernel refuses the hard link (EPERM, ENOTSUP, ENOSYS,
//     EMLINK, EXDEV), that name gets a copy of the old file instead, with
//     its rights, synced before its rename. Without an old file PATH.prev
//     is left as it is;
//  5. renames the new file over `path`, closes it and fsyncs the directory,
//     which makes both renames durable.
// Everything that can fail for want of a right or of space happens before
// the rename, so a failure always means "the old file is as it was". A
// failure to keep the previous version is such a failure: the save is
// refused rather than done without it. PATH.prev is then the older version
// as it was, or the old file itself when only the last rename failed.
//
// Guarantee: a failure of any call before the rename returns that call's
// Result, with `path` as it was and the temporary file removed. After the
// rename the new text is at `path` for every reader, whole; only the
// directory's fsync can still fail, and its failure is returned with the
// operation kSyncAfterRename: InPlace() tells both apart. A process killed at any moment leaves at
// `path` the old or the new text, whole, at most one temporary file and one temporary name of the
// previous version, and at PATH.prev the older version or the old one (the old one once the new
// text is at `path`).
//
// A power loss leaves the old or the new text, whole, and at PATH.prev the
// older version or the old one, provided that the file system keeps
// fsync's promise: data synced before a rename is on disk before the
// rename is, and a synced directory holds its renames. The
// crash-state tests replay every state that a journalling file system in
// ordered mode and a weaker one that honours only fsync may leave, and find
// no other outcome; a device that acknowledges a flush it did not do is
// beyond what any program can check.
//
// Limits: a temporary file, or a previous version's temporary name, whose
// writer died is left until the next ReplaceFile of the same path; one a
// power loss left behind is removed the same way (its lock died with the
// machine). Concurrent writers of one path
// each leave a whole file, but the last rename wins: a read-modify-write
// needs a lock of its own (see UpdateJsonFile). The temporary name lives in
// the same directory, so the rename never crosses file systems; a
// directory in which the caller may not create files cannot be written.
#ifndef VEXORA_SRC_OS_ATOMIC_FILE_H_
#define VEXORA_SRC_OS_ATOMIC_FILE_H_

#include <cstring>
#include <string>

#include "os/posix_io.h"

namespace vexora {
namespace detail {

// The operation of a ReplaceFile failure that came after the rename: the
// new text is in place, but a power loss may still bring back the old one.
constexpr char kSyncAfterRename[] = "fsync of the directory after the rename";

// Whether `replaced`, ReplaceFile's result, has the new text in place.
inline bool InPlace(const Result& replaced) {
  return replaced.ok() || std::strcmp(replaced.operation, kSyncAfterRename) == 0;
}

Result ReplaceFile(const std::string& path, const std::string& text);

// What else a replacement does, beyond ReplaceFile's defaults.
struct ReplaceOptions {
  // Where the replaced file is kept (step 4): PreviousPath(path) when
  // empty; a writer that replaces a file that did not load keeps it at
  // UnloadedPath(path) instead, so that the last good copy stays.
  std::string keep_as;
  // When not empty and there is no file to replace: a regular file (not
  // followed) whose owner, group, permission bits and ACL the new file
  // takes, as the replaced one's would be (restore's PATH.prev).
  std::string rights_from;
  // When not null, receives why the replaced file could not be kept at
  // all (a directory where the copy goes): the replacement then goes on
  // without a copy, and nothing stale is left there to be taken for one.
  // Empty when it was kept or there was nothing to keep.
  std::string* not_kept = nullptr;
};

Result ReplaceFile(const std::string& path, const std::string& text, const ReplaceOptions& options);

// Where a writer keeps a file that it replaced although it did not load:
// PATH.unloaded.
std::string UnloadedPath(const std::string& path);

// The start of the temporary names that ReplaceFile uses for `path`'s last
// component `base`.
std::string TempPrefix(const std::string& base);

// Where ReplaceFile keeps the previous version of `path`: PATH.prev.
std::string PreviousPath(const std::string& path);

// The start of the temporary names under which ReplaceFile makes that
// previous version ready: ".BASE.prev-tmp-", then the suffix of the new
// file's temporary name.
std::string PreviousTempPrefix(const std::string& base);

}  // namespace detail
}  // namespace vexora

#endif  // VEXORA_SRC_OS_ATOMIC_FILE_H_

// Replacing a file's contents so that no reader, and no crash, ever sees a
// mixture of the old and the new.
//
// ReplaceFile(path, text, sync):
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
//  4. renames it over `path`, closes it and fsyncs the directory.
// Everything that can fail for want of a right or of space happens before
// the rename, so a failure always means "the old file is as it was".
//
// Guarantee: a failure of any call before the rename returns that call's
// Result, with `path` as it was and the temporary file removed. After the
// rename the new text is at `path` for every reader, whole; only the
// directory's fsync can still fail, and its Result goes to `sync` while
// the result is success. A process killed at any moment leaves at `path`
// the old or the new text, whole, and at most one temporary file.
//
// A power loss leaves the old or the new text, whole, provided that the
// file system keeps fsync's promise: data synced before a rename is on disk
// before the rename is, and a synced directory holds its renames. The
// crash-state tests replay every state that a journalling file system in
// ordered mode and a weaker one that honours only fsync may leave, and find
// no other outcome; a device that acknowledges a flush it did not do is
// beyond what any program can check.
//
// Limits: a temporary file whose writer died is left until the next
// ReplaceFile of the same path; one a power loss left behind is removed the
// same way (its lock died with the machine). Concurrent writers of one path
// each leave a whole file, but the last rename wins: a read-modify-write
// needs a lock of its own (see UpdateJsonFile). The temporary name lives in
// the same directory, so the rename never crosses file systems; a
// directory in which the caller may not create files cannot be written.
#ifndef VEXORA_SRC_OS_ATOMIC_FILE_H_
#define VEXORA_SRC_OS_ATOMIC_FILE_H_

#include <string>

#include "os/posix_io.h"

namespace vexora {
namespace detail {

Result ReplaceFile(const std::string& path, const std::string& text, Result& sync);

// The start of the temporary names that ReplaceFile uses for `path`'s last
// component `base`.
std::string TempPrefix(const std::string& base);

}  // namespace detail
}  // namespace vexora

#endif  // VEXORA_SRC_OS_ATOMIC_FILE_H_

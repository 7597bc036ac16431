// The lock of a JSON file, held by every writer of the file for the length
// of its read-modify-write.
#ifndef VEXORA_SRC_FILE_LOCK_H_
#define VEXORA_SRC_FILE_LOCK_H_

#include <string>

#include "os/posix_io.h"
#include "vexora/json_file.h"

namespace vexora {
namespace detail {

// An exclusive flock on the lock file of one JSON file (JsonLockPath),
// held for the life of the object; the protocol of every writer of the
// file (see UpdateJsonFile). The lock file is never removed: removing it
// would let a waiting process lock a file that a newer process no longer
// sees. The kernel drops the lock when the process dies.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock of the JSON file at `path`, waiting while another holds
  // it (as `wait` says; without one, kJsonLockWaitSeconds). A failure, with
  // a sentence naming the lock file as its reason, when it cannot be had;
  // EWOULDBLOCK when the wait ran out.
  Result Acquire(const std::string& path, const JsonLockWait* wait = nullptr);

 private:
  Fd fd_;
};

// The pid of the process that holds an flock on the file of device
// `major`:`minor` and inode `inode`, from the text of /proc/locks, or ""
// when no line names one.
std::string FlockHolderPid(const std::string& locks, unsigned major, unsigned minor,
                           unsigned long long inode);

}  // namespace detail
}  // namespace vexora

#endif  // VEXORA_SRC_FILE_LOCK_H_

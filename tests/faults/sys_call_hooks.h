// Test-only: the library's system-call table replaced by hooks that record
// every call (its name, descriptor, paths, flags, the bytes written and the
// result) and can make one chosen call fail with an errno or come up short.
//
// Calls are numbered from 0 in the order the library makes them while a
// SysCallHooks lives. A failed call does nothing, as the kernel would have
// done nothing, except close() and closedir(), which release their
// descriptor whatever they answer (Linux).
#ifndef VEXORA_TESTS_FAULTS_SYS_CALL_HOOKS_H_
#define VEXORA_TESTS_FAULTS_SYS_CALL_HOOKS_H_

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "os/posix_io.h"

namespace vexora {
namespace faults {

// One call as the library made it.
struct SysEvent {
  std::string call;       // "open", "write", "fsync", ...
  int fd = -1;            // the descriptor the call was given (openat, linkat: its dir)
  std::string path;       // the path or name the call was given
  std::string target;     // rename, linkat: the new name
  int flags = 0;          // open: its flags
  std::string data;       // write: the bytes written
  long long result = 0;   // what the call answered (-1 on failure)
  int error = 0;          // the errno of a failure
  bool injected = false;  // the failure or shortening was the hooks'
};

// What happens to the chosen call: it fails, a read or write transfers a
// single byte, or a write transfers nothing and answers 0.
enum class Fault { kNone, kFail, kShort, kNothing };

class SysCallHooks {
 public:
  SysCallHooks();
  ~SysCallHooks();
  SysCallHooks(const SysCallHooks&) = delete;
  SysCallHooks& operator=(const SysCallHooks&) = delete;

  // Makes call number `index` fail with `error` (kFail), or a read or
  // write transfer a single byte (kShort).
  void Inject(std::size_t index, Fault fault, int error = 0);

  // Makes every call named `call` fail with `error`, as a file system that
  // does not offer the call does (linkat and EPERM: no hard links); the
  // chosen call of Inject still fails as Inject says.
  void RefuseEvery(const std::string& call, int error);

  // Runs `before` ahead of every read of the real file system, with the
  // read's descriptor (to change a file while it is being read).
  void BeforeEachRead(std::function<void(int fd)> before);

  const std::vector<SysEvent>& events() const;
  // True when the chosen call was reached.
  bool fired() const;

 private:
  detail::ScopedSysCallsForTesting scope_;
};

}  // namespace faults
}  // namespace vexora

#endif  // VEXORA_TESTS_FAULTS_SYS_CALL_HOOKS_H_

#include "sys_call_hooks.h"

#include <cerrno>
#include <limits>

namespace vexora {
namespace faults {
namespace {

// The hooks are plain functions (the table holds function pointers), so
// their state is one object; the tests that use it run one thread.
struct HookState {
  detail::SysCalls real{};
  std::vector<SysEvent> events;
  std::size_t target = std::numeric_limits<std::size_t>::max();
  Fault fault = Fault::kNone;
  int error = 0;
  bool fired = false;
};

HookState& State() {
  static HookState state;
  return state;
}

// Starts the record of a call; true when it is the one to fail.
bool Starts(SysEvent& event, const char* call) {
  HookState& state = State();
  event.call = call;
  const bool chosen = state.events.size() == state.target;
  if (chosen) state.fired = true;
  if (chosen && state.fault == Fault::kFail) {
    event.result = -1;
    event.error = state.error;
    event.injected = true;
    return true;
  }
  event.injected = chosen;
  return false;
}

// Whether the current call is to transfer a single byte.
bool Shortened() {
  const HookState& state = State();
  return state.events.size() == state.target && state.fault == Fault::kShort;
}

// Ends the record of a call with its result, keeping errno as the call left it.
template <typename Result>
Result Ends(SysEvent& event, Result result) {
  const int error = errno;
  event.result = static_cast<long long>(result);
  event.error = event.result == -1 ? error : 0;
  State().events.push_back(std::move(event));
  errno = error;
  return result;
}

int Fail(SysEvent& event) {
  State().events.push_back(event);
  errno = event.error;
  return -1;
}

int Open(const char* path, int flags, mode_t mode) {
  SysEvent event;
  event.path = path;
  event.flags = flags;
  if (Starts(event, "open")) return Fail(event);
  return Ends(event, State().real.open(path, flags, mode));
}

int OpenAt(int dir, const char* name, int flags, mode_t mode) {
  SysEvent event;
  event.fd = dir;
  event.path = name;
  event.flags = flags;
  if (Starts(event, "openat")) return Fail(event);
  return Ends(event, State().real.openat(dir, name, flags, mode));
}

ssize_t Read(int fd, void* buffer, std::size_t size) {
  SysEvent event;
  event.fd = fd;
  const bool shortened = Shortened();
  if (Starts(event, "read")) return Fail(event);
  return Ends(event, State().real.read(fd, buffer, shortened && size > 1 ? 1 : size));
}

ssize_t Write(int fd, const void* buffer, std::size_t size) {
  SysEvent event;
  event.fd = fd;
  const bool shortened = Shortened();
  if (Starts(event, "write")) return Fail(event);
  const ssize_t n = State().real.write(fd, buffer, shortened && size > 1 ? 1 : size);
  if (n > 0) event.data.assign(static_cast<const char*>(buffer), static_cast<std::size_t>(n));
  return Ends(event, n);
}

int Fstat(int fd, struct stat* out) {
  SysEvent event;
  event.fd = fd;
  if (Starts(event, "fstat")) return Fail(event);
  return Ends(event, State().real.fstat(fd, out));
}

int Stat(const char* path, struct stat* out) {
  SysEvent event;
  event.path = path;
  if (Starts(event, "stat")) return Fail(event);
  return Ends(event, State().real.stat(path, out));
}

int Lstat(const char* path, struct stat* out) {
  SysEvent event;
  event.path = path;
  if (Starts(event, "lstat")) return Fail(event);
  return Ends(event, State().real.lstat(path, out));
}

int Access(const char* path, int mode) {
  SysEvent event;
  event.path = path;
  if (Starts(event, "access")) return Fail(event);
  return Ends(event, State().real.access(path, mode));
}

int Fsync(int fd) {
  SysEvent event;
  event.fd = fd;
  if (Starts(event, "fsync")) return Fail(event);
  return Ends(event, State().real.fsync(fd));
}

int Rename(const char* from, const char* to) {
  SysEvent event;
  event.path = from;
  event.target = to;
  if (Starts(event, "rename")) return Fail(event);
  return Ends(event, State().real.rename(from, to));
}

int Close(int fd) {
  SysEvent event;
  event.fd = fd;
  if (Starts(event, "close")) {
    State().real.close(fd);  // released all the same
    return Fail(event);
  }
  return Ends(event, State().real.close(fd));
}

int Unlink(const char* path) {
  SysEvent event;
  event.path = path;
  if (Starts(event, "unlink")) return Fail(event);
  return Ends(event, State().real.unlink(path));
}

int UnlinkAt(int dir, const char* name, int flags) {
  SysEvent event;
  event.fd = dir;
  event.path = name;
  if (Starts(event, "unlinkat")) return Fail(event);
  return Ends(event, State().real.unlinkat(dir, name, flags));
}

int Fchmod(int fd, mode_t mode) {
  SysEvent event;
  event.fd = fd;
  if (Starts(event, "fchmod")) return Fail(event);
  return Ends(event, State().real.fchmod(fd, mode));
}

int Fchown(int fd, uid_t owner, gid_t group) {
  SysEvent event;
  event.fd = fd;
  if (Starts(event, "fchown")) return Fail(event);
  return Ends(event, State().real.fchown(fd, owner, group));
}

int Flock(int fd, int operation) {
  SysEvent event;
  event.fd = fd;
  event.flags = operation;
  if (Starts(event, "flock")) return Fail(event);
  return Ends(event, State().real.flock(fd, operation));
}

DIR* FdOpenDir(int fd) {
  SysEvent event;
  event.fd = fd;
  if (Starts(event, "fdopendir")) {
    Fail(event);
    return nullptr;
  }
  DIR* dir = State().real.fdopendir(fd);
  Ends(event, dir == nullptr ? -1 : 0);
  return dir;
}

dirent* ReadDir(DIR* dir) {
  SysEvent event;
  if (Starts(event, "readdir")) {
    Fail(event);
    return nullptr;
  }
  errno = 0;
  dirent* entry = State().real.readdir(dir);
  if (entry != nullptr) event.path = entry->d_name;
  Ends(event, entry == nullptr && errno != 0 ? -1 : 0);
  return entry;
}

int CloseDir(DIR* dir) {
  SysEvent event;
  if (Starts(event, "closedir")) {
    State().real.closedir(dir);  // released all the same
    return Fail(event);
  }
  return Ends(event, State().real.closedir(dir));
}

constexpr detail::SysCalls kHooks = {
    Open,  OpenAt, Read,     Write,  Fstat,  Stat,  Lstat,     Access,  Fsync,    Rename,
    Close, Unlink, UnlinkAt, Fchmod, Fchown, Flock, FdOpenDir, ReadDir, CloseDir,
};

// Starts a fresh record over the table in use, and gives the hooks.
const detail::SysCalls& Install() {
  State() = HookState();
  State().real = detail::SysCallsForTesting();
  return kHooks;
}

}  // namespace

SysCallHooks::SysCallHooks() : scope_(Install()) {}

SysCallHooks::~SysCallHooks() = default;

void SysCallHooks::Inject(std::size_t index, Fault fault, int error) {
  State().target = index;
  State().fault = fault;
  State().error = error;
}

const std::vector<SysEvent>& SysCallHooks::events() const { return State().events; }

bool SysCallHooks::fired() const { return State().fired; }

}  // namespace faults
}  // namespace vexora

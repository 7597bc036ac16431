/*
 * Stands in for the library's system-call table with functions that note a call and then pass it
 * on, fail it or cut it short. A hook fills a SysEvent, lets Starts decide the call's fate, and
 * leaves through Fail or Ends, which append the event to the shared record. The length of that
 * record is the number of the current call, so a hook must append exactly one event, and only once
 * the outcome is known. Building a SysCallHooks resets the shared state, so faults are set on it
 * afterwards, before the library code runs.
 */
#include "sys_call_hooks.h"

#include <cerrno>
#include <limits>
#include <utility>

namespace vexora {
namespace faults {
namespace {

// The hooks are plain functions (the table holds function pointers), so
// their state is one object; the tests that use it run one thread.
struct HookState {
  detail::SysCalls real{};
  std::vector<SysEvent> events;
  // The largest value means that no call is chosen, as the record never grows that long.
  std::size_t target = std::numeric_limits<std::size_t>::max();
  Fault fault = Fault::kNone;
  int error = 0;
  bool fired = false;
  std::function<void(int fd)> before_read;
  std::string refused_call;  // every call of this name fails with refused_error
  int refused_error = 0;
};

HookState& State() {
  static HookState state;
  return state;
}

// Starts the record of a call; true when it is the one to fail.
bool Starts(SysEvent& event, const char* call) {
  HookState& state = State();
  event.call = call;
  // The record holds the calls already finished, so its size is this call's number: with two
  // recorded, the third call is number 2.
  const bool chosen = state.events.size() == state.target;
  if (chosen) state.fired = true;
  if (chosen && state.fault == Fault::kFail) {
    event.result = -1;
    event.error = state.error;
    event.injected = true;
    return true;
  }
  // A chosen call with another fault goes on, marked as injected, and Read or Write applies the
  // fault. It also passes by the refusal below.
  event.injected = chosen;
  if (!chosen && event.call == state.refused_call) {
    event.result = -1;
    event.error = state.refused_error;
    return true;
  }
  return false;
}

// Whether the current call is to transfer a single byte.
bool Shortened() {
  // Holds only until Fail or Ends appends this call's event; after that the size is the number of
  // the next call.
  const HookState& state = State();
  return state.events.size() == state.target && state.fault == Fault::kShort;
}

// Ends the record of a call with its result, keeping errno as the call left it.
template <typename Result>
Result Ends(SysEvent& event, Result result) {
  // Appending the event may allocate and so change errno: it is saved first and put back last.
  const int error = errno;
  event.result = static_cast<long long>(result);
  event.error = event.result == -1 ? error : 0;
  State().events.push_back(std::move(event));
  errno = error;
  return result;
}

int Fail(SysEvent& event) {
  // Copied, not moved, because its error is read again below; errno is set after the append so
  // that the append cannot disturb it.
  State().events.push_back(event);
  errno = event.error;
  return -1;
}

// A call that either fails as chosen or is made for real by `real`.
template <typename Real>
auto Hooked(const char* call, SysEvent event, Real real) -> decltype(real()) {
  // The -1 of Fail converts to int or ssize_t. Hooks that answer with a pointer, or that must
  // release something even when failing, call Starts themselves.
  if (Starts(event, call)) return Fail(event);
  return Ends(event, real());
}

SysEvent OnFd(int fd, const char* path = "", int flags = 0) {
  SysEvent event;
  event.fd = fd;
  event.path = path;
  event.flags = flags;
  return event;
}

SysEvent OnPath(const char* path, int flags = 0) { return OnFd(-1, path, flags); }

const detail::SysCalls& Real() { return State().real; }

int Open(const char* path, int flags, mode_t mode) {
  return Hooked("open", OnPath(path, flags), [&] { return Real().open(path, flags, mode); });
}

int OpenAt(int dir, const char* name, int flags, mode_t mode) {
  return Hooked("openat", OnFd(dir, name, flags),
                [&] { return Real().openat(dir, name, flags, mode); });
}

ssize_t Read(int fd, void* buffer, std::size_t size) {
  // Runs before the fault is decided, so a read chosen to fail has it too.
  if (State().before_read) State().before_read(fd);
  // A shortened read of 4096 bytes asks for 1; a size of 0 stays 0.
  const std::size_t n = Shortened() && size > 1 ? 1 : size;
  return Hooked("read", OnFd(fd), [&] { return Real().read(fd, buffer, n); });
}

ssize_t Write(int fd, const void* buffer, std::size_t size) {
  SysEvent event = OnFd(fd);
  const std::size_t n = Shortened() && size > 1 ? 1 : size;
  if (Starts(event, "write")) return Fail(event);
  // Answers 0 without touching the descriptor, and the event's data stays empty.
  if (event.injected && State().fault == Fault::kNothing) return Ends(event, ssize_t{0});
  const ssize_t written = Real().write(fd, buffer, n);
  // Records what was written, not what was asked: a shortened write of 10 bytes leaves 1 here. A
  // failed write skips this, so its errno reaches Ends unchanged.
  if (written > 0) {
    event.data.assign(static_cast<const char*>(buffer), static_cast<std::size_t>(written));
  }
  return Ends(event, written);
}

int Fstat(int fd, struct stat* out) {
  return Hooked("fstat", OnFd(fd), [&] { return Real().fstat(fd, out); });
}

int Stat(const char* path, struct stat* out) {
  return Hooked("stat", OnPath(path), [&] { return Real().stat(path, out); });
}

int Lstat(const char* path, struct stat* out) {
  return Hooked("lstat", OnPath(path), [&] { return Real().lstat(path, out); });
}

int Access(const char* path, int mode) {
  return Hooked("access", OnPath(path), [&] { return Real().access(path, mode); });
}

int Fsync(int fd) {
  return Hooked("fsync", OnFd(fd), [&] { return Real().fsync(fd); });
}

int Rename(const char* from, const char* to) {
  SysEvent event = OnPath(from);
  event.target = to;
  return Hooked("rename", event, [&] { return Real().rename(from, to); });
}

int LinkAt(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  SysEvent event = OnFd(from_dir, from, flags);
  event.target = to;
  return Hooked("linkat", event, [&] { return Real().linkat(from_dir, from, to_dir, to, flags); });
}

int Close(int fd) {
  SysEvent event = OnFd(fd);
  if (Starts(event, "close")) {
    Real().close(fd);  // released all the same
    // Fail comes after the real close, so the caller sees the chosen errno and not the one close
    // left.
    return Fail(event);
  }
  return Ends(event, Real().close(fd));
}

int Unlink(const char* path) {
  return Hooked("unlink", OnPath(path), [&] { return Real().unlink(path); });
}

int UnlinkAt(int dir, const char* name, int flags) {
  return Hooked("unlinkat", OnFd(dir, name), [&] { return Real().unlinkat(dir, name, flags); });
}

int Fchmod(int fd, mode_t mode) {
  return Hooked("fchmod", OnFd(fd), [&] { return Real().fchmod(fd, mode); });
}

int Fchown(int fd, uid_t owner, gid_t group) {
  return Hooked("fchown", OnFd(fd), [&] { return Real().fchown(fd, owner, group); });
}

int Flock(int fd, int operation) {
  return Hooked("flock", OnFd(fd, "", operation), [&] { return Real().flock(fd, operation); });
}

DIR* FdOpenDir(int fd) {
  SysEvent event = OnFd(fd);
  if (Starts(event, "fdopendir")) {
    Fail(event);
    return nullptr;
  }
  DIR* dir = Real().fdopendir(fd);
  // The event's result is a number, so the pointer is recorded as 0 or -1.
  Ends(event, dir == nullptr ? -1 : 0);
  return dir;
}

dirent* ReadDir(DIR* dir) {
  SysEvent event;
  if (Starts(event, "readdir")) {
    Fail(event);
    return nullptr;
  }
  // readdir answers null both at the end and on an error, and only errno tells them apart. Cleared
  // here, it stays 0 at the end, which is recorded as result 0 with no path.
  errno = 0;
  dirent* entry = Real().readdir(dir);
  if (entry != nullptr) event.path = entry->d_name;
  Ends(event, entry == nullptr && errno != 0 ? -1 : 0);
  return entry;
}

int CloseDir(DIR* dir) {
  SysEvent event;
  if (Starts(event, "closedir")) {
    Real().closedir(dir);  // released all the same
    return Fail(event);
  }
  return Ends(event, Real().closedir(dir));
}

ssize_t LListXattr(const char* path, char* list, std::size_t size) {
  return Hooked("llistxattr", OnPath(path), [&] { return Real().llistxattr(path, list, size); });
}

ssize_t LGetXattr(const char* path, const char* name, void* value, std::size_t size) {
  SysEvent event = OnPath(path);
  // The attribute's name goes to target because path holds the file; the two hooks below, which
  // take a descriptor, put it in path.
  event.target = name;
  return Hooked("lgetxattr", event, [&] { return Real().lgetxattr(path, name, value, size); });
}

int FSetXattr(int fd, const char* name, const void* value, std::size_t size, int flags) {
  return Hooked("fsetxattr", OnFd(fd, name),
                [&] { return Real().fsetxattr(fd, name, value, size, flags); });
}

int FRemoveXattr(int fd, const char* name) {
  return Hooked("fremovexattr", OnFd(fd, name), [&] { return Real().fremovexattr(fd, name); });
}

// Filled by position, so the order must be that of the members of SysCalls. Stat and Lstat, or
// Fsync and Close, have the same signature, and swapping them would still compile.
constexpr detail::SysCalls kHooks = {
    Open,  OpenAt,    Read,    Write,    Fstat,      Stat,      Lstat,     Access,
    Fsync, Rename,    LinkAt,  Close,    Unlink,     UnlinkAt,  Fchmod,    Fchown,
    Flock, FdOpenDir, ReadDir, CloseDir, LListXattr, LGetXattr, FSetXattr, FRemoveXattr,
};

// Starts a fresh record over the table in use, and gives the hooks.
const detail::SysCalls& Install() {
  // The reset comes first, or it would wipe the table saved next. It also drops the events and
  // faults of an earlier SysCallHooks, so two must not live at once.
  State() = HookState();
  State().real = detail::SysCallsForTesting();
  return kHooks;
}

}  // namespace

SysCallHooks::SysCallHooks() : scope_(Install()) {}

SysCallHooks::~SysCallHooks() = default;

void SysCallHooks::Inject(std::size_t index, Fault fault, int error) {
  // Counted from the start of the record, not from here: after five calls, 5 is the next one and 3
  // is never reached.
  State().target = index;
  State().fault = fault;
  State().error = error;
}

void SysCallHooks::RefuseEvery(const std::string& call, int error) {
  // Holds one name, spelled as the hooks pass it to Starts; a second call replaces the first.
  State().refused_call = call;
  State().refused_error = error;
}

void SysCallHooks::BeforeEachRead(std::function<void(int fd)> before) {
  State().before_read = std::move(before);
}

// The live record, not a snapshot: later calls append to it and may invalidate references to its
// elements, and the next SysCallHooks empties it.
const std::vector<SysEvent>& SysCallHooks::events() const { return State().events; }

bool SysCallHooks::fired() const { return State().fired; }

}  // namespace faults
}  // namespace vexora

// A failure at every system call: each operation of the store and the
// tool's update path runs once cleanly with its calls recorded; then, for
// every call N of that record and every errno that call can really give
// (and a short transfer for reads and writes), the operation runs again with
// call N made to fail, and its outcome is held to the contract:
//  - on disk the old document or the new one, byte for byte, and no
//    temporary file; no descriptor left open;
//  - a failed Load/ReloadIfChanged throws 1200 and a failed Save 1201, after
//    exactly their failure line with the injected errno's text, and the
//    store keeps its document (a reload names no member); a failed update
//    names the injected errno;
//  - a call interrupted by a signal (EINTR) or a short read or write changes
//    nothing of the clean outcome;
//  - after the rename the save has happened: a failure there is at most the
//    directory sync's, reported as the store's sync line or the update's
//    error;
//  - PATH.prev is the older version the run started with, or the old
//    document: the old one once the new one is in place, the older one
//    after a failure before the last rename; a load never touches it;
//  - the data sync before the rename and the directory sync after it are
//    there to fail: without them a power loss could undo a save.
// The cases are generated from the recorded run, never listed by hand.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "sys_call_hooks.h"
#if VEXORA_WITH_TOOL
#include "cli/command_table.h"
#include "cli/options.h"
#include "tool.h"
#endif
#include "syslog_capture.h"
#include "temp_dir.h"
#include "vexora/common.h"
#include "vexora/error.h"
#include "vexora/json_io.h"
#include "vexora/meminfo.h"
#include "vexora/settings.h"

namespace vexora {
namespace {

using faults::Fault;
using faults::SysCallHooks;
using faults::SysEvent;
using settings::Settings;
using test::DataPath;
using test::IsFailureLine;
using test::ReadFile;
using test::SyslogCapture;
using test::TempDir;
using test::WriteFile;

// errno as no path of the library sets it: a successful call must leave it.
constexpr int kSentinelErrno = EPROTO;

const char* const kOldDocument =
    "{\"enable_cppjieba_dict\": false, \"enable_keyword_filter\": true, "
    "\"enable_preload_indices\": false, \"name\": \"old\"}\n";
// The previous version the old document replaced, as PATH.prev.
const char* const kOlderDocument = "{\"name\": \"older\"}\n";

// The errors each call can give on a local file system (its man page's, less
// those that a correct caller cannot provoke, such as EBADF or EFAULT).
// EINTR is listed for the calls that can block.
std::vector<int> ErrorsOf(const SysEvent& event) {
  const std::string& call = event.call;
  if (call == "open" || call == "openat") {
    std::vector<int> errors = {EACCES, EIO, ENOMEM, EMFILE, ENFILE, EINTR};
    if ((event.flags & O_CREAT) != 0) {
      errors.insert(errors.end(), {ENOSPC, EDQUOT});
    }
    return errors;
  }
  if (call == "read") return {EIO, EINTR};
  if (call == "write") return {EIO, ENOSPC, EDQUOT, EFBIG, EINTR};
  if (call == "fstat") return {EIO, ENOMEM, EOVERFLOW};
  if (call == "stat" || call == "lstat" || call == "access") return {EACCES, EIO, ENOMEM, ELOOP};
  if (call == "fsync") return {EIO, ENOSPC, EDQUOT, EINTR};
  if (call == "rename") return {EACCES, EIO, ENOSPC, EDQUOT, EBUSY};
  // EPERM, ENOTSUP, ENOSYS, EMLINK and EXDEV: no hard link can be made here.
  if (call == "linkat") {
    return {EACCES, EIO, ENOSPC, EDQUOT, ENOMEM, EPERM, ENOTSUP, ENOSYS, EMLINK, EXDEV};
  }
  if (call == "close") return {EIO, EINTR};
  if (call == "unlink" || call == "unlinkat") return {EACCES, EIO, EBUSY};
  if (call == "fchmod" || call == "fchown") return {EIO, EPERM};
  if (call == "flock") return {ENOLCK, EINTR};
  if (call == "llistxattr" || call == "lgetxattr") return {EIO, ENOMEM, EACCES};
  if (call == "fsetxattr") return {EIO, ENOSPC, EDQUOT, EPERM};
  if (call == "fremovexattr") return {EIO, EPERM};
  if (call == "fdopendir") return {ENOMEM, EMFILE};
  if (call == "readdir" || call == "closedir") return {EIO};
  ADD_FAILURE() << "no errors known for " << call;
  return {};
}

std::string ErrorText(int error) { return std::strerror(error); }

int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

// What one run of an operation left.
struct Observation {
  bool threw = false;
  int code = 0;
  bool reloaded = false;
  std::vector<std::string> changed;  // what ReloadIfChanged named
  JsonUpdateResult update;
  int tool_status = -1;  // vexora-settings set: its exit status
  long long mem_total = 0;
  Json::Value data_before;
  Json::Value data_after;
  std::vector<std::string> lines;
  std::string file;  // the settings file's bytes, or "" when it is missing
  bool file_exists = false;
  std::string prev_before;  // PATH.prev's bytes when the run started
  std::string prev;         // and when it ended ("" when missing)
  std::vector<std::string> names;
  int errno_after = 0;
  int descriptors_leaked = 0;
  std::vector<SysEvent> events;
  bool fired = false;
};

// kSaveWithoutHardLinks: Save() where every link() is refused (EPERM), as
// on a file system without hard links: the previous version is a copy.
enum class Operation {
  kLoad,
  kSave,
  kSaveWithoutHardLinks,
  kReloadIfChanged,
  kUpdate,
  kUpdateText,
  kMemInfo,
  kToolSet,
  kToolRestore  // vexora-settings restore: PATH.prev's text installed
};

bool Saves(Operation operation) {
  return operation == Operation::kSave || operation == Operation::kSaveWithoutHardLinks;
}

bool IsTool(Operation operation) {
  return operation == Operation::kToolSet || operation == Operation::kToolRestore;
}

// The two updates, which keep the same contract.
bool IsUpdate(Operation operation) {
  return operation == Operation::kUpdate || operation == Operation::kUpdateText;
}

const char* NameOf(Operation operation) {
  switch (operation) {
    case Operation::kLoad:
      return "Load";
    case Operation::kSave:
      return "Save";
    case Operation::kSaveWithoutHardLinks:
      return "SaveWithoutHardLinks";
    case Operation::kReloadIfChanged:
      return "ReloadIfChanged";
    case Operation::kUpdate:
      return "UpdateJsonFile";
    case Operation::kUpdateText:
      return "UpdateJsonFileText";
    case Operation::kMemInfo:
      return "MemInfo";
    case Operation::kToolSet:
      return "ToolSet";
    case Operation::kToolRestore:
      return "ToolRestore";
  }
  return "?";
}

void PrintTo(Operation operation, std::ostream* out) { *out << NameOf(operation); }

// One generated case: call `index` of the clean record made to fail.
struct Case {
  std::size_t index;
  std::string call;
  Fault fault;
  int error;
  bool after_rename;  // the call comes after the (last) rename of the clean record
  bool last_rename;   // the call is that rename
  std::string name;   // for messages: "#12 fsync EIO"
};

class FaultInjection : public ::testing::TestWithParam<Operation> {
 protected:
  FaultInjection() : path_(dir_.File("settings")), meminfo_(dir_.File("meminfo")) {}

  // Lays the files as every run of the operation starts from.
  void Prepare() {
    for (const std::string& name : dir_.Names()) {
      ASSERT_EQ(::unlink(dir_.File(name).c_str()), 0) << name;
    }
    WriteFile(meminfo_, ReadFile(DataPath("meminfo/sample-1.txt")));
    WriteFile(JsonPreviousPath(path_), kOlderDocument);
    WriteFile(path_, kOldDocument);
    store_.reset();
    if (Saves(GetParam()) || GetParam() == Operation::kReloadIfChanged) {
      store_ = std::make_unique<Settings>(path_, meminfo_);
    }
    if (Saves(GetParam())) {
      Json::Value change;
      change["name"] = "new";
      store_->SetData(change);
    }
    if (GetParam() == Operation::kReloadIfChanged) {
      Json::Value replaced;
      ASSERT_TRUE(ParseJson(kOldDocument, replaced));
      replaced["name"] = "new";
      ASSERT_TRUE(WriteJsonFile(path_, replaced));
    }
  }

  // Runs the operation with call `index` failing as `fault` says (none for
  // the clean run).
  Observation Run(std::size_t index, Fault fault, int error) {
    Prepare();
    Observation seen;
    if (store_) seen.data_before = store_->GetData();
    seen.prev_before = ReadFile(JsonPreviousPath(path_));
    const int descriptors = OpenDescriptors();
    SyslogCapture capture;
    {
      SysCallHooks hooks;
      if (GetParam() == Operation::kSaveWithoutHardLinks) hooks.RefuseEvery("linkat", EPERM);
      hooks.Inject(index, fault, error);
      errno = kSentinelErrno;
      try {
        RunOperation(seen);
      } catch (const Error& e) {
        seen.threw = true;
        seen.code = e.code();
      }
      seen.errno_after = errno;
      seen.events = hooks.events();
      seen.fired = hooks.fired();
    }
    seen.lines = capture.Texts();
    seen.descriptors_leaked = OpenDescriptors() - descriptors;
    if (store_) seen.data_after = store_->GetData();
    seen.file_exists = test::FileExists(path_);
    if (seen.file_exists) seen.file = ReadFile(path_);
    if (test::FileExists(JsonPreviousPath(path_))) seen.prev = ReadFile(JsonPreviousPath(path_));
    seen.names = dir_.Names();
    return seen;
  }

  void RunOperation(Observation& seen) {
    switch (GetParam()) {
      case Operation::kLoad:
        seen.data_after = Settings(path_, meminfo_).GetData();
        break;
      case Operation::kSave:
      case Operation::kSaveWithoutHardLinks:
        store_->Save();
        break;
      case Operation::kReloadIfChanged:
        // The variant that names the changed members: ReloadIfChanged()
        // is it without the names, and this one also moves the old
        // document aside and back.
        seen.changed = {"left from before"};
        seen.reloaded = store_->ReloadIfChanged(&seen.changed);
        break;
      case Operation::kUpdate:
        seen.update = UpdateJsonFile(path_, [](Json::Value& document) {
          document["name"] = "new";
          return true;
        });
        break;
      case Operation::kUpdateText:
        seen.update = UpdateJsonFileText(
            path_,
            [](const JsonFileText& current, std::string& text) {
              text = current.text.substr(0, current.text.rfind('}')) + ", \"added\": \"new\"}\n";
              return true;
            },
            JsonLockWait{}, nullptr);
        break;
      case Operation::kMemInfo: {
        MemInfo info(meminfo_);
        info.initialize();
        seen.mem_total = info.GetMemInfoSize(MEMINFO_MEMTOTAL);
        break;
      }
      case Operation::kToolSet:
      case Operation::kToolRestore: {
#if VEXORA_WITH_TOOL
        // The tool's command as main() runs it, in this process, so that
        // the hooks see its calls: an exit status, or a Failure's.
        tool::CommandLine line;
        line.global.file = path_;
        line.global.meminfo = meminfo_;
        line.global.quiet = true;
        line.words = GetParam() == Operation::kToolSet
                         ? std::vector<std::string>{"set", "name", "\"new\""}
                         : std::vector<std::string>{"restore"};
        try {
          const tool::Command& command = tool::LookUpCommand(line.words[0]);
          seen.tool_status = command.run(line);
        } catch (const tool::Failure& failure) {
          seen.tool_status = failure.status;
        }
#endif
        break;
      }
    }
  }

  // The cases of the clean record: every call, each of its errors, and a
  // short transfer for reads and writes.
  static std::vector<Case> Generate(const std::vector<SysEvent>& events) {
    // The last rename installs the new file; the one before it, PATH.prev.
    std::size_t rename_at = events.size();
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].call == "rename") rename_at = i;
    }
    std::vector<Case> cases;
    for (std::size_t i = 0; i < events.size(); ++i) {
      const SysEvent& event = events[i];
      const std::string head = "#" + std::to_string(i) + " " + event.call;
      for (const int error : ErrorsOf(event)) {
        cases.push_back({i, event.call, Fault::kFail, error, i > rename_at, i == rename_at,
                         head + " " + ErrorText(error)});
      }
      if (event.call == "read" || event.call == "write") {
        cases.push_back(
            {i, event.call, Fault::kShort, 0, i > rename_at, i == rename_at, head + " short"});
      }
    }
    return cases;
  }

  // "" when `seen` keeps the contract for `c`, else what broke.
  std::string Judge(const Case& c, const Observation& seen, const Observation& clean) const {
    std::string broken;
    const auto expect = [&broken](bool ok, const std::string& what) {
      if (!ok) broken += what + "; ";
    };
    expect(seen.fired, "the call was never reached");
    expect(seen.events.size() > c.index && seen.events[c.index].call == c.call,
           "another call at this place than in the clean run");
    expect(seen.descriptors_leaked == 0,
           std::to_string(seen.descriptors_leaked) + " descriptors left open");
    const std::set<std::string> allowed = {"meminfo", "settings", "settings.lock", "settings.prev"};
    for (const std::string& name : seen.names) {
      expect(allowed.count(name) == 1, "left " + name);
    }
    const bool on_disk_old = seen.file_exists && seen.file == kOldDocument;
    const bool on_disk_new = seen.file_exists && seen.file == clean.file;
    // The previous version: a load never touches it; a write leaves the old
    // document there once the new one is in place, and the one the run
    // started with when the file is the old one, unless only the last
    // rename failed, which comes after PATH.prev's own.
    const bool writes = Saves(GetParam()) || IsUpdate(GetParam()) || IsTool(GetParam());
    if (!writes) {
      expect(seen.prev == seen.prev_before, "a load changed PATH.prev: " + seen.prev);
    } else if (seen.file_exists && seen.file != kOldDocument) {
      expect(seen.prev == kOldDocument, "PATH.prev is not the replaced file: " + seen.prev);
    } else if (c.last_rename && c.fault == Fault::kFail && c.error != EINTR) {
      expect(seen.prev == kOldDocument, "PATH.prev is not the file itself: " + seen.prev);
    } else {
      expect(seen.prev == seen.prev_before, "PATH.prev changed: " + seen.prev);
    }
    const bool transparent = c.fault == Fault::kShort || c.error == EINTR;
    const std::string err = " [err: " + ErrorText(c.error) + "]";
    const bool store_failed = seen.threw;
    const bool update_failed = seen.update.status != JsonUpdateStatus::kWritten;
    const Operation operation = GetParam();

    if (operation == Operation::kMemInfo) {
      expect(seen.mem_total == clean.mem_total || (!transparent && seen.mem_total == 0),
             "MemTotal " + std::to_string(seen.mem_total));
      expect(seen.errno_after == kSentinelErrno, "errno changed");
      return broken;
    }
    if (IsTool(operation)) {
      // The exit statuses of docs/tool.md: 0 changed, 3 not read, 4 not
      // changed, 5 changed but the directory sync failed; never 70.
      const int status = seen.tool_status;
      expect(status == 0 || status == 3 || status == 4 || status == 5,
             "exit status " + std::to_string(status));
      if (transparent || (c.after_rename && c.call != "fsync")) {
        expect(status == 0, "exit status " + std::to_string(status) + " for an absorbed failure");
      }
      if (status == 0 || status == 5) {
        expect(on_disk_new, "the tool reported a change the file does not hold");
      } else {
        expect(on_disk_old, "the tool reported no change but the file changed");
      }
      expect(status != 5 || (c.after_rename && c.call == "fsync"),
             "exit 5 for a failure other than the directory sync");
      if (c.after_rename && c.call == "fsync" && !transparent) {
        expect(status == 5, "a failed directory sync is exit " + std::to_string(status));
      }
      if (c.call == "write" || c.call == "rename" || (c.call == "fsync" && !c.after_rename)) {
        expect(transparent || status == 4, "the tool survived a failed " + c.call);
      }
      return broken;
    }
    if (IsUpdate(operation)) {
      expect(seen.errno_after == kSentinelErrno, "errno changed");
      if (transparent || c.after_rename) {
        expect(!update_failed, "the update failed");
      }
      if (update_failed) {
        expect(on_disk_old, "a failed update changed the file");
        expect(seen.update.error == c.error,
               "the update's error is " + ErrorText(seen.update.error));
      } else {
        expect(on_disk_new, "the written file is not the new document");
        const bool sync_reported =
            seen.update.error == c.error && c.after_rename && c.call == "fsync";
        expect(seen.update.error == 0 || sync_reported,
               "error " + ErrorText(seen.update.error) + " after a write");
      }
      if (c.call == "write" || c.call == "rename" || (c.call == "fsync" && !c.after_rename)) {
        expect(transparent || update_failed, "the update survived a failed " + c.call);
      }
      return broken;
    }

    // The store's operations.
    const bool defaults_case = c.call == "access" && !transparent;
    if (transparent || c.after_rename) {
      expect(!store_failed, "the operation threw");
    }
    if (store_failed) {
      const bool saving = Saves(operation);
      expect(seen.code == (saving ? Error::SAVE_SETTINGS_ERROR : Error::LOAD_SETTINGS_ERROR),
             "code " + std::to_string(seen.code));
      const std::string function = saving ? "Save" : "Load";
      const std::string message =
          (saving ? "Failed [!data_.toFile(path_)], reason: Save settings error"
                  : "Failed [!data_.fromFile(path_)], reason: Load settings error") +
          err;
      expect(
          seen.lines.size() == 1 && IsFailureLine(seen.lines[0], "settings.cpp", function, message),
          "not exactly the line (" + function + ") " + message);
      expect(operation == Operation::kLoad || seen.data_after == seen.data_before,
             "the store's document changed");
      expect(seen.changed.empty(), "a failed reload named members");
      expect(saving ? on_disk_old : seen.file == clean.file, "the file changed");
      return broken;
    }
    expect(seen.errno_after == kSentinelErrno, "errno changed");
    if (defaults_case) {
      expect(seen.lines.size() == 1 &&
                 IsFailureLine(
                     seen.lines[0], "settings.cpp", "Load",
                     "settings file " + path_ + " cannot be checked, using the defaults" + err),
             "not exactly the defaults line");
      expect(seen.data_after == defaults_, "not the defaults");
      return broken;
    }
    const bool sync_case = Saves(operation) && c.after_rename && c.call == "fsync" && !transparent;
    if (sync_case) {
      expect(seen.lines.size() == 1 &&
                 IsFailureLine(seen.lines[0], "settings.cpp", "Save",
                               "saved " + path_ +
                                   ", but the directory sync failed: a power loss may bring back "
                                   "the old file" +
                                   err),
             "not exactly the sync line");
    } else {
      expect(seen.lines.empty(), std::to_string(seen.lines.size()) + " lines logged");
    }
    expect(seen.data_after == clean.data_after, "not the document of the clean run");
    expect(seen.reloaded == clean.reloaded, "reloaded differs");
    expect(seen.changed == clean.changed, "other members named than in the clean run");
    expect(Saves(operation) ? on_disk_new : seen.file == clean.file,
           "the file is not the one of the clean run");
    if (c.call == "write" || c.call == "rename" || (c.call == "fsync" && !c.after_rename)) {
      expect(transparent, "the operation survived a failed " + c.call);
    }
    return broken;
  }

  TempDir dir_;
  std::string path_;
  std::string meminfo_;
  std::unique_ptr<Settings> store_;
  Json::Value defaults_;
};

TEST_P(FaultInjection, EveryCallFailingKeepsTheFileContract) {
  {
    TempDir empty;
    defaults_ = Settings(empty.File("none"), DataPath("meminfo/sample-1.txt")).GetData();
  }
  const Observation clean = Run(SIZE_MAX, Fault::kNone, 0);
  ASSERT_FALSE(clean.threw);
  ASSERT_TRUE(clean.lines.empty());
  ASSERT_FALSE(clean.events.empty());
  if (GetParam() == Operation::kReloadIfChanged) {
    ASSERT_EQ(clean.changed, std::vector<std::string>{"name"});
  }
  if (Saves(GetParam()) || IsUpdate(GetParam()) || IsTool(GetParam())) {
    ASSERT_NE(clean.file, kOldDocument) << "the clean run wrote nothing";
    ASSERT_EQ(clean.prev, kOldDocument) << "the clean run kept no previous version";
  }
  // A descriptor the library opens must not leak into a program the caller
  // starts: a lock file's descriptor inherited by a long-lived child would
  // hold the lock after the saving process ends.
  for (const SysEvent& event : clean.events) {
    if (event.call == "open" || event.call == "openat") {
      EXPECT_NE(event.flags & O_CLOEXEC, 0) << event.call << " " << event.path;
    }
  }
  const std::vector<Case> cases = Generate(clean.events);

  // The durability points of a write are calls that can fail: the data
  // sync before the rename and the directory sync after it.
  if (Saves(GetParam()) || IsUpdate(GetParam())) {
    bool data_sync = false;
    bool dir_sync = false;
    bool renamed = false;
    for (const Case& c : cases) {
      renamed = renamed || c.call == "rename";
      data_sync = data_sync || (c.call == "fsync" && !renamed);
      dir_sync = dir_sync || (c.call == "fsync" && c.after_rename);
    }
    EXPECT_TRUE(renamed) << "the write renames nothing";
    EXPECT_TRUE(data_sync) << "no fsync of the new file before the rename";
    EXPECT_TRUE(dir_sync) << "no fsync of the directory after the rename";
  }

  std::size_t failed = 0;
  for (const Case& c : cases) {
    const Observation seen = Run(c.index, c.fault, c.error);
    const bool operation_failed =
        seen.threw || (IsUpdate(GetParam()) && seen.update.status != JsonUpdateStatus::kWritten) ||
        (IsTool(GetParam()) && seen.tool_status != 0);
    if (operation_failed) ++failed;
    const std::string broken = Judge(c, seen, clean);
    EXPECT_EQ(broken, "") << NameOf(GetParam()) << " " << c.name;
  }
  std::printf("%s: %zu calls, %zu cases, %zu failed cleanly, %zu absorbed or transparent\n",
              NameOf(GetParam()), clean.events.size(), cases.size(), failed, cases.size() - failed);
}

// The operations the test runs: the library's, and the tool's set where
// the tool is built.
const Operation kOperations[] = {
    Operation::kLoad,
    Operation::kSave,
    Operation::kSaveWithoutHardLinks,
    Operation::kReloadIfChanged,
    Operation::kUpdate,
    Operation::kUpdateText,
    Operation::kMemInfo,
#if VEXORA_WITH_TOOL
    Operation::kToolSet,
    Operation::kToolRestore,
#endif
};

INSTANTIATE_TEST_SUITE_P(Operations, FaultInjection, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                           return std::string(NameOf(info.param));
                         });

}  // namespace
}  // namespace vexora

// What every change (set, unset, reset, apply, edit, restore) shares: the
// locked update, its lock, its links, its durability and its refusals. Each
// case forks and execs the built tool (tool_fixture.h).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "command_result.h"
#include "large_texts.h"
#include "parsed_json.h"
#include "sandbox.h"
#include "subprocess.h"
#include "temp_dir.h"
#include "tool_fixture.h"
#include "vexora/common.h"
#include "vexora/json_io.h"
#include "vexora/settings.h"

namespace vexora {
namespace tool_test {
namespace {

TEST_F(ToolTest, ChangesThatLeaveAMissingFileEmptyCreateNoFile) {
  EXPECT_RESULT(RunOn({"unset", "a"}), 1, "", "vexora-settings: the file has no member 'a'\n");
  EXPECT_RESULT(RunOn({"reset", "--all"}), 0, "", "");
  EXPECT_RESULT(RunOn({"apply", "-"}, SmallMemory(), "{\"gone\": null}"), 0, "", "");
  EXPECT_FALSE(FileExists(settings_));
}

TEST_F(ToolTest, AMissingDirectoryIsExitFour) {
  const std::string path = dir_.File("no-such-dir/settings");
  EXPECT_RESULT(Run({"--file", path, "set", "a", "1"}), 4, "",
                "vexora-settings: cannot write settings file '" + path + "': the directory '" +
                    dir_.File("no-such-dir") + "' does not exist\n");
}

// `err` without the lines of loaders that could not preload `library` and
// went on without it. Under an emulator the tool is started by programs of
// the build machine (a shell, the emulator), whose loader cannot load the
// target's library and says so; only the tool's own loader takes it.
std::string WithoutPreloadRefusals(const std::string& err, const std::string& library) {
  const std::string refusal =
      "ERROR: ld.so: object '" + library + "' from LD_PRELOAD cannot be preloaded ";
  std::string kept;
  for (std::size_t line = 0, next; line < err.size(); line = next) {
    next = std::min(err.find('\n', line), err.size() - 1) + 1;
    if (err.compare(line, refusal.size(), refusal) != 0) kept += err.substr(line, next - line);
  }
  return kept;
}

// The directory's sync after the rename is the one failure left once the
// new file is in place: the change is made and every reader sees it, it is
// only not confirmed on disk, which is exit status 5 and never 4 (the file
// as it was). The preloaded library fails fsync() of a directory in the
// tool's process; it sits before a sanitizer's run-time, which must be told
// that this is wanted.
TEST_F(ToolTest, AFailedDirectorySyncAfterTheRenameIsExitFive) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asan_options =
      (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string()) +
      "verify_asan_link_order=0";
  struct Row {
    std::vector<std::string> args;
    std::string done;  // what the message says was done
  };
  const Row rows[] = {{{"set", "a", "2"}, "changed"},
                      {{"restore"}, "restored from '" + settings_ + ".prev'"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0]);
    WriteFile(settings_ + ".prev", R"({"a": 2})");
    WriteFile(settings_, R"({"a": 1})");
    std::vector<std::string> args = {"--file", settings_};
    args.insert(args.end(), row.args.begin(), row.args.end());
    Result result = Run(args, "", [&asan_options] {
      return setenv("LD_PRELOAD", VEXORA_FAIL_DIRECTORY_SYNC_PATH, 1) == 0 &&
             setenv("VEXORA_FAIL_DIRECTORY_SYNC", "1", 1) == 0 &&
             setenv("ASAN_OPTIONS", asan_options.c_str(), 1) == 0;
    });
    result.err = WithoutPreloadRefusals(result.err, VEXORA_FAIL_DIRECTORY_SYNC_PATH);
    EXPECT_RESULT(result, 5, "",
                  "vexora-settings: settings file '" + settings_ + "' was " + row.done +
                      ", but the directory sync failed (" + std::strerror(EIO) +
                      "): a power loss may bring back the old file\n");
    EXPECT_EQ(ParsedJson(ReadFile(settings_)), ParsedJson(R"({"a": 2})"));
  }
}

// A directory the tool may not write. Root ignores permission bits, so as
// root the tool runs in a private mount namespace with the directory bound
// read-only over itself or, where that is not allowed, as user nobody with
// the write permission taken away; any other user only loses the permission,
// and only while the tool runs: the test itself, as the same user, must still
// write and remove its fixtures.
class ReadOnlyDirectoryTest : public ToolTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      revoke_while_running_ = true;
      expected_error_ = std::strerror(EACCES);
      return;
    }
    if (Run({"--version"}, "", [this] { return MakeReadOnly(); }).status == 0) {
      in_child_ = [this] { return MakeReadOnly(); };
      expected_error_ = std::strerror(EROFS);
      return;
    }
    ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
    if (Run({"--version"}, "", BecomeNobody).status == 0) {
      in_child_ = BecomeNobody;
      expected_error_ = std::strerror(EACCES);
      return;
    }
    GTEST_SKIP() << "cannot make a read-only directory: running as root, a private mount "
                    "namespace is not available (unshare(CLONE_NEWNS) needs CAP_SYS_ADMIN) and "
                    "the tool cannot run as user nobody (65534)";
  }

  void TearDown() override { chmod(dir_.path().c_str(), 0700); }

  // These run in the child, before the exec.
  bool MakeReadOnly() const { return test::MountReadOnlyInPrivateNamespace(dir_.path()).empty(); }
  static bool BecomeNobody() { return test::BecomeNobody().empty(); }

  Result RunReadOnly(const std::vector<std::string>& args, const std::string& input = "") {
    if (!revoke_while_running_) return Run(args, input, in_child_);
    EXPECT_EQ(chmod(dir_.path().c_str(), 0555), 0);
    Result result = Run(args, input, in_child_);
    EXPECT_EQ(chmod(dir_.path().c_str(), 0700), 0);
    return result;
  }

  std::function<bool()> in_child_;
  bool revoke_while_running_ = false;
  std::string expected_error_;
};

TEST_F(ReadOnlyDirectoryTest, ChangesAreExitFourAndLeaveTheFileIntact) {
  const std::string file = "{\"a\": 1}";
  // The lock file exists: the write itself is refused.
  WriteFile(settings_, file);
  WriteFile(settings_ + ".lock", "");
  const std::string cannot_write =
      "vexora-settings: cannot write settings file '" + settings_ + "': " + expected_error_ + "\n";
  EXPECT_RESULT(RunReadOnly({"--file", settings_, "set", "a", "2"}), 4, "", cannot_write);
  EXPECT_RESULT(RunReadOnly({"--file", settings_, "unset", "a"}), 4, "", cannot_write);
  EXPECT_RESULT(RunReadOnly({"--file", settings_, "apply", "-"}, "{\"b\": 1}"), 4, "",
                cannot_write);
  EXPECT_EQ(ReadFile(settings_), file);
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"settings", "settings.lock"}));

  // No lock file yet: creating it is refused.
  ASSERT_EQ(unlink((settings_ + ".lock").c_str()), 0);
  EXPECT_RESULT(RunReadOnly({"--file", settings_, "set", "a", "2"}), 4, "",
                "vexora-settings: cannot create lock file '" + settings_ +
                    ".lock': " + expected_error_ + "\n");
  EXPECT_EQ(ReadFile(settings_), file);
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"settings"});

  // Reading still works.
  EXPECT_RESULT(RunReadOnly({"--file", settings_, "get", "a"}), 0, "1\n", "");
}

// --- Concurrency -------------------------------------------------------------

TEST_F(ToolTest, ConcurrentSetsOfDifferentKeysAllLand) {
  constexpr int kWriters = 20;
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> pids;
  for (int i = 0; i < kWriters; ++i) {
    pids.push_back(Spawn({"-f", settings_, "set", "key" + std::to_string(i), std::to_string(i)}, "",
                         {}, gate));
  }
  // Closing the gate's write end releases every writer at once.
  close(gate[0]);
  close(gate[1]);
  for (pid_t pid : pids) {
    EXPECT_RESULT(Wait(pid), 0, "", "");
  }
  Json::Value expected(Json::objectValue);
  for (int i = 0; i < kWriters; ++i) {
    expected["key" + std::to_string(i)] = i;
  }
  EXPECT_EQ(ParsedJson(ReadFile(settings_)), expected);
}

TEST_F(ToolTest, AChangeWaitsForTheLockOnTheLockFileAndSaysWhoHoldsIt) {
  const int lock = open((settings_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  // A bounded wait gives up, and says who holds the lock: this test.
  std::string name = ReadFile("/proc/self/comm");
  name.pop_back();
  EXPECT_RESULT(Run({"-f", settings_, "--wait", "0.2", "set", "a", "1"}), 4, "",
                "vexora-settings: gave up waiting 0.2 s for the lock on '" + settings_ +
                    ".lock', held by process " + std::to_string(getpid()) + " (" + name + ")\n");
  const int id = next_id_;
  const pid_t pid = Spawn({"-f", settings_, "set", "a", "1"});
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  int status;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "set did not wait for the lock";
  EXPECT_FALSE(FileExists(settings_));
  close(lock);
  const Result result = Wait(pid);
  EXPECT_EQ(result.status, 0);
  // The lock's holder is this test process.
  EXPECT_EQ(result.err.rfind("vexora-settings: waiting for the lock on '" + settings_ +
                                 ".lock', held by process " + std::to_string(getpid()),
                             0),
            0u)
      << result.err << " (stdio " << id << ")";
  EXPECT_EQ(ParsedJson(ReadFile(settings_)), ParsedJson("{\"a\": 1}"));
}

// The process name of the lock's holder is anyone's to set: it is printed
// escaped.
TEST_F(ToolTest, TheLockHoldersNameIsPrintedEscaped) {
  // Every command that takes the lock: a change, and restore, which
  // installs the last good copy.
  WriteFile(settings_ + ".prev", "{\"a\": 2}\n");
  for (const std::vector<std::string>& command :
       std::vector<std::vector<std::string>>{{"set", "a", "1"}, {"restore"}}) {
    SCOPED_TRACE(command[0]);
    char before[17] = {};
    ASSERT_EQ(prctl(PR_GET_NAME, before), 0);
    ASSERT_EQ(prctl(PR_SET_NAME, "e\x1b[2K\nFAKE\r"), 0);
    const int lock = open((settings_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    std::vector<std::string> args = {"-f", settings_, "--wait", "0.2"};
    args.insert(args.end(), command.begin(), command.end());
    const Result result = Run(args);
    close(lock);
    ASSERT_EQ(prctl(PR_SET_NAME, before), 0);
    EXPECT_RESULT(result, 4, "",
                  "vexora-settings: gave up waiting 0.2 s for the lock on '" + settings_ +
                      ".lock', held by process " + std::to_string(getpid()) +
                      " (e\\x1b[2K\\x0aFAKE\\x0d)\n");
  }
}

TEST_F(ToolTest, DryRunPrintsTheChangeAndTouchesNothing) {
  const std::string file = R"({"a": 1, "b": [true]})";
  WriteFile(settings_, file);
  EXPECT_RESULT(RunOn({"--dry-run", "set", "a", "2"}), 0, "- \"a\": 1\n+ \"a\": 2\n", "");
  EXPECT_RESULT(RunOn({"set", "--dry-run", "c", "\"x\""}), 0, "+ \"c\": \"x\"\n", "");
  EXPECT_RESULT(RunOn({"--dry-run", "unset", "b"}), 0, "- \"b\": [true]\n", "");
  EXPECT_RESULT(RunOn({"--dry-run", "reset", "--all"}), 0, "- \"a\": 1\n- \"b\": [true]\n", "");
  EXPECT_RESULT(RunOn({"--dry-run", "apply", "-"}, SmallMemory(), R"({"a": 1})"), 0, "no change\n",
                "");
  EXPECT_EQ(ReadFile(settings_), file);
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"settings"}) << "a dry run took the lock";
}

TEST_F(ToolTest, ANoOpChangeKeepsTheFileAndItsInode) {
  WriteFile(settings_, R"({"a": 1})");
  struct stat before {};
  ASSERT_EQ(stat(settings_.c_str(), &before), 0);
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"set", "a", "1"}, {"reset", "zz"}, {"apply", "-"}}) {
    SCOPED_TRACE(command[0]);
    EXPECT_RESULT(RunOn(command, SmallMemory(), "{}"), 0, "", "");
  }
  struct stat after {};
  ASSERT_EQ(stat(settings_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadFile(settings_), R"({"a": 1})");
}

// Each change set is under the size limit on its own; together, as indented
// text, they would pass it. The second is refused and the file keeps the
// first, instead of growing past what the reader takes.
TEST_F(ToolTest, AChangeThatWouldMakeTheFileTooLargeIsRefused) {
  const std::string chunk(9 << 20, 'x');
  EXPECT_RESULT(RunOn({"apply", "-"}, SmallMemory(), "{\"first\": \"" + chunk + "\"}"), 0, "", "");
  const std::string after_first = ReadFile(settings_);
  EXPECT_RESULT(RunOn({"apply", "-"}, SmallMemory(), "{\"second\": \"" + chunk + "\"}"), 2, "",
                "vexora-settings: the changed document would not load again: its text would be "
                "larger than 16 MiB\n");
  EXPECT_EQ(ReadFile(settings_), after_first);
  EXPECT_EQ(RunOn({"check"}).status, 0);
}

// A FIFO planted at the lock file's place would block the open, and so every
// change, forever; it is refused at once.
TEST_F(ToolTest, ALockFileThatIsNotARegularFileIsExitFour) {
  ASSERT_EQ(mkfifo((settings_ + ".lock").c_str(), 0644), 0);
  EXPECT_RESULT(
      RunOn({"set", "a", "1"}), 4, "",
      "vexora-settings: cannot lock '" + settings_ + ".lock': it is not a regular file\n");
  EXPECT_FALSE(FileExists(settings_));
}

// Only those who may write the settings may take their lock: the test's
// directory is the owner's alone, so the lock file is too.
TEST_F(ToolTest, TheLockFileShutsOutOthersWhateverTheUmask) {
  const Result result = Run({"--file", settings_, "set", "a", "1"}, "", [] {
    umask(077);
    return true;
  });
  EXPECT_RESULT(result, 0, "", "");
  struct stat st {};
  ASSERT_EQ(stat((settings_ + ".lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A link that only root or the file's owner could have made is written
// through: the file it names changes and the link stays a link. One in a
// directory that others may write could have been planted: every change
// refuses it, a dry run too, and the link and the file stay as they were.
TEST_F(ToolTest, ASymbolicLinkIsWrittenThroughOnlyWhereNobodyElseCouldHavePlantedIt) {
  const std::string target = dir_.File("target");
  WriteFile(target, "{\"secret\": 1}");
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(symlink("target", settings_.c_str()), 0);
  EXPECT_RESULT(RunOn({"set", "a", "1"}), 0, "", "");
  EXPECT_EQ(ParsedJson(ReadFile(target)), ParsedJson(R"({"secret": 1, "a": 1})"));
  struct stat st {};
  ASSERT_EQ(lstat(settings_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  const std::string text = ReadFile(target);
  for (const std::vector<std::string>& command : {std::vector<std::string>{"set", "a", "2"},
                                                  {"unset", "secret"},
                                                  {"--dry-run", "set", "a", "2"},
                                                  {"restore"},
                                                  {"--dry-run", "restore"}}) {
    SCOPED_TRACE(command.front());
    EXPECT_RESULT(RunOn(command), 4, "",
                  "vexora-settings: cannot write settings file '" + settings_ +
                      "': refusing to write through the symbolic link '" + settings_ + "' to '" +
                      dir_.path() + "/target': its directory '" + dir_.path() +
                      "' may be written by others than root and the file's owner, so another "
                      "user could have planted it\n");
  }
  ASSERT_EQ(chmod(dir_.path().c_str(), 0700), 0);
  ASSERT_EQ(lstat(settings_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(target), text);
}

// --- One write protocol with the service's programs ------------------------

// A program holds the store; an administrator changes a member with the
// tool; the program then saves a change of its own. Both changes survive.
TEST_F(ToolTest, AProgramsSaveKeepsAnAdministratorsChange) {
  WriteFile(settings_, "{\"greeting\": \"old\", \"mode\": 1}");
  settings::Settings store(settings_, SmallMemory());
  EXPECT_RESULT(RunOn({"set", "greeting", "\"admin change\""}), 0, "", "");
  store.SetData(ParsedJson("{\"mode\": 2}"));
  ASSERT_TRUE(store.Save());
  const Json::Value file = ParsedJson(ReadFile(settings_));
  EXPECT_EQ(file["greeting"], Json::Value("admin change"));
  EXPECT_EQ(file["mode"], Json::Value(2));
  EXPECT_EQ(store.GetData(), file) << "the store holds what it wrote";
}

// Programs saving through the library and administrators changing through
// the tool, all at once, each on keys of their own: no update is lost.
TEST_F(ToolTest, LibrarySavesAndToolChangesAtOnceLoseNothing) {
  constexpr int kEach = 8;
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> tools;
  std::vector<test::Subprocess> programs;
  for (int i = 0; i < kEach; ++i) {
    tools.push_back(Spawn({"-f", settings_, "-m", SmallMemory(), "set", "tool" + std::to_string(i),
                           std::to_string(i)},
                          "", {}, gate));
    programs.push_back(test::Subprocess::Fork([&, i] {
      close(gate[1]);
      char byte;
      while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
      }
      try {
        settings::Settings store(settings_, SmallMemory());
        Json::Value change(Json::objectValue);
        change["program" + std::to_string(i)] = i;
        store.SetData(change);
        store.Save();
      } catch (...) {
        return 1;
      }
      return 0;
    }));
    ASSERT_TRUE(programs.back().started());
  }
  close(gate[0]);
  close(gate[1]);
  for (pid_t pid : tools) EXPECT_RESULT(Wait(pid), 0, "", "");
  for (test::Subprocess& program : programs) EXPECT_EQ(program.Wait().status, 0);
  const Json::Value file = ParsedJson(ReadFile(settings_));
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(file["tool" + std::to_string(i)], Json::Value(i)) << i;
    EXPECT_EQ(file["program" + std::to_string(i)], Json::Value(i)) << i;
  }
}

// Every bound holds for the text installed, not for another rendering of
// the document: indentation the file's own layout would copy to each new
// line never makes a file larger than the reader takes (the text falls
// back to the library's layout), and a file in a layout smaller than the
// library's takes changes up to the size limit of its own text.
TEST_F(ToolTest, EveryBoundIsCheckedOnTheTextInstalled) {
  std::string sixty = "{";
  for (int i = 0; i < 60; ++i) sixty += (i ? ", \"m" : "\"m") + std::to_string(i) + "\": 1";
  sixty += "}";
  // Two blanks a level, some 16.5 MB: the library's layout (four blanks a
  // level, " : ") would pass 16 MiB.
  std::string two_blanks = "{\n";
  for (int i = 0; two_blanks.size() < 16500000; ++i) {
    two_blanks += "  \"member_" + std::to_string(i) + "\": {\n    \"x\": 1\n  },\n";
  }
  two_blanks += "  \"last\": 1\n}\n";
  struct Row {
    const char* what;
    std::string file;
    std::vector<std::string> args;
    std::string input;
    const char* pointer;  // a member the change made, and its value
    int value;
  };
  const Row rows[] = {
      {"4 MiB of blanks between two members, apply of 60 members",
       "{\"a\": 1," + std::string(4 << 20, ' ') + "\"b\": 2}",
       {"apply", "-"},
       sixty,
       "/m59",
       1},
      {"an 8 MiB indentation, set of a multi-line object",
       "{\n" + std::string(8 << 20, ' ') + "\"a\": 1\n}",
       {"set", "b", R"({"x":1,"y":2,"z":3,"w":4})"},
       "",
       "/b/w",
       4},
      {"16.5 MB indented with two blanks, set of one member",
       two_blanks,
       {"set", "last", "2"},
       "",
       "/last",
       2},
      {"15 MiB of blanks after the last member, apply of a 2 MiB string",
       "{\"a\": 1, \"b\": 2" + std::string(15 << 20, ' ') + "}",
       {"apply", "-"},
       "{\"c\": \"" + std::string(2 << 20, 'x') + "\", \"d\": 1}",
       "/d",
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    WriteFile(settings_, row.file);
    EXPECT_RESULT(RunOn(row.args, SmallMemory(), row.input), 0, "", "");
    struct stat st {};
    ASSERT_EQ(stat(settings_.c_str(), &st), 0);
    EXPECT_LE(static_cast<std::uint64_t>(st.st_size), kMaxJsonFileSize);
    EXPECT_EQ(RunOn({"check"}).status, 0) << "the file no longer loads";
    EXPECT_RESULT(RunOn({"get", row.pointer}), 0, std::to_string(row.value) + "\n", "");
  }
}

// A directory where the last good copy goes: the change is made all the
// same, and a note says that no copy was kept and why.
TEST_F(ToolTest, AChangeWithADirectoryAtPrevIsMadeAndSaysNoCopyWasKept) {
  const std::string prev = settings_ + ".prev";
  WriteFile(settings_, "{\"a\": 1}");
  ASSERT_EQ(mkdir(prev.c_str(), 0755), 0);
  EXPECT_RESULT(RunOn({"set", "a", "2"}), 0, "",
                "vexora-settings: note: no copy of the replaced file was kept: " + prev +
                    " is a directory\n");
  EXPECT_EQ(ReadFile(settings_), "{\"a\": 2}");
}

// With a name held twice, "the last one wins"; a change of another member
// touches no byte of either, so that it changes nothing but itself.
TEST_F(ToolTest, AChangeBesideANameHeldTwiceLeavesBothAsTheyAre) {
  WriteFile(settings_, "{\"a\":1,\"a\":null}");
  EXPECT_RESULT(RunOn({"set", "b", "2"}), 0, "", "");
  EXPECT_EQ(ReadFile(settings_), "{\"a\":1,\"a\":null,\"b\":2}");
}

}  // namespace
}  // namespace tool_test
}  // namespace vexora

// vexora-settings watch as a user runs it: each case starts the built tool's
// watch in the background on a directory of its own, changes the settings
// with the tool and with plain renames, writes, removals and mkdir, and
// reads the lines it prints. A change that must print nothing is followed
// by one that prints, whose line must come next. Reads give up after 60 s
// so that a watch that misses a change fails the case instead of hanging
// it; no time is asserted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace vexora {
namespace {

using test::WriteFile;

constexpr char kTool[] = VEXORA_TOOL_PATH;

// MemTotal 254472 kB: the memory-dependent defaults are false.
const std::string& Meminfo() {
  static const std::string path = test::DataPath("meminfo/sample-6.txt");
  return path;
}

pid_t Start(const std::vector<std::string>& args, int out, int err) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) _exit(126);
    execv(kTool, argv.data());
    _exit(127);
  }
  return pid;
}

int Reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The tool on `settings`, to its end; its output is not this test's.
void RunTool(const std::string& settings, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kTool, "--file", settings, "--meminfo", Meminfo()};
  argv.insert(argv.end(), args.begin(), args.end());
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  EXPECT_EQ(Reap(Start(argv, null, null)), 0) << args[0];
  close(null);
}

// A watch in the background, its standard output and error on pipes.
class Watch {
 public:
  Watch(const std::string& settings, const std::vector<std::string>& keys) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) std::abort();
    std::vector<std::string> argv = {kTool, "--file", settings, "--meminfo", Meminfo(), "watch"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    pid_ = Start(argv, out[1], err[1]);
    close(out[1]);
    close(err[1]);
    fds_[0] = out[0];
    fds_[1] = err[0];
  }
  ~Watch() {
    if (pid_ > 0) Stop(SIGKILL);
    close(fds_[0]);
    close(fds_[1]);
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // The next line of standard output (0) or error (1), without its
  // newline; what there is, with a failure, at its end or after 60 s (and
  // "" once a line has not come).
  std::string Line(int stream) {
    if (lost_) return "";
    std::string& buffer = buffers_[stream];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t end;
    while ((end = buffer.find('\n')) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd wait{fds_[stream], POLLIN, 0};
      char chunk[4096];
      const ssize_t n = left.count() > 0 && poll(&wait, 1, static_cast<int>(left.count())) > 0
                            ? read(fds_[stream], chunk, sizeof chunk)
                            : -1;
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ADD_FAILURE() << (n == 0 ? "the watch ended" : "no line within 60 s") << "; so far: \""
                      << buffer << "\"";
        lost_ = true;
        return std::exchange(buffer, "");
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    std::string line = buffer.substr(0, end);
    buffer.erase(0, end + 1);
    return line;
  }

  // Ends it with `signal` (0: waits for it to end) and gives its exit
  // status (128 + a signal that killed it).
  int Stop(int signal) {
    kill(pid_, signal);
    const int status = Reap(pid_);
    pid_ = -1;
    return status;
  }

  // What it wrote that was not read yet, once it has ended.
  std::string Rest(int stream) {
    std::string rest = std::exchange(buffers_[stream], "");
    char chunk[4096];
    ssize_t n;
    while ((n = read(fds_[stream], chunk, sizeof chunk)) > 0) {
      rest.append(chunk, static_cast<std::size_t>(n));
    }
    return rest;
  }

  // Whether a line did not come: the lines after it would not either.
  bool lost() const { return lost_; }

  void CloseOutput() {
    close(fds_[0]);
    fds_[0] = -1;
  }

 private:
  pid_t pid_ = -1;
  int fds_[2] = {-1, -1};
  std::string buffers_[2];
  bool lost_ = false;
};

class WatchTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

// What a step does, given the settings path.
using Act = std::function<void(const std::string& settings)>;

Act Tool(std::vector<std::string> args) {
  return [args](const std::string& settings) { RunTool(settings, args); };
}
// A new file renamed over the settings file, as every save installs one.
Act Replace(const std::string& text) {
  return [text](const std::string& settings) {
    WriteFile(settings + ".new", text);
    ASSERT_EQ(rename((settings + ".new").c_str(), settings.c_str()), 0) << std::strerror(errno);
  };
}
// Written in place, through the same file.
Act Write(const std::string& text) {
  return [text](const std::string& settings) { WriteFile(settings, text); };
}
// Opened for writing and closed, `suffix` naming a file beside it.
Act Touch(const std::string& suffix) {
  return [suffix](const std::string& settings) {
    const int fd = open((settings + suffix).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    close(fd);
  };
}
Act Unlink() {
  return [](const std::string& settings) { ASSERT_EQ(unlink(settings.c_str()), 0); };
}
// A directory made, or removed, `up` steps above the settings file.
Act Mkdir(int up) {
  return [up](const std::string& settings) {
    std::string dir = settings;
    for (int i = 0; i < up; ++i) dir.resize(dir.rfind('/'));
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir << ": " << std::strerror(errno);
  };
}
// The settings' directory removed, with the lock file a change left there.
Act Rmdir() {
  return [](const std::string& settings) {
    unlink((settings + ".lock").c_str());
    ASSERT_EQ(rmdir(settings.substr(0, settings.rfind('/')).c_str()), 0) << std::strerror(errno);
  };
}

struct Step {
  Act act;
  std::vector<std::string> lines;  // on standard output, in order
  std::string broken;              // why the file does not load, or ""
};

struct Case {
  const char* name;
  const char* settings;  // below the case's directory
  bool directory;        // whether the settings' directory is there at the start
  const char* initial;   // the file at the start, or null
  std::vector<std::string> keys;
  std::vector<Step> steps;
};

TEST_F(WatchTest, PrintsEachChangedValueOfTheEffectiveSettings) {
  const char* const kSyntax = "not valid JSON: string key expected at line 1, column 2";
  const Case cases[] = {
      {"a set",
       "etc/settings",
       true,
       nullptr,
       {},
       {{Tool({"set", "a", "1"}), {R"({"pointer":"/a","after":1})"}, ""},
        {Tool({"set", "/l/x", "[1,2]"}), {R"({"pointer":"/l","after":{"x":[1,2]}})"}, ""},
        {Tool({"set", "/l/x", "true"}), {R"({"pointer":"/l/x","before":[1,2],"after":true})"}, ""},
        {Tool({"set", "l", "0"}), {R"({"pointer":"/l","before":{"x":true},"after":0})"}, ""},
        {Tool({"set", "x/y~z", "1"}), {R"({"pointer":"/x~1y~0z","after":1})"}, ""}}},
      {"an unset, back to the default",
       "etc/settings",
       true,
       R"({"enable_keyword_filter": false, "x": {"y": 1}})",
       {},
       {{Tool({"unset", "enable_keyword_filter", "x"}),
         {R"({"pointer":"/enable_keyword_filter","before":false,"after":true})",
          R"({"pointer":"/x","before":{"y":1}})"},
         ""}}},
      {"the same document rewritten, the file touched, the lock file touched",
       "etc/settings",
       true,
       R"({"a": 1, "b": {"c": [1]}})",
       {},
       {{Replace(R"({"b": {"c": [1.0]}, "a": 1.0})"), {}, ""},
        {Touch(""), {}, ""},
        {Touch(".lock"), {}, ""},
        {Tool({"set", "a", "2"}), {R"({"pointer":"/a","before":1.0,"after":2})"}, ""}}},
      {"the file replaced by a rename",
       "etc/settings",
       true,
       R"({"a": 1})",
       {},
       {{Replace(R"({"a": 2, "enable_preload_indices": true})"),
         {R"({"pointer":"/a","before":1,"after":2})",
          R"({"pointer":"/enable_preload_indices","before":false,"after":true})"},
         ""}}},
      {"the file removed and created again",
       "etc/settings",
       true,
       R"({"a": 1})",
       {},
       {{Unlink(), {R"({"pointer":"/a","before":1})"}, ""},
        {Write(R"({"a": 2})"), {R"({"pointer":"/a","after":2})"}, ""}}},
      {"the directory made after the watch started, removed and made again",
       "etc/vexora/settings",
       false,
       nullptr,
       {},
       {{Mkdir(2), {}, ""},
        {Mkdir(1), {}, ""},
        {Tool({"set", "a", "1"}), {R"({"pointer":"/a","after":1})"}, ""},
        {Unlink(), {R"({"pointer":"/a","before":1})"}, ""},
        {Rmdir(), {}, ""},
        {Mkdir(1), {}, ""},
        {Write(R"({"b": 1})"), {R"({"pointer":"/b","after":1})"}, ""}}},
      {"a pointer filter",
       "etc/settings",
       true,
       R"({"l": {"x": {"z": 1}, "y": 1}, "a": 1})",
       {"/l/x/z", "b", "/l/x"},
       {{Tool({"set", "/l/y", "2"}), {}, ""},
        {Tool({"set", "a", "2"}), {}, ""},
        {Tool({"set", "/l/x/z", "2"}), {R"({"pointer":"/l/x/z","before":1,"after":2})"}, ""},
        {Tool({"set", "b", "{}"}), {R"({"pointer":"/b","after":{}})"}, ""},
        {Tool({"unset", "l"}), {R"({"pointer":"/l/x","before":{"z":2}})"}, ""}}},
      {"a broken file, then its repair",
       "etc/settings",
       true,
       R"({"a": 1})",
       {},
       {{Replace("{broken"), {}, kSyntax},
        {Write("{broken again"), {}, kSyntax},
        {Replace("[1]"), {}, "the document is not a JSON object"},
        {Replace(R"({"a": 1, "b": 2})"), {R"({"pointer":"/b","after":2})"}, ""}}},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = dir_.File(std::to_string(number++));
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    const std::string settings = root + "/" + c.settings;
    if (c.directory) Mkdir(1)(settings);
    if (c.initial != nullptr) WriteFile(settings, c.initial);
    Watch watch(settings, c.keys);
    ASSERT_EQ(watch.Line(1), "vexora-settings: watching settings file '" + settings + "'");
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      const Step& step = c.steps[i];
      step.act(settings);
      if (!step.broken.empty()) {
        EXPECT_EQ(watch.Line(1), "vexora-settings: cannot read settings file '" + settings + "': " +
                                     step.broken + "; the changes are reported once it loads");
      }
      for (const std::string& line : step.lines) EXPECT_EQ(watch.Line(0), line);
      if (watch.lost()) break;
    }
    EXPECT_EQ(watch.Stop(number % 2 == 0 ? SIGINT : SIGTERM), 0);
    EXPECT_EQ(watch.Rest(0), "");
    EXPECT_EQ(watch.Rest(1), "");
  }
}

// Every kind of change of what lies at the settings path, each made by
// hand at the level of the directory entries: the file renamed away,
// renamed in, deleted, created (written in place, or linked in whole from
// O_TMPFILE), a directory link on the way swapped with "mv -T" (as a
// container's config map is updated), the file a link into another
// directory that is replaced there, and an ancestor renamed and made
// again. Each prints the change.
TEST_F(WatchTest, SeesEveryKindOfChangeOnThePath) {
  // What a step does, given the case's directory.
  using Do = std::function<void(const std::string& root)>;
  const auto put = [](const char* path, const char* text) {
    return [=](const std::string& root) { WriteFile(root + "/" + path, text); };
  };
  const auto move = [](const char* from, const char* to) {
    return [=](const std::string& root) {
      ASSERT_EQ(rename((root + "/" + from).c_str(), (root + "/" + to).c_str()), 0)
          << from << ": " << std::strerror(errno);
    };
  };
  const auto remove = [](const char* path) {
    return [=](const std::string& root) {
      ASSERT_EQ(unlink((root + "/" + path).c_str()), 0) << path << ": " << std::strerror(errno);
    };
  };
  const auto directory = [](const char* path) {
    return [=](const std::string& root) {
      ASSERT_EQ(mkdir((root + "/" + path).c_str(), 0755), 0)
          << path << ": " << std::strerror(errno);
    };
  };
  const auto link = [](const char* target, const char* path) {
    return [=](const std::string& root) {
      ASSERT_EQ(symlink(target, (root + "/" + path).c_str()), 0)
          << path << ": " << std::strerror(errno);
    };
  };
  // A file made without a name, written whole and then linked in.
  const auto link_in = [](const char* path, const char* text) {
    return [=](const std::string& root) {
      const std::string where = root + "/" + path;
      const int fd = open(where.substr(0, where.rfind('/')).c_str(), O_TMPFILE | O_WRONLY, 0644);
      ASSERT_GE(fd, 0) << "O_TMPFILE: " << std::strerror(errno);
      const std::string body = text;
      ASSERT_EQ(write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      ASSERT_EQ(linkat(AT_FDCWD, self.c_str(), AT_FDCWD, where.c_str(), AT_SYMLINK_FOLLOW), 0)
          << std::strerror(errno);
      close(fd);
    };
  };
  const auto all = [](std::vector<Do> steps) {
    return [steps](const std::string& root) {
      for (const Do& step : steps) step(root);
    };
  };
  struct Change {
    Do act;
    std::vector<std::string> lines;
  };
  struct Kind {
    const char* name;
    const char* settings;  // the path watched, below the case's directory
    Do before;             // what is there when the watch starts
    std::vector<Change> changes;
  };
  const char* kOne = R"({"a": 1})";
  const char* kTwo = R"({"a": 2})";
  const std::string gone = R"({"pointer":"/a","before":1})";
  const std::string back = R"({"pointer":"/a","after":2})";
  const std::string changed = R"({"pointer":"/a","before":1,"after":2})";
  const Kind kinds[] = {
      {"the file renamed away",
       "etc/settings",
       all({directory("etc"), put("etc/settings", kOne)}),
       {{move("etc/settings", "etc/settings.old"), {gone}}}},
      {"a file renamed in",
       "etc/settings",
       all({directory("etc"), put("etc/settings", kOne)}),
       {{all({put("etc/other", kTwo), move("etc/other", "etc/settings")}), {changed}}}},
      {"the file deleted",
       "etc/settings",
       all({directory("etc"), put("etc/settings", kOne)}),
       {{remove("etc/settings"), {gone}}}},
      {"the file created", "etc/settings", directory("etc"), {{put("etc/settings", kTwo), {back}}}},
      {"the file linked in from O_TMPFILE",
       "etc/settings",
       all({directory("etc"), put("etc/settings", kOne)}),
       {{remove("etc/settings"), {gone}}, {link_in("etc/settings", kTwo), {back}}}},
      {"a directory link swapped with mv -T",
       "cfg/data/settings",
       all({directory("cfg"), directory("cfg/..1"), put("cfg/..1/settings", kOne),
            link("..1", "cfg/data")}),
       {{all({directory("cfg/..2"), put("cfg/..2/settings", kTwo), link("..2", "cfg/data.new"),
              move("cfg/data.new", "cfg/data")}),
         {changed}},
        {all({remove("cfg/..1/settings"),
              [](const std::string& root) { ASSERT_EQ(rmdir((root + "/cfg/..1").c_str()), 0); }}),
         {}},
        {all({directory("cfg/..3"), put("cfg/..3/settings", kOne), link("..3", "cfg/data.new"),
              move("cfg/data.new", "cfg/data")}),
         {R"({"pointer":"/a","before":2,"after":1})"}}}},
      {"the file a link into another directory",
       "etc/settings",
       all({directory("etc"), directory("srv"), put("srv/settings", kOne),
            link("../srv/settings", "etc/settings")}),
       {{all({put("srv/settings.new", kTwo), move("srv/settings.new", "srv/settings")}), {changed}},
        {put("srv/settings", kOne), {R"({"pointer":"/a","before":2,"after":1})"}}}},
      {"the link itself replaced",
       "etc/settings",
       all({directory("etc"), directory("srv"), put("srv/one", kOne), put("srv/two", kTwo),
            link("../srv/one", "etc/settings")}),
       {{all({link("../srv/two", "etc/new"), move("etc/new", "etc/settings")}), {changed}}}},
      {"an ancestor renamed and made again",
       "a/b/etc/settings",
       all({directory("a"), directory("a/b"), directory("a/b/etc"), put("a/b/etc/settings", kOne)}),
       {{move("a/b", "a/b.old"), {gone}},
        {all({directory("a/b"), directory("a/b/etc")}), {}},
        {put("a/b/etc/settings", kTwo), {back}}}},
  };
  int number = 0;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const std::string root = dir_.File("kind" + std::to_string(number++));
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    kind.before(root);
    const std::string settings = root + "/" + kind.settings;
    Watch watch(settings, {});
    ASSERT_EQ(watch.Line(1), "vexora-settings: watching settings file '" + settings + "'");
    for (std::size_t i = 0; i < kind.changes.size(); ++i) {
      SCOPED_TRACE("change " + std::to_string(i + 1));
      kind.changes[i].act(root);
      for (const std::string& line : kind.changes[i].lines) EXPECT_EQ(watch.Line(0), line);
      if (watch.lost()) break;
    }
    EXPECT_EQ(watch.Stop(SIGTERM), 0);
    EXPECT_EQ(watch.Rest(0), "");
    EXPECT_EQ(watch.Rest(1), "");
  }
}

// Output that cannot arrive ends the watch, as it ends every command: a
// closed standard output at once, a reader that went away as soon as it
// goes.
TEST_F(WatchTest, EndsWhenItsOutputCannotArrive) {
  const std::string settings = dir_.File("settings");
  int err[2];
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  const pid_t closed = fork();
  if (closed == 0) {
    dup2(err[1], STDERR_FILENO);
    close(STDOUT_FILENO);
    execl(kTool, kTool, "--file", settings.c_str(), "watch", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(err[1]);
  EXPECT_EQ(Reap(closed), 70);
  char message[256] = {};
  EXPECT_EQ(std::string(message, static_cast<std::size_t>(
                                     std::max<ssize_t>(0, read(err[0], message, sizeof message)))),
            "vexora-settings: cannot write to standard output: it is closed\n");
  close(err[0]);

  Watch watch(settings, {});
  ASSERT_EQ(watch.Line(1), "vexora-settings: watching settings file '" + settings + "'");
  watch.CloseOutput();
  EXPECT_EQ(watch.Line(1), "vexora-settings: cannot write to standard output: Broken pipe");
  EXPECT_EQ(watch.Stop(0), 70);
}

}  // namespace
}  // namespace vexora

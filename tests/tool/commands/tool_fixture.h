// What the tests of vexora-settings' commands share (tests/tool/commands):
// the tool started as a user starts it, on a settings file in a fresh
// temporary directory, with --meminfo pointing at a fixture; each case
// checks standard output, standard error and the exit status exactly.
#ifndef VEXORA_TESTS_TOOL_COMMANDS_TOOL_FIXTURE_H_
#define VEXORA_TESTS_TOOL_COMMANDS_TOOL_FIXTURE_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "command_result.h"
#include "parsed_json.h"
#include "subprocess.h"
#include "temp_dir.h"

namespace vexora {
namespace tool_test {

using test::ParsedJson;

using test::DataPath;
using test::FileExists;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

constexpr char kTool[] = VEXORA_TOOL_PATH;
constexpr char kTryHelp[] = "\nTry 'vexora-settings --help' for more information.\n";

// MemTotal 3091732 kB: the memory-dependent defaults are true.
inline const char* LargeMemory() {
  static const std::string path = DataPath("meminfo/sample-1.txt");
  return path.c_str();
}
// MemTotal 254472 kB: they are false.
inline const char* SmallMemory() {
  static const std::string path = DataPath("meminfo/sample-6.txt");
  return path.c_str();
}

constexpr char kSmallMemoryShow[] =
    "{\n"
    "    \"enable_cppjieba_dict\" : false,\n"
    "    \"enable_keyword_filter\" : true,\n"
    "    \"enable_preload_indices\" : false\n"
    "}\n";

// Limits the address space to 56 MiB, in the child before the exec. False
// where the limit is not enforced: an emulator such as qemu-user accepts it
// from the emulated process and ignores it.
inline bool LimitAddressSpace() {
  const rlimit limit{56 << 20, 56 << 20};
  if (setrlimit(RLIMIT_AS, &limit) != 0) return false;
  void* probe = std::malloc(std::size_t{128} << 20);
  std::free(probe);
  return probe == nullptr;
}

using Result = test::CommandResult;

class ToolTest : public ::testing::Test {
 protected:
  // Starts the tool with `args`; `in_child` runs in the child just before the
  // exec and ends it with status 125 when it cannot set up what it should.
  // With a `gate`, the child waits until the parent closes its write end.
  pid_t Spawn(const std::vector<std::string>& args, const std::string& input = "",
              const std::function<bool()>& in_child = {}, const int* gate = nullptr) {
    const int id = next_id_++;
    WriteFile(StdioFile(id, "in"), input);
    std::vector<std::string> argv{kTool};
    argv.insert(argv.end(), args.begin(), args.end());
    test::Subprocess child = test::Subprocess::Exec(argv, [&] {
      if (gate != nullptr) {
        close(gate[1]);
        char byte;
        while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
        }
      }
      const int in = open(StdioFile(id, "in").c_str(), O_RDONLY);
      const int out = open(StdioFile(id, "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(StdioFile(id, "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
        _exit(126);
      }
      return !in_child || in_child();
    });
    EXPECT_TRUE(child.started()) << std::strerror(errno);
    const pid_t pid = child.pid();
    children_.emplace(pid, std::make_pair(id, std::move(child)));
    return pid;
  }

  // Waits for a child of Spawn; a hung child fails the test instead of
  // hanging it.
  Result Wait(pid_t pid) {
    const auto found = children_.find(pid);
    if (found == children_.end()) {
      ADD_FAILURE() << "no such child " << pid;
      return {-1, "", ""};
    }
    const int id = found->second.first;
    const test::SubprocessResult result = found->second.second.Wait(60);
    EXPECT_FALSE(result.timed_out) << "the tool did not finish within 60 s";
    children_.erase(found);
    return {result.status, ReadFile(StdioFile(id, "out")), ReadFile(StdioFile(id, "err"))};
  }

  Result Run(const std::vector<std::string>& args, const std::string& input = "",
             const std::function<bool()>& in_child = {}) {
    return Wait(Spawn(args, input, in_child));
  }

  // The tool with --file and --meminfo set to this test's files.
  Result RunOn(std::vector<std::string> args, const char* meminfo = SmallMemory(),
               const std::string& input = "") {
    args.insert(args.begin(), {"--file", settings_, "--meminfo", meminfo});
    return Run(args, input);
  }

  std::string StdioFile(int id, const char* stream) const {
    return stdio_.File(std::to_string(id) + "." + stream);
  }

  TempDir dir_;    // holds the settings file and nothing else
  TempDir stdio_;  // the children's standard streams
  const std::string settings_ = dir_.File("settings");
  int next_id_ = 0;
  std::map<pid_t, std::pair<int, test::Subprocess>> children_;
};

}  // namespace tool_test
}  // namespace vexora

#endif  // VEXORA_TESTS_TOOL_COMMANDS_TOOL_FIXTURE_H_

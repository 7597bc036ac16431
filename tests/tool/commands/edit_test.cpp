// edit: the copy, the editor, the signals and the install. Each case forks and
// execs the built tool (tool_fixture.h).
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

// edit with an editor that is a script: it changes the copy "$1" as told,
// with the settings file as $SETTINGS_FILE and the tool's process id as
// $TOOL_PID. The copies are made in a folder of their own, where a kept one
// is found.
class EditTest : public ToolTest {
 protected:
  void SetUp() override { ASSERT_EQ(mkdir(copies_.c_str(), 0700), 0); }

  Result RunEdit(const std::string& script) {
    WriteFile(editor_, "#!/bin/sh\n" + script + "\n");
    EXPECT_EQ(chmod(editor_.c_str(), 0755), 0);
    return Run({"-f", settings_, "-m", SmallMemory(), "edit"}, "", [this] {
      return unsetenv("VISUAL") == 0 && setenv("EDITOR", editor_.c_str(), 1) == 0 &&
             setenv("TMPDIR", copies_.c_str(), 1) == 0 &&
             setenv("SETTINGS_FILE", settings_.c_str(), 1) == 0 &&
             setenv("TOOL_PID", std::to_string(getpid()).c_str(), 1) == 0;
    });
  }

  // The copies the last edit left, by path.
  std::vector<std::string> KeptCopies() const {
    std::vector<std::string> paths;
    for (const std::string& name : TempDir::NamesIn(copies_)) paths.push_back(copies_ + "/" + name);
    return paths;
  }

  // One edit of a file holding `before` per row: the exit status, standard
  // error (after `opening`, what edit says before the editor starts), the
  // file afterwards and the copy left behind.
  struct EditRow {
    const char* name;
    const char* script;
    int status;
    std::string err;    // "COPY" stands for the path of the kept copy
    std::string after;  // the file afterwards
    std::string kept;   // the text of the copy left behind, "" for none
  };
  template <std::size_t N>
  void ExpectEdits(const std::string& before, const std::string& opening,
                   const EditRow (&rows)[N]) {
    for (const EditRow& row : rows) {
      SCOPED_TRACE(row.name);
      WriteFile(settings_, before);
      const Result result = RunEdit(row.script);
      const std::vector<std::string> copies = KeptCopies();
      ASSERT_EQ(copies.size(), row.kept.empty() ? 0u : 1u);
      std::string err = opening + row.err;
      if (!copies.empty()) {
        err.replace(err.find("COPY"), 4, copies[0]);
        EXPECT_EQ(ReadFile(copies[0]), row.kept);
        ASSERT_EQ(unlink(copies[0].c_str()), 0);
      }
      EXPECT_RESULT(result, row.status, "", err);
      EXPECT_EQ(ReadFile(settings_), row.after);
    }
  }

  const std::string file_ = "{\n    \"a\" : 1\n}\n";
  const std::string edited_ = "{\n    \"a\" : 2\n}\n";
  const std::string editor_ = stdio_.File("editor.sh");
  const std::string copies_ = stdio_.File("copies");
};

// A refused edit keeps the edited text, and the message says where.
TEST_F(EditTest, InstallsAValidCopyAndKeepsARefusedOne) {
  const EditRow rows[] = {
      {"unchanged", "true", 0, "vexora-settings: no change\n", file_, ""},
      {"changed", "sed -i 's/1/2/' \"$1\"", 0, "", edited_, ""},
      {"broken", "printf '{\"a\": 1,}' > \"$1\"", 2,
       "vexora-settings: the edited text is not valid JSON: string key expected at line 1, column "
       "9:\n  {\"a\": 1,}\n          ^\nhint: a comma may not follow the last member or element; "
       "remove it\nvexora-settings: nothing was installed; the edited text is kept in 'COPY'\n",
       file_, "{\"a\": 1,}"},
      {"wrong kind", "printf '{\"enable_keyword_filter\": \"no\"}' > \"$1\"", 2,
       "vexora-settings: 'enable_keyword_filter' takes a boolean (true or false), not a "
       "string\nvexora-settings: nothing was installed; the edited text is kept in 'COPY'\n",
       file_, "{\"enable_keyword_filter\": \"no\"}"},
      {"editor fails", "exit 3", 2,
       "vexora-settings: the editor ended with status 3; nothing was installed\n", file_, ""},
      {"editor fails after an edit", "printf '{}' > \"$1\"; exit 3", 2,
       "vexora-settings: the editor ended with status 3; nothing was installed; the edited text "
       "is kept in 'COPY'\n",
       file_, "{}"},
      {"changed behind its back",
       "printf '{\"b\": 1}' > \"$SETTINGS_FILE\"; sed -i 's/1/2/' \"$1\"", 4,
       "vexora-settings: the settings file changed while it was edited; nothing was installed "
       "(edit it again); the edited text is kept in 'COPY'\n",
       "{\"b\": 1}", edited_},
  };
  ExpectEdits(file_, "", rows);
}

// A file that does not load, as a person leaves it after a hand edit, is
// what edit is for: it says why, opens the broken text itself, and installs
// only a repair that loads.
TEST_F(EditTest, OpensAFileThatDoesNotLoadAndInstallsOnlyARepair) {
  const std::string broken = "{// the old value\n\"a\": 1}\n";
  const std::string opened = "vexora-settings: settings file '" + settings_ +
                             "' does not load; it opens in the editor to be repaired: not valid "
                             "JSON: string key expected at line 1, column 2:\n  {// the old "
                             "value\n   ^\nhint: JSON has no comments; remove it\n";
  const EditRow rows[] = {
      {"repaired: the copy held the broken text",
       "grep -q '// the old' \"$1\" && printf '{\"a\": 1}\\n' > \"$1\"", 0, "", "{\"a\": 1}\n", ""},
      {"left as it was", "true", 3,
       "vexora-settings: no change; settings file '" + settings_ + "' still does not load\n",
       broken, ""},
      {"still broken", "printf '{\"a\": 1,}' > \"$1\"", 2,
       "vexora-settings: the edited text is not valid JSON: string key expected at line 1, column "
       "9:\n  {\"a\": 1,}\n          ^\nhint: a comma may not follow the last member or element; "
       "remove it\nvexora-settings: nothing was installed; the edited text is kept in 'COPY'\n",
       broken, "{\"a\": 1,}"},
  };
  ExpectEdits(broken, opened, rows);
}

// ^C or ^\ while the editor runs are the editor's: the tool carries on and
// installs the edit. A hangup or SIGTERM ends the tool by that signal, but
// it leaves the copy with the edit and says where it is.
TEST_F(EditTest, SignalsWhileTheEditorRunsLoseNoEdit) {
  struct Row {
    const char* signal;
    int number;
    const char* script;
    bool installed;
  };
  const Row rows[] = {
      {"INT", SIGINT, "kill -s INT \"$TOOL_PID\" && sed -i 's/1/2/' \"$1\"", true},
      {"QUIT", SIGQUIT, "kill -s QUIT \"$TOOL_PID\" && sed -i 's/1/2/' \"$1\"", true},
      {"HUP", SIGHUP, "sed -i 's/1/2/' \"$1\" && kill -s HUP \"$TOOL_PID\"", false},
      {"TERM", SIGTERM, "sed -i 's/1/2/' \"$1\" && kill -s TERM \"$TOOL_PID\"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.signal);
    WriteFile(settings_, file_);
    const Result result = RunEdit(row.script);
    const std::vector<std::string> copies = KeptCopies();
    if (row.installed) {
      EXPECT_RESULT(result, 0, "", "");
      EXPECT_EQ(ReadFile(settings_), edited_);
      EXPECT_TRUE(copies.empty());
      continue;
    }
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_RESULT(result, 128 + row.number, "",
                  "vexora-settings: stopped by a signal; nothing was installed; the edited text is "
                  "kept in '" +
                      copies[0] + "'\n");
    EXPECT_EQ(ReadFile(copies[0]), edited_);
    EXPECT_EQ(ReadFile(settings_), file_);
    ASSERT_EQ(unlink(copies[0].c_str()), 0);
  }
}

// ^C on the terminal goes to its whole process group. An editor that
// handles it itself (ed, vi) stays, and so must everything between the
// tool and the editor: the edit is installed.
TEST_F(EditTest, AnInterruptToTheProcessGroupReachesOnlyTheEditor) {
  // The copy is the last word.
  const char* kEditor =
      "for copy; do :; done\n"
      "trap 'echo interrupted >> \"$copy.log\"' INT\n"
      "kill -s INT 0\n"
      "sleep 0.3\n"
      "sed -i 's/1/2/' \"$copy\"";
  struct Row {
    const char* how;
    std::string variable;  // VISUAL or EDITOR
    std::string value;     // the command line, the script's path in EDITOR_SCRIPT
  };
  const Row rows[] = {
      {"the script itself", "EDITOR", editor_},
      {"with a word before the path", "VISUAL", "/bin/sh " + editor_},
      {"with options", "EDITOR", editor_ + " --no-such-option-is-read"},
  };
  WriteFile(editor_, std::string("#!/bin/sh\n") + kEditor + "\n");
  ASSERT_EQ(chmod(editor_.c_str(), 0755), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.how);
    WriteFile(settings_, file_);
    const std::string& value = row.value;
    const Result result = Run({"-f", settings_, "-m", SmallMemory(), "edit"}, "", [&] {
      return setpgid(0, 0) == 0 && unsetenv("VISUAL") == 0 && unsetenv("EDITOR") == 0 &&
             setenv(row.variable.c_str(), value.c_str(), 1) == 0 &&
             setenv("TMPDIR", copies_.c_str(), 1) == 0;
    });
    EXPECT_RESULT(result, 0, "", "");
    EXPECT_EQ(ReadFile(settings_), edited_);
    for (const std::string& left : KeptCopies()) {
      EXPECT_NE(left.find(".log"), std::string::npos) << "a copy was left: " << left;
      EXPECT_EQ(ReadFile(left), "interrupted\n") << "the editor did not see the interrupt";
      ASSERT_EQ(unlink(left.c_str()), 0);
    }
  }
}

// Without VISUAL and EDITOR, the editor is the first of sensible-editor,
// editor and vi on PATH, as Debian's policy has it; with none, edit says
// so.
TEST_F(EditTest, WithoutVisualOrEditorTheDebianDefaultsAreTried) {
  struct Row {
    std::vector<const char*> present;  // in the order of PATH's directories
    const char* runs;                  // "" for none
  };
  const Row rows[] = {
      {{"vi", "editor", "sensible-editor"}, "sensible-editor"},
      {{"vi", "editor"}, "editor"},
      {{"vi"}, "vi"},
      {{}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.runs);
    WriteFile(settings_, file_);
    const std::string bin = stdio_.File("bin-" + std::string(row.runs));
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    std::string path;
    for (const char* name : row.present) {
      const std::string dir = bin + "/" + name;
      ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
      WriteFile(dir + "/" + name, std::string("#!/bin/sh\necho ") + name +
                                      " > \"$1.ran\"\n/bin/sed -i 's/1/2/' \"$1\"\n");
      ASSERT_EQ(chmod((dir + "/" + name).c_str(), 0755), 0);
      path += (path.empty() ? "" : ":") + dir;
    }
    // Only these: the system's own editors are not to be found.
    if (row.present.empty()) path = bin;
    const Result result = Run({"-f", settings_, "-m", SmallMemory(), "edit"}, "", [&] {
      return unsetenv("VISUAL") == 0 && unsetenv("EDITOR") == 0 &&
             setenv("PATH", path.c_str(), 1) == 0 && setenv("TMPDIR", copies_.c_str(), 1) == 0;
    });
    if (*row.runs == '\0') {
      EXPECT_RESULT(result, 2, "",
                    "vexora-settings: no editor to run: VISUAL and EDITOR are unset, and neither "
                    "sensible-editor, editor nor vi is on PATH\nvexora-settings: the editor ended "
                    "with status 127; nothing was installed\n");
      EXPECT_EQ(ReadFile(settings_), file_);
      continue;
    }
    EXPECT_RESULT(result, 0, "", "");
    EXPECT_EQ(ReadFile(settings_), edited_);
    const std::vector<std::string> left = KeptCopies();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(ReadFile(left[0]), std::string(row.runs) + "\n");
    ASSERT_EQ(unlink(left[0].c_str()), 0);
  }
}

}  // namespace
}  // namespace tool_test
}  // namespace vexora

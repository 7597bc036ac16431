// The settings store on a file and a meminfo file of its own: defaults from
// the memory figure, what loading keeps, replaces and never writes, typed
// reads, saving, reloading, and the exact failure lines of each operation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "expect_error.h"
#include "parsed_json.h"
#include "syslog_capture.h"
#include "temp_dir.h"
#include "vexora/error.h"
#include "vexora/json_io.h"
#include "vexora/meminfo.h"
#include "vexora/settings.h"

namespace vexora {
namespace {

using test::ParsedJson;

using settings::Settings;
using test::ChildChecks;
using test::ChildOutcome;
using test::FileExists;
using test::IsFailureLine;
using test::ReadFile;
using test::RunInChild;
using test::SyslogCapture;
using test::WriteFile;

const std::string kLoadFailed = "Failed [!data_.fromFile(path_)], reason: Load settings error";
const std::string kSaveFailed = "Failed [!data_.toFile(path_)], reason: Save settings error";

// The document that loading gives when the file names none of the keys.
Json::Value Defaults(bool large_memory) {
  Json::Value value;
  value["enable_keyword_filter"] = true;
  value["enable_preload_indices"] = large_memory;
  value["enable_cppjieba_dict"] = large_memory;
  return value;
}

// "" when `capture` holds exactly one line, at LOG_ERR, from `function` of
// the store with `message`; otherwise what differs.
std::string OneFailureLine(const SyslogCapture& capture, const std::string& function,
                           const std::string& message) {
  const std::vector<test::LoggedLine> lines = capture.Lines();
  if (lines.size() != 1) return std::to_string(lines.size()) + " lines logged";
  if (lines[0].priority != LOG_ERR) return "priority " + std::to_string(lines[0].priority);
  if (!IsFailureLine(lines[0].text, "settings.cpp", function, message)) {
    return "line \"" + lines[0].text + "\", expected (" + function + ") " + message;
  }
  return "";
}

class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest()
      : path_(dir_.File("settings")),
        large_(dir_.File("meminfo-large")),
        small_(dir_.File("meminfo-small")) {
    WriteFile(large_, "MemTotal:        1048576 kB\nMemFree:          524288 kB\n");
    WriteFile(small_, "MemTotal:        1048575 kB\nMemFree:          524288 kB\n");
  }

  test::TempDir dir_;
  std::string path_;
  std::string large_;
  std::string small_;
};

TEST_F(SettingsTest, WithoutAFileTheDefaultsFollowTheMemoryFigure) {
  const std::string none = dir_.File("meminfo-none");
  WriteFile(none, "MemFree:        8388608 kB\nSwapTotal:      8388608 kB\n");
  struct Row {
    std::string meminfo;
    bool large;
  };
  const std::vector<Row> rows = {
      {large_, true},
      {small_, false},
      {none, false},
      {dir_.File("meminfo-absent"), false},
  };
  for (const Row& row : rows) {
    SyslogCapture capture;
    Settings store(path_, row.meminfo);
    EXPECT_EQ(store.GetData(), Defaults(row.large)) << row.meminfo;
    EXPECT_EQ(store.Get<bool>("enable_preload_indices"), row.large) << row.meminfo;
    EXPECT_FALSE(FileExists(path_)) << "loading created the file";
    EXPECT_TRUE(capture.Lines().empty());
    store.Reload();
    EXPECT_FALSE(FileExists(path_)) << "reloading created the file";
  }
}

TEST_F(SettingsTest, MembersOfTheFileAreNeverReplacedByDefaults) {
  struct Row {
    const char* file;
    const char* loaded;
  };
  const std::vector<Row> rows = {
      {"{}",
       R"({"enable_cppjieba_dict":true,"enable_keyword_filter":true,"enable_preload_indices":true})"},
      {R"({"enable_keyword_filter":false})",
       R"({"enable_cppjieba_dict":true,"enable_keyword_filter":false,"enable_preload_indices":true})"},
      {R"({"enable_preload_indices":"no"})",
       R"({"enable_cppjieba_dict":true,"enable_keyword_filter":true,"enable_preload_indices":"no"})"},
      {R"({"enable_preload_indices":null,"enable_cppjieba_dict":0})",
       R"({"enable_cppjieba_dict":0,"enable_keyword_filter":true,"enable_preload_indices":null})"},
      {R"({"enable_keyword_filter":[],"enable_cppjieba_dict":{"on":false}})",
       R"({"enable_cppjieba_dict":{"on":false},"enable_keyword_filter":[],"enable_preload_indices":true})"},
      {R"({"enable_preload_indices":false,"enable_cppjieba_dict":false})",
       R"({"enable_cppjieba_dict":false,"enable_keyword_filter":true,"enable_preload_indices":false})"},
  };
  for (const Row& row : rows) {
    WriteFile(path_, row.file);
    Settings store(path_, large_);
    EXPECT_EQ(JsonToString(store.GetData()), row.loaded) << row.file;
    EXPECT_EQ(ReadFile(path_), row.file) << "loading wrote the file";
  }
}

TEST_F(SettingsTest, UnknownMembersOfEveryKindSurviveLoadSetDataAndSave) {
  const std::string members =
      R"("u_null":null,"u_true":true,"u_int":-9223372036854775808,)"
      R"("u_uint":18446744073709551615,"u_real":0.1,"u_string":"caf\u00e9 \ud83d\ude00 100%s",)"
      R"("u_array":[1,[2,{"x":null}],"three"],"u_object":{"a":{"b":[]}},"u_empty":{})";
  WriteFile(path_, "{" + members + R"(,"enable_keyword_filter":true})");
  const Json::Value unknown = ParsedJson("{" + members + "}");

  Settings store(path_, small_);
  for (const std::string& key : unknown.getMemberNames()) {
    EXPECT_EQ(store.GetData()[key], unknown[key]) << key << " after load";
  }
  store.SetData(ParsedJson(R"({"enable_keyword_filter":false,"added":[1]})"));
  store.Save();

  Json::Value saved;
  ASSERT_TRUE(ReadJsonFile(path_, saved));
  Json::Value expected = unknown;
  expected["enable_keyword_filter"] = false;
  expected["enable_preload_indices"] = false;
  expected["enable_cppjieba_dict"] = false;
  expected["added"] = ParsedJson("[1]");
  EXPECT_EQ(saved, expected);
  EXPECT_NE(ReadFile(path_).find("caf\xC3\xA9 \xF0\x9F\x98\x80 100%s"), std::string::npos)
      << "UTF-8 is written as is";
  EXPECT_EQ(Settings(path_, large_).GetData(), expected) << "saved values outlive the defaults";
}

// A file written by a program that keeps Latin-1 (or any bytes) in its
// strings still loads: the service starts, reads the bytes back as they
// are, and a save of another member leaves them byte for byte.
TEST_F(SettingsTest, StringBytesThatAreNotUtf8LoadReadAndSurviveASave) {
  const std::string file =
      "{\"name\": \"caf\xE9\", \"caf\xE9\": \"\xFF\xFE\", \"k\xC0\xAF\": [\"\xED\xA0\x80\"]}";
  WriteFile(path_, file);
  SyslogCapture capture;
  Settings store(path_, large_);
  EXPECT_EQ(store.Get<std::string>("name"), "caf\xE9");
  EXPECT_EQ(store.Get<std::string>("caf\xE9"), "\xFF\xFE");
  EXPECT_EQ(store.GetData()["k\xC0\xAF"][0].asString(), "\xED\xA0\x80");

  store.SetData(ParsedJson(R"({"other": 1})"));
  ASSERT_TRUE(store.Save());
  const std::string saved = ReadFile(path_);
  for (const char* member : {"\"name\" : \"caf\xE9\"", "\"caf\xE9\" : \"\xFF\xFE\"",
                             "\"k\xC0\xAF\" : [ \"\xED\xA0\x80\" ]", "\"other\" : 1"}) {
    EXPECT_NE(saved.find(member), std::string::npos) << member << " not in\n" << saved;
  }
  // Such a string set by the program is saved too, and every load reads
  // back what the store holds.
  store.SetData(ParsedJson(R"({"other": 2})")).SetData(ParsedJson("{\"latin\": \"\xE9t\xE9\"}"));
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(Settings(path_, large_).GetData(), store.GetData());
  EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(SettingsTest, LoadFailuresThrow1200WithTheExactLine) {
  WriteFile(dir_.File("plain"), "{}");
  ASSERT_EQ(mkdir(dir_.File("dir").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/dev/zero", dir_.File("device").c_str()), 0);
  const int device_fd = open("/dev/zero", O_RDONLY);
  const std::string device_suffix =
      device_fd >= 0 ? "" : " [err: " + std::string(std::strerror(errno)) + "]";
  if (device_fd >= 0) close(device_fd);
  struct Row {
    const char* name;
    std::string path;
    const char* text;  // written to `path` unless null
    std::string suffix;
  };
  const std::vector<Row> rows = {
      {"syntax error", path_, "{\"enable_keyword_filter\": tru}", ""},
      {"comment", path_, "{} // settings", ""},
      {"empty file", path_, "", ""},
      {"array document", path_, "[{\"enable_keyword_filter\": true}]", ""},
      {"string document", path_, "\"settings\"", ""},
      {"link to a device", dir_.File("device"), nullptr, device_suffix},
      {"directory", dir_.File("dir"), nullptr, " [err: Is a directory]"},
  };
  for (const Row& row : rows) {
    if (row.text != nullptr) WriteFile(row.path, row.text);
    SyslogCapture capture;
    errno = 0;
    EXPECT_VEXORA_ERROR(Settings store(row.path, large_), Error::LOAD_SETTINGS_ERROR,
                        "Load settings error")
        << row.name;
    EXPECT_EQ(OneFailureLine(capture, "Load", kLoadFailed + row.suffix), "") << row.name;
    EXPECT_EQ(errno, 0) << row.name << ": " << std::strerror(errno);
  }
}

// A path whose presence cannot be checked runs on the defaults, as a missing
// file does (a helper without rights to the folder still starts), but says
// why in syslog; the errno is the system's and is 0 afterwards.
TEST_F(SettingsTest, UncheckablePresenceUsesTheDefaultsAndLogsWhy) {
  WriteFile(dir_.File("plain"), "{}");
  ASSERT_EQ(symlink("loop", dir_.File("loop").c_str()), 0);
  struct Row {
    const char* name;
    std::string path;
    const char* error;
  };
  const std::vector<Row> rows = {
      {"parent is a regular file", dir_.File("plain/settings"), "Not a directory"},
      {"loop of links", dir_.File("loop/settings"), "Too many levels of symbolic links"},
  };
  for (const Row& row : rows) {
    SyslogCapture capture;
    errno = 0;
    Settings store(row.path, large_);
    EXPECT_EQ(store.GetData(), Defaults(true)) << row.name;
    EXPECT_EQ(OneFailureLine(capture, "Load",
                             "settings file " + row.path +
                                 " cannot be checked, using the defaults [err: " + row.error + "]"),
              "")
        << row.name;
    EXPECT_EQ(errno, 0) << row.name;
  }
}

// Without search permission on the folder, which only an unprivileged
// process lacks.
TEST_F(SettingsTest, UnsearchableFolderUsesTheDefaultsAndLogsWhy) {
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);  // let the user reach the files
  ASSERT_EQ(chmod(large_.c_str(), 0644), 0);
  const std::string folder = dir_.File("closed");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string path = folder + "/settings";
  WriteFile(path, "{\"enable_keyword_filter\": false}");
  // No search permission for anyone but root: the owner's bits lack it too.
  ASSERT_EQ(chmod(folder.c_str(), 0600), 0);
  const ChildOutcome outcome = RunInChild([&] {
    if (geteuid() == 0) {
      const std::string skip = test::BecomeNobody();
      if (!skip.empty()) return skip;
    }
    ChildChecks checks;
    SyslogCapture capture;
    Settings store(path, large_);
    checks.Expect(store.GetData() == Defaults(true), "the defaults were not used");
    const std::string line =
        OneFailureLine(capture, "Load",
                       "settings file " + path +
                           " cannot be checked, using the defaults [err: Permission denied]");
    checks.Expect(line.empty(), line);
    return checks.failures();
  });
  ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
  if (outcome.skipped) GTEST_SKIP() << outcome.message;
  EXPECT_EQ(outcome.message, "");
}

TEST_F(SettingsTest, FailedReloadKeepsTheDocumentAndReleasesTheMutex) {
  WriteFile(path_, R"({"enable_keyword_filter":false,"kept":1})");
  Settings store(path_, large_);
  const Json::Value before = store.GetData();

  WriteFile(path_, "{\"kept\": 2,");
  {
    SyslogCapture capture;
    EXPECT_VEXORA_ERROR(store.Reload(), Error::LOAD_SETTINGS_ERROR, "Load settings error");
    EXPECT_EQ(OneFailureLine(capture, "Load", kLoadFailed), "");
  }
  EXPECT_EQ(store.GetData(), before);

  // A lock left held would block the next Reload for ever (the mutex is not
  // recursive), so the next ones run under the child's watchdog.
  const ChildOutcome outcome = RunInChild([&] {
    ChildChecks checks;
    checks.ExpectError([&] { store.Reload(); }, Error::LOAD_SETTINGS_ERROR, "broken file");
    WriteFile(path_, R"({"kept":3})");
    store.Reload();
    checks.Expect(store.Get<int>("kept") == 3, "the repaired file was not read");
    checks.Expect(store.Get<bool>("enable_keyword_filter"), "the defaults were not applied");
    return checks.failures();
  });
  EXPECT_EQ(outcome.message, "");
}

TEST_F(SettingsTest, SaveFailuresThrow1201WithTheExactLineAndKeepTheOldFile) {
  const std::string old_text = R"({"enable_keyword_filter":false})";
  const auto member = [](const char* key, const Json::Value& value) {
    Json::Value change;
    change[key] = value;
    return change;
  };
  struct Row {
    const char* name;
    Json::Value change;
    bool directory;  // a directory takes the file's place before the save
    std::string suffix;
  };
  const std::vector<Row> rows = {
      // Values whose text would not read back: the store could never load
      // the file again.
      {"infinity", member("ratio", std::numeric_limits<double>::infinity()), false,
       " [err: Numerical result out of range]"},
      {"directory", member("ratio", 2), true, " [err: Is a directory]"},
  };
  for (const Row& row : rows) {
    WriteFile(path_, old_text);
    Settings store(path_, large_);
    store.SetData(row.change);
    const Json::Value document = store.GetData();
    if (row.directory) {
      ASSERT_EQ(unlink(path_.c_str()), 0);
      ASSERT_EQ(mkdir(path_.c_str(), 0755), 0);
    }
    SyslogCapture capture;
    EXPECT_VEXORA_ERROR(store.Save(), Error::SAVE_SETTINGS_ERROR, "Save settings error")
        << row.name;
    EXPECT_EQ(OneFailureLine(capture, "Save", kSaveFailed + row.suffix), "") << row.name;
    EXPECT_EQ(errno, 0) << row.name;
    EXPECT_EQ(store.GetData(), document) << row.name;
    EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"meminfo-large", "meminfo-small", "settings",
                                                      "settings.lock"}))
        << row.name << ": a temporary file was left";
    if (row.directory) {
      ASSERT_EQ(rmdir(path_.c_str()), 0);
    } else {
      EXPECT_EQ(ReadFile(path_), old_text) << row.name;
      EXPECT_NO_THROW(Settings(path_, large_)) << row.name << ": the file no longer loads";
    }
  }
}

// The file changed under the store since it loaded; a Save keeps what the
// other writer did to members this store did not change.
TEST_F(SettingsTest, SaveMergesByMemberWithTheFileAsItIsNow) {
  WriteFile(path_, R"({"kept": 1, "theirs": "old", "removed": true, "mine": 0})");
  Settings store(path_, large_);  // adds the three defaults
  WriteFile(path_, R"({"kept": 1, "theirs": "new", "added": [1], "mine": 5})");
  store.SetData(ParsedJson(R"({"mine": 9, "also_mine": null})"));
  ASSERT_TRUE(store.Save());
  const Json::Value expected = ParsedJson(R"({"kept": 1, "theirs": "new", "added": [1],
      "mine": 9, "also_mine": null, "enable_keyword_filter": true,
      "enable_preload_indices": true, "enable_cppjieba_dict": true})");
  EXPECT_EQ(ParsedJson(ReadFile(path_)), expected) << ReadFile(path_);
  EXPECT_EQ(store.GetData(), expected) << "the store holds what it wrote";

  // The next save compares with what this one wrote: a later change of the
  // other writer stays, this store's new change lands.
  Json::Value theirs = expected;
  theirs["kept"] = 2;
  WriteFile(path_, JsonToString(theirs));
  store.SetData(ParsedJson(R"({"mine": 10})"));
  ASSERT_TRUE(store.Save());
  theirs["mine"] = 10;
  EXPECT_EQ(ParsedJson(ReadFile(path_)), theirs);

  // A default that a load added is written only where the file still
  // lacks it: another writer's value set since stays.
  WriteFile(path_, "{}");
  Settings fresh(path_, small_);  // adds the three defaults, false, false, true
  WriteFile(path_, R"({"enable_keyword_filter": false})");
  ASSERT_TRUE(fresh.Save());
  EXPECT_EQ(ParsedJson(ReadFile(path_)), ParsedJson(R"({"enable_keyword_filter": false,
      "enable_preload_indices": false, "enable_cppjieba_dict": false})"));
}

// The save tells another writer's text from its own wherever the two
// differ: a change that keeps the size, in the first or a later piece of a
// file larger than the 64 KiB the comparison reads at a time, at the last
// byte, or text added at the end.
TEST_F(SettingsTest, SaveSeesAnotherWritersChangeAnywhereInALargeFile) {
  Json::Value large(Json::objectValue);
  for (int i = 0; i < 6000; ++i)
    large["member_" + std::to_string(10000 + i)] = "value-" + std::to_string(i);
  large["last"] = 1;
  WriteFile(path_, JsonToStyledString(large));
  Settings store(path_, large_);
  ASSERT_TRUE(store.Save());  // the file now holds the store's own text
  const std::string own = ReadFile(path_);
  ASSERT_GT(own.size(), std::size_t{3} << 16);

  struct Change {
    const char* what;
    std::string member;  // the member the other writer changed
    Json::Value value;
  };
  const std::vector<Change> changes = {
      {"first piece, same size", "member_10001", "value-X"},
      {"third piece, same size", "member_15000", "value-YYYY"},
      {"last member, same size", "last", 2},
      {"longer text", "member_12000", "a longer value than before"},
  };
  for (const Change& c : changes) {
    Json::Value theirs = store.GetData();
    theirs[c.member] = c.value;
    WriteFile(path_, JsonToStyledString(theirs));
    store.SetData(ParsedJson(R"({"mine": true})"));
    ASSERT_TRUE(store.Save()) << c.what;
    theirs["mine"] = true;
    EXPECT_EQ(ParsedJson(ReadFile(path_)), theirs) << c.what;
  }
}

TEST_F(SettingsTest, SaveRepairsAFileThatNoLongerLoads) {
  Settings store(path_, large_);
  store.SetData(ParsedJson(R"({"mine": 1})"));
  WriteFile(path_, "{broken");
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(ParsedJson(ReadFile(path_)), store.GetData());
}

// The store writes through a link of its own user's (as an administrator
// makes one): the file the link names is replaced, with its lock beside
// it, and the link stays. A link in a directory others may write is
// refused, and the line says why.
TEST_F(SettingsTest, SaveThroughASymbolicLinkReplacesTheFileItNames) {
  const std::string target = dir_.File("target");
  WriteFile(target, R"({"a": 1})");
  ASSERT_EQ(symlink("target", path_.c_str()), 0);
  Settings store(path_, large_);  // reading through the link is fine
  EXPECT_EQ(store.Get<int>("a"), 1);
  store.SetData(ParsedJson(R"({"a": 2})"));
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(ParsedJson(ReadFile(target))["a"], 2);
  EXPECT_TRUE(FileExists(target + ".lock"));
  EXPECT_FALSE(FileExists(path_ + ".lock"));
  struct stat st {};
  ASSERT_EQ(lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  store.SetData(ParsedJson(R"({"a": 3})"));
  SyslogCapture capture;
  EXPECT_VEXORA_ERROR(store.Save(), Error::SAVE_SETTINGS_ERROR, "Save settings error");
  ASSERT_EQ(chmod(dir_.path().c_str(), 0700), 0);
  const std::vector<std::string> lines = capture.Texts();
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find("refusing to write through the symbolic link '" + path_ + "' to '" +
                          target + "': its directory"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find(kSaveFailed + " [err: " + std::strerror(EPERM) + "]"), std::string::npos)
      << lines[1];
  EXPECT_EQ(ParsedJson(ReadFile(target))["a"], 2);
}

TEST_F(SettingsTest, ReloadIfChangedReloadsOnlyAChangedFile) {
  WriteFile(path_, R"({"v": 1})");
  Settings store(path_, large_);
  EXPECT_FALSE(store.ReloadIfChanged()) << "nothing changed";
  store.SetData(ParsedJson(R"({"unsaved": true})"));
  EXPECT_FALSE(store.ReloadIfChanged()) << "an unchanged file keeps unsaved changes";
  EXPECT_TRUE(store.GetData().isMember("unsaved"));

  // Replaced by a rename: a new inode.
  WriteFile(dir_.File("next"), R"({"v": 2})");
  ASSERT_EQ(rename(dir_.File("next").c_str(), path_.c_str()), 0);
  EXPECT_TRUE(store.ReloadIfChanged());
  EXPECT_EQ(store.Get<int>("v"), 2);
  EXPECT_FALSE(store.GetData().isMember("unsaved"));

  // Written in place with the same size: a new modification time.
  struct stat before {};
  ASSERT_EQ(stat(path_.c_str(), &before), 0);
  const timespec past[2] = {before.st_atim, {before.st_mtim.tv_sec - 10, 0}};
  WriteFile(path_, R"({"v": 3})");
  ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), past, 0), 0);  // not just a later tick
  EXPECT_TRUE(store.ReloadIfChanged());
  EXPECT_EQ(store.Get<int>("v"), 3);
  EXPECT_FALSE(store.ReloadIfChanged());

  // Rewritten in place, same size, within the same second: only the
  // nanoseconds of the modification time tell.
  ASSERT_EQ(stat(path_.c_str(), &before), 0);
  WriteFile(path_, R"({"v": 6})");
  const timespec same_second[2] = {
      before.st_atim, {before.st_mtim.tv_sec, (before.st_mtim.tv_nsec + 1) % 1000000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), same_second, 0), 0);
  EXPECT_TRUE(store.ReloadIfChanged());
  EXPECT_EQ(store.Get<int>("v"), 6);

  // Removed: the defaults. Appearing again: its document.
  ASSERT_EQ(unlink(path_.c_str()), 0);
  EXPECT_TRUE(store.ReloadIfChanged());
  EXPECT_EQ(store.GetData(), Defaults(true));
  EXPECT_FALSE(store.ReloadIfChanged());
  WriteFile(path_, R"({"v": 4})");
  EXPECT_TRUE(store.ReloadIfChanged());
  EXPECT_EQ(store.Get<int>("v"), 4);

  // The store's own save is no change to reload.
  store.SetData(ParsedJson(R"({"v": 5})"));
  ASSERT_TRUE(store.Save());
  EXPECT_FALSE(store.ReloadIfChanged());
  EXPECT_EQ(store.Get<int>("v"), 5);
}

// A program that polls a broken file learns of it once per change of the
// file, keeps its last good document meanwhile, and loads the repair.
TEST_F(SettingsTest, ReloadIfChangedFailsOncePerChangeOfABrokenFile) {
  WriteFile(path_, R"({"v": 1})");
  Settings store(path_, large_);
  const auto break_file = [&](const std::string& text) {
    WriteFile(dir_.File("next"), text);
    ASSERT_EQ(rename(dir_.File("next").c_str(), path_.c_str()), 0);
  };
  break_file("{broken");
  {
    SyslogCapture capture;
    EXPECT_VEXORA_ERROR(store.ReloadIfChanged(), Error::LOAD_SETTINGS_ERROR, "Load settings error");
    for (int poll = 0; poll < 3; ++poll) EXPECT_FALSE(store.ReloadIfChanged()) << poll;
    EXPECT_EQ(capture.Texts().size(), 1u);
  }
  EXPECT_EQ(store.Get<int>("v"), 1);
  break_file("{broken again");
  EXPECT_VEXORA_ERROR(store.ReloadIfChanged(), Error::LOAD_SETTINGS_ERROR, "Load settings error");
  EXPECT_FALSE(store.ReloadIfChanged());
  break_file(R"({"v": 2})");
  EXPECT_TRUE(store.ReloadIfChanged());
  EXPECT_EQ(store.Get<int>("v"), 2);
}

// The reload names each top-level member whose value it changed, compared
// as JSON values, in the document Get() reads (completed from the
// defaults); a reload that changed no value names none.
TEST_F(SettingsTest, ReloadIfChangedNamesTheMembersItChanged) {
  struct Row {
    const char* name;
    const char* before;
    const char* after;  // null: the file is removed
    std::vector<std::string> changed;
  };
  const Row rows[] = {
      {"added", R"({"a": 1})", R"({"a": 1, "b": 2})", {"b"}},
      {"removed", R"({"a": 1, "b": 2})", R"({"a": 1})", {"b"}},
      {"changed value", R"({"a": 1, "b": 2})", R"({"a": 1, "b": "2"})", {"b"}},
      {"nested change",
       R"({"l": {"d": 1, "e": [1]}, "m": 0})",
       R"({"l": {"d": 2, "e": [1]}, "m": 0})",
       {"l"}},
      {"1 and 1.0", R"({"a": 1, "l": [2]})", R"({"a": 1.0, "l": [2.0]})", {}},
      {"members reordered",
       R"({"a": 1, "b": {"x": 1, "y": 2}})",
       R"({"b": {"y": 2, "x": 1}, "a": 1})",
       {}},
      {"several, in byte order",
       R"({"b": 1, "z": 1, "\u00e9": 1})",
       R"({"a": 1, "z": 2})",
       {"a", "b", "z", "\xC3\xA9"}},
      {"a default now held by the file", "{}", R"({"enable_keyword_filter": true})", {}},
      {"the file removed",
       R"({"enable_keyword_filter": false, "x": 1})",
       nullptr,
       {"enable_keyword_filter", "x"}},
  };
  for (const Row& row : rows) {
    WriteFile(path_, row.before);
    Settings store(path_, large_);
    if (row.after != nullptr) {
      WriteFile(dir_.File("next"), row.after);
      ASSERT_EQ(rename(dir_.File("next").c_str(), path_.c_str()), 0) << row.name;
    } else {
      ASSERT_EQ(unlink(path_.c_str()), 0) << row.name;
    }
    std::vector<std::string> changed = {"left from before"};
    EXPECT_TRUE(store.ReloadIfChanged(&changed)) << row.name;
    EXPECT_EQ(changed, row.changed) << row.name;
    changed = {"left from before"};
    EXPECT_FALSE(store.ReloadIfChanged(&changed)) << row.name << ": nothing changed since";
    EXPECT_TRUE(changed.empty()) << row.name;
  }
}

// A reload discards unsaved changes, and so names them; a file that does
// not load names nothing, keeps the document, and its repair is compared
// with that document.
TEST_F(SettingsTest, ReloadIfChangedNamesDiscardedChangesAndNothingOnAFailure) {
  WriteFile(path_, R"({"a": 1, "b": 1})");
  Settings store(path_, large_);
  const auto replace = [&](const std::string& text) {
    WriteFile(dir_.File("next"), text);
    ASSERT_EQ(rename(dir_.File("next").c_str(), path_.c_str()), 0);
  };
  store.SetData(ParsedJson(R"({"b": 2})"));
  replace(R"({"a": 1, "b": 1, "c": 1})");
  std::vector<std::string> changed;
  EXPECT_TRUE(store.ReloadIfChanged(&changed));
  EXPECT_EQ(changed, (std::vector<std::string>{"b", "c"}));

  replace("{broken");
  changed = {"left from before"};
  {
    SyslogCapture capture;
    EXPECT_VEXORA_ERROR(store.ReloadIfChanged(&changed), Error::LOAD_SETTINGS_ERROR,
                        "Load settings error");
    EXPECT_EQ(OneFailureLine(capture, "Load", kLoadFailed), "");
  }
  EXPECT_TRUE(changed.empty());
  EXPECT_EQ(store.GetData(), ParsedJson(R"({"a": 1, "b": 1, "c": 1, "enable_cppjieba_dict": true,
                                       "enable_keyword_filter": true,
                                       "enable_preload_indices": true})"));
  changed = {"left from before"};
  EXPECT_FALSE(store.ReloadIfChanged(&changed)) << "the broken file was seen";
  EXPECT_TRUE(changed.empty());

  replace(R"({"a": 2, "b": 1, "c": 1})");
  EXPECT_TRUE(store.ReloadIfChanged(&changed));
  EXPECT_EQ(changed, (std::vector<std::string>{"a"}));
  // Without a list to fill, the call is ReloadIfChanged().
  replace(R"({"a": 3})");
  EXPECT_TRUE(store.ReloadIfChanged(nullptr));
  EXPECT_EQ(store.Get<int>("a"), 3);
}

// A successful call leaves the caller's errno alone, even where the library
// met a refusal on the way (a missing meminfo file, no settings file): a
// later failure line must not carry a stale reason.
TEST_F(SettingsTest, SuccessfulCallsLeaveErrnoAlone) {
  const std::string missing_meminfo = dir_.File("no-meminfo");
  struct Row {
    const char* name;
    std::function<void()> call;
  };
  std::unique_ptr<Settings> store;
  const Row rows[] = {
      {"construct without meminfo or file",
       [&] { store = std::make_unique<Settings>(path_, missing_meminfo); }},
      {"SetData", [&] { store->SetData(ParsedJson(R"({"a": 1})")); }},
      {"Get", [&] { (void)store->Get<int>("a"); }},
      {"Save", [&] { store->Save(); }},
      {"Reload", [&] { store->Reload(); }},
      {"ReloadIfChanged", [&] { (void)store->ReloadIfChanged(); }},
      {"DefaultSettings", [&] { (void)store->DefaultSettings(); }},
      {"MemInfo of a missing file", [&] { (void)newClassInit<MemInfo>(missing_meminfo); }},
  };
  for (const Row& row : rows) {
    errno = EAGAIN;
    row.call();
    EXPECT_EQ(errno, EAGAIN) << row.name << ": " << std::strerror(errno);
  }
  SyslogCapture capture;
  errno = 0;
  store->SetData(Json::Value(7));
  EXPECT_EQ(OneFailureLine(capture, "SetData", "data is not object, 7"), "")
      << "no stale errno text";
}

// The rejected value's text is cut, so that the line stays one datagram
// that syslog takes instead of being lost whole.
// The JSON text of a rejected value, ["aa...😀😀..."], is cut at
// kMaxLoggedJsonText bytes, backing off to the start of a character: the
// leading a's move the cut to each byte of a four-byte character in turn.
TEST_F(SettingsTest, SetDataCutsAHugeRejectedValueInItsLine) {
  ASSERT_EQ(settings::kMaxLoggedJsonText, 4096u);
  struct Row {
    std::size_t leading;  // a's before the characters
    std::size_t kept;     // bytes of the text in the line
  };
  Settings store(path_, large_);
  for (const Row row : {Row{2, 4096}, Row{3, 4093}, Row{4, 4094}, Row{5, 4095}}) {
    std::string string(row.leading, 'a');
    for (int i = 0; i < 2000; ++i) string += "\xF0\x9F\x98\x80";
    Json::Value huge(Json::arrayValue);
    huge.append(string);
    const std::string text = JsonToString(huge);
    SyslogCapture capture;
    errno = 0;
    store.SetData(huge);
    const std::vector<test::LoggedLine> lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string marker = "... [cut, " + std::to_string(text.size()) + " bytes in all]";
    const std::string& line = lines[0].text;
    ASSERT_GT(line.size(), marker.size());
    EXPECT_EQ(line.substr(line.size() - marker.size()), marker);
    const std::size_t start = line.find("data is not object, ") + 20;
    const std::string kept = line.substr(start, line.size() - marker.size() - start);
    EXPECT_EQ(kept.size(), row.kept) << row.leading;
    EXPECT_EQ(text.compare(0, kept.size(), kept), 0);
  }
  EXPECT_EQ(store.GetData().isMember("0"), false);
}

TEST_F(SettingsTest, SaveOnAReadOnlyFileSystemLogsItsReason) {
  WriteFile(path_, R"({"enable_keyword_filter":false})");
  const ChildOutcome outcome = RunInChild([&] {
    const std::string skip = test::MountReadOnlyInPrivateNamespace(dir_.path());
    if (!skip.empty()) return skip;
    ChildChecks checks;
    Settings store(path_, large_);
    store.SetData(ParsedJson(R"({"enable_keyword_filter":true})"));
    SyslogCapture capture;
    checks.ExpectError([&] { store.Save(); }, Error::SAVE_SETTINGS_ERROR, "read-only save");
    checks.Expect(errno == 0, "errno left at " + test::ErrnoText(errno));
    const std::string line =
        OneFailureLine(capture, "Save", kSaveFailed + " [err: Read-only file system]");
    checks.Expect(line.empty(), line);
    checks.Expect(store.Get<bool>("enable_keyword_filter"), "the document in memory changed");
    return checks.failures();
  });
  if (outcome.skipped) GTEST_SKIP() << outcome.message;
  EXPECT_EQ(outcome.message, "");
  EXPECT_EQ(ReadFile(path_), R"({"enable_keyword_filter":false})");
}

TEST_F(SettingsTest, SetDataOfANonObjectLogsItsTextAndChangesNothing) {
  WriteFile(path_, R"({"kept":"yes"})");
  Settings store(path_, large_);
  const Json::Value before = store.GetData();
  struct Row {
    Json::Value data;
    int errno_before;
    std::string message;
  };
  const std::vector<Row> rows = {
      {ParsedJson(R"([1,"a",{"b":null}])"), 0, R"(data is not object, [1,"a",{"b":null}])"},
      {Json::Value("text"), 0, R"(data is not object, "text")"},
      {Json::Value(Json::nullValue), 0, "data is not object, null"},
      {Json::Value(7), 0, "data is not object, 7"},
      {Json::Value(true), 0, "data is not object, true"},
      {ParsedJson(R"(["100%s %n %%"])"), 0, R"(data is not object, ["100%s %n %%"])"},
      {Json::Value("errno set"), EACCES,
       R"(data is not object, "errno set" [err: Permission denied])"},
  };
  for (const Row& row : rows) {
    SyslogCapture capture;
    errno = row.errno_before;
    EXPECT_EQ(&store.SetData(row.data), &store);
    EXPECT_EQ(errno, 0) << row.message;
    EXPECT_EQ(OneFailureLine(capture, "SetData", row.message), "");
    EXPECT_EQ(store.GetData(), before) << row.message;
  }
  SyslogCapture capture;
  store.SetData(Json::Value(Json::objectValue));
  EXPECT_TRUE(capture.Lines().empty());
  EXPECT_EQ(store.GetData(), before);
  EXPECT_EQ(ReadFile(path_), R"({"kept":"yes"})");
}

TEST_F(SettingsTest, SetDataReplacesTopLevelMembersWhole) {
  WriteFile(path_, R"({"obj":{"a":1,"b":2},"keep":"k","gone":5})");
  Settings store(path_, large_);
  store.SetData(ParsedJson(R"({"obj":{"c":3},"gone":null,"new":[1],"enable_cppjieba_dict":"x"})"));
  const Json::Value data = store.GetData();
  EXPECT_EQ(data["obj"], ParsedJson(R"({"c":3})")) << "an object value is replaced, not merged";
  EXPECT_TRUE(data.isMember("gone"));
  EXPECT_TRUE(data["gone"].isNull());
  EXPECT_EQ(data["keep"], "k");
  EXPECT_EQ(data["new"], ParsedJson("[1]"));
  EXPECT_EQ(data["enable_cppjieba_dict"], "x");
  EXPECT_EQ(data.size(), 7u);
  EXPECT_EQ(ReadFile(path_), R"({"obj":{"a":1,"b":2},"keep":"k","gone":5})");
}

TEST_F(SettingsTest, ReloadDiscardsUnsavedChangesAndSaveKeepsThem) {
  WriteFile(path_, R"({"value":1})");
  Settings store(path_, large_);
  store.SetData(ParsedJson(R"({"value":2})"));
  store.Reload();
  EXPECT_EQ(store.Get<int>("value"), 1);

  store.SetData(ParsedJson(R"({"value":3})"));
  EXPECT_TRUE(store.Save());
  store.Reload();
  EXPECT_EQ(store.Get<int>("value"), 3);

  ASSERT_EQ(unlink(path_.c_str()), 0);
  store.Reload();
  EXPECT_EQ(store.GetData(), Defaults(true));
  EXPECT_FALSE(FileExists(path_));
}

TEST_F(SettingsTest, SaveWritesTheWholeDocumentAtomically) {
  Settings store(path_, small_);
  errno = EINTR;
  EXPECT_TRUE(store.Save());
  EXPECT_EQ(errno, EINTR) << "a success leaves the caller's errno alone";
  EXPECT_EQ(ReadFile(path_), JsonToStyledString(Defaults(false)));
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"meminfo-large", "meminfo-small", "settings",
                                                    "settings.lock"}));
}

// A save that writes keeps the file it replaces as PATH.prev; one with
// nothing to write, a first save and a load leave PATH.prev as it is. The
// service's copy is at kPreviousSettingsPath.
TEST_F(SettingsTest, SaveKeepsTheFileItReplacesAsPrev) {
  EXPECT_EQ(JsonPreviousPath(settings::kSettingsPath), settings::kPreviousSettingsPath);
  const std::string prev = JsonPreviousPath(path_);
  WriteFile(prev, "{\"older\": 1}");
  Settings store(path_, small_);
  store.Save();  // the first: no file to keep
  EXPECT_EQ(ReadFile(prev), "{\"older\": 1}");
  const std::string first = ReadFile(path_);
  store.Save();  // nothing to write
  EXPECT_EQ(ReadFile(prev), "{\"older\": 1}");
  Json::Value change;
  change["a"] = 1;
  store.SetData(change);
  store.Save();
  EXPECT_EQ(ReadFile(prev), first);
  Settings(path_, small_).Reload();
  EXPECT_EQ(ReadFile(prev), first);
}

// A file that exists but does not load when a save comes: the save writes
// the whole document, as ever, but the bytes it replaces are kept as
// PATH.unloaded (not as PATH.prev, which stays the last good copy), and one
// line says so. Each case: what the file holds at the save, and why it did
// not load, in the line's words.
TEST_F(SettingsTest, SaveOverAFileThatDoesNotLoadKeepsItsBytesAndTheLastGoodCopy) {
  // A valid object larger than a file may be, indented with two blanks.
  std::string large = "{\n";
  for (int i = 0; large.size() < kMaxJsonFileSize + 100; ++i) {
    large += "  \"member_" + std::to_string(i) + "\": \"" + std::string(200, 'v') + "\",\n";
  }
  large += "  \"last\": 1\n}\n";
  struct Case {
    const char* what;
    std::string text;
    std::string reason;
  };
  const Case cases[] = {
      {"a hand edit left half done", "{\"a\": 1,\n",
       "not valid JSON: string key expected at offset 9"},
      {"not an object", "[1, 2]", "the document is not a JSON object"},
      {"a valid object larger than 16 MiB", large, "file larger than 16 MiB"},
  };
  const std::string prev = JsonPreviousPath(path_);
  const std::string unloaded = JsonUnloadedPath(path_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(unloaded.c_str());
    WriteFile(path_, R"({"a": 1})");
    WriteFile(prev, R"({"a": 0})");
    Settings store(path_, large_);
    store.SetData(ParsedJson(R"({"mine": 2})"));
    WriteFile(path_, c.text);
    SyslogCapture capture;
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(ParsedJson(ReadFile(path_)), store.GetData());
    EXPECT_EQ(store.Get<int>("mine"), 2);
    EXPECT_EQ(ReadFile(unloaded), c.text) << "the bytes that did not load are lost";
    EXPECT_EQ(ReadFile(prev), R"({"a": 0})") << "the last good copy was pushed out";
    EXPECT_EQ(
        OneFailureLine(capture, "Save",
                       "settings file " + path_ + " did not load (" + c.reason +
                           "): saved the whole document over it; its text is kept as " + unloaded),
        "");
  }
}

// A directory where the last good copy goes keeps no copy, but the settings
// are saved all the same, with a line that says no copy was kept and why;
// the directory is never taken for a copy.
TEST_F(SettingsTest, SaveWithADirectoryAtPrevSavesAndSaysNoCopyWasKept) {
  const std::string prev = JsonPreviousPath(path_);
  WriteFile(path_, R"({"a": 1})");
  ASSERT_EQ(mkdir(prev.c_str(), 0755), 0);
  Settings store(path_, large_);
  store.SetData(ParsedJson(R"({"a": 2})"));
  SyslogCapture capture;
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(ParsedJson(ReadFile(path_))["a"], 2);
  EXPECT_EQ(OneFailureLine(capture, "Save",
                           "saved " + path_ + " without keeping the replaced file: " + prev +
                               " is a directory"),
            "");
  struct stat st {};
  ASSERT_EQ(lstat(prev.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_FALSE(FileExists(JsonUnloadedPath(path_)));
}

// A pointer write is merged at its pointer and nowhere else: another
// writer's change elsewhere in the same member stays, a removal removes
// only its member, and a later SetData of the member writes it whole.
TEST_F(SettingsTest, SetAtAndRemoveAtAreMergedAtTheirPointer) {
  struct Case {
    const char* what;
    std::function<void(Settings&)> program;
    std::string expected;  // the file's "limits" after the program's save
  };
  const Case cases[] = {
      {"SetAt a new member", [](Settings& s) { s.SetAt("/limits/max_results", 5); },
       R"({"depth": 8, "max_results": 5, "old": true})"},
      {"SetAt the member the other writer changed: the later write wins",
       [](Settings& s) { s.SetAt("/limits/depth", 4); }, R"({"depth": 4, "old": true})"},
      {"SetAt inside a new object", [](Settings& s) { s.SetAt("/limits/sub/x", 1); },
       R"({"depth": 8, "old": true, "sub": {"x": 1}})"},
      {"RemoveAt", [](Settings& s) { s.RemoveAt("/limits/old"); }, R"({"depth": 8})"},
      {"SetAt, then SetData of the member: written whole",
       [](Settings& s) {
         s.SetAt("/limits/max_results", 5);
         s.SetData(ParsedJson(R"({"limits": {"depth": 3, "max_results": 6}})"));
       },
       R"({"depth": 3, "max_results": 6})"},
      {"SetData, then SetAt inside it: written whole with the write",
       [](Settings& s) {
         s.SetData(ParsedJson(R"({"limits": {"depth": 3}})"));
         s.SetAt("/limits/max_results", 6);
       },
       R"({"depth": 3, "max_results": 6})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(path_, R"({"limits": {"depth": 3, "old": true}, "other": 1})");
    Settings store(path_, large_);
    // An administrator's change after the program loaded.
    WriteFile(path_, R"({"limits": {"depth": 8, "old": true}, "other": 2})");
    c.program(store);
    ASSERT_TRUE(store.Save());
    const Json::Value file = ParsedJson(ReadFile(path_));
    EXPECT_EQ(file["limits"], ParsedJson(c.expected)) << ReadFile(path_);
    EXPECT_EQ(file["other"], 2);
    EXPECT_EQ(store.GetData()["limits"], ParsedJson(c.expected)) << "the store holds the file";
  }
}

// A known key removed by pointer leaves the file, and the store completes it
// from the defaults again after the save, as a load would.
TEST_F(SettingsTest, RemoveAtOfAKnownKeyLeavesTheFileAndIsCompletedAfterTheSave) {
  WriteFile(path_, R"({"enable_keyword_filter": false, "a": 1})");
  Settings store(path_, large_);
  ASSERT_TRUE(store.Save());  // the file holds the three keys
  store.RemoveAt("/enable_keyword_filter");
  EXPECT_FALSE(store.GetData().isMember("enable_keyword_filter"));
  ASSERT_TRUE(store.Save());
  EXPECT_FALSE(ParsedJson(ReadFile(path_)).isMember("enable_keyword_filter")) << ReadFile(path_);
  EXPECT_TRUE(store.Get<bool>("enable_keyword_filter")) << "not completed from the defaults";
  EXPECT_EQ(store.Get<int>("a"), 1);
}

// A pointer that names no member a write can make logs why and changes
// nothing; one through an array steps in at an index it has.
TEST_F(SettingsTest, SetAtOfAPointerThatNamesNoPlaceLogsAndChangesNothing) {
  WriteFile(path_, R"({"n": 1, "list": [{"a": 1}], "o": {}})");
  Settings store(path_, large_);
  const Json::Value before = store.GetData();
  struct Case {
    const char* pointer;
    const char* line;
  };
  const Case cases[] = {
      {"", "pointer \"\" names no member that can be set"},
      {"n", "pointer \"n\" names no member that can be set"},
      {"/n/x", "pointer \"/n/x\" names no member that can be set"},
      {"/list/1/a", "pointer \"/list/1/a\" names no member that can be set"},
      {"/o/~2", "pointer \"/o/~2\" names no member that can be set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pointer);
    SyslogCapture capture;
    store.SetAt(c.pointer, 7);
    EXPECT_EQ(OneFailureLine(capture, "SetAt", c.line), "");
    EXPECT_EQ(store.GetData(), before);
  }
  SyslogCapture capture;
  store.RemoveAt("/list/0");
  EXPECT_EQ(OneFailureLine(capture, "RemoveAt",
                           "pointer \"/list/0\" names an array element, which RemoveAt does not "
                           "remove"),
            "");
  store.SetAt("/list/0/a", 2).SetAt("/o/a~1b~0", 3);
  EXPECT_EQ(store.GetAt<int>("/list/0/a", 0), 2);
  EXPECT_EQ(store.GetData()["o"]["a/b~"], 3);
}

TEST_F(SettingsTest, GetReadsTypedMembersAndDefaultsTheRest) {
  WriteFile(path_,
            R"({"flag":true,"count":7,"name":"n","list":[1],"obj":{"flag":true},"nothing":null})");
  Settings store(path_, large_);
  const Json::Value before = store.GetData();
  SyslogCapture capture;

  EXPECT_TRUE(store.Get<bool>("flag"));
  EXPECT_EQ(store.Get<int>("count"), 7);
  EXPECT_EQ(store.Get<std::string>("name"), "n");
  for (const char* key : {"absent", "Flag", "list", "obj"}) {
    EXPECT_FALSE(store.Get<bool>(key)) << key;
    EXPECT_EQ(store.Get<int>(key), 0) << key;
    EXPECT_EQ(store.Get<std::string>(key), "") << key;
  }
  EXPECT_EQ(store.Get<int>("name"), 0);
  EXPECT_EQ(store.GetData(), before) << "a read added a member";
  EXPECT_TRUE(capture.Lines().empty());
}

// With a fallback, an absent member is told from one holding the type's
// default; by pointer, a member below the top level is read in place.
TEST_F(SettingsTest, GetWithAFallbackAndByPointer) {
  WriteFile(path_, R"({"empty": "", "zero": 0, "off": false, "limits": {"depth": 3},
      "list": ["a", {"x/y": 9, "t~": "tilde"}], "": {"": 5}})");
  Settings store(path_, large_);
  const Json::Value before = store.GetData();
  EXPECT_EQ(store.Get<std::string>("empty", "unset"), "");
  EXPECT_EQ(store.Get<std::string>("absent", "unset"), "unset");
  EXPECT_EQ(store.Get<int>("zero", -1), 0);
  EXPECT_EQ(store.Get<int>("absent", -1), -1);
  EXPECT_EQ(store.Get<int>("empty", -1), -1) << "a member of another kind";
  EXPECT_FALSE(store.Get<bool>("off", true));
  EXPECT_TRUE(store.Get<bool>("absent", true));

  struct Row {
    const char* pointer;
    int value;  // -1: the fallback
  };
  const Row rows[] = {
      {"/limits/depth", 3},
      {"/list/1/x~1y", 9},
      {"//", 5},
      {"/limits/width", -1},
      {"/list/01/x~1y", -1},
      {"/list/2", -1},
      {"/list/-", -1},
      {"/list/1/x~2y", -1},
      {"limits/depth", -1},
      {"/zero/x", -1},
      {"/list/0", -1},
      {"/zero", 0},
      // A bad escape names nothing, not the member before it.
      {"/zero/~2", -1},
      {"/limits/depth/~", -1},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(store.GetAt<int>(row.pointer, -1), row.value) << row.pointer;
  }
  EXPECT_EQ(store.GetAt<std::string>("/list/1/t~0", ""), "tilde");
  EXPECT_EQ(store.GetAt<std::string>("/list/0", ""), "a");
  EXPECT_TRUE(store.GetAt<bool>("/enable_keyword_filter", false));
  EXPECT_EQ(store.GetData(), before) << "a read changed the document";
}

// The memory figures are read only when a default is needed: a file that
// holds every known key loads without opening the meminfo file.
TEST_F(SettingsTest, MemoryFiguresAreReadOnlyWhenADefaultIsNeeded) {
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, large_.c_str(), IN_OPEN), 0);
  const auto opens = [watch] {
    int count = 0;
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = read(watch, buffer, sizeof buffer)) > 0) {
      for (char* p = buffer; p < buffer + n;
           p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len) {
        ++count;
      }
    }
    return count;
  };
  WriteFile(path_, R"({"enable_keyword_filter": false, "enable_preload_indices": false,
                      "enable_cppjieba_dict": true})");
  Settings store(path_, large_);
  EXPECT_EQ(opens(), 0) << "the figures were read for a file that needs no default";
  WriteFile(path_, R"({"enable_keyword_filter": false})");
  store.Reload();
  EXPECT_EQ(opens(), 1);
  EXPECT_EQ(store.GetData(), ParsedJson(R"({"enable_keyword_filter": false,
      "enable_preload_indices": true, "enable_cppjieba_dict": true})"));
  close(watch);
}

TEST_F(SettingsTest, StoredValuesOutliveAChangeOfMemory) {
  WriteFile(path_, R"({"enable_preload_indices":true})");
  {
    Settings store(path_, small_);
    EXPECT_TRUE(store.Get<bool>("enable_preload_indices")) << "the file's value wins";
    EXPECT_FALSE(store.Get<bool>("enable_cppjieba_dict")) << "a missing key follows the memory";
    store.Save();
  }
  Settings store(path_, large_);
  EXPECT_TRUE(store.Get<bool>("enable_preload_indices"));
  EXPECT_FALSE(store.Get<bool>("enable_cppjieba_dict")) << "the saved default no longer follows";
}

TEST_F(SettingsTest, EachStoreKeepsItsOwnCopyOfTheDefaults) {
  Settings small(path_, small_);
  Settings large(dir_.File("other"), large_);
  EXPECT_EQ(small.GetData(), Defaults(false)) << "another store's load changed this document";
  EXPECT_EQ(small.DefaultSettings(), Defaults(false));
  EXPECT_EQ(large.DefaultSettings(), Defaults(true));

  Json::Value copy = small.GetData();
  copy["enable_keyword_filter"] = false;
  EXPECT_TRUE(small.Get<bool>("enable_keyword_filter")) << "GetData returned a reference";
}

}  // namespace
}  // namespace vexora

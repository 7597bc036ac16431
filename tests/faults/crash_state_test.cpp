// Every state a power loss may leave: a save's system calls are recorded
// through the table of src/os/posix_io.h, turned into the operations that reach
// the disk (a name created, renamed or removed; bytes written to a file; a
// file's or the directory's sync), and from them every on-disk state that a
// crash after any prefix of them may leave is built, under two models of the
// file system:
//  - ordered: metadata operations are journaled and reach the disk in order
//    (any prefix of them past the last sync); file data that was written but
//    not synced may be missing, or cut at any write's end or middle;
//  - weak: any operation not yet covered by a sync (the file's sync for its
//    data, the directory's for its names) may be lost, whatever came after
//    it; written data may be missing, cut, or present as zeros of its size.
// Each distinct state is laid into a scratch directory and loaded by a store
// with the real reader: it must load as the old document or the new one,
// and as the new one once the save has returned; PATH.prev must hold the
// older version (or be missing, where there was none) or the old one, and
// the old one once the save has returned; the next save there must leave
// no temporary file and keep what it replaced as PATH.prev. Four saves of
// the store: the first (no file yet), a replace, one after a killed save
// left its temporary file and its previous version's temporary name, and a
// replace where no hard link can be made (the previous version is then a
// copy); and the tool's update path, first and replacing.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>

#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "row_name.h"
#include "sys_call_hooks.h"
#include "temp_dir.h"
#include "vexora/error.h"
#include "vexora/json_io.h"
#include "vexora/settings.h"

namespace vexora {
namespace {

using faults::SysCallHooks;
using faults::SysEvent;
using settings::Settings;
using test::DataPath;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// An operation of the trace that reaches the disk.
struct DiskOp {
  enum Kind { kCreate, kWrite, kRename, kLink, kUnlink, kSyncFile, kSyncDir } kind;
  std::string name;    // kCreate, kRename and kLink (from), kUnlink
  std::string target;  // kRename and kLink (to)
  int inode = -1;      // kCreate, kWrite, kSyncFile
  std::size_t offset = 0;
  std::string data;  // kWrite
  bool metadata() const {
    return kind == kCreate || kind == kRename || kind == kLink || kind == kUnlink;
  }
};

// The directory as the disk holds it: names to inodes, inodes' bytes.
struct Disk {
  std::map<std::string, int> names;
  std::map<int, std::string> files;

  // The files by name, as the reader would find them.
  std::map<std::string, std::string> Visible() const {
    std::map<std::string, std::string> visible;
    for (const auto& entry : names) visible[entry.first] = files.at(entry.second);
    return visible;
  }
};

std::string Base(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The disk operations of a recorded save in directory `dir`, over the
// files already there (`before`, whose inodes are numbered from 0).
std::vector<DiskOp> DiskOps(const std::vector<SysEvent>& events, const std::string& dir,
                            Disk& before) {
  std::vector<DiskOp> ops;
  Disk now = before;
  int next_inode = static_cast<int>(before.files.size());
  struct Open {
    int inode;  // -1 for a directory
    std::size_t offset;
  };
  std::map<int, Open> fds;
  for (const SysEvent& e : events) {
    if (e.result == -1) continue;
    if (e.call == "open" || e.call == "openat") {
      const bool directory = (e.flags & O_DIRECTORY) != 0 || e.path == dir || e.path == ".";
      if (directory) {
        fds[static_cast<int>(e.result)] = {-1, 0};
        continue;
      }
      const std::string name = Base(e.path);
      auto found = now.names.find(name);
      if (found == now.names.end()) {
        const int inode = next_inode++;
        now.names[name] = inode;
        now.files[inode] = "";
        ops.push_back({DiskOp::kCreate, name, "", inode, 0, ""});
        found = now.names.find(name);
      }
      fds[static_cast<int>(e.result)] = {found->second, 0};
    } else if (e.call == "write") {
      Open& open = fds.at(e.fd);
      ops.push_back({DiskOp::kWrite, "", "", open.inode, open.offset, e.data});
      open.offset += e.data.size();
    } else if (e.call == "fsync") {
      const Open& open = fds.at(e.fd);
      ops.push_back(open.inode < 0 ? DiskOp{DiskOp::kSyncDir, "", "", -1, 0, ""}
                                   : DiskOp{DiskOp::kSyncFile, "", "", open.inode, 0, ""});
    } else if (e.call == "rename") {
      const std::string from = Base(e.path);
      const std::string to = Base(e.target);
      now.names[to] = now.names.at(from);
      now.names.erase(from);
      ops.push_back({DiskOp::kRename, from, to, -1, 0, ""});
    } else if (e.call == "linkat") {
      const std::string from = Base(e.path);
      const std::string to = Base(e.target);
      now.names[to] = now.names.at(from);
      ops.push_back({DiskOp::kLink, from, to, -1, 0, ""});
    } else if (e.call == "unlink" || e.call == "unlinkat") {
      now.names.erase(Base(e.path));
      ops.push_back({DiskOp::kUnlink, Base(e.path), "", -1, 0, ""});
    } else if (e.call == "close") {
      fds.erase(e.fd);
    }
  }
  return ops;
}

// Applies a metadata operation; one whose name is not there (because an
// earlier one was lost) is lost with it.
void ApplyName(const DiskOp& op, Disk& disk) {
  switch (op.kind) {
    case DiskOp::kCreate:
      if (disk.names.count(op.name) == 0) disk.names[op.name] = op.inode;
      disk.files.emplace(op.inode, "");
      break;
    case DiskOp::kRename:
      if (disk.names.count(op.name) == 1) {
        disk.names[op.target] = disk.names[op.name];
        disk.names.erase(op.name);
      }
      break;
    case DiskOp::kLink:
      if (disk.names.count(op.name) == 1) disk.names[op.target] = disk.names[op.name];
      break;
    case DiskOp::kUnlink:
      disk.names.erase(op.name);
      break;
    default:
      break;
  }
}

void ApplyWrite(const DiskOp& op, const std::string& data, std::string& file) {
  if (file.size() < op.offset + data.size()) file.resize(op.offset + data.size(), '\0');
  file.replace(op.offset, data.size(), data);
}

enum class Model { kOrdered, kWeak };

const char* NameOf(Model model) { return model == Model::kOrdered ? "ordered" : "weak"; }

// The ways an unsynced write may have reached the disk.
std::vector<std::string> WriteVariants(const std::string& data, Model model) {
  std::vector<std::string> variants = {"", data.substr(0, data.size() / 2), data};
  if (model == Model::kWeak) variants.emplace_back(data.size(), '\0');
  return variants;
}

// Every disk a crash after `ops[0, crash)` may leave, added to `out`.
void CrashStates(const Disk& before, const std::vector<DiskOp>& ops, std::size_t crash, Model model,
                 std::vector<Disk>& out) {
  // What the syncs made durable: in the ordered model a sync commits every
  // metadata operation before it; in the weak model only the directory's
  // sync does. A file's sync makes its earlier writes durable in both.
  std::vector<bool> durable(crash, false);
  for (std::size_t i = 0; i < crash; ++i) {
    const DiskOp& op = ops[i];
    if (op.kind == DiskOp::kSyncDir || (model == Model::kOrdered && op.kind == DiskOp::kSyncFile)) {
      for (std::size_t j = 0; j < i; ++j) durable[j] = durable[j] || ops[j].metadata();
    }
    if (op.kind == DiskOp::kSyncFile) {
      for (std::size_t j = 0; j < i; ++j) {
        durable[j] = durable[j] || (ops[j].kind == DiskOp::kWrite && ops[j].inode == op.inode);
      }
    }
  }
  // The choices: each operation not durable is either kept or lost (the
  // ordered model keeps metadata as a prefix), and a kept write takes one
  // of its variants.
  std::vector<std::size_t> open;  // the operations that have a choice
  for (std::size_t i = 0; i < crash; ++i) {
    if (!durable[i] && (ops[i].metadata() || ops[i].kind == DiskOp::kWrite)) open.push_back(i);
  }
  std::vector<std::size_t> choice(open.size(), 0);
  const auto options = [&](std::size_t k) {
    const DiskOp& op = ops[open[k]];
    return op.kind == DiskOp::kWrite ? WriteVariants(op.data, model).size() : std::size_t{2};
  };
  while (true) {
    // The ordered model: a lost metadata operation loses every later one.
    bool valid = true;
    if (model == Model::kOrdered) {
      bool lost = false;
      for (std::size_t k = 0; k < open.size(); ++k) {
        if (!ops[open[k]].metadata()) continue;
        if (lost && choice[k] == 1) valid = false;
        lost = lost || choice[k] == 0;
      }
    }
    if (valid) {
      Disk disk = before;
      std::size_t k = 0;
      for (std::size_t i = 0; i < crash; ++i) {
        const DiskOp& op = ops[i];
        const bool has_choice = k < open.size() && open[k] == i;
        const std::size_t picked = has_choice ? choice[k++] : 1;
        if (op.metadata()) {
          if (!has_choice || picked == 1) ApplyName(op, disk);
        } else if (op.kind == DiskOp::kWrite) {
          disk.files.emplace(op.inode, "");
          const std::string data = has_choice ? WriteVariants(op.data, model)[picked] : op.data;
          if (!has_choice || picked > 0) ApplyWrite(op, data, disk.files[op.inode]);
        }
      }
      out.push_back(disk);
    }
    // The next combination.
    std::size_t k = 0;
    while (k < open.size() && ++choice[k] == options(k)) choice[k++] = 0;
    if (k == open.size()) break;
  }
}

// A save to record: what is on disk before it, and who saves.
struct Scenario {
  const char* name;
  bool old_file;  // a settings file is there before the save
  bool leftover;  // and the temporary names of a killed save
  bool tool;      // the tool's update path (UpdateJsonFile) instead of Save()
  bool older;     // an older version is there as PATH.prev
  bool no_links;  // every link() is refused (EPERM), as without hard links
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

const char* const kOldDocument =
    "{\"enable_cppjieba_dict\": false, \"enable_keyword_filter\": true, "
    "\"enable_preload_indices\": false, \"name\": \"old\"}\n";
const char* const kOlderDocument = "{\"name\": \"older\"}\n";

bool IsTemporary(const std::string& name) {
  return name.compare(0, 14, ".settings.tmp-") == 0 ||
         name.compare(0, 19, ".settings.prev-tmp-") == 0;
}

class CrashStatesTest : public ::testing::TestWithParam<Scenario> {
 protected:
  std::string meminfo_ = DataPath("meminfo/sample-1.txt");

  // The document a store loads from the files of `state`, laid into a new
  // directory; `error` is set when it does not load. The next save there
  // must leave no temporary file (`leftover` names one that it left) and
  // keep the file it replaced as PATH.prev (`kept` says whether it did).
  Json::Value LoadState(const std::map<std::string, std::string>& state, bool& error,
                        std::string& leftover, bool& kept) {
    TempDir scratch;
    for (const auto& file : state) WriteFile(scratch.File(file.first), file.second);
    error = false;
    Json::Value data;
    try {
      Settings store(scratch.File("settings"), meminfo_);
      data = store.GetData();
      Json::Value change;
      change["name"] = "next";
      store.SetData(change);
      store.Save();
    } catch (const Error&) {
      error = true;
    }
    const auto settings = state.find("settings");
    const auto prev = state.find("settings.prev");
    const std::string prev_path = scratch.File("settings.prev");
    kept = settings != state.end()
               ? test::FileExists(prev_path) && ReadFile(prev_path) == settings->second
           : prev == state.end() ? !test::FileExists(prev_path)
                                 : ReadFile(prev_path) == prev->second;
    for (const std::string& name : scratch.Names()) {
      if (IsTemporary(name)) leftover = name;
    }
    return data;
  }
};

TEST_P(CrashStatesTest, EveryStateLoadsAsTheOldOrTheNewDocument) {
  const Scenario& scenario = GetParam();
  TempDir dir;
  const std::string path = dir.File("settings");
  if (scenario.old_file) WriteFile(path, kOldDocument);
  if (scenario.older) WriteFile(dir.File("settings.prev"), kOlderDocument);
  if (scenario.leftover) {
    // Killed between the link of its previous version and that name's rename.
    WriteFile(dir.File(".settings.tmp-999-0-0"), "{\"name\": \"ki");
    WriteFile(dir.File(".settings.prev-tmp-999-0-0"), kOldDocument);
  }
  Disk before;
  for (const std::string& name : dir.Names()) {
    const int inode = static_cast<int>(before.files.size());
    before.names[name] = inode;
    before.files[inode] = ReadFile(dir.File(name));
  }
  bool error = false;
  bool kept = false;
  std::string leftover;
  const Json::Value old_data = LoadState(before.Visible(), error, leftover, kept);
  ASSERT_FALSE(error);
  // What PATH.prev may hold: the older version (nothing, where there was
  // none) before the save, the old file after it (the older version still,
  // for a first save).
  const std::string older = scenario.older ? kOlderDocument : "";
  const std::string replaced = scenario.old_file ? kOldDocument : older;
  const auto prev_of = [](const std::map<std::string, std::string>& files) {
    const auto found = files.find("settings.prev");
    return found == files.end() ? std::string() : found->second;
  };

  Settings store(path, meminfo_);
  Json::Value change;
  change["name"] = "new";
  store.SetData(change);
  std::vector<SysEvent> events;
  {
    SysCallHooks hooks;
    if (scenario.no_links) hooks.RefuseEvery("linkat", EPERM);
    if (scenario.tool) {
      const JsonUpdateResult result = UpdateJsonFile(path, [](Json::Value& document) {
        document["name"] = "new";
        return true;
      });
      ASSERT_EQ(result.status, JsonUpdateStatus::kWritten) << result.detail;
    } else {
      store.Save();
    }
    events = hooks.events();
  }
  const Json::Value new_data = Settings(path, meminfo_).GetData();
  ASSERT_NE(new_data, old_data);
  ASSERT_EQ(ReadFile(dir.File("settings.prev")), replaced);
  const std::vector<DiskOp> ops = DiskOps(events, dir.path(), before);
  ASSERT_FALSE(ops.empty());

  for (const Model model : {Model::kOrdered, Model::kWeak}) {
    std::size_t explored = 0;
    std::map<std::map<std::string, std::string>, bool> seen;  // state -> after the save returned
    for (std::size_t crash = 0; crash <= ops.size(); ++crash) {
      std::vector<Disk> states;
      CrashStates(before, ops, crash, model, states);
      explored += states.size();
      for (const Disk& disk : states) {
        bool& final_state = seen[disk.Visible()];
        final_state = final_state || crash == ops.size();
      }
    }
    std::size_t bad = 0;
    for (const auto& entry : seen) {
      leftover.clear();
      const Json::Value data = LoadState(entry.first, error, leftover, kept);
      const bool is_new = !error && data == new_data;
      const bool is_old = !error && data == old_data;
      const std::string prev = prev_of(entry.first);
      const bool prev_right = entry.second ? prev == replaced : prev == older || prev == replaced;
      std::string files;
      for (const auto& file : entry.first) {
        files += " " + file.first + "=" + std::to_string(file.second.size()) + "B";
      }
      if ((entry.second ? !is_new : !(is_new || is_old)) || !prev_right) {
        ++bad;
        ADD_FAILURE() << NameOf(model) << ": a state" << (entry.second ? " after the save" : "")
                      << " loads as " << (error ? "an error" : data.toStyledString())
                      << " with PATH.prev " << (prev_right ? "right" : "\"" + prev + "\"") << ":"
                      << files;
      }
      EXPECT_EQ(leftover, "") << NameOf(model) << ": the next save left a temporary file in"
                              << files;
      EXPECT_TRUE(kept) << NameOf(model) << ": the next save kept no previous version in" << files;
    }
    std::printf(
        "%s save, %s model: %zu disk operations, %zu crash states (%zu distinct), %zu "
        "wrong\n",
        scenario.name, NameOf(model), ops.size(), explored, seen.size(), bad);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Saves, CrashStatesTest,
    ::testing::Values(Scenario{"First", false, false, false, true, false},
                      Scenario{"Replacing", true, false, false, true, false},
                      Scenario{"AfterAKilledSave", true, true, false, true, false},
                      Scenario{"ReplacingWithoutHardLinks", true, false, false, true, true},
                      Scenario{"ToolFirst", false, false, true, false, false},
                      Scenario{"ToolReplacing", true, false, true, false, false}),
    test::RowName<Scenario>);

}  // namespace
}  // namespace vexora

// What a settings store keeps beside its document: the file as it last
// loaded or wrote it, and what it assigned and added since, so that a save
// can merge with another writer's file and ReloadIfChanged can tell a
// changed file. Private to the library.
#ifndef VEXORA_SRC_STORE_SETTINGS_STATE_H_
#define VEXORA_SRC_STORE_SETTINGS_STATE_H_

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

#include "os/posix_io.h"
#include "vexora/json_file.h"
#include "vexora/settings.h"

namespace vexora {
namespace settings {

// The identity and age of a file: another device or inode (replaced by a
// rename), another size or modification time, or its appearing or
// disappearing shows a change.
struct FileStamp {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_s = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp& other) const;
  static FileStamp Of(const std::string& path);
};

// A write of SetAt() or RemoveAt(): the pointer's steps, decoded, and the
// value it set, or that it removed the member.
struct PointerWrite {
  std::vector<std::string> steps;
  bool remove = false;
  Json::Value value;
};

// The steps of the JSON Pointer `pointer` ("/a/b", "~0" and "~1" decoded),
// split and decoded by JsonPointerSteps as GetAt's walk does it;
// false for "" (the whole document, which a pointer write cannot name) and
// for text that is no pointer.
bool PointerSteps(const std::string& pointer, std::vector<std::string>& steps);

// The member at `steps` in `root`, made where it is missing: an object
// member is added, a step through a value that holds no members makes it
// an object; an array is stepped into only at an index it has (the one
// step of every walk, JsonPointerChild). Null when
// the steps cannot be followed. With `make` false nothing is made: null
// where a step is missing.
Json::Value* MemberAtSteps(Json::Value& root, const std::vector<std::string>& steps, bool make);

class VEXORA_HIDDEN Settings::State {
 public:
  explicit State(std::string meminfo) : meminfo_path(std::move(meminfo)) {}

  // Saves `data` by the merge of the store's protocol under the file's
  // lock, then leaves in `data` what the file holds; a failure when the
  // file was not replaced.
  detail::Result Write(const std::string& path, Json::Value& data);

  // Adds each member of `defaults` that `data` lacks, and keeps them in
  // `completed`.
  void Complete(Json::Value& data, const Json::Value& defaults);

  // Forgets what the store assigned and added: it now holds the file's
  // document, taken from `text`.
  void Reset(std::string text, const FileStamp& file);

  std::string meminfo_path;
  // The file's text as last loaded or written ("" when there was no file):
  // what a merge compares the document with to find the members changed
  // since, so that SetData keeps no list of its own values.
  std::string base_text;
  // The members the last load took from the defaults, with their values.
  Json::Value added_defaults;
  // The keys SetData assigned since the last load or save.
  Json::Value assigned;
  // The pointer writes since the last load or save, in order: a save
  // makes each at its pointer in the file, and takes nothing else of the
  // member they are in.
  std::vector<PointerWrite> pointer_writes;
  // The members the last save filled in from the defaults, where another
  // writer had removed them: no change of this store's.
  Json::Value completed;
  // The file as last loaded or written.
  FileStamp stamp;
  // The directory sync's error of the last Write(), or 0.
  int sync_error = 0;
  // Of the last Write(): why the file it replaced did not load ("" when it
  // did), where the replaced file was kept, and why it could not be.
  std::string unloaded_failure;
  std::string kept;
  std::string not_kept;

 private:
  // Sets in `file`, the file's document as it is now, the members `data`
  // assigned or changed since base_text, the added defaults it lacks, and
  // the pointer writes; true when that changed `file`.
  bool MergeInto(const Json::Value& data, Json::Value& file) const;
};

}  // namespace settings
}  // namespace vexora

#endif  // VEXORA_SRC_STORE_SETTINGS_STATE_H_

// What a settings store keeps beside its document: the file as it last
// loaded or wrote it, and what it assigned and added since, so that a save
// can merge with another writer's file and ReloadIfChanged can tell a
// changed file. Private to the library.
#ifndef VEXORA_SRC_STORE_SETTINGS_STATE_H_
#define VEXORA_SRC_STORE_SETTINGS_STATE_H_

#include <json/value.h>

#include <cstdint>
#include <string>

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

class VEXORA_HIDDEN Settings::State {
 public:
  explicit State(std::string meminfo) : meminfo_path(std::move(meminfo)) {}

  // Replaces `data` with the file's document when it is a JSON object;
  // false otherwise, `data` unchanged and why in `failure`.
  bool Read(const std::string& path, Json::Value& data, JsonFileFailure& failure);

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
  // The members the last save filled in from the defaults, where another
  // writer had removed them: no change of this store's.
  Json::Value completed;
  // The file as last loaded or written.
  FileStamp stamp;
  // The directory sync's error of the last Write(), or 0.
  int sync_error = 0;

 private:
  // Sets in `file`, the file's document as it is now, the members `data`
  // assigned or changed since base_text, and the added defaults it lacks;
  // true when that changed `file`.
  bool MergeInto(const Json::Value& data, Json::Value& file) const;
};

}  // namespace settings
}  // namespace vexora

#endif  // VEXORA_SRC_STORE_SETTINGS_STATE_H_

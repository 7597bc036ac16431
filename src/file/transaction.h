// The locked read-modify-write of a JSON file as the library's own code
// uses it, with Results: JsonFileTransaction is this with its outcomes in
// the public form (JsonUpdateResult), and the settings store's Save uses
// it directly, so that no outcome is turned into the public form and back.
#ifndef VEXORA_SRC_FILE_TRANSACTION_H_
#define VEXORA_SRC_FILE_TRANSACTION_H_

#include <json/value.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/result.h"
#include "vexora/json_file.h"

namespace vexora {
namespace detail {

class FileLock;

// The operation of a Begin whose lock could not be had (a sentence naming
// the lock file is its reason; EWOULDBLOCK when the wait ran out).
constexpr char kLockOperation[] = "lock";

inline bool IsLockFailure(const Result& result) {
  return std::strcmp(result.operation, kLockOperation) == 0;
}

class FileTransaction {
 public:
  FileTransaction();
  ~FileTransaction();
  FileTransaction(const FileTransaction&) = delete;
  FileTransaction& operator=(const FileTransaction&) = delete;

  // JsonFileTransaction::Begin. A failure: a symbolic link refused (its
  // errno and why), the lock not had (kLockOperation), or a link that
  // appeared at the file's place (ELOOP); each with its reason in words.
  Result Begin(const std::string& path, const JsonLockWait& wait, const std::string* known);

  // JsonFileTransaction::Install and InstallDocument. A refusal of the
  // text or the document has its reason in words (the prefix given first);
  // a failure to write names the call and has none. After a success,
  // sync() holds the failure of the directory's fsync after the rename,
  // when it failed (the new text is in place all the same).
  Result Install(const std::string& text, const std::string& rights_from);
  Result InstallDocument(const Json::Value& document, std::string* text_out);

  const JsonFileText& current() const { return current_; }
  bool unchanged() const { return unchanged_; }
  const std::string& kept() const { return kept_; }
  const std::string& not_kept() const { return not_kept_; }
  const Result& sync() const { return sync_; }

  void End();

 private:
  Result Replace(const std::string& text, const std::string& rights_from);

  std::string path_;                // the file the transaction reads and replaces
  std::unique_ptr<FileLock> lock_;  // held from Begin to End
  bool begun_ = false;
  bool installed_ = false;
  bool unchanged_ = false;
  JsonFileText current_;
  std::string kept_;      // where the replaced file went
  std::string not_kept_;  // why it could not be kept
  Result sync_;           // the directory's fsync after the rename
};

}  // namespace detail
}  // namespace vexora

#endif  // VEXORA_SRC_FILE_TRANSACTION_H_

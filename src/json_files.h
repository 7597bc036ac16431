// The library's own entry points to its JSON file code, beyond the public
// ones of vexora/json_io.h.
#ifndef VEXORA_SRC_JSON_FILES_H_
#define VEXORA_SRC_JSON_FILES_H_

#include <json/value.h>

#include <string>

#include "vexora/json_io.h"

namespace vexora {
namespace detail {

// ReadJsonFile, optionally refusing a symbolic link at `path` (ELOOP): the
// update path never reads through a link it would then replace.
bool ReadJsonFileAt(const std::string& path, Json::Value& out, std::string* error,
                    bool follow_links);

// WriteJsonFile, telling a refused document (`refused`: its text would not
// read back, nothing was touched) from a failure of the system.
bool WriteJsonFileAt(const std::string& path, const Json::Value& value, int* sync_error,
                     bool& refused);

// Whether LockedUpdate writes a document equal to the file's.
enum class UpdateMode {
  kSkipUnchanged,  // no: the file keeps its bytes and inode
  kAlwaysWrite,    // yes: the file gets the library's layout, as a save does
};

// UpdateJsonFile with a fall-back: when the file exists but cannot be read
// as a JSON object, `change` starts from a copy of `*fallback` instead of
// failing (a null `fallback` fails as UpdateJsonFile does). When `written`
// is given, it receives the document written. errno is that of the failure.
JsonUpdateResult LockedUpdate(const std::string& path, const JsonChange& change,
                              const Json::Value* fallback, UpdateMode mode, Json::Value* written);

}  // namespace detail
}  // namespace vexora

#endif  // VEXORA_SRC_JSON_FILES_H_

// The library's own entry points to its JSON file code, beyond the public
// ones of vexora/json_file.h.
#ifndef VEXORA_SRC_FILE_JSON_FILE_H_
#define VEXORA_SRC_FILE_JSON_FILE_H_

#include <json/value.h>

#include <string>

#include "os/posix_io.h"
#include "vexora/json_file.h"

namespace vexora {
namespace detail {

// The whole text of the file at `path` (a regular file of at most
// kMaxJsonFileSize bytes), with ReadJsonFile's errno and `error` rules;
// optionally refusing a symbolic link (ELOOP).
bool ReadJsonFileText(const std::string& path, std::string& text, std::string* error,
                      bool follow_links);

// ReadJsonFileText for a caller that knows what the file held: `is_known`
// tells that it still holds exactly `known` (then `text` stays empty);
// otherwise `text` receives its text. The known text is compared a piece at
// a time, so a file that still holds it costs no buffer of its size.
bool ReadJsonFileTextUnless(const std::string& path, const std::string& known, std::string& text,
                            bool& is_known, bool follow_links);

// How LoadJsonFile reads.
struct LoadOptions {
  // False: a symbolic link at the path is refused (ELOOP); the update path
  // never reads through a link it would then replace.
  bool follow_links = true;
  // Whether only a JSON object loads.
  bool object = true;
  // When not null, receives the file's text on success.
  std::string* text = nullptr;
};

// The one load of a JSON file: the document, or why not in `failure`
// (LoadJsonObjectFile and ReadJsonFile are this load). errno is not set.
bool LoadJsonFile(const std::string& path, Json::Value& out, JsonFileFailure& failure,
                  const LoadOptions& options);

// WriteJsonFile, telling a refused document from a failure of the system:
// `refusal` is null unless the document's text would not read back (then
// nothing was touched and it says why in words, as JsonFileRefusal does).
// On success `text_out`, when given, holds the text written; it is rendered
// there, so the capacity it comes with is used (on failure its contents are
// unspecified).
bool WriteJsonFileAt(const std::string& path, const Json::Value& value, int* sync_error,
                     const char*& refusal, std::string* text_out = nullptr);

}  // namespace detail
}  // namespace vexora

#endif  // VEXORA_SRC_FILE_JSON_FILE_H_

// Whole-file input and output of JSON files for the library's own callers:
// the one load every reader shares, the read that skips a file still
// holding a known text, and the replacement of a file by a document's
// text. The public calls of vexora/json_file.h are made of these.
#ifndef VEXORA_SRC_FILE_FILE_IO_H_
#define VEXORA_SRC_FILE_FILE_IO_H_

#include <json/value.h>

#include <string>

#include "os/posix_io.h"
#include "vexora/json_file.h"

namespace vexora {
namespace detail {

// Reads the file at `path` (a regular file of at most kMaxJsonFileSize
// bytes; a symbolic link refused with ELOOP unless `follow_links`) unless
// it still holds exactly `known`: then `unchanged` is true and `text`
// stays empty; otherwise `text` receives its text. The known text is
// compared a piece at a time, so a file that still holds it costs no
// buffer of its size. A failure names the errno (0 for a file that is not
// a regular one, or too large) with the reason in words.
Result ReadIfChanged(const std::string& path, const std::string& known, std::string& text,
                     bool& unchanged, bool follow_links);

// How LoadJsonFile reads.
struct LoadOptions {
  // False: a symbolic link at the path is refused (ELOOP); the update path
  // never reads through a link it would then replace.
  bool follow_links = true;
  // Whether only a JSON object loads.
  bool object = true;
  // When not null, receives the file's text on success.
  std::string* text = nullptr;
  // Whether `text` also receives a text that was read but did not load (a
  // syntax error, not an object), for the writer that repairs it.
  bool text_of_refused = false;
  // When not null, receives whether the file's text was read, as it is
  // also when it then did not load.
  bool* was_read = nullptr;
};

// The one load of a JSON file: the document, or why not in `failure`
// (LoadJsonObjectFile and ReadJsonFile are this load). errno is not set.
bool LoadJsonFile(const std::string& path, Json::Value& out, JsonFileFailure& failure,
                  const LoadOptions& options);

// Parses `text` as LoadJsonFile does a file's (only an object when
// `object`): the document into `out`, or false with why in `failure`'s
// reason and place, `out` unchanged.
bool LoadJsonText(const std::string& text, Json::Value& out, JsonFileFailure& failure, bool object);

// WriteJsonFile as a Result: a document whose text would not read back is
// refused as operation "render", with the reason in words, before anything
// is touched; a failure of the system names its call. After the rename
// only the directory sync can fail, as ReplaceFile returns it (InPlace()
// is then true). Once in place, `text_out`, when given, holds the text
// written; it is rendered there, so the capacity it comes with is used
// (on failure its contents are unspecified).
Result ReplaceJsonFile(const std::string& path, const Json::Value& value, std::string* text_out);

}  // namespace detail
}  // namespace vexora

#endif  // VEXORA_SRC_FILE_FILE_IO_H_

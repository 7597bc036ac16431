// Whole-file input and output of JSON files for the library's own callers:
// the one load every reader shares, the read that skips a file still
// holding a known text, and the replacement of a file by a document's
// text. The public calls of vexora/json_file.h are made of these.
#ifndef VEXORA_SRC_FILE_FILE_IO_H_
#define VEXORA_SRC_FILE_FILE_IO_H_

#include <json/value.h>

#include <cstddef>
#include <optional>
#include <string>

#include "os/posix_io.h"
#include "vexora/json_file.h"

namespace vexora {
namespace detail {

// Reads the file at `path` (a regular file of at most kMaxJsonFileSize
// bytes; a symbolic link refused with ELOOP unless `follow_links`) unless
// it still holds exactly `known`: then `changed` is left empty; otherwise
// it receives the file's text. The known text is compared a piece at a
// time, so a file that still holds it costs no buffer of its size. A
// failure names the errno (0 for a file that is not a regular one, or too
// large) with the reason in words.
Result ReadIfChanged(const std::string& path, const std::string& known, bool follow_links,
                     std::optional<std::string>& changed);

// How LoadJsonFile reads.
struct LoadOptions {
  // False: a symbolic link at the path is refused (ELOOP); the update path
  // never reads through a link it would then replace.
  bool follow_links = true;
  // Whether only a JSON object loads.
  bool object = true;
  // When not null, receives the file's text once it is read, also when it
  // then does not load (the place of a syntax error is in it; the writer
  // that repairs a file needs it).
  std::string* text = nullptr;
  // When not null, receives whether the file's text was read.
  bool* was_read = nullptr;
  // When not null, receives the offset of a syntax error, or kNoOffset.
  std::size_t* syntax_offset = nullptr;
};

// What a load's syntax_offset holds for any other outcome.
constexpr std::size_t kNoOffset = static_cast<std::size_t>(-1);

// The one load of a JSON file (LoadJsonObjectFile and ReadJsonFile are
// this load): the document into `out`; or a failure of operation "read"
// with the errno of the system's refusal (0 for a file that is not a
// regular one, or too large) and what failed in words ("cannot open"), or
// one of operation "parse" with the reason ("not valid JSON: ...", "the
// document is not a JSON object"); `out` is then unchanged. errno is not
// set.
Result LoadJsonFile(const std::string& path, Json::Value& out, const LoadOptions& options);

// Parses `text` as LoadJsonFile does a file's (only an object when
// `object`), with the offset of a syntax error in `syntax_offset` when
// given (kNoOffset otherwise).
Result LoadJsonText(const std::string& text, Json::Value& out, bool object,
                    std::size_t* syntax_offset = nullptr);

// The public form of `failed`, a failed load or read of the file at `path`:
// its errno, its reason in words (a read failure's with the errno's text)
// and, for a syntax error at `syntax_offset` of `text`, the place.
JsonFileFailure LoadFailure(const std::string& path, const Result& failed, const std::string& text,
                            std::size_t syntax_offset);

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

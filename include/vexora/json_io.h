// Strict JSON text and whole-file reading and writing.
//
// Reading accepts exactly the JSON of RFC 8259, checked before jsoncpp sees
// the text: no comments, no trailing commas or content, numbers only in the
// standard form (no leading zeros, "+", "." without digits, NaN or Infinity),
// no raw control characters in strings, no byte order mark, and only valid
// UTF-8 (no overlong forms, no encoded surrogates, nothing above U+10FFFF);
// "\u" escapes must pair surrogates correctly. Nesting deeper than
// kMaxJsonDepth arrays and objects is refused instead of exhausting the
// stack. Duplicate keys are valid JSON: the last value wins. A number beyond
// the range of a double is refused; a smaller one that a double cannot hold
// exactly becomes the nearest double (or 0).
//
// Writing keeps UTF-8 as is, so a string read and written again keeps its
// bytes. WriteJsonFile replaces its file atomically and durably.
//
// All functions are reentrant; the files themselves are the caller's to keep
// apart (see WriteJsonFile).
#ifndef VEXORA_JSON_IO_H_
#define VEXORA_JSON_IO_H_

#include <json/value.h>

#include <cstddef>
#include <string>

#include "vexora/export.h"

namespace vexora {

/// The deepest nesting of arrays and objects that the reader accepts.
constexpr int kMaxJsonDepth = 128;

/// The largest file that ReadJsonFile reads (16 MiB); a larger one is
/// refused without being read, so a runaway file cannot exhaust memory.
constexpr std::size_t kMaxJsonFileSize = std::size_t{16} << 20;

/// Parses `text` as one strict JSON text (see above). On success `out` holds
/// the value and the result is true; otherwise `out` is unchanged and, when
/// `error` is given, it receives a short description with the byte offset.
/// Never throws for bad input.
VEXORA_EXPORT bool ParseJson(const std::string& text, Json::Value& out,
                             std::string* error = nullptr);

/// Reads the whole file at `path` and parses it with ParseJson.
///
/// Returns false when the file cannot be opened or read, is not a regular
/// file, is larger than kMaxJsonFileSize, or is not valid JSON; `out` is then
/// unchanged. errno is set to 0 on entry and is non-zero afterwards only when
/// the system refused an operation (ENOENT, EACCES, EISDIR for a directory,
/// ...); a syntax error, a FIFO or device, or an oversized file leaves it 0.
/// Opening never blocks, not even on a FIFO. A symbolic link is followed.
VEXORA_EXPORT bool ReadJsonFile(const std::string& path, Json::Value& out,
                                std::string* error = nullptr);

/// Writes `value` to the file at `path`, pretty-printed with a final newline,
/// replacing the file atomically and durably:
///  1. a new file is created exclusively in the same directory (a planted
///     link is never followed), written, flushed and fsync'ed;
///  2. it gets the old file's permission bits (and, when running as root,
///     its owner and group); a new file gets 0666 less the umask;
///  3. it is renamed over `path`, and the directory is fsync'ed.
/// A crash at any moment leaves either the old or the new document at
/// `path`, never a mix or an empty file. On a failure before the rename the
/// old file is untouched and the new one is removed; a failure of the final
/// directory fsync leaves the new document in place but not yet durable.
///
/// A temporary file left by a process that died while saving is removed by
/// the next save to the same path. Concurrent writers to one path are safe
/// for the file (one of the documents wins whole) but not ordered: a
/// read-modify-write needs the caller's own lock.
///
/// When `path` is a symbolic link, the link itself is replaced by a regular
/// file holding the new document; the file it pointed to is left as it was.
///
/// A document holding an infinite number is refused with ERANGE, and one
/// holding a string or member name that is not valid UTF-8 with EILSEQ,
/// before anything is written: its text would not read back. (NaN is
/// written as null, as jsoncpp does.)
///
/// Returns false on failure with errno naming the system's refusal (errno is
/// set to 0 on entry and is 0 after a success).
VEXORA_EXPORT bool WriteJsonFile(const std::string& path, const Json::Value& value);

/// The compact JSON text of `value`: one line, no trailing newline, UTF-8
/// kept as is, control characters escaped.
VEXORA_EXPORT std::string JsonToString(const Json::Value& value);

/// The indented JSON text of `value` (four blanks a level), as WriteJsonFile
/// writes it, with a final newline.
VEXORA_EXPORT std::string JsonToStyledString(const Json::Value& value);

/// A Json::Value that reads and writes itself as a whole file; the settings
/// store keeps its document in one. Its file holds one JSON object.
class VEXORA_EXPORT JsonDocument : public Json::Value {
 public:
  JsonDocument() = default;
  /// A copy of `other`.
  // cppcheck-suppress noExplicitConstructor ; implicit by design
  JsonDocument(const Json::Value& other) : Json::Value(other) {}  // NOLINT: implicit by design
  /// Replaces this value with a copy of `other`.
  JsonDocument& operator=(const Json::Value& other) {
    Json::Value::operator=(other);
    return *this;
  }

  /// Reads the file at `path` with ReadJsonFile. Succeeds only when the file
  /// holds a JSON object, which then replaces this value; on failure this
  /// value is unchanged (errno as ReadJsonFile leaves it; a valid document
  /// that is not an object leaves errno 0).
  bool fromFile(const std::string& path);

  /// Writes this value to the file at `path` with WriteJsonFile.
  bool toFile(const std::string& path) const;
};

}  // namespace vexora

#endif  // VEXORA_JSON_IO_H_

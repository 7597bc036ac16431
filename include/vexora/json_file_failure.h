/// @file
/// vexora::JsonFileFailure, why a JSON file did not load: what the loads of
/// vexora/json_file.h report and what vexora::settings::LoadError carries,
/// in a header of its own so that a program of the settings store gets the
/// failure without the file functions.
#ifndef VEXORA_JSON_FILE_FAILURE_H_
#define VEXORA_JSON_FILE_FAILURE_H_

#include <cstddef>
#include <string>

namespace vexora {

/// Why a JSON file did not load: what a person or a program needs to mend
/// it, beside the plain "did not load".
struct JsonFileFailure {
  /// The file.
  std::string path;
  /// The errno of the system's refusal (ENOENT, EACCES, EISDIR, ELOOP, ...),
  /// or 0 when the file was read and its contents were refused.
  int error = 0;
  /// In words, as ReadJsonFile's `error` has it: "cannot open: Permission
  /// denied", "not a regular file", "file larger than 16 MiB", "not valid
  /// JSON: ':' expected at offset 17", "the document is not a JSON object".
  std::string reason;
  /// For a text that is not valid JSON, the 1-based line of the first byte
  /// that cannot be read; 0 otherwise.
  std::size_t line = 0;
  /// Its 1-based column, in characters (a UTF-8 sequence counts one).
  std::size_t column = 0;
  /// Its byte offset in the file.
  std::size_t offset = 0;
  /// That line's text, without its line end; "" for other failures.
  std::string line_text;
};

}  // namespace vexora

#endif  // VEXORA_JSON_FILE_FAILURE_H_

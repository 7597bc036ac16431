// The JSON file functions: the strict reader over one bounded read of a
// regular file, and the rendered text through the atomic replacement.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "atomic_file.h"
#include "json_files.h"
#include "posix_io.h"
#include "vexora/json_io.h"

namespace vexora {
namespace {

// Why a file could not be read: the words for people, and the errno of the
// system's refusal (0 when the system refused nothing).
struct ReadFailure {
  const char* what;
  int error;
};

// Reads the text of the file at `path`; false with `failure` filled in.
bool ReadRegularFile(const std::string& path, bool follow_links, std::string& text,
                     ReadFailure& failure) {
  using detail::Sys;
  detail::Fd fd;
  // O_NONBLOCK keeps the open of a FIFO without a writer from blocking.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW);
  if (const detail::IoResult opened = detail::Open(path.c_str(), flags, 0, fd); !opened.ok()) {
    failure = {"cannot open", opened.error};
    return false;
  }
  struct stat st {};
  if (const detail::IoResult statted =
          detail::Check("fstat", [&] { return Sys().fstat(fd.get(), &st); });
      !statted.ok()) {
    failure = {"cannot stat", statted.error};
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    failure = {"cannot read", EISDIR};  // what read() answers for a directory
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    failure = {"not a regular file", 0};
    return false;
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxJsonFileSize) {
    failure = {"file larger than 16 MiB", 0};
    return false;
  }
  // One byte past the limit shows a file that grew while it was read.
  text.reserve(static_cast<std::size_t>(st.st_size) + 1);
  const detail::IoResult read = detail::ReadUpTo(fd.get(), text, kMaxJsonFileSize + 1);
  if (!read.ok()) {
    failure = {"cannot read", read.error};
    return false;
  }
  if (text.size() > kMaxJsonFileSize) {
    failure = {"file larger than 16 MiB", 0};
    return false;
  }
  return true;
}

}  // namespace

bool ReadJsonFile(const std::string& path, Json::Value& out, std::string* error) {
  return detail::ReadJsonFileAt(path, out, error, true);
}

bool detail::ReadJsonFileText(const std::string& path, std::string& text, std::string* error,
                              bool follow_links) {
  ReadFailure failure{"", 0};
  if (!ReadRegularFile(path, follow_links, text, failure)) {
    if (error != nullptr) {
      *error = failure.error != 0 ? std::string(failure.what) + ": " + ErrorText(failure.error)
                                  : failure.what;
    }
    errno = failure.error;
    return false;
  }
  errno = 0;
  return true;
}

bool detail::ReadJsonFileAt(const std::string& path, Json::Value& out, std::string* error,
                            bool follow_links, std::string* text_out) {
  std::string text;
  if (!ReadJsonFileText(path, text, error, follow_links)) {
    return false;
  }
  std::string parse_error;
  if (!ParseJson(text, out, &parse_error)) {
    if (error != nullptr) {
      *error = "not valid JSON: " + parse_error;
    }
    return false;
  }
  if (text_out != nullptr) {
    text_out->swap(text);
  }
  return true;
}

bool WriteJsonFile(const std::string& path, const Json::Value& value, int* sync_error) {
  bool refused = false;
  return detail::WriteJsonFileAt(path, value, sync_error, refused, nullptr);
}

bool detail::WriteJsonFileAt(const std::string& path, const Json::Value& value, int* sync_error,
                             bool& refused, std::string* text_out) {
  refused = false;
  if (sync_error != nullptr) {
    *sync_error = 0;
  }
  // Rendered straight into the caller's string when there is one: a caller
  // that reserved room for the text spares its growth.
  std::string local;
  std::string& text = text_out != nullptr ? *text_out : local;
  const char* why = "";
  if (const int reason = RenderForFile(value, text, why)) {
    errno = reason;  // the file would not read back
    refused = true;
    return false;
  }
  IoResult sync;
  const IoResult replaced = ReplaceFile(path, text, sync);
  if (!replaced.ok()) {
    errno = replaced.error;
    return false;
  }
  if (sync_error != nullptr) {
    *sync_error = sync.error;
  }
  errno = sync.error;
  return true;
}

}  // namespace vexora

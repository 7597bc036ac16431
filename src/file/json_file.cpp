// The JSON file functions: the strict reader over one bounded read of a
// regular file, and the rendered text through the atomic replacement.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "file/json_file.h"
#include "os/atomic_file.h"
#include "os/posix_io.h"
#include "text/parser.h"
#include "text/writer.h"
#include "vexora/json_file.h"

namespace vexora {
namespace {

// Why a file could not be read: the words for people, and the errno of the
// system's refusal (0 when the system refused nothing).
struct ReadFailure {
  const char* what;
  int error;
};

// Opens the file at `path` for reading and checks that it is a regular file
// of at most kMaxJsonFileSize bytes; false with `failure` filled in.
bool OpenRegularFile(const std::string& path, bool follow_links, detail::Fd& fd, struct stat& st,
                     ReadFailure& failure) {
  using detail::Sys;
  // O_NONBLOCK keeps the open of a FIFO without a writer from blocking.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW);
  if (const detail::IoResult opened = detail::Open(path.c_str(), flags, 0, fd); !opened.ok()) {
    failure = {"cannot open", opened.error};
    return false;
  }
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
  return true;
}

// The rest of an open file, appended to `text` (read straight into it when
// it is empty); one byte past the limit shows a file that grew while it was
// read.
bool ReadRest(int fd, std::string& text, ReadFailure& failure) {
  std::string rest;
  std::string& into = text.empty() ? text : rest;
  const detail::IoResult read = detail::ReadUpTo(fd, into, kMaxJsonFileSize + 1 - text.size());
  if (!read.ok()) {
    failure = {"cannot read", read.error};
    return false;
  }
  if (&into != &text) text += rest;
  if (text.size() > kMaxJsonFileSize) {
    failure = {"file larger than 16 MiB", 0};
    return false;
  }
  return true;
}

// Reads the text of the file at `path`; false with `failure` filled in.
bool ReadRegularFile(const std::string& path, bool follow_links, std::string& text,
                     ReadFailure& failure) {
  detail::Fd fd;
  struct stat st {};
  if (!OpenRegularFile(path, follow_links, fd, st, failure)) {
    return false;
  }
  text.clear();
  text.reserve(static_cast<std::size_t>(st.st_size) + 1);
  return ReadRest(fd.get(), text, failure);
}

// Fills `failure` into the caller's error text and errno.
void Report(const ReadFailure& failure, std::string* error) {
  if (error != nullptr) {
    *error = failure.error != 0
                 ? std::string(failure.what) + ": " + detail::ErrorText(failure.error)
                 : failure.what;
  }
  errno = failure.error;
}

}  // namespace

bool ReadJsonFile(const std::string& path, Json::Value& out, std::string* error) {
  JsonFileFailure failure;
  detail::LoadOptions options;
  options.object = false;
  const bool loaded = detail::LoadJsonFile(path, out, failure, options);
  if (!loaded && error != nullptr) {
    *error = failure.reason;
  }
  errno = failure.error;
  return loaded;
}

bool detail::ReadJsonFileText(const std::string& path, std::string& text, std::string* error,
                              bool follow_links) {
  ReadFailure failure{"", 0};
  if (!ReadRegularFile(path, follow_links, text, failure)) {
    Report(failure, error);
    return false;
  }
  errno = 0;
  return true;
}

// The path first, then the text it is compared with, as the library's
// other file calls take their path first.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
bool detail::ReadJsonFileTextUnless(const std::string& path, const std::string& known,
                                    std::string& text, bool& is_known, bool follow_links) {
  text.clear();
  is_known = false;
  ReadFailure failure{"", 0};
  Fd fd;
  struct stat st {};
  if (!OpenRegularFile(path, follow_links, fd, st, failure)) {
    Report(failure, nullptr);
    return false;
  }
  if (static_cast<std::uint64_t>(st.st_size) == known.size()) {
    // Compared a piece at a time: the file that holds the known text, the
    // usual case, needs no buffer of its size.
    constexpr std::size_t kPiece = std::size_t{64} << 10;
    const std::unique_ptr<char[]> piece(new char[kPiece]);
    std::size_t matched = 0;
    while (true) {
      const ssize_t n = RetryOnEintr([&] { return Sys().read(fd.get(), piece.get(), kPiece); });
      if (n < 0) {
        Report({"cannot read", errno}, nullptr);
        return false;
      }
      const auto got = static_cast<std::size_t>(n);
      if (got == 0 && matched == known.size()) {
        is_known = true;
        errno = 0;
        return true;
      }
      if (got == 0 || got > known.size() - matched ||
          std::memcmp(piece.get(), known.data() + matched, got) != 0) {
        // Another text: the bytes up to here were the known ones.
        text.assign(known, 0, matched);
        text.append(piece.get(), got);
        break;
      }
      matched += got;
    }
  }
  if (!ReadRest(fd.get(), text, failure)) {
    Report(failure, nullptr);
    return false;
  }
  errno = 0;
  return true;
}

// Fills in where a syntax error at `offset` of `text` stands, as a person
// counts: lines from 1, columns in characters from 1.
void Locate(const std::string& text, std::size_t offset, JsonFileFailure& failure) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::size_t column = 1;
  for (std::size_t i = line_start; i < offset; ++i) {
    // A UTF-8 continuation byte is part of the character before it.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
  }
  std::size_t line_end = text.find('\n', line_start);
  if (line_end == std::string::npos) line_end = text.size();
  if (line_end > line_start && text[line_end - 1] == '\r') --line_end;
  failure.line = line;
  failure.column = column;
  failure.offset = offset;
  failure.line_text = text.substr(line_start, line_end - line_start);
}

bool detail::LoadJsonFile(const std::string& path, Json::Value& out, JsonFileFailure& failure,
                          const LoadOptions& options) {
  failure = JsonFileFailure();
  failure.path = path;
  std::string text;
  ReadFailure read{"", 0};
  if (!ReadRegularFile(path, options.follow_links, text, read)) {
    failure.error = read.error;
    failure.reason = read.error != 0 ? std::string(read.what) + ": " + ErrorText(read.error)
                                     : std::string(read.what);
    return false;
  }
  Json::Value value;
  SyntaxError syntax;
  if (!ParseJsonText(text, value, &syntax)) {
    failure.reason = std::string("not valid JSON: ") + syntax.message + " at offset " +
                     std::to_string(syntax.offset);
    Locate(text, syntax.offset, failure);
    return false;
  }
  if (options.object && !value.isObject()) {
    failure.reason = "the document is not a JSON object";
    return false;
  }
  out.swap(value);
  if (options.text != nullptr) {
    options.text->swap(text);
  }
  return true;
}

bool LoadJsonObjectFile(const std::string& path, Json::Value& out, JsonFileFailure* failure,
                        std::string* text) {
  JsonFileFailure local;
  detail::LoadOptions options;
  options.text = text;
  const int saved_errno = errno;
  const bool loaded =
      detail::LoadJsonFile(path, out, failure != nullptr ? *failure : local, options);
  errno = saved_errno;
  return loaded;
}

bool WriteJsonFile(const std::string& path, const Json::Value& value, int* sync_error) {
  const char* refusal = nullptr;
  return detail::WriteJsonFileAt(path, value, sync_error, refusal, nullptr);
}

bool detail::WriteJsonFileAt(const std::string& path, const Json::Value& value, int* sync_error,
                             const char*& refusal, std::string* text_out) {
  refusal = nullptr;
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
    refusal = why;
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

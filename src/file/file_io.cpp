// The JSON file functions: the strict reader over one bounded read of a
// regular file, and the rendered text through the atomic replacement.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "file/file_io.h"
#include "os/atomic_file.h"
#include "os/posix_io.h"
#include "text/parser.h"
#include "text/writer.h"
#include "vexora/json_file.h"

namespace vexora {
namespace {

using detail::Result;

// A failure to read the file: `what` in words for people and the errno of
// the system's refusal (0 when the system refused nothing).
Result ReadFailure(const char* what, int error) { return {error, "read", what}; }

// The words of a read failure, as ReadJsonFile's `error` has them.
std::string Describe(const Result& failure) {
  return failure.error != 0 ? failure.reason + ": " + detail::ErrorText(failure.error)
                            : failure.reason;
}

// Opens the file at `path` for reading and checks that it is a regular file
// of at most kMaxJsonFileSize bytes.
Result OpenRegularFile(const std::string& path, bool follow_links, detail::Fd& fd,
                       struct stat& st) {
  using detail::Sys;
  // O_NONBLOCK keeps the open of a FIFO without a writer from blocking.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW);
  if (const Result opened = detail::Open(path.c_str(), flags, 0, fd); !opened.ok()) {
    return ReadFailure("cannot open", opened.error);
  }
  if (const Result statted = detail::Call("fstat", [&] { return Sys().fstat(fd.get(), &st); });
      !statted.ok()) {
    return ReadFailure("cannot stat", statted.error);
  }
  if (S_ISDIR(st.st_mode)) {
    return ReadFailure("cannot read", EISDIR);  // what read() answers for a directory
  }
  if (!S_ISREG(st.st_mode)) {
    return ReadFailure("not a regular file", 0);
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxJsonFileSize) {
    return ReadFailure("file larger than 16 MiB", 0);
  }
  return {};
}

// The rest of an open file, appended to `text` (read straight into it when
// it is empty); one byte past the limit shows a file that grew while it was
// read.
Result ReadRest(int fd, std::string& text) {
  std::string rest;
  std::string& into = text.empty() ? text : rest;
  const Result read = detail::ReadUpTo(fd, into, kMaxJsonFileSize + 1 - text.size());
  if (!read.ok()) {
    return ReadFailure("cannot read", read.error);
  }
  if (&into != &text) text += rest;
  if (text.size() > kMaxJsonFileSize) {
    return ReadFailure("file larger than 16 MiB", 0);
  }
  return {};
}

// Reads the text of the file at `path`.
Result ReadRegularFile(const std::string& path, bool follow_links, std::string& text) {
  detail::Fd fd;
  struct stat st {};
  if (Result opened = OpenRegularFile(path, follow_links, fd, st); !opened.ok()) {
    return opened;
  }
  text.clear();
  text.reserve(static_cast<std::size_t>(st.st_size) + 1);
  return ReadRest(fd.get(), text);
}

}  // namespace

bool ReadJsonFile(const std::string& path, Json::Value& out, std::string* error) {
  detail::LoadOptions options;
  options.object = false;
  const Result loaded = detail::LoadJsonFile(path, out, options);
  if (!loaded.ok() && error != nullptr) {
    *error = Describe(loaded);
  }
  errno = loaded.error;
  return loaded.ok();
}

// The path first, then the text it is compared with, as the library's
// other file calls take their path first.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
Result detail::ReadIfChanged(const std::string& path, const std::string& known, bool follow_links,
                             std::optional<std::string>& changed) {
  changed.reset();
  Fd fd;
  struct stat st {};
  if (Result opened = OpenRegularFile(path, follow_links, fd, st); !opened.ok()) {
    return opened;
  }
  std::string text;
  if (static_cast<std::uint64_t>(st.st_size) == known.size()) {
    // Compared a piece at a time: the file that holds the known text, the
    // usual case, needs no buffer of its size.
    constexpr std::size_t kPiece = std::size_t{64} << 10;
    const std::unique_ptr<char[]> piece(new char[kPiece]);
    std::size_t matched = 0;
    while (true) {
      const ssize_t n = RetryOnEintr([&] { return Sys().read(fd.get(), piece.get(), kPiece); });
      if (n < 0) {
        return ReadFailure("cannot read", errno);
      }
      const auto got = static_cast<std::size_t>(n);
      if (got == 0 && matched == known.size()) {
        return {};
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
  Result read = ReadRest(fd.get(), text);
  if (read.ok()) changed = std::move(text);
  return read;
}

void LocateJsonSyntaxError(const std::string& text, std::size_t offset, JsonFileFailure& failure) {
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

Result detail::LoadJsonFile(const std::string& path, Json::Value& out, const LoadOptions& options) {
  if (options.was_read != nullptr) *options.was_read = false;
  if (options.syntax_offset != nullptr) *options.syntax_offset = kNoOffset;
  std::string local;
  std::string& text = options.text != nullptr ? *options.text : local;
  text.clear();
  if (Result read = ReadRegularFile(path, options.follow_links, text); !read.ok()) {
    text.clear();
    return read;
  }
  if (options.was_read != nullptr) *options.was_read = true;
  return LoadJsonText(text, out, options.object, options.syntax_offset);
}

Result detail::LoadJsonText(const std::string& text, Json::Value& out, bool object,
                            std::size_t* syntax_offset) {
  if (syntax_offset != nullptr) *syntax_offset = kNoOffset;
  Json::Value value;
  std::size_t offset = 0;
  const Result parsed = ParseJsonText(text, value, &offset);
  if (!parsed.ok()) {
    if (syntax_offset != nullptr) *syntax_offset = offset;
    return {0, "parse", "not valid JSON: " + parsed.reason};
  }
  if (object && !value.isObject()) return {0, "parse", "the document is not a JSON object"};
  out.swap(value);
  return {};
}

JsonFileFailure detail::LoadFailure(const std::string& path, const Result& failed,
                                    const std::string& text, std::size_t syntax_offset) {
  JsonFileFailure failure;
  failure.path = path;
  failure.error = failed.error;
  failure.reason = Describe(failed);
  if (syntax_offset != kNoOffset) LocateJsonSyntaxError(text, syntax_offset, failure);
  return failure;
}

namespace {

// LoadJsonObjectFile and LoadJsonObjectFileNoFollow.
bool LoadObject(const std::string& path, bool follow_links, Json::Value& out,
                JsonFileFailure* failure, std::string* text) {
  const int saved_errno = errno;
  std::string read;
  std::size_t offset = detail::kNoOffset;
  detail::LoadOptions options;
  options.follow_links = follow_links;
  options.text = &read;
  options.syntax_offset = &offset;
  const Result loaded = detail::LoadJsonFile(path, out, options);
  if (failure != nullptr) {
    *failure = loaded.ok() ? JsonFileFailure() : detail::LoadFailure(path, loaded, read, offset);
    if (loaded.ok()) failure->path = path;
  }
  if (loaded.ok() && text != nullptr) text->swap(read);
  errno = saved_errno;
  return loaded.ok();
}

}  // namespace

bool LoadJsonObjectFile(const std::string& path, Json::Value& out, JsonFileFailure* failure,
                        std::string* text) {
  return LoadObject(path, true, out, failure, text);
}

bool LoadJsonObjectFileNoFollow(const std::string& path, Json::Value& out, JsonFileFailure* failure,
                                std::string* text) {
  return LoadObject(path, false, out, failure, text);
}

std::string JsonPreviousPath(const std::string& path) { return detail::PreviousPath(path); }

std::string JsonUnloadedPath(const std::string& path) { return detail::UnloadedPath(path); }

bool WriteJsonFile(const std::string& path, const Json::Value& value, int* sync_error) {
  const detail::Result written = detail::ReplaceJsonFile(path, value, nullptr);
  const bool in_place = detail::InPlace(written);
  if (sync_error != nullptr) {
    *sync_error = in_place ? written.error : 0;
  }
  errno = written.error;
  return in_place;
}

detail::Result detail::ReplaceJsonFile(const std::string& path, const Json::Value& value,
                                       std::string* text_out) {
  // Rendered straight into the caller's string when there is one: a caller
  // that reserved room for the text spares its growth.
  std::string local;
  std::string& text = text_out != nullptr ? *text_out : local;
  if (Result rendered = RenderForFile(value, text); !rendered.ok()) {
    return rendered;  // the file would not read back
  }
  return ReplaceFile(path, text);
}

}  // namespace vexora

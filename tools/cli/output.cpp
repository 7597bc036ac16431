#include "cli/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vexora/json_text.h"

namespace vexora {
namespace tool {

void Print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

namespace {

// The length of the valid UTF-8 sequence at `at` (shortest form, no
// surrogate, at most U+10FFFF), or 0.
std::size_t Utf8SequenceAt(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  if (first < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

void AppendHex(std::string& out, unsigned char byte) {
  constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0xF];
}

}  // namespace

std::string Printable(const std::string& text, bool keep_line_breaks) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    const std::size_t length = Utf8SequenceAt(text, at);
    // U+0080..U+009F, the C1 controls, are C2 80..C2 9F.
    const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
    const bool kept = (c >= 0x20 && c != 0x7F) || (keep_line_breaks && (c == '\n' || c == '\t'));
    if (length == 1 && kept) {
      out += text[at];
    } else if (length == 0 || length == 1 || c1) {
      for (std::size_t i = 0; i < std::max<std::size_t>(length, 1); ++i) {
        AppendHex(out, static_cast<unsigned char>(text[at + i]));
      }
    } else {
      out.append(text, at, length);
    }
    at += std::max<std::size_t>(length, 1);
  }
  return out;
}

std::string ShownJson(const std::string& json) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(json.size());
  for (std::size_t at = 0; at < json.size(); ++at) {
    const auto c = static_cast<unsigned char>(json[at]);
    const bool c1 = c == 0xC2 && at + 1 < json.size() &&
                    static_cast<unsigned char>(json[at + 1]) >= 0x80 &&
                    static_cast<unsigned char>(json[at + 1]) < 0xA0;
    if (c != 0x7F && !c1) {
      out += json[at];
      continue;
    }
    const unsigned code = c1 ? static_cast<unsigned char>(json[++at]) : c;
    out += "\\u00";
    out += kDigits[code >> 4];
    out += kDigits[code & 0xF];
  }
  return out;
}

std::string ValidUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8SequenceAt(text, at);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++at;
    } else {
      out.append(text, at, length);
      at += length;
    }
  }
  return out;
}

void PrintError(const std::string& message) {
  const std::string line = std::string(kProgram) + ": " + Printable(message, true) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void Note(const GlobalOptions& options, const std::string& message) {
  if (!options.quiet) PrintError(message);
}

void PrintReport(const ReportMembers& members) {
  std::string text = "{\"format_version\":" + std::to_string(kFormatVersion);
  for (const auto& [name, value] : members) {
    text += "," + JsonToString(Json::Value(name)) + ":" + JsonToString(value);
  }
  Print(ShownJson(ValidUtf8(text)) + "}\n");
}

std::string Quoted(const std::string& text) { return "'" + Printable(text) + "'"; }

std::string SystemText(int error) {
  // strerror_r, not strerror: its text may live in a buffer shared with
  // other threads (GNU form: returns the text).
  char buffer[128];
  return error != 0 ? strerror_r(error, buffer, sizeof buffer) : "no reason given by the system";
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the second is optional and named
Failure Usage(const std::string& message, const std::string& command) {
  const std::string more = command.empty() ? std::string(kProgram) + " --help"
                                           : std::string(kProgram) + " help " + command;
  return {kExitUsage, message + "\nTry " + Quoted(more) + " for more information."};
}

bool OpenStandardDescriptors() {
  bool output_closed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      output_closed = output_closed || fd == STDOUT_FILENO;
      const int opened = ::open("/dev/null", (fd == STDOUT_FILENO ? O_RDONLY : O_RDWR) | O_NOCTTY);
      if (opened != fd) {
        // /dev/null missing: nothing better to do than to stop here.
        _exit(kExitInternal);
      }
    }
  }
  errno = 0;
  return output_closed;
}

Failure OutputLost(const std::string& why) {
  return {kExitInternal, "cannot write to standard output: " + why};
}

int FinishOutput(int status, bool output_closed) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const Failure lost = OutputLost(output_closed ? "it is closed" : SystemText(errno));
    PrintError(lost.message);
    return lost.status;
  }
  return status;
}

}  // namespace tool
}  // namespace vexora

/*
 * Formats results and messages, writes them through stdio, and makes lost output show in the exit
 * status. OpenStandardDescriptors has to run before anything else is opened; the flag it returns
 * goes to FinishOutput, which runs last. Print ignores write errors, since stdout's error flag
 * keeps them until then.
 */
#include "output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vexora/json_text.h"

namespace vexora {
namespace tool {

// The explicit length lets NUL bytes through, which --null output needs.
void Print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void PrintError(const std::string& message) {
  const std::string line = std::string(kProgram) + ": " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void Note(const Options& options, const std::string& message) {
  if (!options.quiet) PrintError(message);
}

void PrintReport(const ReportMembers& members) {
  std::string text = "{\"format_version\":" + std::to_string(kFormatVersion);
  for (const auto& [name, value] : members) {
    // Names go through JsonToString as well, so quotes and control characters in them are escaped.
    text += "," + JsonToString(Json::Value(name)) + ":" + JsonToString(value);
  }
  Print(text + "}\n");
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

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
  // Ascending order matters: open() returns the lowest free descriptor, so with 0 open and 1
  // closed it returns 1, equal to fd.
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
  // Drops the EBADF left by the probe, which FinishOutput could otherwise report as its reason.
  errno = 0;
  return output_closed;
}

Failure OutputLost(const std::string& why) {
  return {kExitInternal, "cannot write to standard output: " + why};
}

int FinishOutput(int status, bool output_closed) {
  // ferror also catches a write that failed earlier, when this last flush has nothing left to
  // write and succeeds.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const Failure lost = OutputLost(output_closed ? "it is closed" : SystemText(errno));
    PrintError(lost.message);
    return lost.status;
  }
  return status;
}

}  // namespace tool
}  // namespace vexora

#include "cli/input.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "cli/output.h"
#include "tool.h"
#include "vexora/json_file.h"

namespace vexora {
namespace tool {

std::string ReadStandardInput(const std::string& what) {
  std::string text;
  char buffer[65536];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
    text.append(buffer, count);
    if (text.size() > kMaxJsonFileSize) {
      throw Failure{kExitUsage, what + " on standard input is larger than 16 MiB"};
    }
  }
  if (std::ferror(stdin)) {
    throw Failure{kExitUsage, "cannot read " + what + " from standard input: " + SystemText(errno)};
  }
  return text;
}

}  // namespace tool
}  // namespace vexora

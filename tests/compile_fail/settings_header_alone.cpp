// A program of the settings store gets from vexora/settings.h the store and
// the failure a LoadError carries, complete, and not the JSON file
// functions and their update protocol: the names below are free for the
// program's own use, as they would not be had the header brought in
// vexora/json_file.h.
#include <cstddef>
#include <string>

#include "vexora/settings.h"

namespace vexora {
struct JsonFileTransaction {
  int own = 0;
};
struct JsonLockWait {
  int own = 0;
};
}  // namespace vexora

std::size_t Line(const vexora::settings::LoadError& error) {
  const vexora::JsonFileFailure& failure = error.failure();
  return failure.line + failure.column + failure.offset + failure.reason.size() +
         failure.line_text.size() + failure.path.size() + static_cast<std::size_t>(failure.error);
}

int Own() { return vexora::JsonFileTransaction{}.own + vexora::JsonLockWait{}.own; }

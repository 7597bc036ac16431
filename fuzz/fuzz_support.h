// Helpers shared by the fuzz targets: a private scratch directory for the
// targets that must hand their input to the library as a file. (The failure
// lines the library writes are captured by the tests' own syslog
// interposition, tests/support/syslog_capture.h, linked in as well.)
#ifndef VEXORA_FUZZ_FUZZ_SUPPORT_H_
#define VEXORA_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexora {
namespace fuzz {

// The path of `name` in a directory made for this process on first use.
std::string ScratchPath(const std::string& name);

// Replaces the file at `path` with exactly `size` bytes of `data`.
void WriteScratchFile(const std::string& path, const std::uint8_t* data, std::size_t size);

// Stops the run with a message; libFuzzer records the input as a crash.
[[noreturn]] void Fail(const std::string& what);

}  // namespace fuzz
}  // namespace vexora

#endif  // VEXORA_FUZZ_FUZZ_SUPPORT_H_

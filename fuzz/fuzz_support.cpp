/*
 * Gives fuzz targets paths in one temporary directory per process, created on the first request
 * and removed at normal exit, and fills files there, aborting on any failure.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vexora {
namespace fuzz {
namespace {

// The scratch files have fixed names; removing the directory's entries and
// the directory itself at exit leaves nothing behind a finished run.
std::string& ScratchDir() {
  static std::string dir;
  return dir;
}

void RemoveScratch() {
  const std::string& dir = ScratchDir();
  if (dir.empty()) return;
  for (const char* name : {"settings", "meminfo"}) unlink((dir + "/" + name).c_str());
  rmdir(dir.c_str());
}

}  // namespace

std::string ScratchPath(const std::string& name) {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vexora-fuzz-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) Fail("mkdtemp failed");
    // Storing the path here constructs ScratchDir's static before the handler is registered, so at
    // exit it is destroyed only after RemoveScratch has read it.
    ScratchDir() = pattern;
    if (std::atexit(RemoveScratch) != 0) Fail("atexit failed");
    return pattern;
  }();
  return dir + "/" + name;
}

void WriteScratchFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Fail("cannot create " + path);
  std::size_t done = 0;
  // write may take fewer bytes than asked, so each pass resumes at done; size 0 leaves an empty
  // file.
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) Fail("cannot write " + path);
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

void Fail(const std::string& what) {
  static_cast<void>(std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str()));
  // abort skips atexit handlers, so the scratch files outlive a failed run.
  std::abort();
}

}  // namespace fuzz
}  // namespace vexora

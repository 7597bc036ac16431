#include "temp_dir.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vexora {
namespace test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vexora-test-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  nftw(
      path_.c_str(),
      [](const char* p, const struct stat*, int type, struct FTW*) {
        // A test may have made a file or folder read-only. A link is never
        // followed: chmod would change the file it names, wherever that is
        // (a link to /dev/zero, as root, made the device unreadable).
        if (type != FTW_SL && type != FTW_SLN) chmod(p, 0700);
        // Best effort: a file that cannot go must not stop the walk.
        static_cast<void>(::remove(p));
        return 0;
      },
      16, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

std::vector<std::string> TempDir::NamesIn(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): path, then what it holds
void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  if (!out.flush()) {
    throw std::runtime_error("cannot write " + path);
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::string DataPath(const std::string& relative) {
  const char* dir = std::getenv("VEXORA_TEST_DATA_DIR");
#ifdef VEXORA_TEST_DATA_DIR
  if (dir == nullptr) dir = VEXORA_TEST_DATA_DIR;
#endif
  if (dir == nullptr) {
    throw std::runtime_error("VEXORA_TEST_DATA_DIR is not set");
  }
  return std::string(dir) + "/" + relative;
}

}  // namespace test
}  // namespace vexora

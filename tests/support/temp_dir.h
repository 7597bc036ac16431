// A fresh temporary directory for one test, removed with its contents when
// the fixture ends.
#ifndef VEXORA_TESTS_TEMP_DIR_H_
#define VEXORA_TESTS_TEMP_DIR_H_

#include <string>
#include <vector>

namespace vexora {
namespace test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(const std::string& name) const;
  // The names in the directory, sorted, without "." and "..".
  std::vector<std::string> Names() const { return NamesIn(path_); }
  // The same for any directory.
  static std::vector<std::string> NamesIn(const std::string& dir);

 private:
  std::string path_;
};

// Whole-file helpers for fixtures.
void WriteFile(const std::string& path, const std::string& contents);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

// A fixture from tests/data, by its path below that folder.
std::string DataPath(const std::string& relative);

}  // namespace test
}  // namespace vexora

#endif  // VEXORA_TESTS_TEMP_DIR_H_

// Test-only: the files of the JSONTestSuite corpus under tests/data, by
// the prefix of their verdict (y_ must parse, n_ must fail, i_ is up to
// the reader).
#ifndef VEXORA_TESTS_JSON_CORPUS_H_
#define VEXORA_TESTS_JSON_CORPUS_H_

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace vexora {
namespace test {

inline std::vector<std::string> CorpusFiles(const std::string& prefix) {
  std::vector<std::string> names;
  const std::string dir = DataPath("JSONTestSuite");
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name.compare(0, prefix.size(), prefix) == 0 && name.size() > 5 &&
          name.compare(name.size() - 5, 5, ".json") == 0) {
        names.push_back(name);
      }
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string CorpusPath(const std::string& name) { return DataPath("JSONTestSuite/" + name); }

}  // namespace test
}  // namespace vexora

#endif  // VEXORA_TESTS_JSON_CORPUS_H_

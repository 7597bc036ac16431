// Makes a store write each kind of failure line once, to the real syslog:
// a load of an invalid file, a load of a directory, a save whose rename
// meets a directory, and a SetData of an array holding "%d%s%%". Prints
// "PID EUID" first so that the caller can expect the exact lines.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "vexora/error.h"
#include "vexora/settings.h"

using vexora::Error;
using vexora::settings::Settings;

namespace {

bool LoadFails(const std::string& path, const std::string& meminfo) {
  try {
    Settings store(path, meminfo);
  } catch (const Error& e) {
    return e.code() == Error::LOAD_SETTINGS_ERROR;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DIR MEMINFO\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const std::string meminfo = argv[2];
  std::printf("%d %u\n", static_cast<int>(getpid()), static_cast<unsigned>(geteuid()));
  std::fflush(stdout);

  const std::string invalid = dir + "/invalid";
  std::ofstream(invalid) << "{\"a\": ";
  const std::string directory = dir + "/directory";
  mkdir(directory.c_str(), 0755);
  if (!LoadFails(invalid, meminfo) || !LoadFails(directory, meminfo)) {
    std::fprintf(stderr, "a bad settings file loaded\n");
    return 1;
  }

  const std::string target = dir + "/target";
  Settings store(target, meminfo);
  mkdir(target.c_str(), 0755);  // the rename of the save now meets a directory
  try {
    store.Save();
    std::fprintf(stderr, "a save over a directory succeeded\n");
    return 1;
  } catch (const Error& e) {
    if (e.code() != Error::SAVE_SETTINGS_ERROR) return 1;
  }

  Json::Value array(Json::arrayValue);
  array.append("%d%s%%");
  store.SetData(array);
  return 0;
}

// The library's side of the real-disk crash runs (tests/realdisk/realdisk.py):
// saves and loads through the settings store, as the service does.
//
//   vexora_disk_driver save PATH MEMINFO DOC [CONTROL]
//     a store on PATH, SetData() of the JSON object in the file DOC, Save().
//     Prints "saved", or "saved, directory sync failed" when the save logged
//     its sync line; on Error prints "error CODE: REASON" and exits 1. With
//     CONTROL (the recorder's control file), writes "mark returned" there
//     the moment Save() returned, before anything else ("mark
//     returned-unsynced" after the sync line).
//   vexora_disk_driver killed-save PATH MEMINFO DOC
//     the same save in a child, SIGKILLed when it calls rename(): its
//     temporary file is written and synced, the old document still in
//     place. Prints "killed at the rename, N temporary file(s) left", or
//     exits 1 when the child was not killed there.
//   vexora_disk_driver load PATH MEMINFO
//     prints "missing" when there is no file at PATH, the store's document as
//     compact JSON when it loads, "unreadable: REASON: LINE" (exit 3, with
//     the failure line the store logged) when it throws; then a second line
//     "temporaries N" (the temporary files of saves, and of settings.prev
//     in the making); then a third, "previous " and what PATH.prev holds:
//     its document as compact JSON, "missing", or "unreadable: REASON".
//
// The library's failure lines go to standard error instead of syslog.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "vexora/error.h"
#include "vexora/json_io.h"
#include "vexora/settings.h"

namespace {

using vexora::settings::Settings;

// Set in the child of killed-save: its save dies at the rename.
bool kill_at_rename = false;

// The failure lines the library wrote, one a line.
std::string& Logged() {
  static std::string lines;
  return lines;
}

}  // namespace

// The library's failure lines go through syslog or vsyslog (or their
// fortified forms); this program's own definitions, exported
// (ENABLE_EXPORTS), take their place, so that a save can tell whether it
// logged its directory-sync line. Each line is also copied to standard
// error. "%m" is expanded as syslog does.
extern "C" void vsyslog(int, const char* format, va_list args) {
  const int error = errno;
  std::string expanded;
  for (const char* p = format; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 'm') {
      expanded += std::strerror(error);
      ++p;
    } else {
      expanded += *p;
      if (p[0] == '%' && p[1] == '%') expanded += *++p;
    }
  }
  char line[8192];
  std::vsnprintf(line, sizeof line, expanded.c_str(), args);
  Logged() += line;
  Logged() += '\n';
  std::fprintf(stderr, "%s\n", line);
  errno = error;
}

extern "C" void syslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsyslog(priority, format, args);
  va_end(args);
}

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" void __syslog_chk(int priority, int /*flag*/, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsyslog(priority, format, args);
  va_end(args);
}

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" void __vsyslog_chk(int priority, int /*flag*/, const char* format, va_list args) {
  vsyslog(priority, format, args);
}

// The library's rename, taken the same way: in the child of killed-save
// the save is SIGKILLed there, when its temporary file is written and
// synced and the old document is still in place.
extern "C" int rename(const char* from, const char* to) {
  if (kill_at_rename) raise(SIGKILL);
  using Rename = int (*)(const char*, const char*);
  static const auto next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  return next(from, to);
}

namespace {

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary files of saves of `path` in its directory: the new files,
// and the names of settings.prev in the making.
int CountTemporaries(const std::string& path) {
  const std::string prefix = "." + BaseOf(path) + ".tmp-";
  const std::string previous = "." + BaseOf(path) + ".prev-tmp-";
  DIR* dir = opendir(DirectoryOf(path).c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0 ||
        std::strncmp(entry->d_name, previous.c_str(), previous.size()) == 0) {
      ++count;
    }
  }
  closedir(dir);
  return count;
}

bool ReadDocument(const std::string& file, Json::Value& out) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in || !vexora::ParseJson(text.str(), out) || !out.isObject()) {
    std::fprintf(stderr, "vexora_disk_driver: %s does not hold a JSON object\n", file.c_str());
    return false;
  }
  return true;
}

int Save(const std::string& path, const std::string& meminfo, const std::string& doc_file,
         const char* control) {
  Json::Value doc;
  if (!ReadDocument(doc_file, doc)) return 2;
  try {
    Settings store(path, meminfo);
    store.SetData(doc);
    store.Save();
  } catch (const vexora::Error& e) {
    std::printf("error %d: %s\n", static_cast<int>(e.code()), e.what());
    return 1;
  }
  // A save that logged its sync line returned without the promise that
  // the new document survives a power cut: its mark says so.
  const bool unsynced = Logged().find("directory sync failed") != std::string::npos;
  if (control != nullptr) {
    const std::string mark = unsynced ? "mark returned-unsynced" : "mark returned";
    const int fd = open(control, O_WRONLY | O_CLOEXEC);
    if (fd < 0 || write(fd, mark.data(), mark.size()) != static_cast<ssize_t>(mark.size())) {
      std::perror(control);
      return 2;
    }
    close(fd);
  }
  std::printf("%s\n", unsynced ? "saved, directory sync failed" : "saved");
  return 0;
}

int KilledSave(const std::string& path, const std::string& meminfo, const std::string& doc_file) {
  Json::Value doc;
  if (!ReadDocument(doc_file, doc)) return 2;
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    kill_at_rename = true;
    try {
      Settings store(path, meminfo);
      store.SetData(doc);
      store.Save();
    } catch (const vexora::Error&) {
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
    std::printf("the save was not killed at its rename\n");
    return 1;
  }
  std::printf("killed at the rename, %d temporary file(s) left\n", CountTemporaries(path));
  return 0;
}

int Load(const std::string& path, const std::string& meminfo) {
  struct stat st {};
  int status = 0;
  if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    std::printf("missing\n");
  } else {
    try {
      Settings store(path, meminfo);
      std::printf("%s\n", vexora::JsonToString(store.GetData()).c_str());
    } catch (const vexora::Error& e) {
      // The reason, and the failure line with the system's error text.
      std::string line = Logged();
      while (!line.empty() && line.back() == '\n') line.pop_back();
      std::replace(line.begin(), line.end(), '\n', ' ');
      std::printf("unreadable: %s: %s\n", e.what(), line.c_str());
      status = 3;
    }
  }
  std::printf("temporaries %d\n", CountTemporaries(path));
  Json::Value previous;
  std::string why;
  if (vexora::ReadJsonFile(vexora::JsonPreviousPath(path), previous, &why)) {
    std::printf("previous %s\n", vexora::JsonToString(previous).c_str());
  } else if (errno == ENOENT) {
    std::printf("previous missing\n");
  } else {
    std::printf("previous unreadable: %s\n", why.c_str());
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "save" && (argc == 5 || argc == 6)) {
    return Save(argv[2], argv[3], argv[4], argc == 6 ? argv[5] : nullptr);
  }
  if (command == "killed-save" && argc == 5) return KilledSave(argv[2], argv[3], argv[4]);
  if (command == "load" && argc == 4) return Load(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: %s save PATH MEMINFO DOC [CONTROL] | killed-save PATH MEMINFO DOC | "
               "load PATH MEMINFO\n",
               argv[0]);
  return 2;
}

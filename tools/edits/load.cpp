#include "edits/load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "cli/content_hash.h"
#include "cli/diagnostics.h"
#include "cli/output.h"
#include "vexora/json_file.h"
#include "vexora/settings.h"

namespace vexora {
namespace tool {
namespace {

// The defaults from one snapshot of memory figures already checked.
Json::Value DefaultsOf(const GlobalOptions& options) {
  return settings::Settings::DefaultDocument(*newClassInit<MemInfo>(options.meminfo));
}

}  // namespace

LoadedSettings LoadSettings(const ReadOptions& options, unsigned wants) {
  LoadedSettings loaded;
  JsonFileFailure failure;
  if (!LoadSettingsInto(options, wants, loaded, failure)) throw CannotRead(options.file, failure);
  return loaded;
}

bool LoadSettingsInto(const ReadOptions& options, unsigned wants, LoadedSettings& result,
                      JsonFileFailure& failure) {
  CheckMeminfo(options);
  LoadedSettings loaded;
  std::string* text = (wants & kLoadText) != 0 ? &loaded.text : nullptr;
  if (LoadJsonObjectFile(options.file, loaded.file, &failure, text)) {
    loaded.exists = true;
  } else if (failure.error != ENOENT) {
    // The store takes a file whose presence cannot be checked for none, and
    // runs on the defaults. Only a refusal of the system can mean that, and
    // only then is the presence asked after, once the open has failed.
    if (failure.error == 0 || ::access(options.file.c_str(), F_OK) == 0) {
      return false;
    }
    loaded.presence_error = errno != ENOENT ? errno : 0;
  }
  if (loaded.presence_error != 0) {
    // The service runs on the defaults then, and says so only in syslog;
    // a person who asks what it runs on is told that the file was unseen,
    // and a script does not take the defaults for the file's values.
    const std::string why = "its presence cannot be checked: " + SystemText(loaded.presence_error) +
                            " (the service runs on the defaults";
    if ((wants & kLoadUnseenFails) != 0 || !options.defaults_ok) {
      failure.error = loaded.presence_error;
      failure.reason =
          why + ((wants & kLoadUnseenFails) != 0 ? ")" : "; --defaults-ok prints them)");
      return false;
    }
    Note(options, "note: cannot check whether settings file " + Quoted(options.file) +
                      " exists: " + SystemText(loaded.presence_error) +
                      "; printing the defaults, which the service runs on");
  }
  // The store's own completion: the defaults are read only when the file
  // lacks a known setting, and complete only what it lacks.
  const bool complete = settings::Settings::HoldsEveryKnownSetting(loaded.file);
  if ((wants & kLoadEffectiveOnly) != 0) {
    loaded.effective.swap(loaded.file);
    loaded.file = Json::Value(Json::objectValue);
  } else {
    loaded.effective = loaded.file;
  }
  if (!complete || (wants & kLoadDefaults) != 0) loaded.defaults = DefaultsOf(options);
  if (!complete) settings::Settings::AddMissingDefaults(loaded.effective, loaded.defaults);
  result = std::move(loaded);
  return true;
}

Json::Value FileDocument(const std::string& path, std::string* text) {
  Json::Value document(Json::objectValue);
  JsonFileFailure failure;
  if (!LoadJsonObjectFile(path, document, &failure, text) && failure.error != ENOENT) {
    throw CannotChange(path, failure);
  }
  return document;
}

Failure CannotRead(const std::string& path, const std::string& why) {
  return {kExitCannotRead, "cannot read settings file " + Quoted(path) + ": " + why};
}

Failure CannotRead(const std::string& path, const JsonFileFailure& failure) {
  return CannotRead(path, DescribeLoadFailure(failure));
}

Failure CannotChange(const std::string& path, const JsonFileFailure& failure) {
  Failure cannot = CannotRead(path, failure);
  // A text a person broke is theirs to mend, and edit opens it.
  if (failure.line != 0 || failure.reason == "the document is not a JSON object") {
    cannot.message += "\nhint: the edit command opens a file that does not load, to repair it";
  }
  return cannot;
}

// Opened here, not through the library: its MemInfo reads a file it cannot
// open as empty and says nothing, so the tool asks first.
void CheckMeminfo(const GlobalOptions& options) {
  if (!options.meminfo_given) {
    return;
  }
  const std::string name = "memory figures " + Quoted(options.meminfo);
  const int fd = ::open(options.meminfo.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    throw Failure{kExitUsage, "cannot read " + name + ": " + SystemText(errno)};
  }
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) {
    throw Failure{kExitUsage, "cannot read " + name + ": not a regular file"};
  }
}

std::shared_ptr<MemInfo> ReadMemInfo(const GlobalOptions& options) {
  CheckMeminfo(options);
  return newClassInit<MemInfo>(options.meminfo);
}

// The content hash of the file as loaded, for --format json: null where
// its bytes were not read (its presence could not be checked).
Json::Value LoadedHash(const LoadedSettings& loaded) {
  if (loaded.presence_error != 0) return Json::Value();
  return ContentHash(loaded.exists, loaded.text);
}

}  // namespace tool
}  // namespace vexora

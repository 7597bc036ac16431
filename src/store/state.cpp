// What a store keeps beside its document, and the merge a save makes with
// the file as it is now (the locked write itself, which logs as Save, is in
// settings.cpp).
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>

#include "file/json_file.h"
#include "os/posix_io.h"
#include "store/settings_state.h"
#include "vexora/json_text.h"

namespace vexora {
namespace settings {

bool Settings::State::Read(const std::string& path, Json::Value& data, JsonFileFailure& failure) {
  std::string text;
  detail::LoadOptions options;
  options.text = &text;
  if (!detail::LoadJsonFile(path, data, failure, options)) {
    return false;
  }
  Reset(std::move(text), stamp);
  return true;
}

void Settings::State::Reset(std::string text, const FileStamp& file) {
  base_text = std::move(text);
  stamp = file;
  added_defaults = Json::Value(Json::objectValue);
  assigned = Json::Value(Json::objectValue);
  completed = Json::Value(Json::objectValue);
}

bool Settings::State::MergeInto(const Json::Value& data, Json::Value& file) const {
  Json::Value base(Json::objectValue);
  if (!base_text.empty()) {
    ParseJson(base_text, base);  // it parsed when it was loaded or written
  }
  bool merged = false;
  const auto write = [&](const char* name, const char* name_end, const Json::Value& value) {
    const Json::Value* old = file.find(name, name_end);
    if (old == nullptr || *old != value) {
      merged = true;
      *file.demand(name, name_end) = value;
    }
  };
  for (auto it = data.begin(); it != data.end(); ++it) {
    const char* name_end = nullptr;
    const char* name = it.memberName(&name_end);
    if (assigned.find(name, name_end) != nullptr) {
      // Assigned here since the load or save: the later write, whatever
      // another writer put there meanwhile.
      write(name, name_end, *it);
      continue;
    }
    const Json::Value* added = added_defaults.find(name, name_end);
    if (added != nullptr && *added == *it) {
      // A default added at the load: written only where the file still
      // lacks it, which fixes the defaults in the file.
      if (file.find(name, name_end) == nullptr) write(name, name_end, *it);
      continue;
    }
    const Json::Value* completion = completed.find(name, name_end);
    if (completion != nullptr && *completion == *it) {
      continue;  // a default filled in after a save: the file decides
    }
    const Json::Value* loaded = added != nullptr ? nullptr : base.find(name, name_end);
    if (loaded == nullptr || *loaded != *it) {
      write(name, name_end, *it);  // changed here since the load
    }
  }
  return merged;
}

void Settings::State::Complete(Json::Value& data, const Json::Value& defaults) {
  completed = Json::Value(Json::objectValue);
  for (auto it = defaults.begin(); it != defaults.end(); ++it) {
    const char* name_end = nullptr;
    const char* name = it.memberName(&name_end);
    if (data.find(name, name_end) == nullptr) {
      *data.demand(name, name_end) = *it;
      *completed.demand(name, name_end) = *it;
    }
  }
}

bool FileStamp::operator==(const FileStamp& other) const {
  return exists == other.exists && device == other.device && inode == other.inode &&
         size == other.size && modified_s == other.modified_s && modified_ns == other.modified_ns;
}

FileStamp FileStamp::Of(const std::string& path) {
  const int saved_errno = errno;
  FileStamp stamp;
  struct stat st {};
  if (detail::RetryOnEintr([&] { return detail::Sys().stat(path.c_str(), &st); }) == 0) {
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified_s = st.st_mtim.tv_sec;
    stamp.modified_ns = st.st_mtim.tv_nsec;
  }
  errno = saved_errno;
  return stamp;
}

}  // namespace settings
}  // namespace vexora

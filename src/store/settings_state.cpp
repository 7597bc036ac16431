// What a store keeps beside its document, and the merge a save makes with
// the file as it is now (the locked write itself, which logs as Save, is in
// settings.cpp).
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "file/file_io.h"
#include "os/posix_io.h"
#include "store/settings_state.h"
#include "vexora/json_text.h"
#include "vexora/json_utils.h"

namespace vexora {
namespace settings {

void Settings::State::Reset(std::string text, const FileStamp& file) {
  base_text = std::move(text);
  stamp = file;
  added_defaults = Json::Value(Json::objectValue);
  assigned = Json::Value(Json::objectValue);
  completed = Json::Value(Json::objectValue);
  pointer_writes.clear();
}

bool PointerSteps(const std::string& pointer, std::vector<std::string>& steps) {
  steps.clear();
  if (pointer.empty() || pointer[0] != '/') return false;
  JsonPointerSteps walk(pointer);
  const char* step = nullptr;
  std::size_t length = 0;
  while (walk.Next(step, length)) steps.emplace_back(step, length);
  return !walk.bad();
}

Json::Value* MemberAtSteps(Json::Value& root, const std::vector<std::string>& steps, bool make) {
  Json::Value* at = &root;
  for (const std::string& step : steps) {
    if (at->isArray()) {
      at = JsonPointerChild(*at, step.data(), step.size());  // an element it has
      if (at == nullptr) return nullptr;
      continue;
    }
    if (!at->isObject()) {
      if (!make) return nullptr;
      *at = Json::Value(Json::objectValue);
    }
    Json::Value* member = JsonPointerChild(*at, step.data(), step.size());
    if (member == nullptr && !make) return nullptr;
    at = member != nullptr ? member : at->demand(step.data(), step.data() + step.size());
  }
  return at;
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
  // A member that only pointer writes changed takes nothing of this
  // store's but those writes, made below.
  const auto pointer_written = [this](const char* name, const char* name_end) {
    return std::any_of(
        pointer_writes.begin(), pointer_writes.end(), [&](const PointerWrite& pointer) {
          return pointer.steps[0].size() == static_cast<std::size_t>(name_end - name) &&
                 pointer.steps[0].compare(0, std::string::npos, name, pointer.steps[0].size()) == 0;
        });
  };
  for (auto it = data.begin(); it != data.end(); ++it) {
    const char* name_end = nullptr;
    const char* name = it.memberName(&name_end);
    if (assigned.find(name, name_end) == nullptr && pointer_written(name, name_end)) continue;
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
  for (const PointerWrite& pointer : pointer_writes) {
    const std::string& top = pointer.steps[0];
    if (assigned.find(top.data(), top.data() + top.size()) != nullptr) continue;  // written whole
    if (pointer.remove) {
      std::vector<std::string> parent(pointer.steps.begin(), pointer.steps.end() - 1);
      Json::Value* container = MemberAtSteps(file, parent, false);
      const std::string& last = pointer.steps.back();
      if (container != nullptr && container->isObject() &&
          container->find(last.data(), last.data() + last.size()) != nullptr) {
        container->removeMember(last.data(), last.data() + last.size(), nullptr);
        merged = true;
      }
      continue;
    }
    Json::Value* slot = MemberAtSteps(file, pointer.steps, true);
    if (slot == nullptr) {
      // The file has no such place (an array index it lacks): the member
      // the write is in goes as this store has it.
      const Json::Value* mine = data.find(top.data(), top.data() + top.size());
      if (mine != nullptr) write(top.data(), top.data() + top.size(), *mine);
      continue;
    }
    if (*slot != pointer.value) {
      *slot = pointer.value;
      merged = true;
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

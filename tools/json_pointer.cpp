#include "json_pointer.h"

#include <algorithm>
#include <cstddef>

#include "vexora/json_io.h"

namespace vexora {
namespace tool {

bool ParseKey(const std::string& key, std::vector<std::string>& path, std::string& error) {
  path.clear();
  if (key.empty() || key[0] != '/') {
    path.push_back(key);
    return true;
  }
  // A longer pointer names nothing a file that loads can hold. It is refused
  // before anything is built: a chain of that many objects would take a
  // frame of the stack per level to destroy, and a few ten thousand levels
  // overflow it.
  if (std::count(key.begin(), key.end(), '/') > kMaxJsonDepth) {
    error = "a JSON Pointer may have at most " + std::to_string(kMaxJsonDepth) +
            " steps, as deep as a settings file can nest";
    return false;
  }
  std::string token;
  for (std::size_t i = 1; i <= key.size(); ++i) {
    if (i == key.size() || key[i] == '/') {
      path.push_back(token);
      token.clear();
      continue;
    }
    if (key[i] != '~') {
      token += key[i];
      continue;
    }
    if (i + 1 < key.size() && (key[i + 1] == '0' || key[i + 1] == '1')) {
      token += key[i + 1] == '0' ? '~' : '/';
      ++i;
      continue;
    }
    error = "'~' in a JSON Pointer must be followed by 0 (for ~) or 1 (for /)";
    return false;
  }
  return true;
}

std::string PointerOf(const std::vector<std::string>& path) {
  std::string pointer;
  for (const std::string& name : path) {
    pointer += '/';
    for (const char c : name) {
      if (c == '~') {
        pointer += "~0";
      } else if (c == '/') {
        pointer += "~1";
      } else {
        pointer += c;
      }
    }
  }
  return pointer;
}

const Json::Value* MemberAt(const Json::Value& document, const std::vector<std::string>& path) {
  const Json::Value* node = &document;
  for (const std::string& name : path) {
    if (!node->isObject()) return nullptr;
    node = node->find(name.data(), name.data() + name.size());
    if (node == nullptr) return nullptr;
  }
  return node;
}

Json::Value* MakeMemberAt(Json::Value& document, const std::vector<std::string>& path,
                          std::string& where) {
  Json::Value* node = &document;
  bool created = false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (created) {
      *node = Json::Value(Json::objectValue);
    } else if (!node->isObject()) {
      where = PointerOf(
          std::vector<std::string>(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(i)));
      return nullptr;
    }
    const char* begin = path[i].data();
    const char* end = begin + path[i].size();
    created = node->find(begin, end) == nullptr;
    node = node->demand(begin, end);
  }
  return node;
}

bool RemoveMemberAt(Json::Value& document, const std::vector<std::string>& path) {
  Json::Value* parent = &document;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (!parent->isObject()) return false;
    const char* begin = path[i].data();
    if (parent->find(begin, begin + path[i].size()) == nullptr) return false;
    parent = parent->demand(begin, begin + path[i].size());
  }
  if (path.empty() || !parent->isObject()) return false;
  const std::string& name = path.back();
  return parent->removeMember(name.data(), name.data() + name.size(), nullptr);
}

}  // namespace tool
}  // namespace vexora

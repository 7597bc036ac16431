#include "edits/json_pointer.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "vexora/json_io.h"
#include "vexora/json_utils.h"

namespace vexora {
namespace tool {
namespace {

// How a message names the array at pointer `array`.
std::string ArrayName(const std::string& array) {
  return array.empty() ? std::string("(the document)") : "'" + array + "'";
}

}  // namespace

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

namespace {

// The index that step `token` names in an array of `size` elements, or
// false with `why` saying why it names none.
bool ArrayIndexOf(const std::string& token, Json::ArrayIndex size, const std::string& array,
                  Json::ArrayIndex& index, std::string& why) {
  // The library's reading decides, as it does for the service's GetAt; the
  // words say why a step names no element.
  if (JsonPointerIndex(token.data(), token.size(), size, index)) return true;
  const bool digits = !token.empty() && std::all_of(token.begin(), token.end(),
                                                    [](char c) { return c >= '0' && c <= '9'; });
  if (token == "-") {
    why = "'-' names the element after the last of " + ArrayName(array) + ", which is not there";
  } else if (!digits) {
    why = "'" + token + "' is not an index of the array " + ArrayName(array);
  } else if (token.size() > 1 && token[0] == '0') {
    why = "'" + token + "' is not an index of the array " + ArrayName(array) +
          ": an index has no leading zeros";
  } else {
    why = "index " + token + " is beyond the end of the array " + ArrayName(array) +
          ", which has " + std::to_string(size) + (size == 1 ? " element" : " elements");
  }
  return false;
}

std::string PrefixOf(const std::vector<std::string>& path, std::size_t steps) {
  return PointerOf(
      std::vector<std::string>(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(steps)));
}

}  // namespace

const Json::Value* MemberAt(const Json::Value& document, const std::vector<std::string>& path,
                            std::string* why) {
  const Json::Value* node = &document;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const std::string& name = path[i];
    if (node->isArray()) {
      Json::ArrayIndex index = 0;
      std::string reason;
      if (!ArrayIndexOf(name, node->size(), PrefixOf(path, i), index, reason)) {
        if (why != nullptr) *why = reason;
        return nullptr;
      }
      node = &(*node)[index];
      continue;
    }
    if (!node->isObject()) return nullptr;
    node = node->find(name.data(), name.data() + name.size());
    if (node == nullptr) return nullptr;
  }
  return node;
}

Json::Value* MakeMemberAt(Json::Value& document, const std::vector<std::string>& path,
                          std::string& problem) {
  Json::Value* node = &document;
  bool created = false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (created) {
      *node = Json::Value(Json::objectValue);
    } else if (node->isArray()) {
      if (path[i] == "-" && i + 1 == path.size()) {
        node = &node->append(Json::Value());
        continue;
      }
      Json::ArrayIndex index = 0;
      if (!ArrayIndexOf(path[i], node->size(), PrefixOf(path, i), index, problem)) return nullptr;
      node = &(*node)[index];
      continue;
    } else if (!node->isObject()) {
      problem = "'" + PrefixOf(path, i) + "' is not an object or an array";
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
  if (path.empty()) return false;
  const std::vector<std::string> outer(path.begin(), path.end() - 1);
  // The walk to the parent only reads; the const_cast gives back the
  // access `document` came with.
  Json::Value* parent = const_cast<Json::Value*>(MemberAt(document, outer));
  if (parent == nullptr) return false;
  const std::string& name = path.back();
  if (parent->isArray()) {
    Json::ArrayIndex index = 0;
    std::string why;
    if (!ArrayIndexOf(name, parent->size(), PointerOf(outer), index, why)) return false;
    return parent->removeIndex(index, nullptr);
  }
  if (!parent->isObject()) return false;
  return parent->removeMember(name.data(), name.data() + name.size(), nullptr);
}

}  // namespace tool
}  // namespace vexora

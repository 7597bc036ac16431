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
  // Each step is split and decoded as the library's GetAt does it.
  JsonPointerSteps steps(key);
  const char* step = nullptr;
  std::size_t length = 0;
  while (steps.Next(step, length)) path.emplace_back(step, length);
  if (steps.bad()) {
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

// Why step `token` names no element of an array of `size` elements (the
// library's JsonPointerIndex decides that it names none).
std::string NoIndexReason(const std::string& token, Json::ArrayIndex size,
                          const std::string& array) {
  const bool digits = !token.empty() && std::all_of(token.begin(), token.end(),
                                                    [](char c) { return c >= '0' && c <= '9'; });
  if (token == "-") {
    return "'-' names the element after the last of " + ArrayName(array) + ", which is not there";
  }
  if (!digits) return "'" + token + "' is not an index of the array " + ArrayName(array);
  if (token.size() > 1 && token[0] == '0') {
    return "'" + token + "' is not an index of the array " + ArrayName(array) +
           ": an index has no leading zeros";
  }
  return "index " + token + " is beyond the end of the array " + ArrayName(array) + ", which has " +
         std::to_string(size) + (size == 1 ? " element" : " elements");
}

std::string PrefixOf(const std::vector<std::string>& path, std::size_t steps) {
  return PointerOf(
      std::vector<std::string>(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(steps)));
}

}  // namespace

// Each step is the library's (JsonPointerChild), as for the service's
// GetAt; the words here say why a step into an array names nothing.

const Json::Value* MemberAt(const Json::Value& document, const std::vector<std::string>& path,
                            std::string* why) {
  const Json::Value* node = &document;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const std::string& name = path[i];
    const Json::Value* child = JsonPointerChild(*node, name.data(), name.size());
    if (child == nullptr) {
      if (why != nullptr && node->isArray()) {
        *why = NoIndexReason(name, node->size(), PrefixOf(path, i));
      }
      return nullptr;
    }
    node = child;
  }
  return node;
}

Json::Value* MakeMemberAt(Json::Value& document, const std::vector<std::string>& path,
                          std::string& problem) {
  Json::Value* node = &document;
  bool created = false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const std::string& name = path[i];
    if (created) {
      *node = Json::Value(Json::objectValue);
    } else if (node->isArray()) {
      if (name == "-" && i + 1 == path.size()) {
        node = &node->append(Json::Value());
        continue;
      }
      Json::Value* element = JsonPointerChild(*node, name.data(), name.size());
      if (element == nullptr) {
        problem = NoIndexReason(name, node->size(), PrefixOf(path, i));
        return nullptr;
      }
      node = element;
      continue;
    } else if (!node->isObject()) {
      problem = "'" + PrefixOf(path, i) + "' is not an object or an array";
      return nullptr;
    }
    Json::Value* member = JsonPointerChild(*node, name.data(), name.size());
    created = member == nullptr;
    node = created ? node->demand(name.data(), name.data() + name.size()) : member;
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
  if (JsonPointerChild(*parent, name.data(), name.size()) == nullptr) return false;
  Json::ArrayIndex index = 0;
  if (parent->isArray() && JsonPointerIndex(name.data(), name.size(), parent->size(), index)) {
    return parent->removeIndex(index, nullptr);
  }
  return parent->removeMember(name.data(), name.data() + name.size(), nullptr);
}

}  // namespace tool
}  // namespace vexora

#include "edits/watch_lines.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

#include "edits/json_pointer.h"
#include "vexora/json_text.h"
#include "vexora/json_utils.h"

namespace vexora {
namespace tool {
namespace {

std::string_view NameOf(const Json::Value::const_iterator& it) {
  const char* end = nullptr;
  const char* begin = it.memberName(&end);
  return {begin, static_cast<std::size_t>(end - begin)};
}

// The walk down both documents at once, with the pointer of where it is.
class Walk {
 public:
  explicit Walk(const std::function<bool(const std::string&)>& line) : line_(line) {}

  // The changes at `pointer`, where `before` or `after` is null for a
  // member that is not there.
  bool At(std::string& pointer, const Json::Value* before, const Json::Value* after) {
    if (before == nullptr && after == nullptr) return true;
    if (before != nullptr && after != nullptr) {
      if (before->isObject() && after->isObject()) return Members(pointer, *before, *after);
      if (JsonValuesEqual(*before, *after)) return true;
    }
    return Line(pointer, before, after);
  }

 private:
  // The members of two objects, merged in name order (jsoncpp keeps each
  // object's members sorted by their bytes, as string_view compares).
  bool Members(std::string& pointer, const Json::Value& before, const Json::Value& after) {
    const std::size_t length = pointer.size();
    auto b = before.begin();
    auto a = after.begin();
    while (b != before.end() || a != after.end()) {
      const int order = b == before.end()  ? 1
                        : a == after.end() ? -1
                                           : NameOf(b).compare(NameOf(a));
      pointer += PointerOf({std::string(NameOf(order <= 0 ? b : a))});
      const bool go = At(pointer, order <= 0 ? &*b : nullptr, order >= 0 ? &*a : nullptr);
      pointer.resize(length);
      if (!go) return false;
      if (order <= 0) ++b;
      if (order >= 0) ++a;
    }
    return true;
  }

  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): before, then after, as in the line
  bool Line(const std::string& pointer, const Json::Value* before, const Json::Value* after) {
    std::string text = "{\"pointer\":" + JsonToString(Json::Value(pointer));
    if (before != nullptr) text += ",\"before\":" + JsonToString(*before);
    if (after != nullptr) text += ",\"after\":" + JsonToString(*after);
    text += '}';
    return line_(text);
  }

  const std::function<bool(const std::string&)>& line_;
};

}  // namespace

std::vector<std::vector<std::string>> DistinctSubtrees(
    std::vector<std::vector<std::string>> paths) {
  std::sort(paths.begin(), paths.end());
  std::vector<std::vector<std::string>> distinct;
  for (std::vector<std::string>& path : paths) {
    // Sorted, a path comes right after the one it lies inside, or after
    // others inside that one.
    const bool inside = !distinct.empty() && distinct.back().size() <= path.size() &&
                        std::equal(distinct.back().begin(), distinct.back().end(), path.begin());
    if (!inside) distinct.push_back(std::move(path));
  }
  return distinct;
}

bool ChangedLeaves(const Json::Value& before, const Json::Value& after,
                   const std::vector<std::vector<std::string>>& subtrees,
                   const std::function<bool(const std::string&)>& line) {
  Walk walk(line);
  std::string pointer;
  if (subtrees.empty()) return walk.At(pointer, &before, &after);
  for (const std::vector<std::string>& path : subtrees) {
    pointer = PointerOf(path);
    if (!walk.At(pointer, MemberAt(before, path), MemberAt(after, path))) return false;
  }
  return true;
}

}  // namespace tool
}  // namespace vexora

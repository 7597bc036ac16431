#include "edits/splice.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexora/json_text.h"
#include "vexora/json_utils.h"

namespace vexora {
namespace tool {
namespace {

// Whether `value` nests at most `levels` arrays and objects, counted with an
// explicit stack that never grows past `levels`.
bool NestsWithin(const Json::Value& value, int levels) {
  if (!value.isObject() && !value.isArray()) return true;
  if (levels <= 0) return false;
  std::vector<std::pair<Json::Value::const_iterator, Json::Value::const_iterator>> open;
  open.emplace_back(value.begin(), value.end());
  while (!open.empty()) {
    if (open.back().first == open.back().second) {
      open.pop_back();
      continue;
    }
    const Json::Value& member = *open.back().first++;
    if (!member.isObject() && !member.isArray()) continue;
    if (open.size() == static_cast<std::size_t>(levels)) return false;
    open.emplace_back(member.begin(), member.end());
  }
  return true;
}

// The name of `member`, a member's span of `text`. A name with an escape
// is decoded by the library's reader itself; one without is its bytes as
// they are, which is what the reader makes of it (the span comes from a
// strict read, so they are a string's bytes).
bool MemberName(const std::string& text, const JsonSpan& member, std::string& name) {
  if (member.key_end < member.key_begin + 2 || member.key_end > text.size()) return false;
  const char* begin = text.data() + member.key_begin + 1;
  const char* end = text.data() + member.key_end - 1;
  if (std::find(begin, end, '\\') == end) {
    name.assign(begin, end);
    return true;
  }
  Json::Value decoded;
  if (!ParseJson(text.substr(member.key_begin, member.key_end - member.key_begin), decoded) ||
      !decoded.isString()) {
    return false;
  }
  name = decoded.asString();
  return true;
}

// How an object's members are written, for those added or rewritten.
struct Layout {
  std::string between;    // what goes before an added member: ",\n    "
  std::string indent;     // the members' indentation, on lines of their own
  std::string colon;      // between a name and a value on its line: " : "
  bool lines = false;     // the members stand on lines of their own
  bool own_line = false;  // a multi-line value starts on the line after its name
};

class Splicer {
 public:
  Splicer(const std::string& text, const std::vector<JsonSpan>& nodes, std::string& out)
      : text_(text), nodes_(nodes), out_(out) {
    const std::size_t first = text.find('\n');
    if (first != std::string::npos && first > 0 && text[first - 1] == '\r') line_end_ = "\r\n";
  }

  // Changes the value of node `index` from `before` to `after`. `layout` is
  // that of the object it is a member of (null for an element or the
  // document), `lines` whether its container stands on lines, `depth` the
  // number of containers around it.
  bool Value(std::uint32_t index, const Json::Value& before, const Json::Value& after,
             const Layout* layout, bool lines, int depth) {
    const JsonSpan& node = nodes_[index];
    if ((node.kind == '{') != before.isObject() || (node.kind == '[') != before.isArray()) {
      return false;  // not the value the text holds
    }
    if (node.kind == '{' && after.isObject()) {
      return Object(index, before, after, layout, lines, depth);
    }
    if (node.kind == '[' && after.isArray() && after.size() == before.size()) {
      if (node.count != before.size()) return false;
      std::uint32_t element = index + 1;
      for (auto b = before.begin(), a = after.begin(); b != before.end(); ++b, ++a) {
        if (!Value(element, *b, *a, nullptr, node.lines, depth + 1)) return false;
        element = nodes_[element].next;
      }
      return true;
    }
    if (node.kind == 0 && JsonValuesEqual(before, after)) return true;
    return Replace(node, after, layout, lines, depth);
  }

  // The text after the last change.
  void Finish() { out_.append(text_, cursor_, std::string::npos); }

 private:
  std::string Span(std::uint32_t begin, std::uint32_t end) const {
    return text_.substr(begin, end - begin);
  }

  // Whether `more` bytes still fit in a text of at most kMaxJsonFileSize
  // once what remains of the file is added: a splice that would pass it
  // stops, so that its work and memory stay bounded by the file's size.
  bool Fits(std::size_t more) const {
    return more <= kMaxJsonFileSize && out_.size() + more <= kMaxJsonFileSize;
  }

  // Puts `with` in place of text[begin, end); changes come in the order of
  // the text.
  bool Emit(std::size_t begin, std::size_t end, const std::string& with) {
    if (begin < cursor_ || end < begin) return false;
    if (!Fits(begin - cursor_ + with.size())) return false;
    out_.append(text_, cursor_, begin - cursor_);
    out_ += with;
    cursor_ = end;
    return true;
  }

  // The library's rendering of `value` into `text`: compact, or indented
  // with each line after the first starting with `indent`. False, with
  // nothing built, when it would not fit beside `pending` more bytes (see
  // Fits): the indentation copied to each line is counted first.
  bool Render(const Json::Value& value, bool lines, std::string_view indent, std::size_t pending,
              std::string& text) const {
    if (!lines) {
      text = JsonToString(value);
      return Fits(pending + text.size());
    }
    const std::string styled = JsonToStyledString(value);
    const auto breaks = static_cast<std::size_t>(std::count(styled.begin(), styled.end(), '\n'));
    const std::size_t per_line = line_end_.size() + indent.size();
    if (breaks > 0 &&
        per_line > (kMaxJsonFileSize - std::min(kMaxJsonFileSize, styled.size())) / breaks) {
      return false;
    }
    if (!Fits(pending + styled.size() + breaks * per_line)) return false;
    text.clear();
    std::size_t from = 0;  // the final line end is left out
    for (std::size_t at; (at = styled.find('\n', from)) + 1 < styled.size(); from = at + 1) {
      text.append(styled, from, at - from).append(line_end_).append(indent);
    }
    text.append(styled, from, styled.size() - 1 - from);
    return true;
  }

  bool Replace(const JsonSpan& node, const Json::Value& after, const Layout* layout, bool lines,
               int depth) {
    if (!NestsWithin(after, kMaxJsonDepth - depth)) return false;
    // A view, not a copy: a one-line value needs no indentation, and the
    // line may be long.
    const std::string_view indent(text_.data() + node.indent_begin,
                                  node.indent_end - node.indent_begin);
    std::string value;
    if (!Render(after, lines, indent, node.begin - cursor_ + indent.size() + 16, value)) {
      return false;
    }
    if (layout == nullptr || !lines) return Emit(node.begin, node.end, value);
    // A member: a multi-line value on the line after its name where the
    // object puts it there, a one-line value on its name's line.
    const bool multi_line = value.find('\n') != std::string::npos;
    const bool now_own_line = std::find(text_.begin() + node.key_end, text_.begin() + node.begin,
                                        '\n') != text_.begin() + node.begin;
    if (multi_line && layout->own_line && !now_own_line) {
      std::string with = layout->colon + line_end_;
      return Emit(node.key_end, node.end, with.append(indent).append(value));
    }
    if (!multi_line && now_own_line) return Emit(node.key_end, node.end, layout->colon + value);
    return Emit(node.begin, node.end, value);
  }

  Layout LayoutOf(const JsonSpan& object, const std::vector<std::uint32_t>& members) const {
    Layout layout;
    const JsonSpan& last = nodes_[members.back()];
    layout.between = members.size() > 1
                         ? Span(nodes_[members[members.size() - 2]].end, last.key_begin)
                         : "," + Span(object.begin + 1, last.key_begin);
    const std::size_t line_end = layout.between.rfind('\n');
    layout.lines = line_end != std::string::npos;
    if (layout.lines) layout.indent = layout.between.substr(line_end + 1);
    bool seen_colon = false;
    bool seen_multi_line = false;
    for (const std::uint32_t m : members) {  // the last member that shows decides
      const JsonSpan& member = nodes_[m];
      const std::string separator = Span(member.key_end, member.begin);
      const std::size_t cut = separator.find_first_of("\r\n");
      if (cut == std::string::npos || !seen_colon) layout.colon = separator.substr(0, cut);
      seen_colon = seen_colon || cut == std::string::npos;
      if (member.kind != 0 && member.lines) {
        seen_multi_line = true;
        layout.own_line = cut != std::string::npos;
      }
    }
    // Without a multi-line value to follow, the library's layout.
    if (!seen_multi_line) layout.own_line = layout.colon == " : ";
    layout.own_line = layout.own_line && layout.lines;
    return layout;
  }

  bool Object(std::uint32_t index, const Json::Value& before, const Json::Value& after,
              const Layout* parent, bool parent_lines, int depth) {
    const JsonSpan& node = nodes_[index];
    // A name the text holds twice: the last one counts, and the others must
    // not be edited as if they were it. They stay as they are while the
    // name's value stays, so that a change elsewhere touches no byte of
    // theirs; where it changes, they go, and the last one is edited.
    std::vector<std::uint32_t> members;
    std::vector<std::pair<const Json::Value*, const Json::Value*>> values;
    std::vector<bool> untouched;
    std::vector<std::string> names;
    for (std::uint32_t m = node.count == 0 ? kNoJsonSpan : index + 1; m != kNoJsonSpan;
         m = nodes_[m].next) {
      std::string name;
      if (!MemberName(text_, nodes_[m], name)) return false;
      const Json::Value* old_value = before.find(name.data(), name.data() + name.size());
      if (old_value == nullptr) return false;
      members.push_back(m);
      values.emplace_back(old_value, after.find(name.data(), name.data() + name.size()));
      untouched.push_back(false);
      names.push_back(std::move(name));
    }
    if (node.count != members.size()) return false;
    if (members.size() != before.size()) {
      std::unordered_map<std::string_view, std::size_t> last;
      for (std::size_t i = 0; i < names.size(); ++i) last[names[i]] = i;
      if (last.size() != before.size()) return false;
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (last[names[i]] == i) continue;
        if (values[i].second != nullptr && JsonValuesEqual(*values[i].first, *values[i].second)) {
          untouched[i] = true;
        } else {
          values[i].second = nullptr;  // cut out; the last one takes the change
        }
      }
    }
    std::size_t kept = 0;
    std::size_t last_kept = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (values[i].second == nullptr) continue;
      last_kept = i;
      ++kept;
    }
    std::string added;
    Layout layout;
    if (kept > 0) layout = LayoutOf(node, members);
    for (auto it = after.begin(); it != after.end(); ++it) {
      const char* name_end = nullptr;
      const char* name_begin = it.memberName(&name_end);
      if (before.find(name_begin, name_end) != nullptr) continue;
      if (kept == 0) return Replace(node, after, parent, parent_lines, depth);
      if (!NestsWithin(*it, kMaxJsonDepth - depth - 1)) return false;
      std::string value;
      const std::string quoted = JsonToString(Json::Value(name_begin, name_end));
      const std::size_t head = layout.between.size() + quoted.size() + layout.colon.size();
      if (!Fits(added.size() + head) ||
          !Render(*it, layout.lines, layout.indent, added.size() + head + layout.indent.size() + 2,
                  value)) {
        return false;
      }
      added += layout.between + quoted + layout.colon;
      if (layout.own_line && value.find('\n') != std::string::npos) {
        added += line_end_ + layout.indent;
      }
      added += value;
    }
    if (kept == 0) return members.empty() || Emit(node.begin + 1, node.end - 1, "");
    for (std::size_t i = 0; i <= last_kept; ++i) {
      const JsonSpan& member = nodes_[members[i]];
      if (untouched[i]) continue;
      const bool ok = values[i].second == nullptr
                          ? Emit(member.key_begin, nodes_[members[i + 1]].key_begin, "")
                          : Value(members[i], *values[i].first, *values[i].second, &layout,
                                  layout.lines, depth + 1);
      if (!ok) return false;
    }
    const std::uint32_t end = nodes_[members[last_kept]].end;
    return (added.empty() || Emit(end, end, added)) &&
           (last_kept + 1 == members.size() || Emit(end, nodes_[members.back()].end, ""));
  }

  const std::string& text_;
  const std::vector<JsonSpan>& nodes_;
  std::string& out_;
  std::size_t cursor_ = 0;
  std::string line_end_ = "\n";  // the file's: CRLF when its first line ends so
};

}  // namespace

bool SpliceJsonText(const std::string& text, const Json::Value& before, const Json::Value& after,
                    std::string& out) {
  if (!before.isObject() || !after.isObject()) return false;
  // The spans come from the library's strict reader, without the document:
  // that is `before`, which the caller holds.
  std::vector<JsonSpan> nodes;
  if (!ParseJsonSpans(text, nullptr, nodes) || nodes[0].kind != '{') return false;
  std::string spliced;
  spliced.reserve(text.size());
  Splicer splicer(text, nodes, spliced);
  if (!splicer.Value(0, before, after, nullptr, true, 0)) return false;
  splicer.Finish();
  // A text larger than a file may be is not one to install; the library's
  // layout may still fit.
  if (spliced.size() > kMaxJsonFileSize) return false;
  // What was spliced must read back as the change: a fault here costs the
  // file its layout, never its contents.
  Json::Value reread;
  if (!ParseJson(spliced, reread) || !JsonValuesEqual(reread, after)) return false;
  out.swap(spliced);
  return true;
}

}  // namespace tool
}  // namespace vexora

#include "edits/json_spans.h"

#include <json/value.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vexora/json_text.h"

namespace vexora {
namespace tool {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Iterative: an open container costs an entry of `open`, which the depth
// limit bounds, and each byte is looked at once.
bool ScanJsonSpans(const std::string& t, std::vector<JsonSpan>& nodes) {
  const std::size_t n = t.size();
  if (n >= kNoSpan) return false;
  std::size_t p = 0;
  std::size_t ib = 0;  // the blanks at the start of the current line
  std::size_t ie = 0;
  std::vector<std::uint32_t> open;  // the containers not yet closed
  std::vector<std::uint32_t> last;  // the last member or element of each
  JsonSpan item;                    // where the next value's member starts
  const auto blanks = [&] {
    const std::size_t start = p;
    bool line_end = false;
    for (; p < n && IsBlank(t[p]); ++p) {
      if (t[p] == '\n') {
        line_end = true;
        ib = p + 1;
      }
    }
    if (line_end || start == 0) ie = p;
    if (line_end && !open.empty()) nodes[open.back()].lines = true;
  };
  const auto string = [&] {
    for (++p; p < n; ++p) {
      if (t[p] == '\\') {
        ++p;
      } else if (t[p] == '"') {
        ++p;
        return true;
      }
    }
    return false;
  };
  // The start of a member (its name and ':') or of an element.
  const auto next_item = [&] {
    item = JsonSpan();
    item.indent_begin = static_cast<std::uint32_t>(ib);
    item.indent_end = static_cast<std::uint32_t>(ie);
    if (nodes[open.back()].kind != '{') return true;
    item.key_begin = static_cast<std::uint32_t>(p);
    if (p >= n || t[p] != '"' || !string()) return false;
    item.key_end = static_cast<std::uint32_t>(p);
    blanks();
    if (p >= n || t[p] != ':') return false;
    ++p;
    blanks();
    return true;
  };
  blanks();
  while (true) {
    if (p >= n) return false;
    const auto index = static_cast<std::uint32_t>(nodes.size());
    if (!open.empty()) {
      ++nodes[open.back()].count;
      if (last.back() != kNoSpan) nodes[last.back()].next = index;
      last.back() = index;
    }
    item.begin = static_cast<std::uint32_t>(p);
    nodes.push_back(item);
    const char c = t[p];
    if (c == '{' || c == '[') {
      if (open.size() == static_cast<std::size_t>(kMaxJsonDepth)) return false;
      nodes.back().kind = c;
      open.push_back(index);
      last.push_back(kNoSpan);
      ++p;
      blanks();
      if (p >= n || t[p] != (c == '{' ? '}' : ']')) {
        if (!next_item()) return false;
        continue;
      }
      ++p;
      nodes[index].end = static_cast<std::uint32_t>(p);
      open.pop_back();
      last.pop_back();
    } else if (c == '"') {
      if (!string()) return false;
      nodes.back().end = static_cast<std::uint32_t>(p);
    } else {
      const std::size_t start = p;
      while (p < n && ((t[p] >= '0' && t[p] <= '9') || (t[p] >= 'a' && t[p] <= 'z') ||
                       t[p] == 'E' || t[p] == '+' || t[p] == '-' || t[p] == '.')) {
        ++p;
      }
      if (p == start) return false;
      nodes.back().end = static_cast<std::uint32_t>(p);
    }
    // A value has ended: close containers, or go on to the next value.
    while (true) {
      blanks();
      if (open.empty()) return p == n;
      const std::uint32_t top = open.back();
      if (p < n && t[p] == (nodes[top].kind == '{' ? '}' : ']')) {
        ++p;
        nodes[top].end = static_cast<std::uint32_t>(p);
        open.pop_back();
        last.pop_back();
        continue;
      }
      if (p >= n || t[p] != ',') return false;
      ++p;
      blanks();
      break;
    }
    if (!next_item()) return false;
  }
}

bool MemberName(const std::string& text, const JsonSpan& member, std::string& name) {
  if (member.key_end < member.key_begin + 2 || member.key_end > text.size()) return false;
  const char* begin = text.data() + member.key_begin + 1;
  const char* end = text.data() + member.key_end - 1;
  if (std::find(begin, end, '\\') == end) {  // most names: their bytes as they are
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

}  // namespace tool
}  // namespace vexora

#include "diagnostics.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace vexora {
namespace tool {
namespace {

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where the text around `at` says what went wrong, in words for people who
// edit the file by hand.
std::string HintFor(const std::string& text, std::size_t at) {
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    return "the file starts with a byte order mark, which JSON does not allow; save it as UTF-8 "
           "without one";
  }
  const char here = at < text.size() ? text[at] : '\0';
  if (here == '/' && at + 1 < text.size() && (text[at + 1] == '/' || text[at + 1] == '*')) {
    return "JSON has no comments; remove it";
  }
  if (here == '\'') {
    return "JSON strings and names take double quotes (\"), not single quotes";
  }
  if (here == '}' || here == ']') {
    std::size_t before = at;
    while (before > 0 && std::string(" \t\r\n").find(text[before - 1]) != std::string::npos) {
      --before;
    }
    if (before > 0 && text[before - 1] == ',') {
      return "a comma may not follow the last member or element; remove it";
    }
  }
  if ((here >= 'a' && here <= 'z') || (here >= 'A' && here <= 'Z') || here == '_') {
    return "a string must be in double quotes (true, false and null are the only bare words)";
  }
  return "";
}

std::size_t EditDistance(const std::string& a, const std::string& b) {
  // Optimal string alignment: insertions, deletions, substitutions and
  // swaps of neighbours each cost one.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string DescribeSyntaxError(const std::string& text, const std::string& error) {
  const std::string marker = " at offset ";
  const std::size_t found = error.rfind(marker);
  if (found == std::string::npos) {
    return error;
  }
  const std::size_t offset = std::min<std::size_t>(
      std::strtoull(error.c_str() + found + marker.size(), nullptr, 10), text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::size_t column = 1;
  for (std::size_t i = line_start; i < offset; ++i) {
    if (!IsContinuationByte(text[i])) ++column;
  }
  std::size_t line_end = text.find('\n', line_start);
  if (line_end == std::string::npos) line_end = text.size();
  std::string shown = text.substr(line_start, line_end - line_start);
  if (!shown.empty() && shown.back() == '\r') shown.pop_back();
  std::string caret;
  for (std::size_t i = line_start; i < offset; ++i) {
    if (IsContinuationByte(text[i])) continue;
    caret += text[i] == '\t' ? '\t' : ' ';
  }
  std::string description = error.substr(0, found) + " at line " + std::to_string(line) +
                            ", column " + std::to_string(column) + ":\n  " + shown + "\n  " +
                            caret + "^";
  const std::string hint = HintFor(text, offset);
  if (!hint.empty()) {
    description += "\nhint: " + hint;
  }
  return description;
}

std::vector<std::string> NearNames(const std::string& word, const std::vector<std::string>& names) {
  std::vector<std::pair<std::size_t, std::string>> near;
  for (const std::string& name : names) {
    const std::size_t distance = EditDistance(word, name);
    if (distance >= 1 && distance <= 2) near.emplace_back(distance, name);
  }
  std::stable_sort(near.begin(), near.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> result(near.size());
  std::transform(near.begin(), near.end(), result.begin(),
                 [](const auto& entry) { return entry.second; });
  return result;
}

std::string DidYouMean(const std::string& word, const std::vector<std::string>& names) {
  const std::vector<std::string> near = NearNames(word, names);
  if (near.empty()) return "";
  std::string text = " (did you mean '" + near[0] + "'";
  for (std::size_t i = 1; i < near.size(); ++i) {
    text += (i + 1 == near.size() ? " or '" : ", '") + near[i] + "'";
  }
  return text + "?)";
}

}  // namespace tool
}  // namespace vexora

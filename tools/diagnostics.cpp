#include "diagnostics.h"

#include <algorithm>
#include <cstdlib>
#include <set>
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

}  // namespace

std::size_t EditDistanceWithin(const std::string& a, const std::string& b, std::size_t limit) {
  // Optimal string alignment: insertions, deletions, substitutions and
  // swaps of neighbours each cost one. A cell further than `limit` from
  // the diagonal costs more than `limit` whatever follows, so only the band
  // around it is filled, and three rows (the swap looks two back) are kept:
  // O(length * limit) time, O(length) memory. A cell that holds `beyond`
  // stands for any distance over the limit.
  const std::size_t beyond = limit + 1;
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit) return beyond;
  std::vector<std::size_t> before_last(b.size() + 1, beyond);
  std::vector<std::size_t> last(b.size() + 1, beyond);
  std::vector<std::size_t> row(b.size() + 1, beyond);
  for (std::size_t j = 0; j <= std::min(b.size(), limit); ++j) last[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    const std::size_t first = i > limit ? i - limit : 1;
    const std::size_t end = std::min(b.size(), i + limit);
    // The buffer last held row i - 3: the cell left of the band is stale
    // and must read as beyond; the cells right of it were never written.
    row[first - 1] = beyond;
    if (i <= limit) row[0] = i;
    std::size_t best = row[0];
    for (std::size_t j = first; j <= end; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      std::size_t d = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d = std::min(d, before_last[j - 2] + 1);
      }
      row[j] = std::min(d, beyond);
      best = std::min(best, row[j]);
    }
    // Every alignment passes through this row: when none of it is within
    // the limit, neither is the whole.
    if (best > limit) return beyond;
    std::swap(before_last, last);
    std::swap(last, row);
  }
  return last[b.size()];
}

bool MayBeNear(const std::string& word, std::size_t name_size) {
  const std::size_t longer = std::max(word.size(), name_size);
  const std::size_t shorter = std::min(word.size(), name_size);
  return word.size() <= kMaxHintWordLength && longer - shorter <= kMaxHintDistance;
}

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
  std::set<std::string> seen;  // a name may be both a member and a known setting
  for (const std::string& name : names) {
    if (!MayBeNear(word, name.size())) continue;
    const std::size_t distance = EditDistanceWithin(word, name, kMaxHintDistance);
    if (distance >= 1 && distance <= kMaxHintDistance && seen.insert(name).second) {
      near.emplace_back(distance, name);
    }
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

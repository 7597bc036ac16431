#include "cli/diagnostics.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "cli/output.h"

namespace vexora {
namespace tool {
namespace {

constexpr char kNotValidJson[] = "not valid JSON: ";
constexpr char kAtOffset[] = " at offset ";

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The reader's words for a syntax error: the reason without the load's
// "not valid JSON: " and without the offset, which the line and column
// replace.
std::string ReaderWords(const std::string& reason) {
  std::string words = reason;
  const std::size_t prefix = std::strlen(kNotValidJson);
  if (words.compare(0, prefix, kNotValidJson) == 0) words.erase(0, prefix);
  const std::size_t offset = words.rfind(kAtOffset);
  if (offset != std::string::npos) words.resize(offset);
  return words;
}

// The byte of `line` where its character `column` (from 1) starts, or its
// end when the line is shorter.
std::size_t ByteOfColumn(const std::string& line, std::size_t column) {
  std::size_t characters = 0;
  for (std::size_t at = 0; at < line.size(); ++at) {
    if (!IsContinuationByte(line[at]) && ++characters == column) return at;
  }
  return line.size();
}

// Where the line around the error says what went wrong, in words for
// people who edit the file by hand; `words` are the reader's.
std::string HintFor(const JsonFileFailure& failure, const std::string& words) {
  const std::string& line = failure.line_text;
  if (failure.line == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    return "the file starts with a byte order mark, which JSON does not allow; save it as UTF-8 "
           "without one";
  }
  const std::size_t at = ByteOfColumn(line, failure.column);
  const char here = at < line.size() ? line[at] : '\0';
  const char next = at + 1 < line.size() ? line[at + 1] : '\0';
  if (here == '/' && (next == '/' || next == '*')) {
    return "JSON has no comments; remove it";
  }
  if (here == '\'') {
    return "JSON strings and names take double quotes (\"), not single quotes";
  }
  if (here == '}' || here == ']') {
    std::size_t before = at;
    while (before > 0 && std::strchr(" \t\r", line[before - 1]) != nullptr) --before;
    // A closer that starts its line follows something on a line before,
    // which the failure does not hold; what the reader expected tells
    // instead. "{}" and "[]" are whole, so a key is expected before "}"
    // only after a comma, and a value before "]" after a comma or (only in
    // the rare '{"a": ]') a colon.
    const bool after_comma = before > 0 ? line[before - 1] == ','
                                        : (here == '}' && words == "string key expected") ||
                                              (here == ']' && words == "value expected");
    if (after_comma) {
      return "a comma may not follow the last member or element; remove it";
    }
  }
  // Inside a string a letter after a backslash is an escape the reader did
  // not take: the string is quoted, the backslash is the fault.
  if (words.find("escape") != std::string::npos) {
    return "a backslash in a string starts an escape: \\\" \\\\ \\/ \\b \\f \\n \\r \\t or "
           "\\u and four hexadecimal digits; write \\\\ for a backslash itself";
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

std::string DescribeSyntaxError(const JsonFileFailure& failure) {
  std::string words = ReaderWords(failure.reason);
  if (failure.line == 0) return words;
  const std::string& line = failure.line_text;
  const std::size_t at = ByteOfColumn(line, failure.column);
  // The line as it is shown, its control characters escaped, and the caret
  // under the same character of it.
  const std::string before = Printable(line.substr(0, at), true);
  std::string caret;
  for (const char c : before) {
    if (IsContinuationByte(c)) continue;
    caret += c == '\t' ? '\t' : ' ';
  }
  std::string description = words + " at line " + std::to_string(failure.line) + ", column " +
                            std::to_string(failure.column) + ":\n  " + before +
                            Printable(line.substr(at), true) + "\n  " + caret + "^";
  const std::string hint = HintFor(failure, words);
  if (!hint.empty()) {
    description += "\nhint: " + hint;
  }
  return description;
}

std::string DescribeLoadFailure(const JsonFileFailure& failure) {
  return failure.line != 0 ? kNotValidJson + DescribeSyntaxError(failure) : failure.reason;
}

std::string DescribeLoadFailureOnOneLine(const JsonFileFailure& failure) {
  if (failure.line == 0) return failure.reason;
  return kNotValidJson + ReaderWords(failure.reason) + " at line " + std::to_string(failure.line) +
         ", column " + std::to_string(failure.column);
}

JsonFileFailure LocateSyntaxError(const std::string& text, const std::string& error) {
  JsonFileFailure failure;
  failure.reason = error;
  const std::size_t found = error.rfind(kAtOffset);
  if (found == std::string::npos) return failure;
  LocateJsonSyntaxError(
      text, std::strtoull(error.c_str() + found + std::strlen(kAtOffset), nullptr, 10), failure);
  return failure;
}

std::string FoldedName(const std::string& name) {
  std::string folded;
  folded.reserve(name.size());
  std::size_t word_start = 0;
  // The ending of the word that ends at `folded`'s end, made singular.
  const auto fold_word = [&folded, &word_start] {
    const auto ends = [&](const char* ending) {
      const std::size_t n = std::strlen(ending);
      return folded.size() - word_start > n && folded.compare(folded.size() - n, n, ending) == 0;
    };
    const auto cut = [&](std::size_t n, const char* then) {
      folded.resize(folded.size() - n);
      folded += then;
    };
    // indices, indexes and index: ind; entries: entry; boxes: box.
    if (ends("ices") || ends("ixes") || ends("exes")) {
      cut(4, "");
    } else if (ends("ies")) {
      cut(3, "y");
    } else if (ends("ex") || ends("ix") || ends("sses") || ends("ches") || ends("shes") ||
               ends("xes") || ends("zes")) {
      cut(2, "");
    } else if (ends("s") && !ends("ss")) {
      cut(1, "");
    }
  };
  for (const char c : name) {
    if (c == '_' || c == '-' || c == '.' || c == '/') {
      fold_word();
      folded += c;
      word_start = folded.size();
    } else {
      folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  fold_word();
  return folded;
}

std::vector<std::string> NearNames(const std::string& word, const std::vector<std::string>& names) {
  std::vector<std::pair<std::size_t, std::string>> near;
  std::set<std::string> seen;  // a name may be both a member and a known setting
  if (word.size() > kMaxHintWordLength) return {};
  const std::string folded_word = FoldedName(word);
  for (const std::string& name : names) {
    if (name == word) continue;
    // The edits between the names as spelt, or between them without case
    // and plural endings, where that is fewer: "Enable_Keyword_Filter" and
    // "enable_preload_index" are as near as a typo.
    std::size_t distance = MayBeNear(word, name.size())
                               ? EditDistanceWithin(word, name, kMaxHintDistance)
                               : kMaxHintDistance + 1;
    const std::string folded = FoldedName(name);
    if (MayBeNear(folded_word, folded.size())) {
      distance = std::min(distance, EditDistanceWithin(folded_word, folded, kMaxHintDistance));
    }
    if (distance <= kMaxHintDistance && seen.insert(name).second) {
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

std::string DidYouMeanQuestion(const std::vector<std::string>& near) {
  std::string text = "did you mean " + Quoted(near.at(0));
  for (std::size_t i = 1; i < near.size(); ++i) {
    text += (i + 1 == near.size() ? " or " : ", ") + Quoted(near[i]);
  }
  return text + "?";
}

std::string DidYouMean(const std::string& word, const std::vector<std::string>& names) {
  const std::vector<std::string> near = NearNames(word, names);
  if (near.empty()) return "";
  return " (" + DidYouMeanQuestion(near) + ")";
}

}  // namespace tool
}  // namespace vexora

// Messages of vexora-settings that an administrator can act on: JSON
// syntax errors with their line, column and a plain hint, and "did you
// mean" for a name one or two edits from a known one.
#ifndef VEXORA_TOOLS_CLI_DIAGNOSTICS_H_
#define VEXORA_TOOLS_CLI_DIAGNOSTICS_H_

#include <cstddef>
#include <string>
#include <vector>

#include "vexora/json_file.h"

namespace vexora {
namespace tool {

// A syntax error for people, from where the load found it (the line, the
// column in characters and the line's text of `failure`):
//   "REASON at line L, column C:\n  LINE\n  ^\nhint: ..."
// with a caret under the column and, for the usual causes (a byte order
// mark, a comment, a trailing comma, single quotes, an unquoted string), a
// hint. REASON is the reader's, without its "not valid JSON: " and its
// offset. A failure that is no syntax error (line 0) is its reason.
std::string DescribeSyntaxError(const JsonFileFailure& failure);

// Why a file did not load, in words: "not valid JSON: " and the syntax
// error described as above, or the load's reason ("cannot open:
// Permission denied", "the document is not a JSON object").
std::string DescribeLoadFailure(const JsonFileFailure& failure);

// The same on one line, for a message among others: a syntax error is
// "not valid JSON: REASON at line L, column C", without the line's text,
// the caret and the hint.
std::string DescribeLoadFailureOnOneLine(const JsonFileFailure& failure);

// The failure that a load of a file holding `text` would give for the
// reader's `error` ("REASON at offset N", as ParseJson says it), for a
// text that is not a file's: a VALUE, a change set on standard input.
JsonFileFailure LocateSyntaxError(const std::string& text, const std::string& error);

// The most edits (insertions, deletions, substitutions, swaps of
// neighbours) between a word and a name it may have meant.
constexpr std::size_t kMaxHintDistance = 2;

// The longest word that gets a "did you mean". A hint corrects a name a
// person mistyped, and the names people type are a few dozen bytes; a
// longer word was pasted or generated, not mistyped. Each candidate costs
// up to five table cells per byte of the word, so the bound also keeps the
// hint for a file of many long members to a fraction of a second.
constexpr std::size_t kMaxHintWordLength = 256;

// The edit distance between `a` and `b` when it is at most `limit`, and
// limit + 1 otherwise. O(length * limit) time and O(length) memory: the
// table is filled only within `limit` of its diagonal, and the work stops
// at the first row that is all beyond the limit.
std::size_t EditDistanceWithin(const std::string& a, const std::string& b, std::size_t limit);

// Whether a name of `name_size` bytes can be a near name of `word` at all:
// `word` is short enough to get a hint and the lengths differ by no more
// than kMaxHintDistance. Cheap, so a caller may gather candidates with it.
bool MayBeNear(const std::string& word, std::size_t name_size);

// `name` compared without case and across singular and plural endings:
// ASCII letters in lower case, and each word (between '_', '-', '.' and
// '/') with its English plural ending made singular and "ex"/"ix" cut, so
// that "Index", "indexes" and "indices" all fold to "ind" and "Filters"
// to "filter".
std::string FoldedName(const std::string& name);

// The distinct candidates one to kMaxHintDistance edits from `word`, as
// spelt or as folded (FoldedName: a name that differs only in case or a
// plural ending is at distance 0), nearest first, in the order given among
// equals; never `word` itself, and none for a word longer than
// kMaxHintWordLength.
std::vector<std::string> NearNames(const std::string& word, const std::vector<std::string>& names);

// "did you mean 'a' or 'b'?" for `near`, names NearNames gave (not empty).
std::string DidYouMeanQuestion(const std::vector<std::string>& near);

// " (did you mean 'a' or 'b'?)" for the near names, or "".
std::string DidYouMean(const std::string& word, const std::vector<std::string>& names);

}  // namespace tool
}  // namespace vexora

#endif  // VEXORA_TOOLS_CLI_DIAGNOSTICS_H_

// A change of a settings document written into the file's own text: only
// the bytes of the members that change are replaced, every other byte
// (spellings of numbers, indentation, spacing, member order, line ends)
// stays as the file has it.
#ifndef VEXORA_TOOLS_EDITS_SPLICE_H_
#define VEXORA_TOOLS_EDITS_SPLICE_H_

#include <json/value.h>

#include <string>

namespace vexora {
namespace tool {

// `text` with `before` changed into `after`, into `out`. `text` is a JSON
// text of an object and `before` what it parses to (ParseJson); `after` is
// the changed document, also an object. What changes:
//  - a member whose value is not the same JSON value (JsonValuesEqual) gets
//    its value's bytes replaced; in an object that both hold, only the
//    members that differ are touched, and so down to the deepest level. An
//    array of the same length is compared element by element; one whose
//    length changed is replaced whole;
//  - a removed member is cut out with its comma and the blanks before the
//    next member (the last one: with the comma and blanks before it), so a
//    member on a line of its own takes that line with it;
//  - an added member goes after the last member the object keeps, with the
//    separator, the indentation and the spacing around ':' of the object's
//    own members, and the library's layout (four blanks a level) inside
//    its value; an object that keeps none of its members but gains some is
//    rendered anew;
//  - a new value is the library's indented rendering, indented to the line
//    it stands on, or its compact rendering in an object or array written
//    on one line. A multi-line one starts on the line after its name where
//    the object's members do so, as the library writes them (or, when none
//    shows, where ':' has the library's blanks around it). Its line ends
//    are the file's: CRLF when its first line ends so.
// A member that is the same JSON value is not touched, whatever its
// spelling, so "1.50" stays where the change says 1.5.
// Returns false, with `out` unchanged, when it cannot splice safely: the
// text is not an object of the shape of `before` (bytes that are not
// JSON), it is 4 GiB - 1 bytes or larger, deeper than kMaxJsonDepth, a new value
// nests too deep, the result would be larger than kMaxJsonFileSize (the
// indentation copied to each new line counted before it is copied, so no
// larger text is ever built), or the result would not parse back to
// `after`, which is checked before it returns. The caller then writes the
// whole document. Linear in the text's size and the new values' rendering,
// and its memory stays within twice kMaxJsonFileSize beside them.
//
// A name held twice in an object (the last one wins): the earlier ones stay
// as they are, byte for byte, while the name's value stays; where it
// changes or goes, they are cut out and the last one takes the change.
bool SpliceJsonText(const std::string& text, const Json::Value& before, const Json::Value& after,
                    std::string& out);

}  // namespace tool
}  // namespace vexora

#endif  // VEXORA_TOOLS_EDITS_SPLICE_H_

/// @file
/// Strict JSON text: parsing and rendering.
///
/// Reading accepts exactly the grammar of RFC 8259: no comments, no trailing
/// commas or content, numbers only in the standard form (no leading zeros,
/// "+", "." without digits, NaN or Infinity), no raw control characters in
/// strings, no byte order mark; a "\u" escape of a surrogate must be one half
/// of a correct pair. Nesting deeper than kMaxJsonDepth arrays and objects is
/// refused instead of exhausting the stack. Duplicate keys are valid JSON:
/// the last value wins. A number beyond the range of a double is refused; a
/// smaller one that a double cannot hold exactly becomes the nearest double
/// (or 0).
///
/// Strings, member names included, are byte strings, as in jsoncpp: inside
/// the quotes every byte from 0x80 to 0xFF is taken as it is, whether it is
/// part of valid UTF-8 or not (Latin-1 "caf\xE9", an overlong form, an
/// encoded surrogate such as ED A0 80, a sequence cut short). Outside strings
/// such a byte is refused like any other character that JSON has no place
/// for.
///
/// Writing keeps those bytes as they are (never as a "\u" escape of something
/// else) and escapes only '"', '\\' and the control characters below 0x20,
/// so a string read and written again keeps its bytes, UTF-8 or not. Each
/// number is written in the shortest form that reads back to the same value
/// (0.1, not 0.10000000000000001; a whole real keeps ".0"). Neither side
/// depends on the C or C++ locale.
///
/// All functions are reentrant.
#ifndef VEXORA_JSON_TEXT_H_
#define VEXORA_JSON_TEXT_H_

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vexora/export.h"

namespace vexora {

/// The deepest nesting of arrays and objects that the reader accepts.
constexpr int kMaxJsonDepth = 128;

/// The largest JSON text that the library reads or writes as a file
/// (16 MiB): ReadJsonFile refuses a larger file without reading it, so a
/// runaway file cannot exhaust memory, and WriteJsonFile refuses to write
/// one.
constexpr std::size_t kMaxJsonFileSize = std::size_t{16} << 20;

/// The text size up to which the reader takes any valid JSON text,
/// whatever its shape (1 MiB).
constexpr std::size_t kJsonAnyShapeSize = std::size_t{1} << 20;

/// The most values that a text of `size` bytes may hold before the reader
/// refuses it: 524288 + size / 8. Every value counts, each array and object
/// and the document itself included. Every value but the first needs two
/// bytes of text at least (itself and a comma), so no text of up to
/// kJsonAnyShapeSize bytes reaches the cap: any valid text of that size
/// loads, whatever its shape. The tree that jsoncpp builds costs about a
/// hundred bytes a value whatever the text spends on it, so above that
/// size the cap keeps a file of "[0,0,0,...]" or "[[],[],...]" from costing
/// fifty times its size in memory: loading any accepted text stays within
/// 32 times its size plus 64 MiB. Text as WriteJsonFile writes it spends
/// more than eight bytes a value, and WriteJsonFile refuses a document
/// beyond the cap, so a written file always reads back.
/// \param size the length of the text in bytes
/// \return the most values the text may hold
constexpr std::size_t MaxJsonValues(std::size_t size) { return kJsonAnyShapeSize / 2 + size / 8; }

/// Parses `text` as one strict JSON text (see json_text.h). On success `out` holds
/// the value and the result is true; otherwise `out` is unchanged and, when
/// `error` is given, it receives a short description with the byte offset.
/// Never throws for bad input; a failed allocation (std::bad_alloc) passes
/// out as it is. Numbers are read in the "C" locale, whatever locale the
/// process has set.
/// \param text the JSON text
/// \param out receives the value
/// \param error when not null, receives why the text is refused
/// \return whether `text` is one strict JSON text
VEXORA_EXPORT bool ParseJson(const std::string& text, Json::Value& out,
                             std::string* error = nullptr);

/// JsonSpan::next of the last member or element of a container.
constexpr std::uint32_t kNoJsonSpan = 0xFFFFFFFF;

/// Where one value of a JSON text stands, by byte offsets into the text
/// (ParseJsonSpans); each range ends before its end offset.
struct JsonSpan {
  std::uint32_t key_begin = 0;       ///< a member's name, at its opening quote (0: an element)
  std::uint32_t key_end = 0;         ///< after its closing quote (0: an element)
  std::uint32_t begin = 0;           ///< the value's first byte
  std::uint32_t end = 0;             ///< after its last byte
  std::uint32_t indent_begin = 0;    ///< the blanks that start the line it (or its name) is on
  std::uint32_t indent_end = 0;      ///< where those blanks end
  std::uint32_t next = kNoJsonSpan;  ///< the index of the next member or element
  std::uint32_t count = 0;           ///< the members or elements of a container
  char kind = 0;                     ///< '{', '[', or 0 for a scalar
  bool lines = false;                ///< a line end directly inside the container
};

/// ParseJson, and where each value of `text` stands, from the same single
/// pass: for a writer that edits the text itself; with `out` null, the
/// same checks and spans without building the document. `spans` receives one
/// JsonSpan a value in the order of the text, a container before what it
/// holds: its first member or element is the span right after it, the
/// others are linked by `next`; a name held twice has a span each time. A
/// line's indentation is the blanks after its line end (or after the
/// text's start); the document itself has none. Refuses what ParseJson
/// refuses, with its reason, and a text of 4 GiB - 1 bytes or more; `out` and
/// `spans` are then unchanged.
/// \param text the JSON text
/// \param out receives the value, when not null
/// \param spans receives the spans of its values
/// \param error when not null, receives why the text is refused
/// \return whether `text` is one strict JSON text shorter than 4 GiB - 1 bytes
VEXORA_EXPORT bool ParseJsonSpans(const std::string& text, Json::Value* out,
                                  std::vector<JsonSpan>& spans, std::string* error = nullptr);

/// Why WriteJsonFile would refuse `value` before touching any file, as an
/// errno value, or 0 when the document can be written (see there). `why`,
/// when given, receives the reason in words ("it is nested deeper than 128
/// arrays and objects"), or "" when there is none.
/// \param value the document to be written
/// \param why when not null, receives the reason in words
/// \return the errno value WriteJsonFile would fail with, or 0
VEXORA_EXPORT int JsonFileRefusal(const Json::Value& value, std::string* why = nullptr);

/// The compact JSON text of `value`: one line, no trailing newline, string
/// bytes kept as they are (UTF-8 or not), control characters escaped.
/// \param value the value to render
/// \return its text
VEXORA_EXPORT std::string JsonToString(const Json::Value& value);

/// The indented JSON text of `value` (four blanks a level), as WriteJsonFile
/// writes it, with a final newline.
/// \param value the value to render
/// \return its text
VEXORA_EXPORT std::string JsonToStyledString(const Json::Value& value);

}  // namespace vexora

#endif  // VEXORA_JSON_TEXT_H_

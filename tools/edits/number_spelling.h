// Numbers that a settings document cannot hold as the file spells them.
//
// The document keeps a number as a 64-bit integer or a double: an integer
// beyond 64 bits, more digits than a double carries, a magnitude below the
// smallest double or the sign of a negative zero do not survive, and the
// next save that rewrites the member writes another spelling. Spellings of
// one value ("1.50" and "1.5", "1e2" and "100") are not reported: they
// read back as the same number.
#ifndef VEXORA_TOOLS_EDITS_NUMBER_SPELLING_H_
#define VEXORA_TOOLS_EDITS_NUMBER_SPELLING_H_

#include <string>
#include <vector>

namespace vexora {
namespace tool {

struct InexactNumber {
  std::string pointer;  // where it is: "/limits/depth", "/list/0"
  std::string spelled;  // as the text has it
  std::string written;  // as a save writes it
};

// The numbers of `text`, a JSON text that parses, that the document does
// not hold exactly, in the order of the text. Linear in the text's size.
std::vector<InexactNumber> InexactNumbers(const std::string& text);

}  // namespace tool
}  // namespace vexora

#endif  // VEXORA_TOOLS_EDITS_NUMBER_SPELLING_H_

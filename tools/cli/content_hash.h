// The content hash of a settings file: what a script reads beside the
// settings and hands back with --expect, so that a change lands only on the
// file it looked at.
#ifndef VEXORA_TOOLS_CLI_CONTENT_HASH_H_
#define VEXORA_TOOLS_CLI_CONTENT_HASH_H_

#include <string>

namespace vexora {
namespace tool {

// What a missing file hashes to.
constexpr char kNoFileHash[] = "none";

// "sha256:" and the 64 lowercase hex digits of the SHA-256 of `bytes`, the
// file's bytes exactly as read; kNoFileHash when there is no file.
std::string ContentHash(bool exists, const std::string& bytes);

// Whether `text` is written as ContentHash writes a hash (or is "none").
bool IsContentHash(const std::string& text);

}  // namespace tool
}  // namespace vexora

#endif  // VEXORA_TOOLS_CLI_CONTENT_HASH_H_

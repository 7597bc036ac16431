// The change merge: the input holds a target document and a change set,
// split at the first NUL byte. Both must parse for the case to count. After
// JsonApplyChanges the result must render to text that parses back to the
// same value (no infinity can arise: parsed input holds none, and merging
// computes nothing), every top-level member must follow the rules, and
// applying the same changes again must change nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "fuzz_support.h"
#include "vexora/json_io.h"
#include "vexora/json_utils.h"

using vexora::fuzz::Fail;

namespace {

// Whether an object change sets any value at some depth: a member that is
// neither null nor an object, or an object member (which creates a member).
bool SetsSomething(const Json::Value& change) {
  return std::any_of(change.begin(), change.end(),
                     [](const Json::Value& member) { return !member.isNull(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const void* nul = std::memchr(text, '\0', size);
  if (nul == nullptr) return 0;
  const std::size_t split = static_cast<std::size_t>(static_cast<const char*>(nul) - text);
  Json::Value target;
  Json::Value changes;
  if (!vexora::ParseJson(std::string(text, split), target) ||
      !vexora::ParseJson(std::string(text + split + 1, size - split - 1), changes)) {
    return 0;
  }
  const Json::Value original = target;
  vexora::JsonApplyChanges(target, changes);

  const std::string rendered = vexora::JsonToString(target);
  Json::Value reparsed;
  std::string error;
  if (!vexora::ParseJson(rendered, reparsed, &error)) {
    Fail("the merged document does not read back: " + error + ": " + rendered);
  }
  if (reparsed != target) Fail("the merged document reads back as another value: " + rendered);
  Json::Value styled;
  if (!vexora::ParseJson(vexora::JsonToStyledString(target), styled) || styled != target) {
    Fail("the indented text of the merged document does not read back");
  }

  if (original.isObject() && changes.isObject()) {
    for (const std::string& key : changes.getMemberNames()) {
      const Json::Value& change = changes[key];
      if (change.isNull()) {
        if (target.isMember(key)) Fail("a null change kept member " + key);
      } else if (change.isObject()) {
        // A change that sets nothing (empty, or only deletions) leaves a
        // member that cannot hold members as it was; any other makes it an
        // object (or leaves null where it sets nothing in a new member).
        const bool sets_something = SetsSomething(change);
        const bool unchanged =
            original.isMember(key) && target.isMember(key) && target[key] == original[key];
        const bool container =
            target.isMember(key) && (target[key].isObject() || target[key].isNull());
        if (sets_something ? !std::as_const(target)[key].isObject() : !(container || unchanged)) {
          Fail("an object change left member " + key + " in the wrong kind");
        }
      } else if (!target.isMember(key) || target[key] != change) {
        Fail("member " + key + " was not replaced by its change");
      }
    }
    for (const std::string& key : original.getMemberNames()) {
      if (!changes.isMember(key) && (!target.isMember(key) || target[key] != original[key])) {
        Fail("member " + key + " changed without being named");
      }
    }
    for (const std::string& key : target.getMemberNames()) {
      if (!original.isMember(key) && !changes.isMember(key)) Fail("member " + key + " appeared");
    }
  }

  Json::Value again = target;
  vexora::JsonApplyChanges(again, changes);
  if (again != target) Fail("applying the same changes twice changed the document again");
  return 0;
}

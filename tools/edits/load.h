// The settings file as the reading commands see it, from one load.
//
// Every command opens the settings file once. A reading command loads it
// here: the file's document, its text (for check) and the effective
// document come from that one read, the effective one completed from the
// defaults exactly as the store's load completes it, and a file that does
// not load is described from what the load says, without reading it
// again. A changing command reads the file under its lock instead
// (update.h).
#ifndef VEXORA_TOOLS_EDITS_LOAD_H_
#define VEXORA_TOOLS_EDITS_LOAD_H_

#include <json/value.h>

#include <memory>
#include <string>

#include "cli/options.h"
#include "tool.h"
#include "vexora/json_file.h"
#include "vexora/meminfo.h"

namespace vexora {
namespace tool {

// The options of a reading command: the global ones and what show, get and
// diff take (kReadOptions); check takes only --format (kReadFormatOption).
struct ReadOptions : GlobalOptions {
  bool json = false;         // --format json: one machine-readable document on standard output
  bool defaults_ok = false;  // --defaults-ok: a file whose presence cannot be checked is no
                             // failure
};

inline constexpr OptionEntry kReadFormatOption = FormatOption<&ReadOptions::json>();
// The readers' shared table: --format, --defaults-ok.
inline constexpr OptionEntry kReadOptions[] = {
    kReadFormatOption,
    Flag<&ReadOptions::defaults_ok>(
        "defaults-ok",
        "where the file's presence cannot be checked, print what the service then runs on (the "
        "defaults) with exit status 0 instead of 3"),
};

struct LoadedSettings {
  // Whether there is a file. Without one the defaults apply, as they do
  // where its presence cannot be checked.
  bool exists = false;
  // Why the file's presence cannot be checked (an errno: no search
  // permission on a directory, a file where a directory should be), or 0.
  int presence_error = 0;
  Json::Value file{Json::objectValue};  // what the file holds; {} without one
  Json::Value effective;                // the file completed from the defaults
  Json::Value defaults;                 // the defaults, when they were read; else null
  std::string text;                     // the file's text, with kLoadText
};

// What a load needs beyond the documents.
enum LoadWants : unsigned {
  kLoadText = 1u << 0,         // the file's text
  kLoadDefaults = 1u << 1,     // the defaults, also when the file holds every known setting
  kLoadUnseenFails = 1u << 2,  // a file whose presence cannot be checked fails, whatever
                               // --defaults-ok says
  // Only the effective document: `file` is left {}, which saves a copy of
  // the document for a command that holds documents over a long time.
  kLoadEffectiveOnly = 1u << 3,
};

// Loads the settings file the options name: one open of it, and a read of
// the memory figures only where the defaults are needed. Throws the
// Failure of CannotRead for a file that does not load, and for one whose
// presence cannot be checked unless --defaults-ok (then a note says so on
// standard error, and the defaults are the document); a usage error
// for a --meminfo file that cannot be read (CheckMeminfo), before the load.
LoadedSettings LoadSettings(const ReadOptions& options, unsigned wants = 0);

// LoadSettings into `result`, but a file that does not load, or one whose
// presence cannot be checked where that fails, is false with why in
// `failure` (its reason the message's), instead of the Failure; `result`
// is then as it was.
bool LoadSettingsInto(const ReadOptions& options, unsigned wants, LoadedSettings& result,
                      JsonFileFailure& failure);

// The document the file at `path` holds, for a change, without defaults:
// {} when there is no file. `text`, when given, receives its text ("" without
// a file; a file that loads is never empty). Throws the Failure of
// CannotChange.
Json::Value FileDocument(const std::string& path, std::string* text = nullptr);

// "cannot read settings file 'PATH': " and why (exit status 3).
Failure CannotRead(const std::string& path, const std::string& why);
Failure CannotRead(const std::string& path, const JsonFileFailure& failure);

// CannotRead, for a change: a file whose text does not load gets the hint
// that edit opens it to be repaired.
Failure CannotChange(const std::string& path, const JsonFileFailure& failure);

// An explicitly named memory file that cannot be read would otherwise give
// all-zero figures (the library reads a missing file as empty) and so
// quietly turn the memory-dependent defaults off: it is a usage error, and
// so is one that is not a regular file (a device or FIFO may never end; a
// directory holds no figures).
void CheckMeminfo(const GlobalOptions& options);

// One snapshot of the memory figures the options name, checked first.
std::shared_ptr<MemInfo> ReadMemInfo(const GlobalOptions& options);

// The content hash of the file as loaded, for --format json: null where
// its bytes were not read (its presence could not be checked).
Json::Value LoadedHash(const LoadedSettings& loaded);

}  // namespace tool
}  // namespace vexora

#endif  // VEXORA_TOOLS_EDITS_LOAD_H_

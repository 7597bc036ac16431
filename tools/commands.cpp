// The commands of vexora-settings.
//
// Reading commands (show, get, diff, check) go through a settings store, so
// they see exactly what the service's programs see: the file completed from
// the defaults. Changing commands (set, unset, reset, apply) work on the
// document the file holds and nothing else, so that memory-dependent
// defaults are never frozen into the file, and save it through the
// library's update path, the one the service's own saves use.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "diagnostics.h"
#include "json_pointer.h"
#include "number_spelling.h"
#include "tool.h"
#include "vexora/common.h"
#include "vexora/error.h"
#include "vexora/json_io.h"
#include "vexora/json_utils.h"
#include "vexora/meminfo.h"
#include "vexora/settings.h"

namespace vexora {
namespace tool {
namespace {

// The settings the library defines, all booleans: the service reads any
// other kind as its default, silently.
const std::vector<std::string>& KnownKeys() {
  static const std::vector<std::string> keys = {settings::kEnableCppjiebaDict,
                                                settings::kEnableKeywordFilter,
                                                settings::kEnablePreloadIndices};
  return keys;
}

bool IsKnownKey(const std::string& key) {
  const std::vector<std::string>& known = KnownKeys();
  return std::find(known.begin(), known.end(), key) != known.end();
}

const char* KindName(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue:
      return "null";
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
      return "a number";
    case Json::stringValue:
      return "a string";
    case Json::booleanValue:
      return "a boolean";
    case Json::arrayValue:
      return "an array";
    case Json::objectValue:
      return "an object";
  }
  return "a value";
}

std::string WrongKind(const std::string& key, const Json::Value& value) {
  return Quoted(key) + " takes a boolean (true or false), not " + KindName(value);
}

// Refuses a known setting of another kind than boolean.
void CheckKnownKind(const std::string& key, const Json::Value& value) {
  if (IsKnownKey(key) && !value.isBool()) {
    throw Failure{kExitUsage, WrongKind(key, value)};
  }
}

// The whole file at `path`, or "" when it cannot be read.
std::string ReadText(const std::string& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, count);
    std::fclose(file);
  }
  return text;
}

// Why the file at `path` does not load, from a fresh read: the library's
// store only says that it failed. Syntax errors name line and column.
std::string ReadFailureDetail(const std::string& path) {
  Json::Value document;
  std::string detail;
  if (!ReadJsonFile(path, document, &detail)) {
    const std::string prefix = "not valid JSON: ";
    if (detail.compare(0, prefix.size(), prefix) == 0) {
      return prefix + DescribeSyntaxError(ReadText(path), detail.substr(prefix.size()));
    }
    return detail;
  }
  if (!document.isObject()) {
    return "the document is not a JSON object";
  }
  return "it changed while it was read";
}

Failure CannotRead(const std::string& path, const std::string& detail) {
  return {kExitCannotRead, "cannot read settings file " + Quoted(path) + ": " + detail};
}

// An explicitly named memory file that cannot be read would otherwise give
// all-zero figures (the library reads a missing file as empty) and so
// quietly turn the memory-dependent defaults off. Only a regular file is
// taken: a device or FIFO may never end (the library reads a bounded
// amount, but its figures would be nonsense) and a directory holds none.
void CheckMeminfo(const Options& options) {
  if (!options.meminfo_given) {
    return;
  }
  const std::string name = "memory figures " + Quoted(options.meminfo);
  const int fd = ::open(options.meminfo.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    throw Failure{kExitUsage, "cannot read " + name + ": " + SystemText(errno)};
  }
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) {
    throw Failure{kExitUsage, "cannot read " + name + ": not a regular file"};
  }
}

// The effective document, as a settings store on the file loads it.
Json::Value EffectiveDocument(const Options& options) {
  CheckMeminfo(options);
  try {
    return settings::Settings(options.file, options.meminfo).GetData();
  } catch (const Error& error) {
    if (error.code() != Error::LOAD_SETTINGS_ERROR) {
      throw;
    }
    throw CannotRead(options.file, ReadFailureDetail(options.file));
  }
}

// One snapshot of the memory figures the options name.
std::shared_ptr<MemInfo> ReadMemInfo(const Options& options) {
  CheckMeminfo(options);
  return newClassInit<MemInfo>(options.meminfo);
}

// This machine's default document.
Json::Value DefaultDocument(const Options& options) {
  return settings::Settings::DefaultDocument(*ReadMemInfo(options));
}

// The document the file holds, without defaults: an empty object when
// there is no file.
Json::Value RawDocument(const std::string& path) {
  Json::Value document;
  std::string detail;
  if (!ReadJsonFile(path, document, &detail)) {
    if (errno == ENOENT) return Json::Value(Json::objectValue);
    throw CannotRead(path, ReadFailureDetail(path));
  }
  if (!document.isObject()) throw CannotRead(path, "the document is not a JSON object");
  return document;
}

// Where a change cannot take the lock because the folder is missing, the
// folder is named rather than the lock file.
Failure CannotLock(const std::string& path, const JsonUpdateResult& result) {
  if (result.error == ENOENT) {
    const std::size_t slash = path.rfind('/');
    const std::string dir =
        slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
      return {kExitCannotWrite, "cannot write settings file " + Quoted(path) + ": the directory " +
                                    Quoted(dir) + " does not exist"};
    }
  }
  return {kExitCannotWrite, result.detail};
}

// The change of a dry run, member by member: "- NAME: OLD" and "+ NAME: NEW"
// lines in compact JSON, or "no change".
std::string DescribeChange(const Json::Value& before, const Json::Value& after) {
  std::string text;
  std::vector<std::string> names = before.getMemberNames();
  for (const std::string& name : after.getMemberNames()) {
    if (!before.isMember(name)) names.push_back(name);
  }
  for (const std::string& name : names) {
    const Json::Value* old_value = before.find(name.data(), name.data() + name.size());
    const Json::Value* new_value = after.find(name.data(), name.data() + name.size());
    if (old_value != nullptr && new_value != nullptr && *old_value == *new_value) continue;
    const std::string quoted = JsonToString(Json::Value(name));
    if (old_value != nullptr) text += "- " + quoted + ": " + JsonToString(*old_value) + "\n";
    if (new_value != nullptr) text += "+ " + quoted + ": " + JsonToString(*new_value) + "\n";
  }
  return text.empty() ? "no change\n" : text;
}

// Runs `change` on `document` and refuses what it made of the known
// settings by the result, whatever path led there (a pointer into one, a
// merge): a known setting that the change gave another value must be a
// boolean. One that the file already held with another kind, and that the
// change left alone, stays, so that the rest of a broken file can still be
// changed.
template <typename Change>
int ChangeKeepingKnownKinds(Json::Value& document, Change& change) {
  std::vector<std::pair<bool, Json::Value>> before;
  for (const std::string& key : KnownKeys()) {
    const Json::Value* value = document.find(key.data(), key.data() + key.size());
    before.emplace_back(value != nullptr, value != nullptr ? *value : Json::Value());
  }
  const int status = change(document);
  if (status != kExitOk) return status;
  for (std::size_t i = 0; i < KnownKeys().size(); ++i) {
    const std::string& key = KnownKeys()[i];
    const Json::Value* value = document.find(key.data(), key.data() + key.size());
    if (value != nullptr && !value->isBool() && !(before[i].first && before[i].second == *value)) {
      throw Failure{kExitUsage, WrongKind(key, *value)};
    }
  }
  return status;
}

// Reads the file's own document, lets `change` edit it and writes it back
// under the file's lock (or, with --dry-run, prints what it would change and
// touches nothing). `change` returns kExitOk to save, or a status to end
// with and leave the file as it is.
template <typename Change>
int UpdateFile(const Options& options, Change change) {
  const std::string& path = options.file;
  if (options.dry_run) {
    const Json::Value before = RawDocument(path);
    Json::Value after = before;
    const int status = ChangeKeepingKnownKinds(after, change);
    Print(DescribeChange(before, status == kExitOk ? after : before));
    return status;
  }
  int status = kExitOk;
  JsonLockWait wait;
  wait.seconds = options.wait_seconds;
  wait.waiting = [&options, &path](const std::string& lock_path) {
    const std::string holder = JsonLockHolder(path);
    Note(options, "waiting for the lock on " + Quoted(lock_path) +
                      (holder.empty() ? "" : ", held by " + holder));
  };
  const JsonUpdateResult result = UpdateJsonFile(
      path,
      [&](Json::Value& document) {
        status = ChangeKeepingKnownKinds(document, change);
        return status == kExitOk;
      },
      wait);
  switch (result.status) {
    case JsonUpdateStatus::kWritten:
      if (result.error != 0) {
        throw Failure{kExitNotDurable,
                      "settings file " + Quoted(path) + " was changed, but " + result.detail};
      }
      return kExitOk;
    case JsonUpdateStatus::kUnchanged:
      return status;
    case JsonUpdateStatus::kCannotRead:
      throw CannotRead(path, ReadFailureDetail(path));
    case JsonUpdateStatus::kRefused:
      throw Failure{kExitUsage, result.detail};
    case JsonUpdateStatus::kCannotLock:
      throw CannotLock(path, result);
    case JsonUpdateStatus::kCannotWrite:
      break;
  }
  throw Failure{kExitCannotWrite,
                "cannot write settings file " + Quoted(path) + ": " + result.detail};
}

// Refuses, before any lock is taken, a change whose own text would already
// make the file one that no load accepts.
void CheckWritable(const Json::Value& part, const std::string& what) {
  std::string why;
  if (JsonFileRefusal(part, &why) != 0) {
    throw Failure{kExitUsage, what + " cannot be stored: " + why};
  }
}

void ExpectOperands(const Options& options, std::size_t min, std::size_t max,
                    const char* synopsis) {
  const std::size_t count = options.words.size() - 1;
  if (count < min || count > max) {
    throw Usage(std::string("usage: ") + kProgram + " " + synopsis, options.words[0]);
  }
}

std::vector<std::string> KeyPath(const std::string& key) {
  std::vector<std::string> path;
  std::string error;
  if (!ParseKey(key, path, error)) throw Failure{kExitUsage, "KEY " + Quoted(key) + ": " + error};
  return path;
}

// What a hint about a KEY that names nothing needs from the document: the
// pointer of the nested member a dotted name may have meant, and the
// members near enough in length to be a typo of it. Only lookups and
// length comparisons, no edit distance: a changing command gathers it
// while it holds the lock and makes the hint (MissingKeyHint) once it has
// let go, so that another writer never waits for a "did you mean".
struct MissingKey {
  std::string key;
  std::string nested;              // "" when there is none
  std::vector<std::string> names;  // only with `members`
};

MissingKey LookUpMissingKey(const std::string& key, const Json::Value& document,
                            bool members = true) {
  MissingKey missing{key, "", {}};
  if (key.empty() || key[0] == '/') return missing;
  if (key.find('.') != std::string::npos) {
    std::vector<std::string> dotted;
    std::size_t start = 0;
    while (true) {
      const std::size_t dot = key.find('.', start);
      dotted.push_back(key.substr(start, dot - start));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    if (Find(document, dotted) != nullptr) missing.nested = PointerOf(dotted);
  }
  if (!members || !document.isObject()) return missing;
  for (auto it = document.begin(); it != document.end(); ++it) {
    const char* end = nullptr;
    const char* name = it.memberName(&end);
    const auto size = static_cast<std::size_t>(end - name);
    if (MayBeNear(key, size)) missing.names.emplace_back(name, size);
  }
  return missing;
}

// What to say about a KEY that names nothing: the nested member a dotted
// name may have meant, or a known setting (and, when gathered, a member of
// the document) that a typo missed.
std::string MissingKeyHint(const MissingKey& missing) {
  if (!missing.nested.empty()) {
    return "; a KEY without a leading '/' names one top-level member: for the nested member, "
           "use the JSON Pointer " +
           Quoted(missing.nested);
  }
  if (missing.key.empty() || missing.key[0] == '/') return "";
  std::vector<std::string> names = missing.names;
  names.insert(names.end(), KnownKeys().begin(), KnownKeys().end());
  return DidYouMean(missing.key, names);
}

void PrintValue(const Options& options, const Json::Value& value) {
  std::string text = options.raw && value.isString() ? value.asString() : JsonToString(value);
  text += options.null ? '\0' : '\n';
  Print(text);
}

// How to pass a string, for a VALUE that was refused.
std::string QuotingHint(const std::string& key) {
  return std::string("a string must be quoted as JSON, for example:\n  ") + kProgram + " set " +
         key + " '\"some text\"'";
}

Json::Value ParseValue(const std::string& text, const std::string& what, const std::string& key) {
  Json::Value value;
  std::string detail;
  if (!ParseJson(text, value, &detail)) {
    throw Failure{kExitUsage, what + " is not valid JSON (" + DescribeSyntaxError(text, detail) +
                                  "); " + QuotingHint(key)};
  }
  return value;
}

}  // namespace

int Show(const Options& options) {
  ExpectOperands(options, 0, 0, "show [--origin]");
  const Json::Value document = EffectiveDocument(options);
  if (!options.origin) {
    Print(JsonToStyledString(document));
    return kExitOk;
  }
  // Each member with where it comes from: the file, or the defaults.
  const Json::Value raw = RawDocument(options.file);
  Json::Value result(Json::objectValue);
  for (auto it = document.begin(); it != document.end(); ++it) {
    Json::Value entry(Json::objectValue);
    entry["origin"] = raw.isMember(it.name()) ? "file" : "default";
    entry["value"] = *it;
    result[it.name()] = entry;
  }
  Print(JsonToStyledString(result));
  return kExitOk;
}

int Get(const Options& options) {
  ExpectOperands(options, 1, 1000, "get KEY...");
  const Json::Value document = EffectiveDocument(options);
  int status = kExitOk;
  for (std::size_t i = 1; i < options.words.size(); ++i) {
    const std::string& key = options.words[i];
    const Json::Value* value = Find(document, KeyPath(key));
    if (value != nullptr) {
      PrintValue(options, *value);
    } else if (options.has_default) {
      Print(options.default_value + (options.null ? '\0' : '\n'));
    } else {
      Note(options, "no member " + Quoted(key) + MissingKeyHint(LookUpMissingKey(key, document)));
      status = kExitNotFound;
    }
  }
  return status;
}

int Set(const Options& options) {
  // More than one VALUE word is most often a string the shell split.
  if (options.words.size() > 3) {
    throw Failure{kExitUsage, "set takes one KEY and one VALUE; " + QuotingHint(options.words[1])};
  }
  ExpectOperands(options, 2, 2, "set KEY VALUE");
  const std::string& key = options.words[1];
  const std::vector<std::string> path = KeyPath(key);
  // Checked before the lock is taken: a refused VALUE touches nothing.
  const Json::Value value = ParseValue(options.words[2], "VALUE", key);
  Json::Value placed = value;
  for (auto step = path.rbegin(); step != path.rend(); ++step) {
    Json::Value outer(Json::objectValue);
    outer[*step] = std::move(placed);
    placed = std::move(outer);
  }
  // The kind of the top-level member the change makes, however the KEY was
  // spelt: a pointer into a known setting would make it an object.
  CheckKnownKind(path[0], placed[path[0]]);
  CheckWritable(placed, "VALUE");
  const bool unknown = path.size() == 1 && !IsKnownKey(key);
  MissingKey near;
  const int status = UpdateFile(options, [&](Json::Value& document) {
    if (unknown) near = LookUpMissingKey(key, document, false);
    std::string where;
    Json::Value* slot = Demand(document, path, where);
    if (slot == nullptr) {
      throw Failure{kExitUsage,
                    "cannot set " + Quoted(key) + ": " + Quoted(where) + " is not an object"};
    }
    *slot = value;
    return kExitOk;
  });
  if (unknown) {
    const std::string hint = MissingKeyHint(near);
    if (!hint.empty()) {
      Note(options, "note: " + Quoted(key) + " is not a setting the service knows" + hint);
    }
  }
  return status;
}

int Unset(const Options& options) {
  ExpectOperands(options, 1, 1000, "unset KEY...");
  std::vector<MissingKey> missing;  // said once the file is written and the lock released
  const int status = UpdateFile(options, [&](Json::Value& document) {
    missing.clear();
    std::vector<std::string> absent;
    for (std::size_t i = 1; i < options.words.size(); ++i) {
      if (!Remove(document, KeyPath(options.words[i]))) absent.push_back(options.words[i]);
    }
    std::transform(absent.begin(), absent.end(), std::back_inserter(missing),
                   [&document](const std::string& key) { return LookUpMissingKey(key, document); });
    return absent.size() + 1 < options.words.size() ? kExitOk : kExitNotFound;
  });
  for (const MissingKey& key : missing) {
    Note(options, "the file has no member " + Quoted(key.key) + MissingKeyHint(key));
  }
  return missing.empty() ? status : kExitNotFound;
}

int Reset(const Options& options) {
  ExpectOperands(options, 0, 1000, "reset [KEY...]");
  const int status = UpdateFile(options, [&](Json::Value& document) {
    if (options.words.size() == 1) {
      document = Json::Value(Json::objectValue);
    } else {
      for (std::size_t i = 1; i < options.words.size(); ++i) {
        Remove(document, KeyPath(options.words[i]));
      }
    }
    return kExitOk;
  });
  return status == kExitNotFound ? kExitOk : status;
}

namespace {

Json::Value ReadChangeSet(const std::string& source) {
  Json::Value changes;
  std::string detail;
  if (source == "-") {
    std::string text;
    char buffer[65536];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
      text.append(buffer, count);
      if (text.size() > kMaxJsonFileSize) {
        throw Failure{kExitUsage, "the change set on standard input is larger than 16 MiB"};
      }
    }
    if (std::ferror(stdin)) {
      throw Failure{kExitUsage,
                    "cannot read the change set from standard input: " + SystemText(errno)};
    }
    if (!ParseJson(text, changes, &detail)) {
      throw Failure{kExitUsage, "the change set on standard input is not valid JSON: " +
                                    DescribeSyntaxError(text, detail)};
    }
  } else if (!ReadJsonFile(source, changes, &detail)) {
    throw Failure{kExitUsage, "cannot read change set " + Quoted(source) + ": " + detail};
  }
  if (!changes.isObject()) {
    throw Failure{kExitUsage, "the change set must be a JSON object"};
  }
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    if (!it->isNull()) CheckKnownKind(it.name(), *it);
  }
  CheckWritable(changes, "the change set");
  return changes;
}

}  // namespace

int Apply(const Options& options) {
  ExpectOperands(options, 1, 1, "apply FILE|-");
  const Json::Value changes = ReadChangeSet(options.words[1]);
  return UpdateFile(options, [&](Json::Value& document) {
    JsonApplyChanges(document, changes);
    return kExitOk;
  });
}

// What the file holds that the defaults would not give: known settings with
// another value, and members the service does not know.
int Diff(const Options& options) {
  ExpectOperands(options, 0, 0, "diff");
  EffectiveDocument(options);  // the file must load, as the service loads it
  const Json::Value raw = RawDocument(options.file);
  const Json::Value defaults = DefaultDocument(options);
  Json::Value changed(Json::objectValue);
  Json::Value unknown(Json::objectValue);
  for (auto it = raw.begin(); it != raw.end(); ++it) {
    const std::string name = it.name();
    if (!defaults.isMember(name)) {
      unknown[name] = *it;
    } else if (defaults[name] != *it) {
      Json::Value entry(Json::objectValue);
      entry["file"] = *it;
      entry["default"] = defaults[name];
      changed[name] = entry;
    }
  }
  Json::Value result(Json::objectValue);
  result["changed"] = changed;
  result["unknown"] = unknown;
  Print(JsonToStyledString(result));
  return kExitOk;
}

namespace {

// The signals that end the tool from its terminal or from another process.
constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// What the handler below writes: made before it is installed, since a
// signal handler may only call async-signal-safe functions.
const char* g_kept_note = nullptr;
std::size_t g_kept_note_size = 0;

// Says where the copy is, then ends the process by the same signal with its
// default action, so that the parent sees how the tool ended.
void SayWhereTheCopyIs(int number) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (const int each : kEndingSignals) ::sigaction(each, &default_action, nullptr);
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, g_kept_note, g_kept_note_size);
  ::raise(number);  // blocked until the handler returns, then ends the process
}

// The copy that `edit` hands to the editor. From the first edit on it may
// hold the only version of the person's work, so it is removed only once
// its text is installed or found unchanged; until then a signal that ends
// the tool says where it is instead of leaving it without a word. A signal
// the tool was started with ignored (nohup) stays ignored.
class EditCopy {
 public:
  explicit EditCopy(std::string path)
      : path_(std::move(path)),
        kept_("; the edited text is kept in " + Quoted(path_)),
        note_(std::string(kProgram) + ": stopped by a signal; nothing was installed" + kept_ +
              "\n") {
    g_kept_note = note_.data();
    g_kept_note_size = note_.size();
    struct sigaction action {};
    action.sa_handler = SayWhereTheCopyIs;
    sigemptyset(&action.sa_mask);
    for (const int each : kEndingSignals) sigaddset(&action.sa_mask, each);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      ::sigaction(kEndingSignals[i], nullptr, &before_[i]);
      if (before_[i].sa_handler != SIG_IGN) ::sigaction(kEndingSignals[i], &action, nullptr);
    }
  }
  EditCopy(const EditCopy&) = delete;
  EditCopy& operator=(const EditCopy&) = delete;
  ~EditCopy() { LetSignalsGo(); }

  const std::string& path() const { return path_; }
  // What a message about an edit that was not installed ends with.
  const std::string& kept() const { return kept_; }

  // The edit is installed or was none: the copy goes, and the signals get
  // back what they had, before it goes, so that no note names a removed
  // file.
  void Remove() {
    LetSignalsGo();
    ::unlink(path_.c_str());
  }

 private:
  void LetSignalsGo() {
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      ::sigaction(kEndingSignals[i], &before_[i], nullptr);
    }
  }

  std::string path_;
  std::string kept_;
  std::string note_;
  struct sigaction before_[std::size(kEndingSignals)]{};
};

// The editor a person chose: $VISUAL, else $EDITOR, else vi. The words of
// the variable are the shell's to split, so "emacs -nw" works. While it
// runs, the terminal's interrupt and quit (^C, ^\) are the editor's to
// handle, as a vi-like editor does, and must not end the tool under it:
// the tool ignores them and the child gets back what the tool had before
// the exec.
int RunEditor(const std::string& file) {
  const char* editor = std::getenv("VISUAL");
  if (editor == nullptr || *editor == '\0') editor = std::getenv("EDITOR");
  if (editor == nullptr || *editor == '\0') editor = "vi";
  const std::string command = std::string(editor) + " \"$1\"";
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction interrupt {};
  struct sigaction quit {};
  ::sigaction(SIGINT, &ignore, &interrupt);
  ::sigaction(SIGQUIT, &ignore, &quit);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::sigaction(SIGINT, &interrupt, nullptr);
    ::sigaction(SIGQUIT, &quit, nullptr);
    // The tool's own handler would run here until the exec resets it.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (const int each : kEndingSignals) {
      struct sigaction now {};
      ::sigaction(each, nullptr, &now);
      if (now.sa_handler == SayWhereTheCopyIs) ::sigaction(each, &default_action, nullptr);
    }
    ::execl("/bin/sh", "sh", "-c", command.c_str(), "sh", file.c_str(),
            static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid > 0) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ::sigaction(SIGINT, &interrupt, nullptr);
  ::sigaction(SIGQUIT, &quit, nullptr);
  if (pid < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): path first, as everywhere here
bool WriteText(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

// What keeps an edited text from being installed, or "".
std::string EditProblem(const std::string& text, Json::Value& document) {
  std::string detail;
  if (!ParseJson(text, document, &detail)) {
    return "the edited text is not valid JSON: " + DescribeSyntaxError(text, detail);
  }
  if (!document.isObject()) return "the edited text is not a JSON object";
  for (const std::string& key : KnownKeys()) {
    if (document.isMember(key) && !document[key].isBool()) return WrongKind(key, document[key]);
  }
  std::string why;
  if (JsonFileRefusal(document, &why) != 0) return "the edited document cannot be stored: " + why;
  return "";
}

// On a terminal, whether the person wants to edit again.
bool AskToEditAgain() {
  if (::isatty(STDIN_FILENO) == 0 || ::isatty(STDERR_FILENO) == 0) return false;
  std::fputs("edit again? [Y/n] ", stderr);
  char answer[16] = "";
  if (std::fgets(answer, sizeof answer, stdin) == nullptr) return false;
  return answer[0] != 'n' && answer[0] != 'N';
}

}  // namespace

int Edit(const Options& options) {
  ExpectOperands(options, 0, 0, "edit");
  const Json::Value before = RawDocument(options.file);
  const std::string original = ::access(options.file.c_str(), F_OK) == 0
                                   ? ReadText(options.file)
                                   : JsonToStyledString(Json::Value(Json::objectValue));
  const char* tmp = std::getenv("TMPDIR");
  std::string path =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vexora-settings-XXXXXX.json";
  const int fd = ::mkstemps(&path[0], 5);
  if (fd < 0) {
    throw Failure{kExitCannotWrite, "cannot make a copy to edit: " + SystemText(errno)};
  }
  ::close(fd);
  EditCopy copy(path);
  const std::string& kept = copy.kept();
  std::string text = original;
  Json::Value edited;
  while (true) {
    if (!WriteText(copy.path(), text)) {
      copy.Remove();
      throw Failure{kExitCannotWrite, "cannot write the copy " + Quoted(copy.path())};
    }
    const int status = RunEditor(copy.path());
    text = ReadText(copy.path());
    if (status != 0) {
      const std::string ended =
          "the editor ended with status " + std::to_string(status) + "; nothing was installed";
      if (text != original) throw Failure{kExitUsage, ended + kept};
      copy.Remove();
      throw Failure{kExitUsage, ended};
    }
    if (text == original) {
      copy.Remove();
      Note(options, "no change");
      return kExitOk;
    }
    const std::string problem = EditProblem(text, edited);
    if (problem.empty()) break;
    PrintError(problem);
    if (!AskToEditAgain()) throw Failure{kExitUsage, "nothing was installed" + kept};
  }
  int status;
  try {
    status = UpdateFile(options, [&](Json::Value& document) {
      if (document != before) {
        throw Failure{kExitCannotWrite,
                      "the settings file changed while it was edited; nothing "
                      "was installed (edit it again)"};
      }
      document = edited;
      return kExitOk;
    });
  } catch (Failure& failure) {
    // Installed, only not yet confirmed on disk: the copy holds nothing
    // the file does not.
    if (failure.status == kExitNotDurable) {
      copy.Remove();
    } else {
      failure.message += kept;
    }
    throw;
  }
  copy.Remove();
  return status;
}

// The default document, from one reading of the memory figures and without
// loading the settings file: a broken file must not hide what the defaults
// are.
int Defaults(const Options& options) {
  ExpectOperands(options, 0, 0, "defaults");
  const std::shared_ptr<MemInfo> info = ReadMemInfo(options);
  Json::Value result(Json::objectValue);
  result[MEMINFO_MEMTOTAL] = Json::Int64{info->GetMemInfoSize(MEMINFO_MEMTOTAL)};
  result["defaults"] = settings::Settings::DefaultDocument(*info);
  Print(JsonToStyledString(result));
  return kExitOk;
}

int Meminfo(const Options& options) {
  ExpectOperands(options, 0, 0, "meminfo");
  const std::shared_ptr<MemInfo> info = ReadMemInfo(options);
  Json::Value result(Json::objectValue);
  for (const std::string* name : {&MEMINFO_MEMTOTAL, &MEMINFO_MEMFREE, &MEMINFO_CACHED,
                                  &MEMINFO_SWAPTOTAL, &MEMINFO_SWAPFREE}) {
    result[*name] = Json::Int64{info->GetMemInfoSize(*name)};
  }
  result["sufficient"] = info->IsMemorySufficient();
  Print(JsonToStyledString(result));
  return kExitOk;
}

int Categories(const Options& options) {
  ExpectOperands(options, 0, 1, "categories [NAME]");
  if (options.words.size() == 1) {
    Json::Value result(Json::objectValue);
    for (const auto& [name, query] : FILE_TYPE_CATEGORIES) {
      result[name] = query;
    }
    Print(JsonToStyledString(result));
    return kExitOk;
  }
  const std::string& name = options.words[1];
  const auto found = FILE_TYPE_CATEGORIES.find(name);
  if (found == FILE_TYPE_CATEGORIES.end()) {
    std::string known;
    for (const auto& category : FILE_TYPE_CATEGORIES) {
      known += (known.empty() ? "" : ", ") + category.first;
    }
    throw Failure{kExitNotFound, "no category " + Quoted(name) + " (known: " + known + ")"};
  }
  Print(found->second + "\n");
  return kExitOk;
}

int Check(const Options& options) {
  ExpectOperands(options, 0, 0, "check");
  // The service's programs run on the defaults when the file's presence
  // cannot be checked (they only log it); an administrator is told.
  if (::access(options.file.c_str(), F_OK) != 0 && errno != ENOENT) {
    throw CannotRead(options.file, "its presence cannot be checked: " + SystemText(errno) +
                                       " (the service runs on the defaults)");
  }
  const Json::Value document = EffectiveDocument(options);
  if (::access(options.file.c_str(), F_OK) != 0) {
    Print("settings file " + Quoted(options.file) + " does not exist: the defaults apply\n");
    return kExitOk;
  }
  // A known setting of another kind loads, but the service reads it as its
  // default without a word.
  std::string wrong;
  for (const std::string& key : KnownKeys()) {
    if (!document[key].isBool()) {
      wrong += (wrong.empty() ? "" : "; ") + WrongKind(key, document[key]);
    }
  }
  if (!wrong.empty()) {
    throw Failure{kExitWrongType, "settings file " + Quoted(options.file) +
                                      " loads, but the service ignores a setting: " + wrong};
  }
  Print("settings file " + Quoted(options.file) + " is valid\n");
  // Numbers the document cannot hold as spelled load, but the next save
  // that rewrites them writes another number. The text is read again and
  // walked only when it still parses: it may have changed since.
  const std::string text = ReadText(options.file);
  Json::Value again;
  if (ParseJson(text, again)) {
    for (const InexactNumber& number : InexactNumbers(text)) {
      Print("note: " + (number.pointer.empty() ? std::string("the document") : number.pointer) +
            " is " + number.spelled + " in the file, which a save writes as " + number.written +
            "\n");
    }
  }
  return kExitOk;
}

}  // namespace tool
}  // namespace vexora

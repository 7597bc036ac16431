#include "edits/update.h"

#include <libgen.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/content_hash.h"
#include "cli/output.h"
#include "edits/json_patch.h"
#include "edits/load.h"
#include "edits/splice.h"
#include "vexora/json_file.h"
#include "vexora/json_text.h"
#include "vexora/json_utils.h"

namespace vexora {
namespace tool {
namespace {

// What one change found and made: the file as read, the document it
// leads to, and the text to install.
struct PreparedChange {
  int status = kExitOk;  // the change's own status
  bool changed = false;  // whether a value differs, so that the file is (or would be) written
  Json::Value before;    // the file's document as read
  Json::Value after;     // the document after the command: `before` when nothing changed
  std::string hash_before;
  std::string text;  // what to install, when changed
};

// The text a changed document is installed with. The file's own text with
// only the bytes of the members that change replaced, so that its layout
// and the spellings of the rest stay as whoever wrote it left them; the
// library's layout where that cannot be done safely, where there is no
// file, and with --normalize. That layout is what the library's saves
// write: JsonToStyledString renders exactly the text WriteJsonFile writes.
std::string ChooseText(const ChangeOptions& options, const JsonFileText& current,
                       const Json::Value& after) {
  std::string text;
  if (!options.normalize && current.exists &&
      SpliceJsonText(current.text, current.document, after, text)) {
    return text;
  }
  return JsonToStyledString(after);
}

// The one change, on the file as read: under the lock for a real change,
// without it for a dry run, so that both report the same. False when
// there is nothing to write: the change declined, or left every value as
// it was.
bool PrepareChange(const ChangeOptions& options, const DocumentChange& change,
                   const JsonFileText& current, PreparedChange& prepared) {
  prepared.hash_before = ContentHash(current.exists, current.text);
  CheckExpectedHash(options, prepared.hash_before);
  prepared.before = current.document;
  prepared.after = current.document;
  prepared.changed = false;
  prepared.status = ChangeKeepingKnownKinds(prepared.after, change);
  if (prepared.status != kExitOk) {
    prepared.after = prepared.before;
    return false;
  }
  // Only --normalize writes a file whose values all stay: in the library's
  // layout, where the file is not in it yet.
  const bool values_change = !JsonValuesEqual(prepared.before, prepared.after);
  if (!values_change) {
    prepared.after = prepared.before;
    if (!options.normalize || !current.exists) return false;
  }
  // The bounds hold for the text installed, not for a rendering of the
  // document that is not: the size is checked on the text chosen, its
  // depth and values when it is installed (and here for a dry run).
  std::string why;
  if (const int refused = JsonFileRefusal(prepared.after, &why); refused != 0 && refused != EFBIG) {
    throw Failure{kExitUsage, "the changed document would not load again: " + why};
  }
  prepared.text = ChooseText(options, current, prepared.after);
  if (prepared.text.size() > kMaxJsonFileSize) {
    throw Failure{kExitUsage,
                  "the changed document would not load again: its text would be larger than "
                  "16 MiB"};
  }
  if (options.dry_run) {
    // The install's check of the bytes, which needs no document.
    std::vector<JsonSpan> spans;
    std::string error;
    if (!ParseJsonSpans(prepared.text, nullptr, spans, &error)) {
      throw Failure{kExitUsage, "the changed document would not load again: " + error};
    }
  }
  if (!values_change && prepared.text == current.text) return false;
  prepared.changed = true;
  return true;
}

// What the command prints of `prepared`, once the file is as it stays:
// the change's document with --format json, whose "hash" is `hash`; the
// change's lines in a text dry run; nothing for a text change.
void PrintChangeReport(const ChangeOptions& options, const PreparedChange& prepared,
                       const std::string& hash) {
  if (options.json) {
    PrintReport({{"changed", prepared.changed},
                 {"dry_run", options.dry_run},
                 {"before", prepared.before},
                 {"after", prepared.after},
                 {"patch", JsonPatch(prepared.before, prepared.after)},
                 {"hash_before", prepared.hash_before},
                 {"hash", hash}});
  } else if (options.dry_run && prepared.changed &&
             JsonValuesEqual(prepared.before, prepared.after)) {
    Print("no value changes; --normalize rewrites the file in the library's layout\n");
  } else if (options.dry_run) {
    Print(DescribeChange(prepared.before, prepared.after));
  }
}

// The status a change ends with: its own, or with --exit-code, whether it
// changed anything.
int ChangeStatus(const ChangeOptions& options, const PreparedChange& prepared) {
  if (options.exit_code && prepared.status == kExitOk && !prepared.changed) {
    return kExitNothingToChange;
  }
  return prepared.status;
}

int DryRunChange(const ChangeOptions& options, const DocumentChange& change) {
  JsonFileText current = ReadForDryRun(options.file);
  if (!current.loads && current.exists) throw CannotChange(options.file, current.failure);
  PreparedChange prepared;
  PrepareChange(options, change, current, prepared);
  PrintChangeReport(options, prepared, prepared.hash_before);
  return ChangeStatus(options, prepared);
}

// Where a change cannot take the lock because the folder is missing, the
// folder is named rather than the lock file.
Failure CannotLock(const std::string& path, const JsonUpdateResult& result) {
  if (result.error == ENOENT) {
    std::string copy = path;  // dirname() may write into its argument
    const std::string folder = ::dirname(&copy[0]);
    if (::access(folder.c_str(), F_OK) != 0) {
      return {kExitCannotWrite, "cannot write settings file " + Quoted(path) + ": the directory " +
                                    Quoted(folder) + " does not exist"};
    }
  }
  // The library's words name the holder by its process name, which any
  // process may set: one line, whatever it holds.
  return {kExitCannotWrite, Printable(result.detail)};
}

}  // namespace

std::string DescribeChange(const Json::Value& before, const Json::Value& after) {
  std::string text;
  std::vector<std::string> names = before.getMemberNames();
  for (const std::string& name : after.getMemberNames()) {
    if (!before.isMember(name)) names.push_back(name);
  }
  for (const std::string& name : names) {
    const Json::Value* old_value = before.find(name.data(), name.data() + name.size());
    const Json::Value* new_value = after.find(name.data(), name.data() + name.size());
    if (old_value != nullptr && new_value != nullptr && JsonValuesEqual(*old_value, *new_value)) {
      continue;
    }
    const std::string quoted = JsonToString(Json::Value(name));
    if (old_value != nullptr) text += "- " + quoted + ": " + JsonToString(*old_value) + "\n";
    if (new_value != nullptr) text += "+ " + quoted + ": " + JsonToString(*new_value) + "\n";
  }
  return text.empty() ? "no change\n" : text;
}

void RefusePlantedLink(const std::string& path) {
  std::string target;
  std::string why;
  if (ResolveSettingsLink(path, target, &why) != 0) {
    throw Failure{kExitCannotWrite, "cannot write settings file " + Quoted(path) + ": " + why};
  }
}

JsonFileText ReadForDryRun(const std::string& path) {
  RefusePlantedLink(path);  // as the change itself would
  JsonFileText current;
  current.loads = LoadJsonObjectFile(path, current.document, &current.failure, &current.text);
  current.exists = current.loads || current.failure.error != ENOENT;
  current.read = current.loads || current.failure.error == 0;
  if (!current.loads) current.document = Json::Value(Json::objectValue);
  return current;
}

double WaitSeconds(const char* text) {
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(seconds >= 0)) {
    throw Usage(std::string("--wait needs a number of seconds, not ") + Quoted(text));
  }
  return seconds;
}

std::string ExpectedHash(const char* hash) {
  if (!IsContentHash(hash)) {
    throw Usage(std::string("--expect needs a content hash, \"sha256:\" and 64 lowercase hex "
                            "digits, or \"none\", not ") +
                Quoted(hash));
  }
  return hash;
}

JsonLockWait LockWait(const ChangeOptions& options) {
  const std::string path = options.file;
  JsonLockWait wait;
  wait.seconds = options.wait_seconds;
  wait.waiting = [&options, path](const std::string& lock_path) {
    const std::string holder = JsonLockHolder(path);
    Note(options, "waiting for the lock on " + Quoted(lock_path) +
                      (holder.empty() ? "" : ", held by " + Printable(holder)));
  };
  return wait;
}

int UpdateOutcome(const std::string& path, const JsonUpdateResult& result,
                  const JsonFileFailure& failure, int status, const std::string& done) {
  switch (result.status) {
    case JsonUpdateStatus::kWritten:
      if (result.error != 0) {
        throw Failure{kExitNotDurable,
                      "settings file " + Quoted(path) + " " + done + ", but " + result.detail};
      }
      return status;
    case JsonUpdateStatus::kUnchanged:
      return status;
    case JsonUpdateStatus::kCannotRead:
      throw CannotChange(path, failure);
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

int UpdateSettingsFile(const ChangeOptions& options, const DocumentChange& change) {
  if (options.dry_run) return DryRunChange(options, change);
  PreparedChange prepared;
  JsonFileFailure failure;
  JsonFileTransaction transaction;
  JsonUpdateResult result = transaction.Begin(options.file, LockWait(options));
  if (result.status == JsonUpdateStatus::kUnchanged && !transaction.current().loads) {
    // A file that does not load is refused: the person is there to repair
    // it with edit.
    failure = transaction.current().failure;
    result.status = JsonUpdateStatus::kCannotRead;
  }
  if (result.status == JsonUpdateStatus::kUnchanged &&
      PrepareChange(options, change, transaction.current(), prepared)) {
    result = transaction.Install(prepared.text);
  }
  transaction.End();
  // What the file came to is printed before a failure to confirm it on
  // disk is: the change is in place all the same.
  if (result.status == JsonUpdateStatus::kWritten) {
    PrintChangeReport(options, prepared, ContentHash(true, prepared.text));
    NoteKept(options, transaction);
  } else if (result.status == JsonUpdateStatus::kUnchanged) {
    // Also a text the same as the file's: no byte would change.
    if (prepared.changed) {
      prepared.changed = false;
      prepared.after = prepared.before;
    }
    PrintChangeReport(options, prepared, prepared.hash_before);
  }
  UpdateOutcome(options.file, result, failure, prepared.status);
  return ChangeStatus(options, prepared);
}

void NoteKept(const GlobalOptions& options, const JsonFileTransaction& transaction) {
  if (!transaction.not_kept().empty()) {
    Note(options, "note: no copy of the replaced file was kept: " + transaction.not_kept());
  }
}

void CheckExpectedHash(const ChangeOptions& options, const std::string& hash) {
  if (options.expect.empty() || options.expect == hash) return;
  throw Failure{kExitHashMismatch, "settings file " + Quoted(options.file) +
                                       " has changed: its hash is " + hash + ", not " +
                                       options.expect};
}

void CheckWritable(const Json::Value& part, const std::string& what) {
  std::string why;
  if (JsonFileRefusal(part, &why) != 0) {
    throw Failure{kExitUsage, what + " cannot be stored: " + why};
  }
}

}  // namespace tool
}  // namespace vexora

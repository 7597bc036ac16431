#include "edits/update.h"

#include <libgen.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "cli/output.h"
#include "edits/content_hash.h"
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
struct Outcome {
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
std::string ChooseText(const Options& options, const JsonFileText& current,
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
bool Plan(const Options& options, const DocumentChange& change, const JsonFileText& current,
          Outcome& outcome) {
  outcome.hash_before = ContentHash(current.exists, current.text);
  CheckExpectedHash(options, outcome.hash_before);
  outcome.before = current.document;
  outcome.after = current.document;
  outcome.changed = false;
  outcome.status = ChangeKeepingKnownKinds(outcome.after, change);
  if (outcome.status != kExitOk) {
    outcome.after = outcome.before;
    return false;
  }
  // Only --normalize writes a file whose values all stay: in the library's
  // layout, where the file is not in it yet.
  const bool values_change = !JsonValuesEqual(outcome.before, outcome.after);
  if (!values_change) {
    outcome.after = outcome.before;
    if (!options.normalize || !current.exists) return false;
  }
  // The bounds hold for the text installed, not for a rendering of the
  // document that is not: the size is checked on the text chosen, its
  // depth and values when it is installed (and here for a dry run).
  std::string why;
  if (const int refused = JsonFileRefusal(outcome.after, &why); refused != 0 && refused != EFBIG) {
    throw Failure{kExitUsage, "the changed document would not load again: " + why};
  }
  outcome.text = ChooseText(options, current, outcome.after);
  if (outcome.text.size() > kMaxJsonFileSize) {
    throw Failure{kExitUsage,
                  "the changed document would not load again: its text would be larger than "
                  "16 MiB"};
  }
  if (options.dry_run) {
    Json::Value reread;
    std::string error;
    if (!ParseJson(outcome.text, reread, &error)) {
      throw Failure{kExitUsage, "the changed document would not load again: " + error};
    }
  }
  if (!values_change && outcome.text == current.text) return false;
  outcome.changed = true;
  return true;
}

// What the command prints of `outcome`, once the file is as it stays:
// the change's document with --format json, whose "hash" is `hash`; the
// change's lines in a text dry run; nothing for a text change.
void Report(const Options& options, const Outcome& outcome, const std::string& hash) {
  if (options.json) {
    PrintReport({{"changed", outcome.changed},
                 {"dry_run", options.dry_run},
                 {"before", outcome.before},
                 {"after", outcome.after},
                 {"patch", JsonPatch(outcome.before, outcome.after)},
                 {"hash_before", outcome.hash_before},
                 {"hash", hash}});
  } else if (options.dry_run && outcome.changed && JsonValuesEqual(outcome.before, outcome.after)) {
    Print("no value changes; --normalize rewrites the file in the library's layout\n");
  } else if (options.dry_run) {
    Print(DescribeChange(outcome.before, outcome.after));
  }
}

// The status a change ends with: its own, or with --exit-code, whether it
// changed anything.
int Status(const Options& options, const Outcome& outcome) {
  if (options.exit_code && outcome.status == kExitOk && !outcome.changed) {
    return kExitNothingToChange;
  }
  return outcome.status;
}

int DryRun(const Options& options, const DocumentChange& change) {
  std::string target;
  std::string why;
  if (ResolveSettingsLink(options.file, target, &why) != 0) {  // as the change itself would
    throw Failure{kExitCannotWrite,
                  "cannot write settings file " + Quoted(options.file) + ": " + why};
  }
  JsonFileText current;
  current.document = FileDocument(options.file, &current.text);
  current.exists = !current.text.empty();  // a file that loads is never empty
  Outcome outcome;
  Plan(options, change, current, outcome);
  Report(options, outcome, outcome.hash_before);
  return Status(options, outcome);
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

JsonLockWait LockWait(const Options& options) {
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

int UpdateSettingsFile(const Options& options, const DocumentChange& change) {
  if (options.dry_run) return DryRun(options, change);
  Outcome outcome;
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
      Plan(options, change, transaction.current(), outcome)) {
    result = transaction.Install(outcome.text);
  }
  transaction.End();
  // What the file came to is printed before a failure to confirm it on
  // disk is: the change is in place all the same.
  if (result.status == JsonUpdateStatus::kWritten) {
    Report(options, outcome, ContentHash(true, outcome.text));
    NoteKept(options, transaction);
  } else if (result.status == JsonUpdateStatus::kUnchanged) {
    // Also a text the same as the file's: no byte would change.
    if (outcome.changed) {
      outcome.changed = false;
      outcome.after = outcome.before;
    }
    Report(options, outcome, outcome.hash_before);
  }
  UpdateOutcome(options.file, result, failure, outcome.status);
  return Status(options, outcome);
}

void NoteKept(const Options& options, const JsonFileTransaction& transaction) {
  if (!transaction.not_kept().empty()) {
    Note(options, "note: no copy of the replaced file was kept: " + transaction.not_kept());
  }
}

void CheckExpectedHash(const Options& options, const std::string& hash) {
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

// vexora-settings: reads and changes the Vexora settings file from a shell.
//
// Reading commands (show, get, check) go through a settings store, so they
// see exactly what the service's programs see: the file completed from the
// defaults. Changing commands (set, unset, apply) work on the document the
// file holds and nothing else, so that memory-dependent defaults are never
// frozen into the file, and save it with the library's atomic write.
//
// Scripts call the tool in loops, so start-up stays small: no iostreams, no
// static objects of its own, and /proc/meminfo is read only by the commands
// that need the defaults.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "vexora/common.h"
#include "vexora/error.h"
#include "vexora/json_io.h"
#include "vexora/json_utils.h"
#include "vexora/meminfo.h"
#include "vexora/settings.h"

#ifndef VEXORA_VERSION
#error "VEXORA_VERSION must be defined by the build"
#endif

namespace {

constexpr char kProgram[] = "vexora-settings";

// Exit statuses. They are part of the tool's interface: scripts test them.
enum ExitStatus : int {
  kExitOk = 0,
  kExitNotFound = 1,
  kExitUsage = 2,
  kExitCannotRead = 3,
  kExitCannotWrite = 4,
  kExitNotDurable = 5,
  kExitInternal = 70,
};

constexpr char kHelp[] =
    R"(Usage: vexora-settings [OPTION]... COMMAND [ARG]...

Reads and changes the settings of the Vexora file-search service.

Commands:
  show               print the effective settings (the file completed from
                     the defaults) as indented JSON
  get KEY            print member KEY of the effective settings as compact
                     JSON on one line; exit status 1 and no output when absent
  set KEY VALUE      store VALUE, a JSON text (true, 3, "text", [...], {...}),
                     as member KEY of the file
  unset KEY          remove member KEY from the file, so that a known key
                     falls back to its default; exit status 1 when absent
  apply FILE|-       merge the JSON object in FILE (- for standard input) into
                     the file: null deletes a member, an object merges into
                     the member, anything else replaces it
  defaults           print, as JSON, the defaults this machine gets and the
                     MemTotal figure (kB) that decided them
  meminfo            print, as JSON, the five memory figures the library reads
                     (kB) and whether free memory suffices
  categories [NAME]  print every file-type category with its extension query
                     as JSON, or the query of category NAME as one line
  check              exit status 0 when the settings file loads (a missing file
                     loads: the defaults apply), 3 with the reason otherwise

Options (before or after the command; "--" ends the options):
  -f, --file PATH     the settings file
                      (default: /var/packages/Vexora/etc/settings)
  -m, --meminfo PATH  the memory figures to compute defaults from
                      (default: /proc/meminfo)
  -h, --help          print this help and exit
  -V, --version       print the version and exit

set, unset and apply change only what the file holds, never the defaults, and
save it atomically: a failure leaves the old file whole, and a refused input
changes nothing. Each holds an exclusive lock on PATH.lock (created beside the
file, mode 0644) from its read to its write, the same lock the service's own
saves take, so concurrent changes all take effect. A change that leaves the
document as it was does not rewrite the file. A symbolic link at PATH is not
changed (exit status 4): change the file it points to.

Exit status:
  0   success
  1   the key or category was not found
  2   usage error: unknown command or option, wrong arguments, a VALUE or
      change set that is not valid JSON or that would make a file no load
      accepts (nested too deep, too large), a --meminfo file that cannot be
      read or is not a regular file
  3   the settings file cannot be read, does not hold a JSON object, or its
      presence cannot be checked (the service then runs on the defaults)
  4   the settings file was not changed: it, or its lock file, cannot be
      written; the file is as it was
  5   the settings file was changed, but the system did not confirm that the
      change is on disk (the directory sync failed)
  70  an unexpected internal failure (out of memory, standard output not
      writable)

Examples:
  vexora-settings show
  vexora-settings get enable_preload_indices
  vexora-settings set enable_keyword_filter false
  vexora-settings set greeting '"some text"'
  vexora-settings set retries -- -1
  vexora-settings unset enable_cppjieba_dict
  echo '{"limits": {"depth": 3}, "old": null}' | vexora-settings apply -
  vexora-settings --file ./settings --meminfo ./meminfo.txt show
)";

// A failure that ends the command: the message for standard error (without
// the program prefix) and the exit status.
struct Failure {
  int status;
  std::string message;
};

struct Options {
  std::string file = vexora::settings::kSettingsPath;
  std::string meminfo = vexora::MemInfo::kDefaultPath;
  bool meminfo_given = false;
  std::vector<std::string> words;  // the command and its operands
};

void Print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void PrintError(const std::string& message) {
  const std::string line = std::string(kProgram) + ": " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string SystemText(int error) {
  return error != 0 ? std::strerror(error) : "no reason given by the system";
}

Failure Usage(const std::string& message) {
  return {kExitUsage, message + "\nTry '" + kProgram + " --help' for more information."};
}

// Why the file at `path` does not load, from a fresh read: the library's
// store only says that it failed.
std::string ReadFailureDetail(const std::string& path) {
  Json::Value document;
  std::string detail;
  if (!vexora::ReadJsonFile(path, document, &detail)) {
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
    return vexora::settings::Settings(options.file, options.meminfo).GetData();
  } catch (const vexora::Error& error) {
    if (error.code() != vexora::Error::LOAD_SETTINGS_ERROR) {
      throw;
    }
    throw CannotRead(options.file, ReadFailureDetail(options.file));
  }
}

// Reads the file's own document under its lock, lets `change` edit it and
// writes it back, through the library's update path that the service's
// programs use too. `change` returns kExitOk to save, or a status to end
// with and leave the file as it is.
template <typename Change>
int UpdateFile(const std::string& path, Change change) {
  int status = kExitOk;
  const vexora::JsonUpdateResult result = vexora::UpdateJsonFile(path, [&](Json::Value& document) {
    status = change(document);
    return status == kExitOk;
  });
  switch (result.status) {
    case vexora::JsonUpdateStatus::kWritten:
      if (result.error != 0) {
        throw Failure{kExitNotDurable,
                      "settings file " + Quoted(path) + " was changed, but " + result.detail};
      }
      return kExitOk;
    case vexora::JsonUpdateStatus::kUnchanged:
      return status;
    case vexora::JsonUpdateStatus::kCannotRead:
      throw CannotRead(path, result.detail);
    case vexora::JsonUpdateStatus::kRefused:
      throw Failure{kExitUsage, result.detail};
    case vexora::JsonUpdateStatus::kCannotLock:
      throw Failure{kExitCannotWrite, result.detail};
    case vexora::JsonUpdateStatus::kCannotWrite:
      break;
  }
  throw Failure{kExitCannotWrite,
                "cannot write settings file " + Quoted(path) + ": " + result.detail};
}

// Refuses, before any lock is taken, a change whose own text would already
// make the file one that no load accepts.
void CheckWritable(const Json::Value& part, const std::string& what) {
  std::string why;
  if (vexora::JsonFileRefusal(part, &why) != 0) {
    throw Failure{kExitUsage, what + " cannot be stored: " + why};
  }
}

void ExpectOperands(const Options& options, std::size_t min, std::size_t max,
                    const char* synopsis) {
  const std::size_t count = options.words.size() - 1;
  if (count < min || count > max) {
    throw Usage(std::string("usage: ") + kProgram + " " + synopsis);
  }
}

int Show(const Options& options) {
  ExpectOperands(options, 0, 0, "show");
  Print(vexora::JsonToStyledString(EffectiveDocument(options)));
  return kExitOk;
}

int Get(const Options& options) {
  ExpectOperands(options, 1, 1, "get KEY");
  const Json::Value document = EffectiveDocument(options);
  const std::string& key = options.words[1];
  if (!document.isMember(key)) {
    return kExitNotFound;
  }
  Print(vexora::JsonToString(document[key]) + "\n");
  return kExitOk;
}

// How to pass a string, for a VALUE that was refused.
std::string QuotingHint(const std::string& key) {
  return std::string("a string must be quoted as JSON, for example:\n  ") + kProgram + " set " +
         key + " '\"some text\"'";
}

int Set(const Options& options) {
  // More than one VALUE word is most often a string the shell split.
  if (options.words.size() > 3) {
    throw Failure{kExitUsage, "set takes one KEY and one VALUE; " + QuotingHint(options.words[1])};
  }
  ExpectOperands(options, 2, 2, "set KEY VALUE");
  const std::string& key = options.words[1];
  Json::Value value;
  std::string detail;
  // Checked before the lock is taken: a refused VALUE touches nothing.
  if (!vexora::ParseJson(options.words[2], value, &detail)) {
    throw Failure{kExitUsage, "VALUE is not valid JSON (" + detail + "); " + QuotingHint(key)};
  }
  Json::Value member(Json::objectValue);
  member[key] = value;
  CheckWritable(member, "VALUE");
  return UpdateFile(options.file, [&](Json::Value& document) {
    document[key] = value;
    return kExitOk;
  });
}

int Unset(const Options& options) {
  ExpectOperands(options, 1, 1, "unset KEY");
  const std::string& key = options.words[1];
  return UpdateFile(options.file, [&](Json::Value& document) {
    if (!document.isMember(key)) {
      return kExitNotFound;
    }
    document.removeMember(key);
    return kExitOk;
  });
}

Json::Value ReadChangeSet(const std::string& source) {
  Json::Value changes;
  std::string detail;
  if (source == "-") {
    std::string text;
    char buffer[65536];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
      text.append(buffer, count);
      if (text.size() > vexora::kMaxJsonFileSize) {
        throw Failure{kExitUsage, "the change set on standard input is larger than 16 MiB"};
      }
    }
    if (std::ferror(stdin)) {
      throw Failure{kExitUsage,
                    "cannot read the change set from standard input: " + SystemText(errno)};
    }
    if (!vexora::ParseJson(text, changes, &detail)) {
      throw Failure{kExitUsage, "the change set on standard input is not valid JSON: " + detail};
    }
  } else if (!vexora::ReadJsonFile(source, changes, &detail)) {
    throw Failure{kExitUsage, "cannot read change set " + Quoted(source) + ": " + detail};
  }
  if (!changes.isObject()) {
    throw Failure{kExitUsage, "the change set must be a JSON object"};
  }
  CheckWritable(changes, "the change set");
  return changes;
}

int Apply(const Options& options) {
  ExpectOperands(options, 1, 1, "apply FILE|-");
  const Json::Value changes = ReadChangeSet(options.words[1]);
  return UpdateFile(options.file, [&](Json::Value& document) {
    vexora::JsonApplyChanges(document, changes);
    return kExitOk;
  });
}

// The default document, from one reading of the memory figures and without
// loading the settings file: a broken file must not hide what the defaults
// are.
int Defaults(const Options& options) {
  ExpectOperands(options, 0, 0, "defaults");
  CheckMeminfo(options);
  const std::shared_ptr<vexora::MemInfo> info =
      vexora::newClassInit<vexora::MemInfo>(options.meminfo);
  Json::Value result(Json::objectValue);
  result[vexora::MEMINFO_MEMTOTAL] = Json::Int64{info->GetMemInfoSize(vexora::MEMINFO_MEMTOTAL)};
  result["defaults"] = vexora::settings::Settings::DefaultDocument(*info);
  Print(vexora::JsonToStyledString(result));
  return kExitOk;
}

int Meminfo(const Options& options) {
  ExpectOperands(options, 0, 0, "meminfo");
  CheckMeminfo(options);
  const std::shared_ptr<vexora::MemInfo> info =
      vexora::newClassInit<vexora::MemInfo>(options.meminfo);
  Json::Value result(Json::objectValue);
  for (const std::string* name :
       {&vexora::MEMINFO_MEMTOTAL, &vexora::MEMINFO_MEMFREE, &vexora::MEMINFO_CACHED,
        &vexora::MEMINFO_SWAPTOTAL, &vexora::MEMINFO_SWAPFREE}) {
    result[*name] = Json::Int64{info->GetMemInfoSize(*name)};
  }
  result["sufficient"] = info->IsMemorySufficient();
  Print(vexora::JsonToStyledString(result));
  return kExitOk;
}

int Categories(const Options& options) {
  ExpectOperands(options, 0, 1, "categories [NAME]");
  if (options.words.size() == 1) {
    Json::Value result(Json::objectValue);
    for (const auto& [name, query] : vexora::FILE_TYPE_CATEGORIES) {
      result[name] = query;
    }
    Print(vexora::JsonToStyledString(result));
    return kExitOk;
  }
  const std::string& name = options.words[1];
  const auto found = vexora::FILE_TYPE_CATEGORIES.find(name);
  if (found == vexora::FILE_TYPE_CATEGORIES.end()) {
    std::string known;
    for (const auto& category : vexora::FILE_TYPE_CATEGORIES) {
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
  EffectiveDocument(options);
  if (::access(options.file.c_str(), F_OK) == 0) {
    Print("settings file " + Quoted(options.file) + " is valid\n");
  } else {
    Print("settings file " + Quoted(options.file) + " does not exist: the defaults apply\n");
  }
  return kExitOk;
}

struct Command {
  const char* name;
  int (*run)(const Options&);
};

constexpr Command kCommands[] = {
    {"show", Show},   {"get", Get},           {"set", Set},         {"unset", Unset},
    {"apply", Apply}, {"defaults", Defaults}, {"meminfo", Meminfo}, {"categories", Categories},
    {"check", Check},
};

enum class Action { kRun, kHelp, kVersion };

// Options may stand anywhere: the leading "-" of the option string makes
// getopt_long hand back every operand in place (as option 1), whatever
// POSIXLY_CORRECT says, instead of reordering argv; "--" ends the options,
// so that a VALUE such as -1 can follow it.
Action ParseArguments(int argc, char** argv, Options& options) {
  static const option kLongOptions[] = {
      {"file", required_argument, nullptr, 'f'},
      {"meminfo", required_argument, nullptr, 'm'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  Action action = Action::kRun;
  opterr = 0;
  int opt;
  while ((opt = getopt_long(argc, argv, "-:f:m:hV", kLongOptions, nullptr)) != -1) {
    switch (opt) {
      case 1:
        options.words.emplace_back(optarg);
        break;
      case 'f':
        if (*optarg == '\0') {
          throw Usage("--file needs a non-empty PATH");
        }
        options.file = optarg;
        break;
      case 'm':
        options.meminfo = optarg;
        options.meminfo_given = true;
        break;
      case 'h':
        action = Action::kHelp;
        break;
      case 'V':
        if (action != Action::kHelp) {
          action = Action::kVersion;
        }
        break;
      case ':':
        throw Usage(std::string("option ") + argv[optind - 1] + " needs an argument");
      default:
        if (optopt != 0) {
          throw Usage(std::string("unknown option -") + static_cast<char>(optopt));
        }
        throw Usage(std::string("unknown option ") + argv[optind - 1]);
    }
  }
  for (int i = optind; i < argc; ++i) {
    options.words.emplace_back(argv[i]);
  }
  return action;
}

int Run(int argc, char** argv) {
  Options options;
  switch (ParseArguments(argc, argv, options)) {
    case Action::kHelp:
      Print(kHelp);
      return kExitOk;
    case Action::kVersion:
      Print(std::string(kProgram) + " " + VEXORA_VERSION + "\n");
      return kExitOk;
    case Action::kRun:
      break;
  }
  if (options.words.empty()) {
    throw Usage("no command given");
  }
  for (const Command& command : kCommands) {
    if (options.words[0] == command.name) {
      return command.run(options);
    }
  }
  throw Usage("unknown command " + Quoted(options.words[0]));
}

}  // namespace

// Makes sure descriptors 0, 1 and 2 are open (on /dev/null where they were
// closed): otherwise the first file or socket the process opens, such as
// the library's syslog socket, would become standard output or error, and
// the tool's output would go there.
void OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
      if (opened != fd) {
        // /dev/null missing: nothing better to do than to stop here.
        _exit(kExitInternal);
      }
    }
  }
  errno = 0;
}

int main(int argc, char** argv) {
  OpenStandardDescriptors();
  int status;
  try {
    status = Run(argc, argv);
  } catch (const Failure& failure) {
    PrintError(failure.message);
    status = failure.status;
  } catch (const std::exception& error) {
    PrintError(std::string("unexpected failure: ") + error.what());
    status = kExitInternal;
  }
  // Output that did not reach its destination (a full disk, a closed
  // descriptor) must not pass for success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    PrintError(std::string("cannot write to standard output: ") + SystemText(errno));
    return kExitInternal;
  }
  return status;
}

// A block device that keeps a log of what it received: a FUSE file system
// with one file, "disk", backed by an image file, and a loop device on it.
// Every write to "disk" reaches this program (the file is opened with
// direct_io, so the page cache neither merges nor reorders writes, and the
// loop device runs with direct I/O on), and every flush the block layer
// sends to the loop device reaches it as an fsync of "disk": the loop
// driver turns REQ_OP_FLUSH, and the flushes that surround a FUA write on a
// queue without FUA, into vfs_fsync() of its backing file.
//
//   vexora_block_recorder IMAGE LOG MOUNTPOINT [FUSE OPTIONS]
//
// Serves IMAGE as MOUNTPOINT/disk (in the foreground, one request at a
// time, so the log's order is the order the requests were answered in) and
// appends to LOG, for each request, one record:
//   kind (u32), flags (u32), offset (u64), length (u64), then for a write
//   and a mark `length` bytes
// in the machine's byte order, kinds as in enum Kind below. A write is
// logged after it reached IMAGE, a flush after it was answered.
//
// MOUNTPOINT/control takes commands, one a write:
//   "mark TEXT"     logs a mark (a point the caller names: "a save returned")
//   "fail-flush N"  the Nth flush from now fails with EIO (once; N >= 1)
// and reads back "writes W flushes F failed X marks M" so far.
//
// Reads are served from IMAGE and not logged. A discard or a write of
// zeroes (fallocate from the loop driver) zeroes the range in IMAGE and is
// logged as a zero record: what a device may show there after a discard is
// any content, and zeroes are one of them.
#define FUSE_USE_VERSION 35
#include <fcntl.h>
#include <fuse.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum Kind : std::uint32_t {
  kWrite = 1,        // bytes written at offset
  kFlush = 2,        // a flush (fsync of the device) that succeeded
  kFailedFlush = 3,  // a flush answered with EIO
  kMark = 4,         // a mark written to the control file
  kZero = 5,         // a range zeroed (flags: the fallocate mode)
};

struct Record {
  std::uint32_t kind;
  std::uint32_t flags;
  std::uint64_t offset;
  std::uint64_t length;
};

struct State {
  int image = -1;
  std::FILE* log = nullptr;
  off_t size = 0;
  long long writes = 0;
  long long flushes = 0;
  long long failed = 0;
  long long marks = 0;
  long long fail_in = 0;  // the flush that fails, counted down; 0: none
};

State state;

constexpr char kDisk[] = "/disk";
constexpr char kControl[] = "/control";

// A failed log write ends the program: a log with a hole in it would be
// replayed as if the device had received less than it did.
void Log(Kind kind, std::uint32_t flags, std::uint64_t offset, const void* data,
         std::uint64_t length) {
  const Record record{kind, flags, offset, length};
  if (std::fwrite(&record, sizeof record, 1, state.log) != 1 ||
      (data != nullptr && length > 0 && std::fwrite(data, 1, length, state.log) != length) ||
      std::fflush(state.log) != 0) {
    std::perror("vexora_block_recorder: log");
    std::abort();
  }
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  if (std::strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0700;
    st->st_nlink = 2;
    return 0;
  }
  if (std::strcmp(path, kDisk) == 0) {
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    st->st_size = state.size;
    st->st_blksize = 4096;
    st->st_blocks = state.size / 512;
    return 0;
  }
  if (std::strcmp(path, kControl) == 0) {
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    return 0;
  }
  return -ENOENT;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOENT;
  fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, kDisk + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, kControl + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  if (std::strcmp(path, kDisk) != 0 && std::strcmp(path, kControl) != 0) return -ENOENT;
  // No page cache between the loop driver and this program.
  fi->direct_io = 1;
  fi->keep_cache = 0;
  return 0;
}

int Truncate(const char* path, off_t size, fuse_file_info*) {
  // Opening the control file for writing truncates it; the disk keeps its size.
  if (std::strcmp(path, kControl) == 0) return 0;
  return size == state.size ? 0 : -EPERM;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info*) {
  if (std::strcmp(path, kControl) == 0) {
    char text[160];
    const int length =
        std::snprintf(text, sizeof text, "writes %lld flushes %lld failed %lld marks %lld\n",
                      state.writes, state.flushes, state.failed, state.marks);
    if (offset >= length) return 0;
    const size_t n = std::min(size, static_cast<size_t>(length - offset));
    std::memcpy(buffer, text + offset, n);
    return static_cast<int>(n);
  }
  const ssize_t n = ::pread(state.image, buffer, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int Control(const char* data, size_t size) {
  std::string command(data, size);
  while (!command.empty() && command.back() == '\n') command.pop_back();
  if (command.compare(0, 5, "mark ") == 0) {
    ++state.marks;
    Log(kMark, 0, 0, command.data() + 5, command.size() - 5);
    return static_cast<int>(size);
  }
  if (command.compare(0, 11, "fail-flush ") == 0) {
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(command.c_str() + 11, &end, 10);
    if (errno != 0 || end == command.c_str() + 11 || *end != '\0' || n < 1) return -EINVAL;
    state.fail_in = n;
    return static_cast<int>(size);
  }
  return -EINVAL;
}

int Write(const char* path, const char* data, size_t size, off_t offset, fuse_file_info*) {
  if (std::strcmp(path, kControl) == 0) return Control(data, size);
  if (offset < 0 || offset > state.size || static_cast<off_t>(size) > state.size - offset) {
    return -ENOSPC;
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(state.image, data + done, size - done, offset + done);
    if (n < 0) return -errno;
    done += static_cast<size_t>(n);
  }
  ++state.writes;
  Log(kWrite, 0, static_cast<std::uint64_t>(offset), data, size);
  return static_cast<int>(size);
}

int Fsync(const char* path, int datasync, fuse_file_info*) {
  if (std::strcmp(path, kDisk) != 0) return 0;
  if (state.fail_in > 0 && --state.fail_in == 0) {
    ++state.failed;
    Log(kFailedFlush, static_cast<std::uint32_t>(datasync), 0, nullptr, 0);
    return -EIO;
  }
  ++state.flushes;
  Log(kFlush, static_cast<std::uint32_t>(datasync), 0, nullptr, 0);
  return 0;
}

int Fallocate(const char* path, int mode, off_t offset, off_t length, fuse_file_info*) {
  if (std::strcmp(path, kDisk) != 0) return -EOPNOTSUPP;
  if ((mode & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE)) == 0) return -EOPNOTSUPP;
  if (offset < 0 || length < 0 || offset > state.size || length > state.size - offset) {
    return -EINVAL;
  }
  // Zeroes written, not a hole punched: the image keeps its blocks, so that
  // what the log says and what the image holds stay the same bytes.
  std::vector<char> zeroes(1 << 20);
  for (off_t at = offset; at < offset + length;) {
    const size_t n = static_cast<size_t>(std::min<off_t>(zeroes.size(), offset + length - at));
    const ssize_t written = ::pwrite(state.image, zeroes.data(), n, at);
    if (written < 0) return -errno;
    at += written;
  }
  Log(kZero, static_cast<std::uint32_t>(mode), static_cast<std::uint64_t>(offset), nullptr,
      static_cast<std::uint64_t>(length));
  return 0;
}

int Flush(const char*, fuse_file_info*) { return 0; }  // a close(), no device flush

void* Init(fuse_conn_info*, fuse_config* config) {
  config->direct_io = 1;
  config->kernel_cache = 0;
  config->attr_timeout = 0;
  config->entry_timeout = 0;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s IMAGE LOG MOUNTPOINT [FUSE OPTIONS]\n", argv[0]);
    return 2;
  }
  state.image = ::open(argv[1], O_RDWR | O_CLOEXEC);
  if (state.image < 0) {
    std::perror(argv[1]);
    return 1;
  }
  struct stat st {};
  if (::fstat(state.image, &st) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  state.size = st.st_size;
  state.log = std::fopen(argv[2], "wbe");
  if (state.log == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  fuse_operations operations{};
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.truncate = Truncate;
  operations.read = Read;
  operations.write = Write;
  operations.fsync = Fsync;
  operations.fallocate = Fallocate;
  operations.flush = Flush;
  operations.init = Init;
  // Foreground, one request at a time: the log's order is the order in
  // which requests were answered.
  std::vector<char*> args{argv[0], argv[3], const_cast<char*>("-f"), const_cast<char*>("-s")};
  for (int i = 4; i < argc; ++i) args.push_back(argv[i]);
  const int status = fuse_main(static_cast<int>(args.size()), args.data(), &operations, nullptr);
  if (std::fclose(state.log) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return status;
}

/* Preloaded into vexora-settings by a test: while VEXORA_FAIL_DIRECTORY_SYNC
 * is set, fsync() of a directory fails with EIO, and every other fsync()
 * goes to the C library. The directory's sync after the rename is the one
 * failure a save can meet once the new file is in place, and no file system
 * at hand fails it on demand. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

int fsync(int fd) {
  struct stat st;
  if (getenv("VEXORA_FAIL_DIRECTORY_SYNC") != NULL && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  /* ISO C has no conversion from an object pointer to a function pointer:
   * the symbol's address is copied into one. */
  const void* symbol = dlsym(RTLD_NEXT, "fsync");
  int (*real)(int) = NULL;
  memcpy(&real, &symbol, sizeof real);
  if (symbol == NULL) {
    errno = ENOSYS;
    return -1;
  }
  return real(fd);
}

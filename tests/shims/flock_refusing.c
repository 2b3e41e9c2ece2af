// A file system that refuses folders an exclusive flock, as an NFS mount does: there flock is
// emulated with byte-range locks, and an exclusive one needs a descriptor open for writing, which
// a folder never has. Loaded with LD_PRELOAD into the real programs and the unit tests, it makes
// every exclusive flock on a descriptor open read-only fail with EBADF; every other lock is the
// real one.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <sys/file.h>

int flock(int fd, int operation) {
  static int (*real_flock)(int, int);
  if (real_flock == NULL) real_flock = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
  if ((operation & LOCK_EX) != 0) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1) return -1;
    if ((flags & O_ACCMODE) == O_RDONLY) {
      errno = EBADF;
      return -1;
    }
  }
  return real_flock(fd, operation);
}

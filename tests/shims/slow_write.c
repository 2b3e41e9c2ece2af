// A slow disk under one folder: loaded with LD_PRELOAD into the real programs, it holds every
// write() to a regular file whose path holds $VELDORAN_SLOW_WRITE_PATH for
// $VELDORAN_SLOW_WRITE_MS milliseconds before doing it. A step that writes there (the unpacking
// of a package) then lasts long enough to be watched and clicked at; every other write is the
// real one, at once.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

// True when `fd` is a regular file below the slow path.
static int is_slow(int fd) {
  const char* part = getenv("VELDORAN_SLOW_WRITE_PATH");
  if (part == NULL || part[0] == '\0') return 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  char link[64];
  char path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  return strstr(path, part) != NULL;
}

static void hold(void) {
  const char* ms = getenv("VELDORAN_SLOW_WRITE_MS");
  const long wait = ms != NULL && atol(ms) > 0 ? atol(ms) : 50;
  struct timespec left = {wait / 1000, (wait % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

ssize_t write(int fd, const void* buffer, size_t size) {
  static ssize_t (*real)(int, const void*, size_t);
  if (real == NULL) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  const int saved = errno;
  if (is_slow(fd)) hold();
  errno = saved;
  return real(fd, buffer, size);
}

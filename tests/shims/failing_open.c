// A disk that fails to read one file: loaded with LD_PRELOAD into the real programs, it makes
// every open of a file named $VELDORAN_FAILING_OPEN_NAME (its last component, in any folder)
// fail with the error number $VELDORAN_FAILING_OPEN_ERROR (EIO when not given). Every other
// open is the real one.
//
// With $VELDORAN_FAILING_OPEN_EVERY_MS the refusal passes, as an on-access scanner's or a network
// home's does: only single opens fail, the first open once that many milliseconds have gone by
// since the program's first open of the file (or since the last one that failed), at most
// $VELDORAN_FAILING_OPEN_TIMES times (no bound when not given).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>

static long long now_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Whether this open of the file is one that fails: every one, or single ones apart in time.
static int fails_this_time(void) {
  static atomic_llong next_failure;  // 0: no open of the file yet
  static atomic_int failures;
  const char* every = getenv("VELDORAN_FAILING_OPEN_EVERY_MS");
  if (every == NULL || atoi(every) <= 0) return 1;
  const char* times = getenv("VELDORAN_FAILING_OPEN_TIMES");
  const long long now = now_ms();
  long long due = atomic_load(&next_failure);
  if (due == 0) {
    atomic_compare_exchange_strong(&next_failure, &due, now + atoi(every));
    return 0;
  }
  if (now < due) return 0;
  if (times != NULL && atoi(times) > 0 && atomic_load(&failures) >= atoi(times)) return 0;
  // One open of those that come at once takes the failure.
  if (!atomic_compare_exchange_strong(&next_failure, &due, now + atoi(every))) return 0;
  atomic_fetch_add(&failures, 1);
  return 1;
}

// True (errno set) when `path` names the failing file.
static int fails(const char* path) {
  const char* name = getenv("VELDORAN_FAILING_OPEN_NAME");
  if (name == NULL || name[0] == '\0' || path == NULL) return 0;
  const char* slash = strrchr(path, '/');
  if (strcmp(name, slash != NULL ? slash + 1 : path) != 0) return 0;
  if (!fails_this_time()) return 0;
  const char* error = getenv("VELDORAN_FAILING_OPEN_ERROR");
  errno = error != NULL && atoi(error) > 0 ? atoi(error) : EIO;
  return 1;
}

// The mode is read only when the call carries one.
static mode_t mode_of(int flags, va_list args) {
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) return va_arg(args, int);
  return 0;
}

#define FAILING_OPENAT(name)                                                               \
  int name(int dir, const char* path, int flags, ...) {                                    \
    static int (*real)(int, const char*, int, ...);                                        \
    va_list args;                                                                          \
    va_start(args, flags);                                                                 \
    const mode_t mode = mode_of(flags, args);                                              \
    va_end(args);                                                                          \
    if (fails(path)) return -1;                                                            \
    if (real == NULL) real = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, #name); \
    return real(dir, path, flags, mode);                                                   \
  }
#define FAILING_OPEN(name)                                                            \
  int name(const char* path, int flags, ...) {                                        \
    static int (*real)(const char*, int, ...);                                        \
    va_list args;                                                                     \
    va_start(args, flags);                                                            \
    const mode_t mode = mode_of(flags, args);                                         \
    va_end(args);                                                                     \
    if (fails(path)) return -1;                                                       \
    if (real == NULL) real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, #name); \
    return real(path, flags, mode);                                                   \
  }
FAILING_OPENAT(openat)
FAILING_OPENAT(openat64)
FAILING_OPEN(open)
FAILING_OPEN(open64)

// A disk that fails to read one file: loaded with LD_PRELOAD into the real programs, it makes
// opens of a file named $VELDORAN_FAILING_OPEN_NAME (its last component, in any folder) fail
// with the error number $VELDORAN_FAILING_OPEN_ERROR (EIO when not given). Every other open is
// the real one. Which opens of the file fail is told by one of these (the first one given):
//
//   $VELDORAN_FAILING_OPEN_FIRST=N     only the program's first N opens of the file, as a disk
//                                      that answers after a few tries;
//   $VELDORAN_FAILING_OPEN_UNTIL_MS=T  every open until T milliseconds after the program's
//                                      start, as a refusal that lasts a moment and then passes
//                                      for good;
//   $VELDORAN_FAILING_OPEN_EVERY_MS=T  single opens, as an on-access scanner's or a network
//                                      home's refusals: the first open once T milliseconds have
//                                      gone by since the program's first open of the file (or
//                                      since the last one that failed), at most
//                                      $VELDORAN_FAILING_OPEN_TIMES times (no bound when not
//                                      given);
//   none of them                       every open.
// With $VELDORAN_FAILING_OPEN_LOG (a file) each failed open adds a line to it: the milliseconds
// since the program's start and since the epoch, for a test to tell which of the program's reads
// the failure met.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static long long clock_ms(clockid_t clock) {
  struct timespec now;
  clock_gettime(clock, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}
static long long now_ms(void) {
  return clock_ms(CLOCK_MONOTONIC);
}

// The program's start, as near as a preloaded library sees it: when it is loaded, before the
// program's own code runs.
static long long started_ms;
__attribute__((constructor)) static void note_start(void) {
  started_ms = now_ms();
}

// A positive whole number from the environment, or 0.
static long long setting(const char* name) {
  const char* text = getenv(name);
  const long long value = text != NULL ? atoll(text) : 0;
  return value > 0 ? value : 0;
}

// Single failing opens apart in time.
static int fails_now_and_then(long long every) {
  static atomic_llong next_failure;  // 0: no open of the file yet
  static atomic_llong failures;
  const long long times = setting("VELDORAN_FAILING_OPEN_TIMES");
  const long long now = now_ms();
  long long due = atomic_load(&next_failure);
  if (due == 0) {
    atomic_compare_exchange_strong(&next_failure, &due, now + every);
    return 0;
  }
  if (now < due) return 0;
  if (times > 0 && atomic_load(&failures) >= times) return 0;
  // One open of those that come at once takes the failure.
  if (!atomic_compare_exchange_strong(&next_failure, &due, now + every)) return 0;
  atomic_fetch_add(&failures, 1);
  return 1;
}

// Whether this open of the file is one that fails.
static int fails_this_time(void) {
  static atomic_llong opens;
  const long long first = setting("VELDORAN_FAILING_OPEN_FIRST");
  if (first > 0) return atomic_fetch_add(&opens, 1) < first;
  const long long until = setting("VELDORAN_FAILING_OPEN_UNTIL_MS");
  if (until > 0) return now_ms() < started_ms + until;
  const long long every = setting("VELDORAN_FAILING_OPEN_EVERY_MS");
  if (every > 0) return fails_now_and_then(every);
  return 1;
}

// One line in $VELDORAN_FAILING_OPEN_LOG, written through the real open (the log is no file of
// the failing name).
static void log_failure(void) {
  const char* log = getenv("VELDORAN_FAILING_OPEN_LOG");
  if (log == NULL || log[0] == '\0') return;
  static int (*real_open)(const char*, int, ...);
  if (real_open == NULL) real_open = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
  const int fd = real_open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[64];
  const int length =
      snprintf(line, sizeof line, "%lld %lld\n", now_ms() - started_ms, clock_ms(CLOCK_REALTIME));
  if (length > 0) (void)!write(fd, line, (size_t)length);
  close(fd);
}

// True (errno set) when `path` names the failing file and this open of it fails.
static int fails(const char* path) {
  const char* name = getenv("VELDORAN_FAILING_OPEN_NAME");
  if (name == NULL || name[0] == '\0' || path == NULL) return 0;
  const char* slash = strrchr(path, '/');
  if (strcmp(name, slash != NULL ? slash + 1 : path) != 0) return 0;
  if (!fails_this_time()) return 0;
  const long long error = setting("VELDORAN_FAILING_OPEN_ERROR");
  log_failure();
  errno = error > 0 ? (int)error : EIO;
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

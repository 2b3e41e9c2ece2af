// A disk that fails to read one file: loaded with LD_PRELOAD into the real programs, it makes
// every open of a file named $VELDORAN_FAILING_OPEN_NAME (its last component, in any folder)
// fail with the error number $VELDORAN_FAILING_OPEN_ERROR (EIO when not given). Every other
// open is the real one.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

// True (errno set) when `path` names the failing file.
static int fails(const char* path) {
  const char* name = getenv("VELDORAN_FAILING_OPEN_NAME");
  if (name == NULL || name[0] == '\0' || path == NULL) return 0;
  const char* slash = strrchr(path, '/');
  if (strcmp(name, slash != NULL ? slash + 1 : path) != 0) return 0;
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

// Whole-file writes: a reader never sees half a file, and a crash leaves either the old file
// or the new one. The text goes to a temporary file in the same folder, is flushed to disk
// and then renamed over the target (rename replaces atomically; the target is never deleted
// first).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.h"

namespace veldoran::core {

struct AtomicWriteOptions {
  // Permission bits of the new file (e.g. 0600 for secrets); the process umask applies when
  // nothing is given (0666 & ~umask).
  std::optional<mode_t> mode;
  // Creates the parent folder with all missing ancestors first.
  bool create_parents = true;
  // fsync the temporary file before the rename.
  bool sync = true;
};

// Writes `contents` to `path` whole. On failure the target is unchanged and the temporary
// file is removed; the error is of the io kind with the system's description.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view contents,
                               const AtomicWriteOptions& options = {});

// Reads a whole file into memory.
Result<std::string> read_file(const std::filesystem::path& path);

// What `read_regular_file` does with a file longer than its limit.
enum class OverLimit {
  Refuse,    // io error "file larger than N bytes"
  KeepHead,  // its first `max_bytes` bytes (a report whose top is what counts)
};

// Reads a file that someone else may have put in our way (a settings file, a crash report):
// only a regular file (a link to one counts), at most `max_bytes` bytes of it. Anything else is
// refused without waiting on it or reading it: a FIFO, a device or a folder (io error "not a
// regular file"), a missing file (the system's description).
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                      OverLimit over_limit = OverLimit::Refuse);

}  // namespace veldoran::core

// Whole-file writes: a reader never sees half a file, and a crash or a power cut leaves either
// the old file or the new one. The text goes to a temporary file in the same folder, is flushed
// to disk and then renamed over the target (rename replaces atomically; the target is never
// deleted first), and the folder is flushed so that the rename itself survives.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.h"
#include "platform/temporary_files.h"

namespace veldoran::core {

struct AtomicWriteOptions {
  // Permission bits of the new file (e.g. 0600 for secrets); the process umask applies when
  // nothing is given (0666 & ~umask).
  std::optional<mode_t> mode;
  // Creates the parent folder with all missing ancestors first.
  bool create_parents = true;
  // fsync the temporary file before the rename and the folder after it.
  bool sync = true;
};

// Writes `contents` to `path` whole. On failure the target is unchanged and the temporary
// file is removed; the error is of the io kind with the system's description. Flushing the
// folder after the rename is best effort: once the new file is in place the write has succeeded.
//
// A save cut short (the process killed between creating its temporary file and the rename)
// leaves that file behind, often holding the same secrets as the target: each write removes
// the temporary siblings of the same target whose writer is gone (`remove_writer_leftover`).
// Those of running writers (this process included: another thread may be writing) and every
// other file stay.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view contents,
                               const AtomicWriteOptions& options = {});

// The temporaries of whole-file writes and link switches, and the leftovers of writes cut short
// (platform/temporary_files.h).
using platform::remove_stale_temporaries;
using platform::remove_writer_leftover;
using platform::remove_writer_leftover_entry;
using platform::temporary_sibling;
using platform::temporary_sibling_writer;

// True when `file_name` is a name `temporary_sibling(target)` gives (any process, any suffix):
// the leftover of a write onto `target` that was cut short.
bool is_temporary_sibling_name(std::string_view file_name, const std::filesystem::path& target);

// Reads a whole regular file into memory (`read_regular_file` without a limit): a FIFO or a
// device at the path is refused, never waited on.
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

// What `read_regular_file` reads from a file the caller opened (`platform::open_regular`): for a
// caller whose next step depends on why an open failed, which the open's own error tells.
Result<std::string> read_opened_file(int fd, std::uint64_t max_bytes,
                                     OverLimit over_limit = OverLimit::Refuse);

// Copies the regular file `from` (a link to one counts) to `to`, made or its bytes replaced, with
// `from`'s permission bits, as `std::filesystem::copy_file` with `overwrite_existing` does; as it
// does, a `to` that is `from` itself (the same name, a link to it or to its folder, another hard
// link) is refused with EEXIST and left as it is. A failure keeps the system's own error
// (`CoreError::code()`): libstdc++'s copy reports a write cut short by a full disk as EIO. What
// was written of `to` before a failure stays.
Result<void> copy_file_contents(const std::filesystem::path& from, const std::filesystem::path& to);

// The path with its links resolved as far as it exists (`weakly_canonical`), else made
// absolute and normalised: never fails.
std::filesystem::path canonical_or_absolute(const std::filesystem::path& path);

// A real folder at `path` itself (a link to one does not count).
bool is_real_dir(const std::filesystem::path& path);

// A regular file at `path` itself (a link to one does not count).
bool is_regular_entry(const std::filesystem::path& path);

// True when `a` is `b` or one of its ancestors, whole components compared (a trailing separator
// of `a` ignored): "/x/a" is not above "/x/ab".
bool is_same_or_above(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace veldoran::core

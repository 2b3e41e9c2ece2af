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

// Removes `file`, a temporary file that the process numbered `writer` made for a write of its
// own, once that writer can no longer be writing it: the process has ended, or the number now
// belongs to a process started after the file last changed (it was reused). A file of this
// process stays (another of its threads may be writing it), and so does anything that is not a
// regular file (a link is never followed). True when the file was removed.
bool remove_writer_leftover(const std::filesystem::path& file, pid_t writer);

// `remove_writer_leftover` for whatever kind of entry the writer left: a file, a link (removed
// itself, never what it names) or a folder (removed with its tree, links inside not followed).
// For names that are ours alone (a temporary of a link switch, a work folder named after its
// process), where any kind at that name is what a writer of ours made.
bool remove_writer_leftover_entry(const std::filesystem::path& entry, pid_t writer);

// Removes every temporary sibling of `target` (`is_temporary_sibling_name`) whose writer can no
// longer be writing it (`remove_writer_leftover`): what writes onto `target` cut short left.
// Best effort: one that cannot be removed now stays.
void remove_stale_temporaries(const std::filesystem::path& target);

// A fresh name beside `path` for a file that is filled and then renamed onto it:
// "." + the file name (not doubling a leading dot) + ".<process id>.<16 hex digits>.tmp".
std::filesystem::path temporary_sibling(const std::filesystem::path& path);

// True when `file_name` is a name `temporary_sibling(target)` gives (any process, any suffix):
// the leftover of a write onto `target` that was cut short.
bool is_temporary_sibling_name(std::string_view file_name, const std::filesystem::path& target);

// The process id in `file_name` when it is a name `temporary_sibling(target)` gives, else nothing.
std::optional<pid_t> temporary_sibling_writer(std::string_view file_name,
                                              const std::filesystem::path& target);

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

// Temporary files beside a target, as whole-file writes and link switches make them: a fresh
// name "." + the target's name (a leading dot not doubled) + ".<process id>.<16 hex digits>.tmp",
// filled or linked, then renamed over the target. A write cut short (the process killed before
// the rename) leaves its temporary behind; the process id in its name tells whether its writer can
// still be at work, so that the next write of the same target, or whoever removes it, takes the
// leftover away and never a temporary a running writer is filling.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace veldoran::platform {

// A fresh temporary name beside `path`.
std::filesystem::path temporary_sibling(const std::filesystem::path& path);

// The process id in `file_name` when it is a name `temporary_sibling(target)` gives (any process,
// any suffix), else nothing.
std::optional<pid_t> temporary_sibling_writer(std::string_view file_name,
                                              const std::filesystem::path& target);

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

// Removes every temporary sibling of `target` whose writer can no longer be writing it, a file
// or a link (of a link switch; a folder of that name is not ours to empty): what writes onto
// `target` cut short left. Best effort: one that cannot be removed now stays.
void remove_stale_temporaries(const std::filesystem::path& target);

struct WholeFileOptions {
  // Permission bits of the new file, exact (the umask does not apply); nothing: 0666 less the
  // umask.
  std::optional<mode_t> mode;
  // The file flushed to disk before the rename, and its folder (best effort) after it.
  bool sync = true;
};

// Writes `bytes` to `path` whole: a temporary sibling, filled (and flushed), then renamed over
// the target (whatever stood there, a link included, is replaced, never written through), so a
// reader never sees half a file and a crash leaves the old file or the new one; leftovers of
// earlier writes of the target whose writers are gone go afterwards. The parent folder must
// exist. On failure the target is unchanged and the temporary removed. A folder that cannot be
// flushed after the rename does not fail a write that is in place.
std::expected<void, std::error_code> write_whole_file(const std::filesystem::path& path,
                                                      std::string_view bytes,
                                                      const WholeFileOptions& options = {});

}  // namespace veldoran::platform

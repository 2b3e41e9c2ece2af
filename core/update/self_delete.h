// The last step of `Uninstall`: what it cannot remove while it runs (its own program, `Update`,
// a root it could not remove) is handed to a small shell script that waits for `Uninstall` to
// end, removes each path and then itself. The script's text is fixed: the paths and the process
// id reach it as arguments only, so no file name can change what it runs, and it stops no
// program: it waits for the one process it was given. A path is removed only while the entry
// there is still the one handed over: the same device and inode, and for a file the same size,
// change time and content (SHA-256), for a folder the same birth time. An install made meanwhile
// puts new programs at the same names, a player may copy a file of theirs there (over the same
// inode, or into an inode number the removal freed) or make a folder anew there, and those stay.
// What cannot be told so from an entry made at its path later is never handed over: a folder on
// a file system that keeps no birth time (ext4 with 128-byte inodes, as file systems upgraded
// from ext3 have them, and others: there a folder made anew may get the freed inode number and
// look the same), and anything but a file or a folder.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/common/error.h"

namespace veldoran::core::update {

// The script; run as: sh <script> <pid to wait for> [<identity> <path>]…
std::string self_delete_script_text();

// temp_dir / ("veldoran-uninstall-" + pid + ".sh").
std::filesystem::path self_delete_script_path(const std::filesystem::path& temp_dir, pid_t pid);

struct SelfDelete {
  // The script started; nothing when no path could be handed over.
  std::optional<std::filesystem::path> script;
  // The paths not handed over, as `paths` gave them: gone already, or not to be told from an
  // entry made there later. They stay for good.
  std::vector<std::filesystem::path> left;
};

// Writes the script whole beside the others of `temp_dir` and starts it in a session of its
// own, not waited for; it waits for `wait_pid` (at most a minute) before removing those of
// `paths` that are still the entries they are now.
// An io error when it could not be written or started.
Result<SelfDelete> schedule_self_delete(const std::vector<std::filesystem::path>& paths,
                                        const std::filesystem::path& temp_dir, pid_t wait_pid);

}  // namespace veldoran::core::update

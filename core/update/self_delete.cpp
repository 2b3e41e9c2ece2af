#include "core/update/self_delete.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "core/common/fs_util.h"
#include "core/net/download.h"
#include "platform/child_process.h"
#include "platform/unique_fd.h"

namespace veldoran::core::update {

namespace fs = std::filesystem;

namespace {

// Waits up to a minute for the uninstaller to end (a result window left open must not keep
// the files forever; on this system a running program's file can be removed anyway), then
// removes each path as a tree or a file (a link itself, never what it points at), each only
// while it is still the entry it was handed over as: its identity comes before it. Device and
// inode alone do not tell: `cp` over a file keeps its inode, and a file made after a removal
// may be given the freed inode number. So a regular file is also known by its size, change
// time and SHA-256, a folder by its birth time (on a file system that keeps none, 0). The
// numbers are read in the C locale, where the decimal point is a point.
constexpr std::string_view kScript = R"script(#!/bin/sh
LC_ALL=C
export LC_ALL
pid=$1
shift
n=0
while [ "$n" -lt 600 ] && kill -0 "$pid" 2>/dev/null; do
  sleep 0.1
  n=$((n + 1))
done
identity() {
  if [ ! -L "$1" ] && [ -f "$1" ]; then
    s=$(stat -c %d:%i:%s:%.9Z -- "$1") || return 1
    d=$(timeout 60 sha256sum -- "$1") || return 1
    d=${d#\\}
    echo "$s:${d%% *}"
  elif [ ! -L "$1" ] && [ -d "$1" ]; then
    stat -c %d:%i:%.9W -- "$1"
  else
    stat -c %d:%i -- "$1"
  fi
}
id=
for p in "$@"; do
  if [ -z "$id" ]; then
    id=$p
    continue
  fi
  if [ "$(identity "$p" 2>/dev/null)" = "$id" ]; then
    rm -rf -- "$p"
  fi
  id=
done
rm -f -- "$0"
)script";

// A time as `stat -c %.9Z` prints it in the C locale.
std::string seconds_text(std::int64_t seconds, std::uint32_t nanoseconds) {
  return fmt::format("{}.{:09}", seconds, nanoseconds);
}

// The SHA-256 of the regular file (not a link) `entry` that is the one `st` describes; nothing
// when it cannot be read whole (a FIFO put there meanwhile is never waited on).
std::optional<std::string> digest_of(const fs::path& entry, const struct statx& st) {
  const auto fd = platform::open_regular(AT_FDCWD, entry.c_str(), O_RDONLY | O_NOFOLLOW);
  struct stat opened {};
  if (!fd || ::fstat(fd->get(), &opened) != 0 || opened.st_ino != st.stx_ino) return std::nullopt;
  auto digest = mc::descriptor_digest_hex(*fd, mc::Digest::Sha256);
  if (!digest) return std::nullopt;
  return std::move(*digest);
}

// The entry's identity as the script computes it; "-" (which the script never computes) when
// it is gone or cannot be told.
std::string identity(const fs::path& entry) {
  struct statx st {};
  if (::statx(AT_FDCWD, entry.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) !=
      0) {
    return "-";
  }
  std::string id = fmt::format("{}:{}", makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino);
  if (S_ISREG(st.stx_mode)) {
    const auto digest = digest_of(entry, st);
    if (!digest) return "-";
    id += fmt::format(":{}:{}:{}", st.stx_size,
                      seconds_text(st.stx_ctime.tv_sec, st.stx_ctime.tv_nsec), *digest);
  } else if (S_ISDIR(st.stx_mode)) {
    const bool born_known = (st.stx_mask & STATX_BTIME) != 0;
    id += fmt::format(":{}", born_known ? seconds_text(st.stx_btime.tv_sec, st.stx_btime.tv_nsec)
                                        : seconds_text(0, 0));
  }
  return id;
}

}  // namespace

std::string self_delete_script_text() {
  return std::string(kScript);
}

fs::path self_delete_script_path(const fs::path& temp_dir, pid_t pid) {
  return temp_dir / ("veldoran-uninstall-" + std::to_string(pid) + ".sh");
}

Result<fs::path> schedule_self_delete(const std::vector<fs::path>& paths, const fs::path& temp_dir,
                                      pid_t wait_pid) {
  const fs::path script = self_delete_script_path(temp_dir, wait_pid);
  if (auto written = write_file_atomic(script, kScript, {.mode = 0700}); !written) {
    return fail(written.error());
  }
  platform::SpawnSpec spec;
  spec.program = "/bin/sh";
  spec.args = {script.string(), std::to_string(wait_pid)};
  for (const auto& p : paths) {
    spec.args.push_back(identity(p));
    spec.args.push_back(p.string());
  }
  spec.working_dir = temp_dir;
  spec.capture_output = false;
  spec.new_session = true;
  auto started = platform::spawn_child(spec);
  if (!started) {
    std::error_code ignored;
    fs::remove(script, ignored);
    return fail(CoreError::io(started.error()));
  }
  // Not waited for: the script outlives this process and is reaped by whoever adopts it.
  return script;
}

}  // namespace veldoran::core::update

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
// removes each path as a tree or a file, each only while it is still the entry it was handed
// over as: its identity comes before it. Device and inode alone do not tell: `cp` over a file
// keeps its inode, and a file made after a removal may be given the freed inode number. So a
// regular file is also known by its size, change time and SHA-256, a folder by its birth time.
// A folder on a file system that keeps no birth time (`stat` prints 0 for it) and any other kind
// of entry can be told by nothing more: they are never removed. The numbers are read in the C
// locale, where the decimal point is a point.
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
    s=$(stat -c %d:%i:%.9W -- "$1") || return 1
    case $s in
      *:0 | *:0.000000000) return 1 ;;
    esac
    echo "$s"
  else
    return 1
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

// The entry's identity as the script computes it; nothing when it is gone or cannot be told
// from an entry made at its path later: a folder whose file system keeps no birth time (none
// given, or 0, as ext4 with 128-byte inodes gives it) or anything but a file or a folder.
std::optional<std::string> identity(const fs::path& entry) {
  struct statx st {};
  if (::statx(AT_FDCWD, entry.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) !=
      0) {
    return std::nullopt;
  }
  const std::string place =
      fmt::format("{}:{}", makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino);
  if (S_ISREG(st.stx_mode)) {
    const auto digest = digest_of(entry, st);
    if (!digest) return std::nullopt;
    return fmt::format("{}:{}:{}:{}", place, st.stx_size,
                       seconds_text(st.stx_ctime.tv_sec, st.stx_ctime.tv_nsec), *digest);
  }
  const bool born_known =
      (st.stx_mask & STATX_BTIME) != 0 && (st.stx_btime.tv_sec != 0 || st.stx_btime.tv_nsec != 0);
  if (S_ISDIR(st.stx_mode) && born_known) {
    return fmt::format("{}:{}", place, seconds_text(st.stx_btime.tv_sec, st.stx_btime.tv_nsec));
  }
  return std::nullopt;
}

}  // namespace

std::string self_delete_script_text() {
  return std::string(kScript);
}

fs::path self_delete_script_path(const fs::path& temp_dir, pid_t pid) {
  return temp_dir / ("veldoran-uninstall-" + std::to_string(pid) + ".sh");
}

Result<SelfDelete> schedule_self_delete(const std::vector<fs::path>& paths,
                                        const fs::path& temp_dir, pid_t wait_pid) {
  SelfDelete handed;
  std::vector<std::string> args;
  for (const auto& p : paths) {
    auto id = identity(p);
    if (!id) {
      handed.left.push_back(p);
      continue;
    }
    args.push_back(std::move(*id));
    args.push_back(p.string());
  }
  if (args.empty()) return handed;
  const fs::path script = self_delete_script_path(temp_dir, wait_pid);
  if (auto written = write_file_atomic(script, kScript, {.mode = 0700}); !written) {
    return fail(written.error());
  }
  platform::SpawnSpec spec;
  spec.program = "/bin/sh";
  spec.args = {script.string(), std::to_string(wait_pid)};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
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
  handed.script = script;
  return handed;
}

}  // namespace veldoran::core::update

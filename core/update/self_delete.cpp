#include "core/update/self_delete.h"

#include <sys/stat.h>

#include <string_view>

#include "core/common/fs_util.h"
#include "platform/child_process.h"

namespace veldoran::core::update {

namespace fs = std::filesystem;

namespace {

// Waits up to a minute for the uninstaller to end (a result window left open must not keep
// the files forever; on this system a running program's file can be removed anyway), then
// removes each path as a tree or a file (a link itself, never what it points at), each only
// while it is still the entry it was handed over as: its identity ("<device>:<inode>", as stat
// gives it without following a link) comes before it.
constexpr std::string_view kScript = R"script(#!/bin/sh
pid=$1
shift
n=0
while [ "$n" -lt 600 ] && kill -0 "$pid" 2>/dev/null; do
  sleep 0.1
  n=$((n + 1))
done
id=
for p in "$@"; do
  if [ -z "$id" ]; then
    id=$p
    continue
  fi
  if [ "$(stat -c %d:%i -- "$p" 2>/dev/null)" = "$id" ]; then
    rm -rf -- "$p"
  fi
  id=
done
rm -f -- "$0"
)script";

// The entry's identity as the script compares it; "-" (which no entry has) when it is gone.
std::string identity(const fs::path& entry) {
  struct stat st {};
  if (::lstat(entry.c_str(), &st) != 0) return "-";
  return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(st.st_ino));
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

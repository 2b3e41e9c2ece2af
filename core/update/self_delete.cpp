#include "core/update/self_delete.h"

#include <string_view>

#include "core/common/fs_util.h"
#include "platform/child_process.h"

namespace veldoran::core::update {

namespace fs = std::filesystem;

namespace {

// Waits up to a minute for the uninstaller to end (a result window left open must not keep
// the files forever; on this system a running program's file can be removed anyway), then
// removes each path as a tree or a file (a link itself, never what it points at).
constexpr std::string_view kScript = R"(#!/bin/sh
pid=$1
shift
n=0
while [ "$n" -lt 600 ] && kill -0 "$pid" 2>/dev/null; do
  sleep 0.1
  n=$((n + 1))
done
for p in "$@"; do
  rm -rf -- "$p"
done
rm -f -- "$0"
)";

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
  for (const auto& p : paths) spec.args.push_back(p.string());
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

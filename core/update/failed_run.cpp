#include "core/update/failed_run.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/common/fs_util.h"
#include "core/update/install_record.h"
#include "core/update/install_root.h"
#include "core/update/update_log.h"

namespace veldoran::core::update {

namespace fs = std::filesystem;

void give_back_failed_run(const HeldRoot& held) {
  const fs::path& root = held.root;
  const bool root_made =
      std::find(held.made.made.begin(), held.made.made.end(), root) != held.made.made.end();
  // The log tells a root that stays what failed; a root the run made goes with it.
  if (root_made && is_regular_entry(update_log_path(root))) ::unlink(update_log_path(root).c_str());
  // Made by the run: it goes unless it still holds something (the log, a package kept).
  if (!held.updates_there) ::rmdir((root / kUpdatesDirName).c_str());

  const RecordFile now = read_install_record(root);
  if (now.state == RecordFile::State::Valid) {
    if (held.record_before.state == RecordFile::State::Missing) {
      // The run wrote the record: the root is no more ours than it was before (an "updates" left
      // holding the log is ours by its shape, as after a run that installed nothing).
      (void)remove_entries(root, {now.names.begin(), now.names.end()});
    } else {
      std::vector<std::string> added;
      for (const auto& name : now.names) {
        if (!held.record_before.names.contains(name)) added.push_back(name);
      }
      (void)forget_missing_entries(root, added);
    }
  }
  // The root itself among them, when the run made it.
  give_back_noted_folders(held.made);
}

}  // namespace veldoran::core::update

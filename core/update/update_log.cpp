#include "core/update/update_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "core/common/log_text.h"
#include "core/update/install_record.h"
#include "core/update/root_leftovers.h"
#include "core/update/root_lock.h"
#include "platform/unique_fd.h"

namespace veldoran::core::update {

namespace fs = std::filesystem;

namespace {

// How long a line waits for another program of ours that holds the root.
constexpr std::chrono::seconds kLogLockWait{30};

// The log file opened for appending below the root's descriptor: the root and "updates" each
// opened as a real folder, never through a link; "updates" made when missing.
platform::UniqueFd open_log(const fs::path& root) {
  platform::UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root_fd.valid()) return {};
  if (::mkdirat(root_fd.get(), "updates", 0755) != 0 && errno != EEXIST) return {};
  platform::UniqueFd updates(
      ::openat(root_fd.get(), "updates", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!updates.valid()) return {};
  const std::string name(kUpdateLogName);
  return platform::UniqueFd(::openat(updates.get(), name.c_str(),
                                     O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
}

// Whether the root takes the line, its "updates" recorded first where that is needed.
bool may_write(const fs::path& root, LogRoot where) {
  const RecordFile record = read_install_record(root);
  switch (record.state) {
    case RecordFile::State::Valid:
      return record.names.contains("updates") || add_entries(root, {"updates"}).has_value();
    case RecordFile::State::Missing: {
      if (where != LogRoot::Checked) return false;
      std::error_code ec;
      const fs::path updates = root / "updates";
      return fs::symlink_status(updates, ec).type() == fs::file_type::not_found ||
             holds_only_our_updates(updates);
    }
    case RecordFile::State::Foreign:
      break;
  }
  return false;
}

}  // namespace

fs::path update_log_path(const fs::path& root) {
  return root / "updates" / kUpdateLogName;
}

void append_update_log(const fs::path& root, std::string line, LogRoot where) {
  // Under the root lock (at once for the run that holds it): a line never lands in a root that
  // a removal is emptying, and it never makes again the "updates" folder a removal took away.
  const auto lock = RootLock::acquire(root, kLogLockWait);
  if (!lock || !may_write(root, where)) return;
  // O_APPEND makes each line one write at the end, also with `Uninstall` writing beside us.
  const platform::UniqueFd fd = open_log(root);
  if (!fd.valid()) return;
  line = escape_log_text(line);
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

ReportSink log_sink(fs::path root, LogRoot where) {
  return [root = std::move(root), where](std::string line) {
    append_update_log(root, std::move(line), where);
  };
}

}  // namespace veldoran::core::update

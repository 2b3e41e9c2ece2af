#include "core/update/update_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "core/common/log_text.h"
#include "core/update/install_record.h"
#include "core/update/install_root.h"
#include "core/update/root_check.h"
#include "core/update/root_leftovers.h"
#include "core/update/root_lock.h"
#include "platform/running_program.h"
#include "platform/unique_fd.h"

namespace veldoran::core::update {

namespace fs = std::filesystem;

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The root's "updates" opened as a real folder (never through a link).
platform::UniqueFd open_updates(int root_fd) {
  return platform::UniqueFd(::openat(root_fd, kUpdatesDirName.data(), kFolderFlags));
}

// True while `root` still names the folder open as `root_fd`, and that folder has not been
// removed.
bool still_the_root(int root_fd, const fs::path& root) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(root_fd, &opened) == 0 && opened.st_nlink > 0 &&
         ::lstat(root.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
         named.st_ino == opened.st_ino;
}

// Whether the "updates" that stands in the root may take the line: recorded in a root of ours,
// or, in a checked root without a record, holding only what runs of ours leave there.
bool updates_takes_lines(const fs::path& root, const RecordFile& record, LogRoot where) {
  switch (record.state) {
    case RecordFile::State::Valid:
      return record.names.contains(std::string(kUpdatesDirName));
    case RecordFile::State::Missing:
      return where == LogRoot::Checked && holds_only_our_updates(root / kUpdatesDirName);
    case RecordFile::State::Foreign:
      break;
  }
  return false;
}

// Makes "updates" for the line, under the root lock taken only when it is free at once (a
// program of ours that holds it may be emptying the root). In a root of ours it is recorded
// first; a checked root without a record gets the folder alone.
platform::UniqueFd make_updates(int root_fd, const fs::path& root, LogRoot where) {
  const auto lock = RootLock::acquire(root, std::chrono::milliseconds(0));
  // Under the lock, everything again: the root may have gone or changed since it was opened.
  if (!lock || !still_the_root(root_fd, root)) return {};
  const RecordFile record = read_install_record(root);
  switch (record.state) {
    case RecordFile::State::Valid:
      // This thread holds the lock: the record changes without waiting for it.
      if (!add_entries(root, {std::string(kUpdatesDirName)})) return {};
      break;
    case RecordFile::State::Missing:
      if (where != LogRoot::Checked) return {};
      // A root holding the player's things and no record is none a line may take: a removal
      // has emptied it (what the player keeps there stays), or it is no root of ours at all.
      if (!holds_nothing_of_the_players(root, platform::running_program_path())) return {};
      break;
    case RecordFile::State::Foreign:
      return {};
  }
  if (::mkdirat(root_fd, kUpdatesDirName.data(), 0755) != 0 && errno != EEXIST) return {};
  platform::UniqueFd updates = open_updates(root_fd);
  if (!updates.valid() || !updates_takes_lines(root, read_install_record(root), where)) return {};
  return updates;
}

// The log file opened for appending, or nothing when the line is dropped.
platform::UniqueFd open_log(const fs::path& root, LogRoot where) {
  const platform::UniqueFd root_fd(::open(root.c_str(), kFolderFlags));
  if (!root_fd.valid() || !still_the_root(root_fd.get(), root)) return {};
  const RecordFile record = read_install_record(root);
  if (record.state == RecordFile::State::Foreign) return {};
  if (record.state == RecordFile::State::Missing && where != LogRoot::Checked) return {};
  platform::UniqueFd updates = open_updates(root_fd.get());
  if (updates.valid()) {
    if (!updates_takes_lines(root, record, where)) return {};
  } else if (errno == ENOENT) {
    updates = make_updates(root_fd.get(), root, where);
    if (!updates.valid()) return {};
  } else {
    // A link, a file, or a folder that cannot be opened: not ours to write through.
    return {};
  }
  const std::string name(kUpdateLogName);
  // Into a folder removed meanwhile nothing can be made: such a line is lost with its folder.
  // Anything but a regular file at the log's name (a FIFO would hold the open, and the run, until
  // a reader came) drops the line.
  auto log = platform::open_regular(updates.get(), name.c_str(),
                                    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0644);
  if (!log) return {};
  return std::move(*log);
}

}  // namespace

fs::path update_log_path(const fs::path& root) {
  return root / kUpdatesDirName / kUpdateLogName;
}

bool append_update_log(const fs::path& root, std::string line, LogRoot where) {
  // O_APPEND makes each line one write at the end, also with another program writing beside us.
  const platform::UniqueFd fd = open_log(root, where);
  if (!fd.valid()) return false;
  line = escape_log_text(line);
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

ReportSink log_sink(fs::path root, LogRoot where) {
  return [root = std::move(root), where](std::string line) {
    append_update_log(root, std::move(line), where);
  };
}

}  // namespace veldoran::core::update

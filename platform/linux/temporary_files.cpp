#include "platform/temporary_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "platform/child_process.h"
#include "platform/unique_fd.h"

namespace veldoran::platform {

namespace fs = std::filesystem;

namespace {

std::string temporary_prefix(const fs::path& path) {
  const std::string name = path.filename().string();
  return (name.starts_with('.') ? "" : ".") + name + ".";
}

// The process id in a temporary sibling's name that starts with `prefix`; nothing for any
// other name, so that a file merely resembling ours is never taken for one.
std::optional<pid_t> temporary_owner(std::string_view file_name, const std::string& prefix) {
  if (!file_name.starts_with(prefix)) return std::nullopt;
  std::string_view rest = file_name.substr(prefix.size());
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  if (ec != std::errc() || end == rest.data() || pid <= 0) return std::nullopt;
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  constexpr std::size_t kHexDigits = 16;
  constexpr std::string_view kSuffix = ".tmp";
  if (rest.size() != 1 + kHexDigits + kSuffix.size() || rest.front() != '.' ||
      !rest.ends_with(kSuffix)) {
    return std::nullopt;
  }
  if (rest.substr(1, kHexDigits).find_first_not_of("0123456789abcdef") != std::string_view::npos) {
    return std::nullopt;
  }
  return pid;
}

// The entry at `path` as lstat sees it, when `writer` can no longer be writing it: it is not this
// process, and the process numbered `writer` has ended or took the number after the last change.
std::optional<struct stat> abandoned_by(const fs::path& path, pid_t writer) {
  if (writer == ::getpid()) return std::nullopt;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  const std::chrono::system_clock::time_point changed{
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec))};
  if (may_have_written_since(writer, changed)) return std::nullopt;
  return st;
}

std::error_code last_error() {
  return {errno, std::generic_category()};
}

}  // namespace

fs::path temporary_sibling(const fs::path& path) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, "%d.%016llx.tmp", static_cast<int>(::getpid()),
                static_cast<unsigned long long>(rng()));
  return path.parent_path() / (temporary_prefix(path) + suffix);
}

std::optional<pid_t> temporary_sibling_writer(std::string_view file_name, const fs::path& target) {
  return temporary_owner(file_name, temporary_prefix(target));
}

bool remove_writer_leftover(const fs::path& file, pid_t writer) {
  const auto st = abandoned_by(file, writer);
  if (!st || !S_ISREG(st->st_mode)) return false;
  std::error_code ignored;
  return fs::remove(file, ignored);
}

bool remove_writer_leftover_entry(const fs::path& entry, pid_t writer) {
  const auto st = abandoned_by(entry, writer);
  if (!st) return false;
  std::error_code ec;
  if (S_ISDIR(st->st_mode)) return fs::remove_all(entry, ec) > 0 && !ec;
  return fs::remove(entry, ec);
}

void remove_stale_temporaries(const fs::path& target) {
  const std::string prefix = temporary_prefix(target);
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto owner = temporary_owner(it->path().filename().string(), prefix);
    std::error_code kind_ec;
    // A file or a link (of a link switch); a folder of that name is not ours to empty.
    if (owner && it->symlink_status(kind_ec).type() != fs::file_type::directory && !kind_ec) {
      remove_writer_leftover_entry(it->path(), *owner);
    }
  }
}

std::expected<void, std::error_code> write_whole_file(const fs::path& path, std::string_view bytes,
                                                      const WholeFileOptions& options) {
  const fs::path temp = temporary_sibling(path);
  UniqueFd fd(
      ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode.value_or(0666)));
  if (!fd.valid()) return std::unexpected(last_error());
  auto discard = [&temp](std::error_code error) -> std::expected<void, std::error_code> {
    ::unlink(temp.c_str());
    return std::unexpected(error);
  };
  // An explicit mode is exact: the umask must not widen or narrow it.
  if (options.mode && ::fchmod(fd.get(), *options.mode) != 0) return discard(last_error());
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return discard(n < 0 ? last_error() : std::make_error_code(std::errc::io_error));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (options.sync && ::fsync(fd.get()) != 0) return discard(last_error());
  // Closed here, not by the owner: a deferred write error can surface in the close.
  if (::close(fd.release()) != 0) return discard(last_error());
  if (::rename(temp.c_str(), path.c_str()) != 0) return discard(last_error());
  remove_stale_temporaries(path);
  if (options.sync) {
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) (void)::fsync(dir.get());
  }
  return {};
}

}  // namespace veldoran::platform

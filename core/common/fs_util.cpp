#include "core/common/fs_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/temporary_files.h"
#include "platform/unique_fd.h"

namespace veldoran::core {
namespace {

std::unexpected<CoreError> too_large(std::uint64_t max_bytes) {
  return fail(CoreError::io("file larger than " + std::to_string(max_bytes) + " bytes"));
}

// Reads what is left of an open file, up to `max_bytes`; past them (also in a file that grew
// after it was measured) as `over_limit` says.
Result<std::string> read_to_end(int fd, std::uint64_t max_bytes, OverLimit over_limit) {
  std::string text;
  std::array<char, 16384> buffer;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::io_from_errno());
    }
    if (n == 0) break;
    const std::uint64_t room = max_bytes - text.size();
    if (static_cast<std::uint64_t>(n) > room) {
      if (over_limit == OverLimit::Refuse) return too_large(max_bytes);
      text.append(buffer.data(), static_cast<std::size_t>(room));
      break;
    }
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace

Result<void> copy_file_contents(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
  auto source = platform::open_regular(AT_FDCWD, from.c_str(), O_RDONLY);
  if (!source) return fail(CoreError::io(source.error()));
  struct stat st {};
  if (::fstat(source->get(), &st) != 0) return fail(CoreError::io_from_errno());
  const mode_t mode = st.st_mode & 07777;
  // Emptied only once it is known to be another file: the source itself, under its own name or
  // through a link to its folder ("app-current"), would be emptied before it is read.
  auto target = platform::open_regular(AT_FDCWD, to.c_str(), O_WRONLY | O_CREAT, mode);
  if (!target) return fail(CoreError::io(target.error()));
  struct stat target_st {};
  if (::fstat(target->get(), &target_st) != 0) return fail(CoreError::io_from_errno());
  if (target_st.st_dev == st.st_dev && target_st.st_ino == st.st_ino) {
    return fail(CoreError::io(std::make_error_code(std::errc::file_exists)));
  }
  if (::ftruncate(target->get(), 0) != 0) return fail(CoreError::io_from_errno());
  // A file that was there keeps its own mode through the open: given the source's, as a copy.
  if (::fchmod(target->get(), mode) != 0) return fail(CoreError::io_from_errno());
  std::vector<char> buffer(128 * 1024);
  for (;;) {
    auto got = source->read_some(buffer.data(), buffer.size());
    if (!got) return fail(CoreError::io(got.error()));
    if (*got == 0) break;
    std::string_view left(buffer.data(), *got);
    while (!left.empty()) {
      const ssize_t n = ::write(target->get(), left.data(), left.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(CoreError::io_from_errno());
      }
      left.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Some file systems (NFS) report a write that did not fit only when the file is closed.
  if (::close(target->release()) != 0) return fail(CoreError::io_from_errno());
  return {};
}

bool is_temporary_sibling_name(std::string_view file_name, const std::filesystem::path& target) {
  return temporary_sibling_writer(file_name, target).has_value();
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view contents,
                               const AtomicWriteOptions& options) {
  const auto parent = path.parent_path();
  if (options.create_parents && !parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(CoreError::io(ec));
  }
  if (auto written =
          platform::write_whole_file(path, contents, {.mode = options.mode, .sync = options.sync});
      !written) {
    return fail(CoreError::io(written.error()));
  }
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
  return read_regular_file(path, std::numeric_limits<std::uint64_t>::max());
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                      OverLimit over_limit) {
  auto fd = platform::open_regular(AT_FDCWD, path.c_str(), O_RDONLY);
  if (!fd) return fail(CoreError::io(fd.error()));
  return read_opened_file(fd->get(), max_bytes, over_limit);
}

Result<std::string> read_opened_file(int fd, std::uint64_t max_bytes, OverLimit over_limit) {
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return fail(CoreError::io_from_errno());
  if (over_limit == OverLimit::Refuse && static_cast<std::uint64_t>(opened.st_size) > max_bytes) {
    return too_large(max_bytes);
  }
  return read_to_end(fd, max_bytes, over_limit);
}

std::filesystem::path canonical_or_absolute(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path out = std::filesystem::weakly_canonical(path, ec);
  if (ec) out = std::filesystem::absolute(path, ec).lexically_normal();
  return out;
}

bool is_same_or_above(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto ai = a.begin();
  auto bi = b.begin();
  for (; ai != a.end(); ++ai, ++bi) {
    if (ai->empty()) continue;  // a trailing separator
    if (bi == b.end() || *ai != *bi) return false;
  }
  return true;
}

bool is_real_dir(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::symlink_status(path, ec));
}

bool is_regular_entry(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec));
}

}  // namespace veldoran::core

#include "launcher/startup_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/common/log_text.h"
#include "platform/unique_fd.h"

namespace veldoran::launcher {
namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr long long kIntervalsTo1970 = 116444736000000000LL;

}  // namespace

std::filesystem::path startup_log_path(const std::filesystem::path& data_dir) {
  return data_dir / "startup.log";
}

std::string startup_log_entry(std::string_view text, std::string_view detail,
                              std::chrono::system_clock::time_point now) {
  const auto since_1970 =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const long long intervals = kIntervalsTo1970 + since_1970 / 100;
  std::string entry = "[SystemTime { intervals: " + std::to_string(intervals) + " }] ";
  entry.append(core::escape_log_text(text));
  if (!detail.empty()) {
    entry.push_back('\n');
    entry.append(core::escape_log_text(detail));
  }
  entry.push_back('\n');
  return entry;
}

std::string startup_log_entry(std::string_view text, std::chrono::system_clock::time_point now) {
  return startup_log_entry(text, {}, now);
}

void append_startup_log(const std::filesystem::path& data_dir, std::string_view text,
                        std::string_view detail) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  const auto path = startup_log_path(data_dir);
  // Anything but a regular file at the log's name (a FIFO would hold the start-up until a reader
  // came) loses the entry; the start goes on.
  const auto fd =
      platform::open_regular(AT_FDCWD, path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (!fd) return;
  // One write per entry keeps entries from several threads whole.
  const std::string entry = startup_log_entry(text, detail, std::chrono::system_clock::now());
  std::size_t written = 0;
  while (written < entry.size()) {
    const ssize_t n = ::write(fd->get(), entry.data() + written, entry.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace veldoran::launcher

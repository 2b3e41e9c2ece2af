#include "core/update/update_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "core/common/log_text.h"
#include "core/update/install_record.h"
#include "platform/unique_fd.h"

namespace veldoran::core::update {

namespace fs = std::filesystem;

fs::path update_log_path(const fs::path& root) {
  return root / "updates" / kUpdateLogName;
}

void append_update_log(const fs::path& root, std::string line) {
  const RecordFile record = read_install_record(root);
  if (record.state != RecordFile::State::Valid) return;
  if (!record.names.contains("updates")) {
    if (!add_entries(root, {"updates"})) return;
  }
  std::error_code ec;
  fs::create_directory(root / "updates", ec);
  // O_APPEND makes each line one write at the end, also with `Uninstall` writing beside us.
  platform::UniqueFd fd(::open(update_log_path(root).c_str(),
                               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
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

ReportSink log_sink(fs::path root) {
  return [root = std::move(root)](std::string line) { append_update_log(root, std::move(line)); };
}

}  // namespace veldoran::core::update

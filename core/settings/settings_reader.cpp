#include "core/settings/settings_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace veldoran::core {

namespace {

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::chrono::nanoseconds since_epoch(const timespec& t) {
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace

bool SettingsReader::FileStamp::operator==(const FileStamp& other) const {
  return exists == other.exists && device == other.device && inode == other.inode &&
         size == other.size && same_time(modified, other.modified) &&
         same_time(changed, other.changed);
}

std::optional<SettingsReader::FileStamp> SettingsReader::stamp_of(
    const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileStamp{};
    return std::nullopt;
  }
  return FileStamp{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool SettingsReader::settled(const FileStamp& stamp) {
  if (!stamp.exists) return true;
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  const auto last = std::max(since_epoch(stamp.modified), since_epoch(stamp.changed));
  // A clock set back puts the change in the future: not settled until the clock catches up.
  return since_epoch(now) - last >= kSettingsSettleTime;
}

Result<Settings> SettingsReader::load(const std::filesystem::path& settings_path) {
  // Both taken before the load: a change after them shows at the next call.
  const std::uint64_t writes = settings_writes();
  const auto stamp = stamp_of(settings_path);
  const bool kept_here = kept_ && kept_->path == settings_path;
  if (kept_here && stamp && kept_->stamp && kept_->writes == writes && *kept_->stamp == *stamp) {
    return kept_->settings;
  }
  auto loaded = load_settings_for_site(settings_path);
  if (!loaded) {
    // The defaults of a failed read would sign the player out until the file next changes. The
    // last record read stays as it was (also its stamp): the file is read again next time.
    if (kept_here) return kept_->settings;
    return fail(loaded.error());
  }
  const Settings& settings = *loaded;
  const bool cookie_unopened =
      settings.session_cookie.empty() && !settings.session_cookie.unopened_text().empty();
  std::optional<FileStamp> reusable;
  if (stamp && settled(*stamp) && !cookie_unopened) reusable = *stamp;
  kept_ = Kept{settings_path, writes, reusable, std::move(*loaded)};
  return kept_->settings;
}

}  // namespace veldoran::core

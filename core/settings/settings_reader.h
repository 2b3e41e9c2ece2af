// "settings.json" for a loop that needs the record every few seconds (the friends poller): the
// record is loaded again only when the file may have changed since the last load, so that an
// idle loop neither reads the file nor opens its protected session cookie on every pass.
//
// The file may have changed when this process has written a settings file since
// (`settings_writes`), when the file on disk is another or was written (device, inode, size,
// modification or status-change time differ), or when its last change is so recent (under
// `kSettingsSettleTime`) that another change could still leave the same times behind. A record
// whose protected cookie could not be opened is never kept: the keyring may answer next time.
//
// Only a record read from the file is kept and served. A file that is there but cannot be opened
// or read (no descriptors left, an I/O error, a refused open) gives no record: it is read as a
// request to the site reads it (`load_settings_for_site`), meanwhile the last record read from
// it is served, that read's error when there is none (never the defaults, which would read as
// signed out), and the file is read again at the next call. A missing file is read as the
// defaults.
//
// One reader belongs to one thread; it takes no lock of its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>

#include "core/settings/settings.h"

namespace veldoran::core {

// Longer than the coarsest file time stamps of the file systems a home folder lives on.
inline constexpr std::chrono::seconds kSettingsSettleTime{2};

class SettingsReader {
 public:
  // The record `load_settings_for_site(settings_path)` would return now; while the file cannot
  // be read, the last record read from it.
  Result<Settings> load(const std::filesystem::path& settings_path);

 private:
  // What the file looked like before it was loaded; `exists` false for no file at all.
  struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const FileStamp& other) const;
  };
  // The last record read from `path`, and when it may be served without a read.
  struct Kept {
    std::filesystem::path path;
    std::uint64_t writes = 0;
    // Nothing: the file is read again at the next call (it had not settled, or the cookie was not
    // opened).
    std::optional<FileStamp> stamp;
    Settings settings;
  };

  // Nothing when the file cannot be looked at (a folder without search permission).
  static std::optional<FileStamp> stamp_of(const std::filesystem::path& path);
  static bool settled(const FileStamp& stamp);

  std::optional<Kept> kept_;
};

}  // namespace veldoran::core

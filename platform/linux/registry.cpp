#include "platform/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/file_lock.h"
#include "platform/folders.h"
#include "platform/temporary_files.h"
#include "platform/unique_fd.h"

namespace veldoran::platform {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

constexpr std::size_t kStoreLimit = 4 * 1024 * 1024;
// A change holds the lock for a few milliseconds; a holder this slow is stuck.
constexpr std::chrono::milliseconds kLockWait{30'000};

std::error_code last_error() {
  return {errno, std::generic_category()};
}

// Held for one read-modify-write; released when it goes. The lock is on the store's folder
// itself, so that it needs no file of its own there and outlasts the store's replacement and
// removal; the folder is taken where it really lies, so that writers naming it through a link
// share one lock. Where the file system refuses a folder the lock (an NFS home) the change goes
// on without one (nothing): the store is still replaced whole, so a reader never sees half of
// it; only two changes at the same moment may lose one.
std::expected<std::optional<FileLock>, std::error_code> lock_folder(const fs::path& folder) {
  std::error_code ec;
  const fs::path real = fs::canonical(folder, ec);
  if (ec) return std::unexpected(ec);
  auto lock = FileLock::acquire_folder(real, kLockWait);
  if (lock) return std::optional<FileLock>(std::move(*lock));
  if (FileLock::refused_by_file_system(lock.error())) return std::optional<FileLock>();
  return std::unexpected(lock.error());
}

// What the store's name reads as.
using StoreText = std::expected<std::optional<ordered_json>, std::error_code>;

// The store when it is a regular file holding a JSON object; nothing when it is missing,
// unreadable or holds anything else; `store_not_a_file` when anything but a regular file stands
// at its name (a FIFO would block the open and the read for good: it is neither waited on nor
// read).
StoreText read_store(const fs::path& file) {
  // A link at the name is no store of ours either.
  const auto fd = open_regular(AT_FDCWD, file.c_str(), O_RDONLY | O_NOFOLLOW);
  if (!fd) {
    if (fd.error() == not_a_regular_file()) return std::unexpected(store_not_a_file());
    return std::nullopt;
  }
  std::string text;
  char buffer[16 * 1024];
  while (text.size() <= kStoreLimit) {
    auto n = fd->read_some(buffer, sizeof buffer);
    if (!n || *n == 0) break;
    text.append(buffer, *n);
  }
  auto doc = ordered_json::parse(text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  return doc;
}

// A store that is missing, unreadable or not a JSON object reads as empty: the registry then
// starts over rather than refusing every write. Anything but a file at its name is an error.
std::expected<ordered_json, std::error_code> load(const fs::path& file) {
  auto read = read_store(file);
  if (!read) return std::unexpected(read.error());
  return read->value_or(ordered_json::object());
}

// The store replaced whole (a temporary beside it, renamed over it), readable by the user alone.
std::expected<void, std::error_code> store(const fs::path& file, const ordered_json& doc) {
  return write_whole_file(file, doc.dump(2), {.mode = 0600});
}

ordered_json to_json(const RegistryValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return std::get<std::uint32_t>(value);
}

// The folder holding the store ("." for a bare file name).
fs::path folder_of(const fs::path& file) {
  return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

bool is_regular_entry(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The store and the lock file an earlier build kept beside it (that lock was never removed).
std::expected<void, std::error_code> remove_store(const fs::path& file) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
  // And what writes of it cut short left.
  remove_stale_temporaries(file);
  fs::path legacy_lock = file;
  legacy_lock += ".lock";
  if (is_regular_entry(legacy_lock)) ::unlink(legacy_lock.c_str());
  return {};
}

}  // namespace

std::error_code store_not_a_file() {
  return not_a_regular_file();
}

std::optional<fs::path> Registry::user_store() {
  if (auto dir = roaming_app_data()) return *dir / "veldoran-registry.json";
  return std::nullopt;
}

std::expected<void, std::error_code> Registry::set_values(std::string_view key,
                                                          const RegistryValues& values) {
  const fs::path folder = folder_of(file_);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec);
  auto lock = lock_folder(folder);
  if (!lock) return std::unexpected(lock.error());
  auto loaded = load(file_);
  // Whatever stands there is left as it is: never replaced by the store.
  if (!loaded) return std::unexpected(loaded.error());
  ordered_json& doc = *loaded;
  ordered_json& entry = doc[std::string(key)];
  if (!entry.is_object()) entry = ordered_json::object();
  for (const auto& [name, value] : values) entry[name] = to_json(value);
  return store(file_, doc);
}

std::optional<RegistryValues> Registry::values(std::string_view key) const {
  const auto doc = load(file_);
  if (!doc) return std::nullopt;
  auto it = doc->find(std::string(key));
  if (it == doc->end() || !it->is_object()) return std::nullopt;
  RegistryValues out;
  for (const auto& [name, value] : it->items()) {
    if (value.is_string()) {
      out.emplace_back(name, value.get<std::string>());
    } else if (value.is_number_unsigned()) {
      out.emplace_back(name, static_cast<std::uint32_t>(value.get<std::uint64_t>()));
    }
  }
  return out;
}

std::vector<std::string> Registry::keys() const {
  std::vector<std::string> out;
  if (auto doc = load(file_)) {
    for (const auto& [name, value] : doc->items()) {
      if (value.is_object()) out.push_back(name);
    }
  }
  return out;
}

std::expected<void, std::error_code> Registry::remove_key(std::string_view key) {
  return remove_where(key, std::nullopt);
}

std::expected<void, std::error_code> Registry::remove_values(
    std::string_view key, const std::vector<std::string>& names) {
  return remove_where(key, names);
}

std::expected<void, std::error_code> Registry::remove_where(
    std::string_view key, const std::optional<std::vector<std::string>>& names) {
  // Nothing is made to remove what is not there: no folder, no lock, no store.
  struct stat st {};
  if (::lstat(file_.c_str(), &st) != 0) return {};
  if (!S_ISREG(st.st_mode)) return std::unexpected(store_not_a_file());
  auto lock = lock_folder(folder_of(file_));
  if (!lock) {
    if (lock.error() == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(lock.error());
  }
  // A store that cannot be read is left as it is: there is no key to take out of it.
  auto read = read_store(file_);
  if (!read) return std::unexpected(read.error());
  if (!*read) return {};
  ordered_json& doc = **read;
  bool removed = false;
  auto it = doc.find(std::string(key));
  if (it != doc.end()) {
    if (!names || !it->is_object()) {
      doc.erase(it);
      removed = true;
    } else {
      // The key stays, also without a value.
      for (const auto& name : *names) removed = it->erase(name) != 0 || removed;
    }
  }
  // The last key takes the store with it (also an empty store an earlier build left).
  if (doc.empty()) return remove_store(file_);
  if (!removed) return {};
  return store(file_, doc);
}

}  // namespace veldoran::platform

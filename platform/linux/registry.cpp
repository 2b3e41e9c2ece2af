#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/folders.h"
#include "platform/unique_fd.h"

namespace veldoran::platform {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

constexpr std::size_t kStoreLimit = 4 * 1024 * 1024;

std::error_code last_error() {
  return {errno, std::generic_category()};
}

// Held for one read-modify-write; released when the descriptor closes.
std::expected<UniqueFd, std::error_code> lock_store(const fs::path& file) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(ec);
  fs::path lock_path = file;
  lock_path += ".lock";
  UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return std::unexpected(last_error());
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(last_error());
  }
  return fd;
}

// A store that is missing, unreadable or not a JSON object reads as empty: the registry then
// starts over rather than refusing every write.
ordered_json load(const fs::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return ordered_json::object();
  std::string text;
  char buffer[16 * 1024];
  while (text.size() <= kStoreLimit) {
    auto n = fd.read_some(buffer, sizeof buffer);
    if (!n || *n == 0) break;
    text.append(buffer, *n);
  }
  auto doc = ordered_json::parse(text, nullptr, false);
  return doc.is_object() ? doc : ordered_json::object();
}

std::expected<void, std::error_code> store(const fs::path& file, const ordered_json& doc) {
  std::string hidden = ".";
  hidden += file.filename().string();
  hidden += ".XXXXXX";
  std::string temp_name = file.parent_path() / hidden;
  UniqueFd fd(::mkostemp(temp_name.data(), O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(last_error());
  const std::string text = doc.dump(2);
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const auto ec = last_error();
      ::unlink(temp_name.c_str());
      return std::unexpected(ec);
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fchmod(fd.get(), 0600) != 0 || ::fsync(fd.get()) != 0 ||
      ::rename(temp_name.c_str(), file.c_str()) != 0) {
    const auto ec = last_error();
    ::unlink(temp_name.c_str());
    return std::unexpected(ec);
  }
  return {};
}

ordered_json to_json(const RegistryValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return std::get<std::uint32_t>(value);
}

}  // namespace

std::optional<fs::path> Registry::user_store() {
  if (auto dir = roaming_app_data()) return *dir / "veldoran-registry.json";
  return std::nullopt;
}

std::expected<void, std::error_code> Registry::set_values(std::string_view key,
                                                          const RegistryValues& values) {
  auto lock = lock_store(file_);
  if (!lock) return std::unexpected(lock.error());
  ordered_json doc = load(file_);
  ordered_json& entry = doc[std::string(key)];
  if (!entry.is_object()) entry = ordered_json::object();
  for (const auto& [name, value] : values) entry[name] = to_json(value);
  return store(file_, doc);
}

std::optional<RegistryValues> Registry::values(std::string_view key) const {
  const ordered_json doc = load(file_);
  auto it = doc.find(std::string(key));
  if (it == doc.end() || !it->is_object()) return std::nullopt;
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

std::expected<void, std::error_code> Registry::remove_key(std::string_view key) {
  auto lock = lock_store(file_);
  if (!lock) return std::unexpected(lock.error());
  ordered_json doc = load(file_);
  if (!doc.contains(std::string(key))) return {};
  doc.erase(std::string(key));
  return store(file_, doc);
}

}  // namespace veldoran::platform

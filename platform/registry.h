// What the Windows registry does for the programs, as a small store of our own: one JSON file of
// keys, each holding named text and number values in the order they were written. Every change is
// a read-modify-write under an advisory lock on the store's folder itself, and the store is
// replaced whole (temporary file, flush, rename), so two programs never lose each other's keys
// and a reader never sees half a file. Where the file system refuses a folder the lock (an NFS
// home) a change goes on without it: only two changes at the same moment may then lose one.
// Nothing of the store outlives its last key: the file goes with it, and no lock file is ever
// made.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace veldoran::platform {

using RegistryValue = std::variant<std::string, std::uint32_t>;

// The error of a change when something other than a regular file stands at the store's name
// (`not_a_regular_file`, platform/unique_fd.h).
std::error_code store_not_a_file();
using RegistryValues = std::vector<std::pair<std::string, RegistryValue>>;

class Registry {
 public:
  explicit Registry(std::filesystem::path file) : file_(std::move(file)) {}

  // The current user's store: the roaming application-data folder + "veldoran-registry.json";
  // nothing when no such folder is known.
  static std::optional<std::filesystem::path> user_store();

  const std::filesystem::path& file() const { return file_; }

  // Creates the key when missing (also with no values) and writes the values in order; a value
  // of the same name is replaced in its place, other values of the key stay.
  std::expected<void, std::error_code> set_values(std::string_view key,
                                                  const RegistryValues& values);
  // The key's values, or nothing when the key (or the store) does not exist or cannot be read.
  std::optional<RegistryValues> values(std::string_view key) const;
  // The names of the keys, in the store's order; none when the store cannot be read.
  std::vector<std::string> keys() const;
  // Removes the key; no error when it is absent. The store goes when no key is left in it (with
  // the lock file earlier builds kept beside it). Where there is no store nothing is made.
  std::expected<void, std::error_code> remove_key(std::string_view key);
  // Removes the named values of the key (those present); the key stays, also with no value
  // left. Where there is no store nothing is made.
  std::expected<void, std::error_code> remove_values(std::string_view key,
                                                     const std::vector<std::string>& names);

 private:
  // Removes the key (no names) or the named values of it.
  std::expected<void, std::error_code> remove_where(
      std::string_view key, const std::optional<std::vector<std::string>>& names);

  std::filesystem::path file_;
};

}  // namespace veldoran::platform

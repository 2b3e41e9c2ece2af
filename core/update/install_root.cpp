#include "core/update/install_root.h"

#include <array>
#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/common/fs_util.h"
#include "core/common/json_record.h"
#include "core/common/json_util.h"
#include "core/common/utilities.h"

namespace veldoran::core::update {

namespace fs = std::filesystem;

std::optional<std::string> read_current_version(const fs::path& root) {
  auto text = read_regular_file(root / "current.json", 1024 * 1024);
  if (!text) return std::nullopt;
  static constexpr std::array<FieldSpec, 2> kFields{{
      {"version", FieldType::String},
      {"updatedAt", FieldType::OptionalString},
  }};
  auto record = read_json_record(*text, "CurrentJson", kFields);
  if (!record) return std::nullopt;
  const std::string version((trim_space((*record)[0].get<std::string>())));
  if (version.empty()) return std::nullopt;
  return version;
}

Result<void> write_current_json(const fs::path& root, std::string_view version) {
  const auto now =
      std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
  const auto ms = now.time_since_epoch().count() % 1000;
  std::string stamp =
      fmt::format("{:%Y-%m-%dT%H:%M:%S}", fmt::gmtime(std::chrono::system_clock::to_time_t(now)));
  if (ms != 0) stamp += fmt::format(".{:03}", ms);
  stamp += "+00:00";
  nlohmann::ordered_json doc;
  doc["version"] = std::string(version);
  doc["updatedAt"] = stamp;
  auto text = to_pretty_json(doc);
  if (!text) return fail(text.error());
  return write_file_atomic(root / "current.json", *text, {.create_parents = false});
}

Result<void> switch_app_current(const fs::path& link, const fs::path& target) {
  std::error_code ec;
  const fs::path abs_link = fs::absolute(link, ec);
  if (ec) return fail(CoreError::io(ec));
  const fs::path abs_target = fs::absolute(target, ec);
  if (ec) return fail(CoreError::io(ec));
  if (!fs::is_directory(fs::symlink_status(abs_target, ec))) {
    return fail(CoreError::message("целевая папка версии не найдена: " + abs_target.string()));
  }
  const auto status = fs::symlink_status(abs_link, ec);
  if (fs::exists(status) && !fs::is_directory(status) && !fs::is_symlink(status)) {
    return fail(CoreError::message("app-current is not a folder: " + abs_link.string()));
  }
  const fs::path temp = temporary_sibling(abs_link);
  fs::create_directory_symlink(abs_target, temp, ec);
  if (ec) return fail(CoreError::io(ec));
  if (fs::is_directory(status)) fs::remove_all(abs_link, ec);
  fs::rename(temp, abs_link, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail(CoreError::io(ec));
  }
  return {};
}

}  // namespace veldoran::core::update

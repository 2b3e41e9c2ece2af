#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace veldoran::platform {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home() {
  return env_path("HOME");
}

std::optional<std::filesystem::path> xdg(const char* name, const char* under_home) {
  if (auto dir = env_path(name); dir && dir->is_absolute()) return dir;
  if (auto h = home()) return *h / under_home;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> roaming_app_data() {
  if (auto dir = env_path("APPDATA")) return dir;
  return xdg("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> local_app_data_env() {
  return env_path("LOCALAPPDATA");
}

std::optional<std::filesystem::path> local_app_data() {
  if (auto dir = local_app_data_env()) return dir;
  return xdg("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> program_data_env() {
  return env_path("ProgramData");
}

std::optional<std::filesystem::path> user_profile() {
  if (auto dir = env_path("USERPROFILE")) return dir;
  return home();
}

std::vector<std::filesystem::path> home_folders() {
  std::vector<std::filesystem::path> out;
  if (auto profile = env_path("USERPROFILE")) out.push_back(*profile);
  if (auto h = home()) out.push_back(*h);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    out.emplace_back(found->pw_dir);
  }
  return out;
}

std::filesystem::path temp_dir() {
  for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
    if (auto dir = env_path(name)) return *dir;
  }
  return "/tmp";
}

std::optional<std::filesystem::path> current_program_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

}  // namespace veldoran::platform

#include "platform/folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/unique_fd.h"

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

// The user folders of user-dirs.dirs, each with the English folder used when the file does not
// name it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kUserFolders{{
    {"DESKTOP", "Desktop"},
    {"DOCUMENTS", "Documents"},
    {"DOWNLOAD", "Downloads"},
    {"MUSIC", "Music"},
    {"PICTURES", "Pictures"},
    {"PUBLICSHARE", "Public"},
    {"TEMPLATES", "Templates"},
    {"VIDEOS", "Videos"},
}};

// user-dirs.dirs is a few hundred bytes; far more is not one.
constexpr std::size_t kUserDirsMaxBytes = 64 * 1024;

// The text of a small regular file, never waiting on a FIFO or a device; nothing otherwise.
std::optional<std::string> read_small_regular_file(const std::filesystem::path& path) {
  const auto fd = open_regular(AT_FDCWD, path.c_str(), O_RDONLY);
  if (!fd) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const auto n = fd->read_some(buffer, sizeof buffer);
    if (!n) return std::nullopt;
    if (*n == 0) return text;
    text.append(buffer, *n);
    if (text.size() > kUserDirsMaxBytes) return std::nullopt;
  }
}

// The value of `XDG_<name>_DIR="…"` on one line, unquoted and unescaped; nothing for any other
// line.
std::optional<std::string> user_dir_value(std::string_view line, std::string_view name) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  const std::string key = "XDG_" + std::string(name) + "_DIR=\"";
  if (!line.starts_with(key)) return std::nullopt;
  line.remove_prefix(key.size());
  std::string value;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') return value;
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value += line[i];
  }
  return std::nullopt;
}

// Each value of `XDG_<name>_DIR` lines in the text, in file order.
template <typename Each>
void for_each_value(std::optional<std::string_view> user_dirs, std::string_view name, Each each) {
  std::string_view rest = user_dirs.value_or("");
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const auto value = user_dir_value(rest.substr(0, end), name);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (value) each(*value);
  }
}

// The folder a value names: "$HOME", "$HOME/<path>" (only with a home) or "/<path>"; nothing for
// any other value.
std::optional<std::filesystem::path> folder_of_value(const std::string& value,
                                                     const std::filesystem::path& home) {
  if (value == "$HOME") return home.empty() ? std::nullopt : std::optional(home);
  if (value.starts_with("$HOME/")) {
    if (home.empty()) return std::nullopt;
    return home / value.substr(std::string_view("$HOME/").size());
  }
  if (value.starts_with('/')) return std::filesystem::path(value);
  return std::nullopt;
}

// Normal, without trailing separators: "$HOME/" is the home folder too.
std::filesystem::path bare(std::filesystem::path p) {
  p = p.lexically_normal();
  while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return p;
}

// The text of the user's user-dirs.dirs; nothing when there is none (or no regular file).
std::optional<std::string> user_dirs_text() {
  if (auto config = xdg("XDG_CONFIG_HOME", ".config")) {
    return read_small_regular_file(*config / "user-dirs.dirs");
  }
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

std::vector<std::filesystem::path> user_folders_from(std::optional<std::string_view> user_dirs,
                                                     const std::filesystem::path& home) {
  std::vector<std::filesystem::path> out;
  for (const auto& [name, english] : kUserFolders) {
    std::optional<std::filesystem::path> folder;
    bool named = false;
    for_each_value(user_dirs, name, [&](const std::string& value) {
      // The last line naming the folder counts, as for the shell that reads the file.
      named = true;
      folder = folder_of_value(value, home);
    });
    if (!named && !home.empty()) folder = home / english;
    if (!folder || folder->empty()) continue;
    if (!home.empty() && bare(*folder) == bare(home)) continue;
    out.push_back(bare(*folder));
  }
  return out;
}

std::vector<std::filesystem::path> user_folders() {
  const std::filesystem::path home_dir = home().value_or(std::filesystem::path());
  const std::optional<std::string> text = user_dirs_text();
  if (text) return user_folders_from(std::string_view(*text), home_dir);
  return user_folders_from(std::nullopt, home_dir);
}

std::optional<std::filesystem::path> desktop_folder_from(std::optional<std::string_view> user_dirs,
                                                         const std::filesystem::path& home) {
  std::optional<std::filesystem::path> folder;
  // A value naming no folder is passed over, as the desktop's own readers of the file do.
  for_each_value(user_dirs, "DESKTOP", [&](const std::string& value) {
    if (auto named = folder_of_value(value, home)) folder = bare(*named);
  });
  if (folder) return folder;
  if (home.empty()) return std::nullopt;
  return home / "Desktop";
}

std::optional<std::filesystem::path> desktop_folder() {
  if (auto profile = env_path("USERPROFILE")) return *profile / "Desktop";
  const std::filesystem::path home_dir = home().value_or(std::filesystem::path());
  const std::optional<std::string> text = user_dirs_text();
  if (text) return desktop_folder_from(std::string_view(*text), home_dir);
  return desktop_folder_from(std::nullopt, home_dir);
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

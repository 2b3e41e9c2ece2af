#include "platform/shortcuts.h"

#include <sys/stat.h>

#include <system_error>

#include "platform/temporary_files.h"

namespace veldoran::platform {
namespace fs = std::filesystem;

namespace {

std::expected<void, std::string> write_whole(const fs::path& path, std::string_view bytes,
                                             mode_t mode) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(path.parent_path().string() + ": " + ec.message());
  if (auto written = write_whole_file(path, bytes, {.mode = mode}); !written) {
    return std::unexpected(path.string() + ": " + written.error().message());
  }
  return {};
}

}  // namespace

std::string quote_exec_argument(std::string_view argument) {
  std::string out = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

std::string escape_entry_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string desktop_entry_text(const Shortcut& shortcut) {
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  text += "Name=" + escape_entry_value(shortcut.name) + "\n";
  if (!shortcut.comment.empty()) text += "Comment=" + escape_entry_value(shortcut.comment) + "\n";
  text += "Exec=" + escape_entry_value(quote_exec_argument(shortcut.target.string())) + "\n";
  text += "Path=" + escape_entry_value(shortcut.working_dir.string()) + "\n";
  if (shortcut.icon) text += "Icon=" + escape_entry_value(*shortcut.icon) + "\n";
  text += "Terminal=false\nCategories=Game;\nStartupNotify=true\n";
  return text;
}

std::expected<void, std::string> create_shortcut(const Shortcut& shortcut) {
  return write_whole(shortcut.file, desktop_entry_text(shortcut), 0755);
}

std::expected<void, std::string> install_theme_icon(const fs::path& data_dir, std::string_view name,
                                                    int size, std::string_view png) {
  const std::string dims = std::to_string(size) + "x" + std::to_string(size);
  const fs::path path =
      data_dir / "icons" / "hicolor" / dims / "apps" / (std::string(name) + ".png");
  return write_whole(path, png, 0644);
}

}  // namespace veldoran::platform

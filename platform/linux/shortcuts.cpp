#include "platform/shortcuts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/folders.h"
#include "platform/unique_fd.h"

namespace veldoran::platform {

namespace fs = std::filesystem;

namespace {

// A value of a string key: backslash, and the control characters the format names, escaped.
std::string escape_value(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One argument of the Exec key: in double quotes, with the four characters that stay special
// inside them backslash-escaped, and "%" doubled (field codes).
std::string quote_exec_argument(std::string_view arg) {
  std::string out = "\"";
  for (const char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

std::string desktop_entry_text(const DesktopEntry& e) {
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  text += "Name=" + escape_value(e.name) + "\n";
  if (!e.comment.empty()) text += "Comment=" + escape_value(e.comment) + "\n";
  text += "Exec=" + escape_value(quote_exec_argument(e.target.native())) + "\n";
  text += "Path=" + escape_value(e.working_dir.native()) + "\n";
  if (e.icon) text += "Icon=" + escape_value(e.icon->native()) + "\n";
  text += "Terminal=false\nCategories=Game;\n";
  return text;
}

std::expected<void, std::error_code> write_desktop_entry(const fs::path& file,
                                                         const DesktopEntry& entry) {
  if (has_line_break(entry.name) || has_line_break(entry.comment) ||
      has_line_break(entry.target.native()) || has_line_break(entry.working_dir.native()) ||
      (entry.icon && has_line_break(entry.icon->native()))) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(ec);
  std::string hidden = ".";
  hidden += file.filename().string();
  hidden += ".XXXXXX";
  std::string temp = file.parent_path() / hidden;
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(std::error_code(errno, std::generic_category()));
  const std::string text = desktop_entry_text(entry);
  const bool written =
      ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
      ::fchmod(fd.get(), 0755) == 0 && ::fsync(fd.get()) == 0;
  if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
    const std::error_code err(errno, std::generic_category());
    ::unlink(temp.c_str());
    return std::unexpected(err);
  }
  return {};
}

std::optional<fs::path> applications_dir() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && *data == '/') return fs::path(data) / "applications";
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / ".local/share/applications";
  return std::nullopt;
}

std::optional<fs::path> desktop_dir() {
  if (auto profile = user_profile()) return *profile / "Desktop";
  return std::nullopt;
}

}  // namespace veldoran::platform

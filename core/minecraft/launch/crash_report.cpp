#include "core/minecraft/launch/crash_report.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "core/common/fs_util.h"
#include "core/common/text_util.h"

namespace veldoran::core::mc {
namespace fs = std::filesystem;
namespace {

// The entries of `folder` in name order; empty when it cannot be listed.
std::vector<fs::directory_entry> sorted_entries(const fs::path& folder) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back(*it);
  }
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  return out;
}

std::optional<std::string_view> after_prefix(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  return line.substr(prefix.size());
}

// The text between the first `open` and the next `close` after it.
std::optional<std::string> between(std::string_view line, char open, char close) {
  auto start = line.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  auto end = line.find(close, start + 1);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(line.substr(start + 1, end - start - 1));
}

}  // namespace

std::optional<fs::path> find_latest_crash_report(const std::optional<fs::path>& game_dir,
                                                 const fs::path& mc_root,
                                                 std::optional<fs::file_time_type> written_since) {
  std::vector<fs::path> folders;
  if (game_dir) folders.push_back(*game_dir / "crash-reports");
  folders.push_back(mc_root / "crash-reports");
  for (const auto& entry : sorted_entries(mc_root)) {
    std::error_code ec;
    if (fs::is_directory(entry.path() / "crash-reports", ec)) {
      folders.push_back(entry.path() / "crash-reports");
    }
  }

  std::optional<fs::path> best;
  fs::file_time_type best_time;
  for (const auto& folder : folders) {
    for (const auto& entry : sorted_entries(folder)) {
      if (entry.path().extension() != ".txt") continue;
      std::error_code ec;
      if (!entry.is_regular_file(ec)) continue;
      auto time = fs::last_write_time(entry.path(), ec);
      if (ec) continue;
      if (written_since && time < *written_since) continue;
      if (!best || time > best_time) {
        best = entry.path();
        best_time = time;
      }
    }
  }
  return best;
}

std::optional<std::string> read_crash_report(const fs::path& path) {
  auto text = read_regular_file(path, kMaxCrashReportBytes, OverLimit::KeepHead);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<std::string> parse_crash_report(std::string_view text) {
  text = trim_space(text);
  if (text.empty()) return std::nullopt;
  std::vector<std::string_view> lines;
  for (auto line : split_lines(text)) lines.push_back(trim_space(line));

  std::vector<std::string> parts;
  for (auto line : lines) {
    if (auto rest = after_prefix(line, "Description:")) {
      auto description = trim_space(*rest);
      if (!description.empty()) parts.emplace_back(description);
      break;
    }
  }
  for (auto line : lines) {
    bool exception_line = line.starts_with("java.") || contains(line, "NullPointerException") ||
                          contains(line, "OutOfMemoryError") ||
                          contains(line, "NoClassDefFoundError") ||
                          (contains(line, "Exception:") && !line.starts_with("at "));
    if (exception_line) {
      parts.emplace_back(line);
      break;
    }
  }
  std::optional<std::string> block, location;
  for (auto line : lines) {
    if (line.starts_with("Block:")) {
      if (auto found = between(line, '{', '}')) block = found;
    } else if (line.starts_with("Block location:")) {
      if (auto found = between(line, '(', ')')) location = found;
    }
    if (block && location) break;
  }
  if (block && location) {
    parts.push_back("блок " + *block + " @ " + *location);
  } else if (block) {
    parts.push_back("блок " + *block);
  }

  if (parts.empty()) return std::nullopt;
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) joined += " — ";
    joined += parts[i];
  }
  if (joined.size() > 400) {
    joined =
        std::string(std::string_view(joined).substr(0, floor_char_boundary(joined, 397))) + "…";
  }
  return joined;
}

}  // namespace veldoran::core::mc

#include "core/update/updater_options.h"

#include <system_error>

#include "core/common/fs_util.h"
#include "core/common/maker_site.h"
#include "core/common/utilities.h"
#include "core/settings/mc_root.h"
#include "core/update/install_record.h"
#include "core/update/root_check.h"

namespace veldoran::core::update {

namespace fs = std::filesystem;

namespace {

std::string_view strip_all(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The folder holds something that only an install root holds.
bool looks_like_install_root(const fs::path& dir) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(dir / kInstallRecordName, ec))) return true;
  if (fs::exists(fs::symlink_status(dir / "current.json", ec))) return true;
  if (fs::exists(fs::symlink_status(dir / "app-current", ec))) return true;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    if (starts_with(utf8_lossy(it->path().filename().native()), "app-")) return true;
  }
  return false;
}

}  // namespace

std::string trim_quotes(std::string_view text) {
  text = trim_space(text);
  text = strip_all(text, '"');
  text = strip_all(text, '\'');
  return std::string(text);
}

std::vector<std::string> split_args(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    text = trim_space(text);
    if (text.empty()) break;
    // The word runs to the first white space: the trimmed rest then starts later.
    std::size_t end = 1;
    while (end < text.size() && trim_space(text.substr(end)).size() == text.size() - end) ++end;
    out.emplace_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return out;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

UpdaterOptions parse_updater_args(std::span<const std::string> args) {
  UpdaterOptions o;
  o.api = std::string(kDefaultSiteUrl);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    // The argument after this one, consumed when it exists.
    auto next = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    auto rest = [&](std::string_view prefix) { return std::string(a.substr(prefix.size())); };

    if (a == "--headless") {
      o.headless = true;
    } else if (a == "--quiet" || a == "/S") {
      o.quiet = true;
    } else if (starts_with(a, "--apply-pending=")) {
      o.apply_pending = rest("--apply-pending=");
    } else if (a == "--apply-pending") {
      o.apply_pending = next().value_or("");
    } else if (starts_with(a, "--update-job=")) {
      o.update_job = rest("--update-job=");
    } else if (a == "--update-job") {
      o.update_job = next().value_or("");
    } else if (starts_with(a, "--wait-pid=")) {
      o.wait_pid = parse_u32(a.substr(11)).value_or(0);
    } else if (a == "--wait-pid") {
      const auto value = next();
      o.wait_pid = value ? parse_u32(*value).value_or(0) : 0;
    } else if (starts_with(a, "--target=")) {
      o.target = trim_quotes(a.substr(9));
    } else if (a == "--target") {
      o.target = trim_quotes(next().value_or(""));
    } else if (starts_with(a, "--current=")) {
      o.current = rest("--current=");
    } else if (a == "--current") {
      o.current = next().value_or("0.0.0");
    } else if (starts_with(a, "--api=")) {
      o.api = rest("--api=");
    } else if (a == "--api") {
      o.api = next().value_or(std::string(kDefaultSiteUrl));
    } else if (a == "--processStart") {
      o.process_start = next().value_or(std::string(kLauncherExeName));
    } else if (starts_with(a, "--processStart=")) {
      o.process_start = rest("--processStart=");
    } else if (starts_with(a, "--process-start-args=")) {
      o.process_start_args = split_args(a.substr(21));
    } else if (a == "--process-start-args") {
      const auto value = next();
      o.process_start_args = value ? split_args(*value) : std::vector<std::string>{};
    }
  }
  return o;
}

fs::path find_install_root(const std::optional<fs::path>& program_dir, std::string_view target) {
  if (program_dir && looks_like_install_root(*program_dir)) return *program_dir;
  if (!target.empty()) {
    const fs::path parent = fs::path(target).parent_path();
    if (!parent.empty()) {
      const fs::path grand = parent.parent_path();
      if (starts_with(parent.filename().native(), "app-") && !grand.empty() && grand != parent) {
        return grand;
      }
      return parent;
    }
  }
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? fs::path(".") : cwd;
}

UpdateRoot find_update_root(const std::optional<fs::path>& program_dir, std::string_view target,
                            const RootRules& rules) {
  fs::path named = find_install_root(program_dir, target);
  auto verdict = deploy_verdict(named, rules);
  if (verdict) return {std::move(*verdict), {}, {}, {}};
  const fs::path usual = rules.usual_root.value_or(fs::path());
  auto real = deploy_verdict(usual, rules);
  UpdateRoot chosen{usual, std::move(named), std::move(verdict.error()), {}};
  if (real) {
    chosen.root = std::move(*real);
  } else {
    chosen.refusal = "В папку " + path_text(usual) +
                     " лаунчер не устанавливается: " + unfit_reason(real.error()) + ".";
  }
  // Named by the usual root itself (or through its link): nothing was passed over.
  if (canonical_or_absolute(*chosen.passed_over) == canonical_or_absolute(usual)) {
    chosen.passed_over.reset();
  }
  return chosen;
}

}  // namespace veldoran::core::update

#include "launcher/diagnostic_log.h"

#include <cstdlib>
#include <string>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "core/common/log_text.h"

namespace veldoran::launcher {
namespace {

std::optional<spdlog::level::level_enum> level_named(std::string_view name) {
  std::string lower(name);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "trace") return spdlog::level::trace;
  if (lower == "debug") return spdlog::level::debug;
  if (lower == "info") return spdlog::level::info;
  if (lower == "warn") return spdlog::level::warn;
  if (lower == "error") return spdlog::level::err;
  if (lower == "off") return spdlog::level::off;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

spdlog::level::level_enum parse_log_filter(std::optional<std::string_view> value) {
  if (!value) return spdlog::level::info;
  std::optional<spdlog::level::level_enum> global;
  std::optional<spdlog::level::level_enum> ours;
  std::string_view rest = *value;
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view directive = trim(rest.substr(0, comma));
    if (!directive.empty()) {
      const auto eq = directive.find('=');
      if (eq == std::string_view::npos) {
        auto level = level_named(directive);
        if (!level) return spdlog::level::info;
        global = level;
      } else {
        const std::string_view target = trim(directive.substr(0, eq));
        auto level = level_named(trim(directive.substr(eq + 1)));
        if (target.empty() || !level) return spdlog::level::info;
        if (target.starts_with("veldoran")) ours = level;
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (ours) return *ours;
  if (global) return *global;
  return spdlog::level::err;
}

void init_diagnostic_log() {
  const char* filter = std::getenv("VELDORAN_LOG");
  const char* no_color = std::getenv("NO_COLOR");
  const bool colour = no_color == nullptr || *no_color == '\0';
  auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(
      colour ? spdlog::color_mode::automatic : spdlog::color_mode::never);
  auto logger = std::make_shared<spdlog::logger>("veldoran", sink);
  core::set_escaping_pattern(*logger, "%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ veldoran: %v",
                             spdlog::pattern_time_type::utc);
  logger->set_level(
      parse_log_filter(filter ? std::optional<std::string_view>(filter) : std::nullopt));
  logger->flush_on(spdlog::level::warn);
  spdlog::set_default_logger(std::move(logger));
}

}  // namespace veldoran::launcher

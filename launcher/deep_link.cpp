#include "launcher/deep_link.h"

#include <algorithm>
#include <cctype>

#include "core/common/utilities.h"
#include "launcher/window_focus.h"

namespace veldoran::launcher {
namespace {

constexpr std::string_view kForwardPrefix = "--deep-link=";

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

nlohmann::json parse_query(std::string_view query) {
  nlohmann::json object = nlohmann::json::object();
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    // Keys go in as they stand; a key that is not UTF-8 becomes one that is.
    const std::string key = core::utf8_lossy(piece.substr(0, eq));
    object[key] =
        eq == std::string_view::npos ? std::string() : decode_query_value(piece.substr(eq + 1));
  }
  return object;
}

std::string text_of(const nlohmann::json& object, std::string_view first, std::string_view second) {
  for (std::string_view key : {first, second}) {
    const auto it = object.find(std::string(key));
    if (it != object.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

}  // namespace

std::string decode_query_value(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < value.size() && hex_value(value[i + 1]) >= 0 &&
               hex_value(value[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(value[i + 1]) * 16 + hex_value(value[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return core::utf8_lossy(bytes);
}

std::optional<nlohmann::json> parse_deep_link(std::string_view argument) {
  const std::string lowered = lower(argument);
  if (!lowered.starts_with("veldoran://") && !lowered.starts_with("veldoran:")) {
    if (argument.starts_with(kForwardPrefix)) {
      return parse_deep_link(argument.substr(kForwardPrefix.size()));
    }
    return std::nullopt;
  }

  std::string_view body = argument;
  if (const std::size_t scheme_end = argument.find("://"); scheme_end != std::string_view::npos) {
    body = argument.substr(scheme_end + 3);
  } else if (argument.starts_with("veldoran:")) {
    body = argument.substr(std::string_view("veldoran:").size());
  }

  const std::size_t question = body.find('?');
  std::string_view path = body.substr(0, question);
  const bool has_query = question != std::string_view::npos;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::string lower_path = lower(path);
  const nlohmann::json query =
      has_query ? parse_query(body.substr(question + 1)) : nlohmann::json::object();

  if (lower_path.find("play") != std::string::npos || query.contains("serverId") ||
      query.contains("server")) {
    const std::string server = text_of(query, "serverId", "server");
    const nlohmann::json invite = {{"serverId", server}, {"play", true}};
    return nlohmann::json{{"serverId", server}, {"play", true}, {"invite", invite}};
  }
  if (lower_path.find("friend") != std::string::npos || query.contains("user") ||
      query.contains("username")) {
    const std::string name = text_of(query, "user", "username");
    return nlohmann::json{{"friend", name}, {"username", name}};
  }
  return query;
}

void on_second_instance(platform::Shell& shell, const std::vector<std::string>& argv) {
  focus_main_window(shell);
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string_view argument = core::trim_space(argv[i]);
    if (argument.empty()) continue;
    const auto link = parse_deep_link(argument);
    if (!link) continue;
    shell.emit("deep-link", *link);
    if (const auto invite = link->find("invite"); invite != link->end()) {
      shell.emit("accept-game-invite", *invite);
    }
    if (const auto friend_name = link->find("friend");
        friend_name != link->end() && friend_name->is_string()) {
      shell.emit("open-friend-dm", nlohmann::json{{"username", *friend_name}});
    }
  }
}

}  // namespace veldoran::launcher

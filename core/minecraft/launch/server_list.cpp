#include "core/minecraft/launch/server_list.h"

#include <charconv>
#include <limits>

#include <spdlog/spdlog.h>

#include "core/common/fs_util.h"
#include "core/common/text_util.h"
#include "core/common/utilities.h"
#include "core/minecraft/progress_report.h"
#include "core/minecraft/server_family.h"
#include "core/site/local_extras.h"

namespace veldoran::core::mc {
namespace {

using nlohmann::json;

constexpr std::uint16_t kDefaultPort = 25565;
constexpr std::string_view kListedMessage = "Сервер в меню «Сеть» — автоконнект выключен";

void put_u16(std::string& out, std::size_t value) {
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
  out.push_back(static_cast<char>(value & 0xFF));
}

// The next code point of valid UTF-8 at `pos`, which it moves past.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t cp = length == 1   ? lead
                : length == 2 ? (lead & 0x1F)
                : length == 3 ? (lead & 0x0F)
                              : (lead & 0x07);
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (text[pos + k] & 0x3F);
  pos += length;
  return cp;
}

// One UTF-16 unit as Java writes it: one to three bytes, and U+0000 as C0 80.
void put_java_unit(std::string& out, char32_t unit) {
  if (unit != 0 && unit < 0x80) {
    out.push_back(static_cast<char>(unit));
  } else if (unit < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (unit >> 6)));
    out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
    out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
  }
}

// The text in Java's modified UTF-8, the only form `DataInputStream.readUTF` (the game's NBT
// reader) accepts: a character above U+FFFF is its two surrogates of three bytes each, so a
// four-byte UTF-8 sequence would make the whole file unreadable. Stops before the first
// character that does not fit whole in `max_bytes`.
std::string java_modified_utf8(std::string_view text, std::size_t max_bytes) {
  std::string valid;
  if (!is_valid_utf8(text)) {
    valid = utf8_lossy(text);
    text = valid;
  }
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = next_code_point(text, pos);
    std::string encoded;
    if (cp > 0xFFFF) {
      const char32_t offset = cp - 0x10000;
      put_java_unit(encoded, 0xD800 + (offset >> 10));
      put_java_unit(encoded, 0xDC00 + (offset & 0x3FF));
    } else {
      put_java_unit(encoded, cp);
    }
    if (out.size() + encoded.size() > max_bytes) break;
    out += encoded;
  }
  return out;
}

void put_nbt_text(std::string& out, std::string_view text) {
  const std::string encoded = java_modified_utf8(text, std::numeric_limits<std::uint16_t>::max());
  put_u16(out, encoded.size());
  out += encoded;
}

std::optional<std::uint16_t> port_from_text(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return static_cast<std::uint16_t>(value & 0xFFFF);
}

std::optional<std::string> entry_text(const std::optional<json>& server, const char* key) {
  if (!server || !server->is_object()) return std::nullopt;
  auto it = server->find(key);
  if (it == server->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> host_of(const ServerTargetInput& input) {
  if (input.connect_host) return input.connect_host;
  for (const char* key : {"connectHost", "ip", "host", "address"}) {
    if (auto text = entry_text(input.server, key)) {
      auto trimmed = trim_ascii(*text);
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  return std::nullopt;
}

void write_server_list(const ServerTargetInput& input, const std::string& host,
                       ProgressSink& progress) {
  const auto port = server_port(input.server);
  const std::string address = port == kDefaultPort ? host : host + ":" + std::to_string(port);
  if (trim_ascii(address).empty()) {
    report_progress(progress, "launch", std::string(kListedMessage));
    return;
  }
  const auto name =
      server_display_name(input.server.value_or(json()), input.server_id.value_or("Veldoran"));
  auto written =
      write_file_atomic(input.game_dir / "servers.dat", servers_dat_bytes(name, address));
  if (!written) {
    spdlog::warn("servers.dat write failed error={}", written.error().display());
    return;
  }
  report_progress(progress, "launch", std::string(kListedMessage));
}

}  // namespace

std::uint16_t server_port(const std::optional<json>& server) {
  if (!server || !server->is_object()) return kDefaultPort;
  auto it = server->find("port");
  if (it == server->end()) return kDefaultPort;
  if (it->is_number_unsigned())
    return static_cast<std::uint16_t>(it->get<std::uint64_t>() & 0xFFFF);
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint16_t>(it->get<std::int64_t>() & 0xFFFF);
  }
  if (it->is_string())
    return port_from_text(it->get_ref<const std::string&>()).value_or(kDefaultPort);
  return kDefaultPort;
}

void nbt_write_string(std::string& out, std::string_view name, std::string_view value) {
  out.push_back('\x08');
  put_nbt_text(out, name);
  put_nbt_text(out, value);
}

std::string servers_dat_bytes(std::string_view display_name, std::string_view address) {
  std::string out;
  out.append("\x0A\x00\x00", 3);
  out.append("\x09\x00\x07servers", 10);
  out.append("\x0A\x00\x00\x00\x01", 5);
  nbt_write_string(out, "name", display_name);
  nbt_write_string(out, "ip", address);
  out.append(
      "\x01\x00\x0E"
      "acceptTextures"
      "\x01",
      18);
  out.push_back('\x00');
  out.push_back('\x00');
  return out;
}

bool auto_connect_enabled(bool skip_auto_connect, const std::optional<std::string>& server_id) {
  if (skip_auto_connect) return false;
  if (server_id && (*server_id == "MMORPG" || *server_id == "Journey" || *server_id == "RPG")) {
    return false;
  }
  return !is_vanilla_family_server(server_id);
}

std::optional<std::string> resolve_server_target(const ServerTargetInput& input,
                                                 ProgressSink& progress) {
  if (input.mode != "server") return std::nullopt;
  const auto host = host_of(input);
  if (!auto_connect_enabled(input.skip_auto_connect, input.server_id)) {
    if (host) write_server_list(input, *host, progress);
    return std::nullopt;
  }
  if (!host) return std::nullopt;
  return *host + ":" + std::to_string(server_port(input.server));
}

}  // namespace veldoran::core::mc

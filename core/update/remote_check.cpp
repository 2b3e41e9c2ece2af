#include "core/update/remote_check.h"

#include <algorithm>
#include <optional>

#include "core/common/maker_site.h"
#include "core/net/http.h"

namespace veldoran::core::update {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::optional<std::string> alternate_base(std::string_view base) {
  std::string_view scheme;
  std::string_view rest;
  if (starts_with(base, "https://")) {
    scheme = "https";
    rest = base.substr(8);
  } else if (starts_with(base, "http://")) {
    scheme = "http";
    rest = base.substr(7);
  } else {
    return std::nullopt;
  }
  std::string host;
  if (starts_with(rest, "www.")) {
    host = std::string(rest.substr(4));
  } else if (starts_with(rest, kMakerDomain) || rest.find('.') != std::string_view::npos) {
    host = "www." + std::string(rest);
  } else {
    return std::nullopt;
  }
  return std::string(scheme) + "://" + host;
}

}  // namespace

std::string CheckError::shown() const {
  return (kind == Kind::Network ? "сеть: " : "ответ сервера: ") + text;
}

std::vector<std::uint32_t> version_parts(std::string_view version) {
  std::vector<std::uint32_t> parts;
  std::string text(version);
  std::replace(text.begin(), text.end(), '-', '.');
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = std::min(text.find('.', start), text.size());
    std::uint64_t value = 0;
    bool overflow = false;
    for (std::size_t i = start; i < dot; ++i) {
      if (text[i] < '0' || text[i] > '9') continue;
      value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
      if (value > 0xFFFFFFFFull) overflow = true, value = 0xFFFFFFFFull + 1;
    }
    parts.push_back(overflow ? 0 : static_cast<std::uint32_t>(value));
    if (dot == text.size()) break;
    start = dot + 1;
  }
  return parts;
}

bool is_remote_newer(std::string_view remote, std::string_view local) {
  const auto r = version_parts(remote);
  const auto l = version_parts(local);
  for (std::size_t i = 0; i < std::max(r.size(), l.size()); ++i) {
    const std::uint32_t a = i < r.size() ? r[i] : 0;
    const std::uint32_t b = i < l.size() ? l[i] : 0;
    if (a != b) return a > b;
  }
  return false;
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  const auto pa = version_parts(a);
  const auto pb = version_parts(b);
  return std::lexicographical_compare_three_way(pa.begin(), pa.end(), pb.begin(), pb.end());
}

std::vector<std::string> version_check_addresses(std::string_view api) {
  std::string_view base = api;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::vector<std::string> bases{std::string(base)};
  if (auto alt = alternate_base(base)) bases.push_back(std::move(*alt));
  std::vector<std::string> out;
  for (const auto& b : bases) {
    out.push_back(b + "/api/launcher/version?format=zip&engine=tauri2");
    out.push_back(b + "/api/launcher/version?format=zip&engine=tauri");
  }
  return out;
}

std::expected<RemoteMeta, CheckError> fetch_remote_meta(std::string_view api,
                                                        std::string_view current,
                                                        const Sleeper& sleep) {
  const Sleeper pause = sleep ? sleep : real_sleeper();
  http::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(12);
  options.total_timeout = std::chrono::milliseconds(0);
  // A read that stalls for 45 s ends the attempt; the whole request has no limit.
  options.low_speed_bytes = 1;
  options.low_speed_time = std::chrono::seconds(45);
  options.max_redirects = 5;
  http::Client client(options);

  const auto addresses = version_check_addresses(api);
  std::optional<CheckError> last_network;
  std::optional<CheckError> last_server;
  for (int round = 0; round < 3; ++round) {
    if (round > 0) pause(std::chrono::milliseconds(400 * round));
    for (const auto& address : addresses) {
      http::Request request;
      request.url = address;
      request.headers = {{"User-Agent", "Veldoran-Updater-Rust/" + std::string(current)},
                         {"Accept", "application/json"}};
      auto response = client.send(request);
      if (!response) {
        last_network =
            CheckError{CheckError::Kind::Network, address + ": " + response.error().text()};
        continue;
      }
      if (response->status >= 400) {
        std::string text = response->url + ": status code " + std::to_string(response->status);
        if (response->url != address) text += " (redirected from " + address + ")";
        last_network = CheckError{CheckError::Kind::Network, std::move(text)};
        continue;
      }
      if (response->status < 200 || response->status > 299) {
        last_server = CheckError{CheckError::Kind::Server,
                                 "HTTP " + std::to_string(response->status) + " (" + address + ")"};
        continue;
      }
      auto meta = parse_remote_meta(response->body);
      if (!meta) {
        last_server =
            CheckError{CheckError::Kind::Server, "Failed to read JSON: " + meta.error().text()};
        continue;
      }
      prefer_zip_fields(*meta);
      if (meta->sha256.empty() || meta->download_url.empty()) {
        last_server = CheckError{CheckError::Kind::Server, "нет sha256 или downloadUrl"};
        continue;
      }
      return std::move(*meta);
    }
  }
  if (last_network) return std::unexpected(std::move(*last_network));
  return std::unexpected(last_server.value_or(CheckError{CheckError::Kind::Server, "нет ответа"}));
}

}  // namespace veldoran::core::update

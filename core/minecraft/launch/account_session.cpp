#include "core/minecraft/launch/account_session.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <spdlog/spdlog.h>

#include "core/common/fs_util.h"
#include "core/common/maker_site.h"
#include "core/common/utilities.h"
#include "core/minecraft/progress_report.h"
#include "core/net/download.h"
#include "core/net/file_writer.h"
#include "core/net/http.h"
#include "core/site/api_client.h"

namespace veldoran::core::mc {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kSessionMessage =
    "Не удалось получить Yggdrasil-сессию. Войдите в аккаунт и повторите.";
// A real agent is far larger; anything this small is an error page or a stub.
constexpr std::uintmax_t kMinAgentBytes = 10'001;

// The launcher's own accepted builds of the agent. Kept here and nowhere else: the pinned
// 1.2.8 release (build 56), whose digest its artifact feed publishes.
constexpr std::array<std::string_view, 1> kBuiltInAgentDigests{
    "9c7f4343e6c82034958ffb48c14a2cb0c85928be7283103ce17da00c6d5a7b10"};

std::optional<std::string> non_empty_text(const json& doc, const char* pointer) {
  const json::json_pointer ptr(pointer);
  if (!doc.contains(ptr)) return std::nullopt;
  const json& value = doc.at(ptr);
  if (!value.is_string() || value.get_ref<const std::string&>().empty()) return std::nullopt;
  return value.get<std::string>();
}

std::string sha256_of(std::string_view bytes) {
  Hasher hasher(Hasher::Algorithm::Sha256);
  hasher.update(bytes);
  return hasher.finish_hex();
}

bool agent_file_usable(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) < kMinAgentBytes || ec) {
    return false;
  }
  auto digest = file_digest_hex(path, Digest::Sha256);
  return digest && is_accepted_agent_digest(*digest);
}

// The index's newest build goes before the pinned one; its answer's status is not looked at.
void add_latest_from_index(http::Client& client, std::vector<std::string>& candidates) {
  auto answer = client.send({.url = std::string(kAuthlibArtifactIndex) + "/artifact/latest.json"});
  if (!answer) return;
  json doc = json::parse(answer->body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return;
  auto url = non_empty_text(doc, "/download_url");
  if (!url || std::ranges::find(candidates, *url) != candidates.end()) return;
  candidates.insert(candidates.begin() + std::min<std::size_t>(2, candidates.size()), *url);
}

}  // namespace

Result<GameSession> request_game_session(const Settings& settings, std::string_view nickname) {
  const std::string name(trim_space(nickname));
  if (name.empty()) return fail(CoreError::message(std::string(kSessionMessage)));
  auto call = open_site_call(settings);
  if (!call) return fail(call.error());
  auto response =
      call->send("POST", "/api/launcher/yggdrasil/session", json{{"launchUsername", name}});
  if (!response) return fail(response.error());
  if (!is_success(*response)) return fail(CoreError::message(std::string(kSessionMessage)));
  auto body = read_strict(*response);
  if (!body) return fail(body.error());
  const json& source = (body->is_object() && body->contains("auth")) ? (*body)["auth"] : *body;
  if (!source.is_object()) return fail(CoreError::message(std::string(kSessionMessage)));
  auto token = non_empty_text(source, "/access_token");
  if (!token) token = non_empty_text(source, "/accessToken");
  auto uuid = non_empty_text(source, "/uuid");
  if (!uuid) uuid = non_empty_text(source, "/id");
  if (!uuid) uuid = non_empty_text(source, "/selectedProfile/id");
  if (!token || !uuid) return fail(CoreError::message(std::string(kSessionMessage)));
  return GameSession{*token, *uuid};
}

std::vector<std::string> accepted_agent_digests() {
  std::vector<std::string> digests;
  for (auto digest : kBuiltInAgentDigests) digests.push_back(normalize_hex(digest));
  if (const char* extra = std::getenv("VELDORAN_AGENT_SHA256")) {
    std::string_view rest = extra;
    while (!rest.empty()) {
      const auto cut = rest.find_first_of(";,");
      auto entry = normalize_hex(rest.substr(0, cut));
      if (!entry.empty()) digests.push_back(std::move(entry));
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
  }
  return digests;
}

bool is_accepted_agent_digest(std::string_view sha256_hex) {
  const auto wanted = normalize_hex(sha256_hex);
  if (wanted.size() != 64) return false;
  const auto accepted = accepted_agent_digests();
  return std::ranges::find(accepted, wanted) != accepted.end();
}

fs::path authlib_agent_path(const fs::path& mc_root) {
  return mc_root / ".veldoran" / "authlib-injector.jar";
}

std::vector<std::string> authlib_candidate_urls() {
  const std::string site(kDefaultSiteUrl);
  return {site + "/assets/authlib-injector/authlib-injector.jar",
          site + "/launcher-assets/authlib-injector.jar",
          std::string(kAuthlibArtifactIndex) + "/artifact/56/authlib-injector-1.2.8.jar"};
}

Result<fs::path> ensure_authlib_injector(const fs::path& mc_root, ProgressSink& progress) {
  const fs::path agent = authlib_agent_path(mc_root);
  std::error_code ec;
  fs::create_directories(agent.parent_path(), ec);
  if (ec) return fail(CoreError::io(ec));
  if (agent_file_usable(agent)) return agent;

  report_progress(progress, "authlib", "Скачивание authlib-injector…");
  http::Client client(
      {.total_timeout = std::chrono::seconds(120), .user_agent = {}, .max_redirects = 10});
  auto candidates = authlib_candidate_urls();
  add_latest_from_index(client, candidates);

  std::string last_error = "authlib download failed";
  for (const auto& url : candidates) {
    auto answer = client.send({.url = url});
    if (!answer) {
      last_error = answer.error().text();
      continue;
    }
    if (answer->status < 200 || answer->status > 299) {
      last_error = "HTTP status " + std::to_string(answer->status) + " for url (" + url + ")";
      continue;
    }
    if (answer->body.size() < kMinAgentBytes) {
      last_error = url + ": too small";
      continue;
    }
    if (!is_accepted_agent_digest(sha256_of(answer->body))) {
      spdlog::warn("authlib-injector refused: digest not accepted url={}", url);
      last_error = url + ": SHA-256 не из списка разрешённых";
      continue;
    }
    auto written = write_file_atomic(agent, answer->body);
    if (!written) return fail(written.error());
    return agent;
  }
  return fail(CoreError::message("Не удалось скачать authlib-injector (" + last_error +
                                 "). Проверьте интернет и повторите."));
}

std::string authlib_agent_argument(const fs::path& agent, std::string_view api_url) {
  while (api_url.ends_with('/')) api_url.remove_suffix(1);
  return "-javaagent:" + agent.string() + "=" + std::string(api_url) + "/api/yggdrasil";
}

}  // namespace veldoran::core::mc

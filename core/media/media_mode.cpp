#include "core/media/media_mode.h"

#include <memory>

#include "core/common/utilities.h"
#include "core/site/api_client.h"

namespace veldoran::core::media {
namespace {

using nlohmann::json;

json text_or(const json& body, const char* key, std::string_view fallback) {
  if (auto text = json_text(body, key)) return *text;
  return std::string(fallback);
}

Result<json> listing(const Settings& settings, std::string_view path, std::string_view fallback) {
  auto got = media_mode_get_json(settings, path);
  if (!got) return fail(got.error());
  auto [status, body] = std::move(*got);
  if (status == 0) return body;
  if (status >= 200 && status <= 299) {
    if (body.is_object() && !body.contains("success")) body["success"] = true;
    return body;
  }
  if (status == 401) return media_need_auth_answer();
  if (status == 403) {
    return json{{"success", false},
                {"approved", false},
                {"error", text_or(body, "error", "Медиа-режим не одобрен")}};
  }
  return json{{"success", false}, {"error", text_or(body, "error", fallback)}};
}

}  // namespace

json media_need_auth_answer() {
  return {{"success", false}, {"approved", false}, {"needAuth", true}};
}

Result<std::pair<std::uint16_t, json>> media_mode_get_json(const Settings& settings,
                                                           std::string_view path) {
  if (trim_ascii(settings.session_cookie).empty()) {
    return std::pair<std::uint16_t, json>{401, media_need_auth_answer()};
  }
  auto client = build_http_client();
  if (!client) return fail(client.error());
  auto response =
      get_with_retry(*client, std::make_shared<const Settings>(settings), std::string(path));
  if (!response) {
    return std::pair<std::uint16_t, json>{
        0, json{{"success", false}, {"approved", false}, {"error", response.error().text()}}};
  }
  return std::pair<std::uint16_t, json>{static_cast<std::uint16_t>(response->status),
                                        read_lenient(*response)};
}

Result<json> media_mode_status(const Settings& settings) {
  auto got = media_mode_get_json(settings, "/api/media-mode/status");
  if (!got) return fail(got.error());
  const auto& [status, body] = *got;
  if (status == 0) return body;
  auto flag = [&](const char* key, bool fallback) {
    const json* value = json_member(body, key);
    return (value && value->is_boolean()) ? value->get<bool>() : fallback;
  };
  if (status >= 200 && status <= 299) {
    return json{{"success", flag("success", true)}, {"approved", flag("approved", false)}};
  }
  if (status == 401 || status == 403) {
    return json{{"success", false},
                {"approved", false},
                {"needAuth", status == 401},
                {"error", text_or(body, "error", "Нет доступа")}};
  }
  return json{{"success", false},
              {"approved", false},
              {"error", text_or(body, "error", "HTTP " + std::to_string(status))}};
}

Result<json> media_mode_tools_manifest(const Settings& settings) {
  return listing(settings, "/api/media-mode/tools", "Не удалось загрузить манифест инструментов");
}

Result<json> media_mode_guides(const Settings& settings) {
  return listing(settings, "/api/media-mode/guides", "Не удалось загрузить гайды");
}

}  // namespace veldoran::core::media

#include "core/media/media_share.h"

#include <memory>
#include <string>

#include "core/common/fs_util.h"
#include "core/media/media_library.h"
#include "core/minecraft/game_dirs.h"
#include "core/site/api_client.h"

namespace veldoran::core::media {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

json failure(std::string text) {
  return json{{"ok", false}, {"error", std::move(text)}};
}

json member_or_null(const json& body, const char* key) {
  return body.is_object() && body.contains(key) ? body.at(key) : json(nullptr);
}

}  // namespace

std::string_view screenshot_content_type(std::string_view file_name) {
  std::string lower(file_name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.ends_with(".png") ? "image/png" : "image/jpeg";
}

std::expected<ShareableScreenshot, json> read_shareable_screenshot(const fs::path& profile_dir,
                                                                   std::string_view filename) {
  const auto image = resolve_media_image(profile_dir, filename);
  if (!image) return std::unexpected(image.error());
  if (image->size > kMaxSharedScreenshotBytes)
    return std::unexpected(failure("Файл больше 12 МБ — уменьшите изображение"));
  auto content = read_regular_file(image->path, kMaxSharedScreenshotBytes);
  if (!content)
    return std::unexpected(failure("Не удалось прочитать файл: " + content.error().display()));
  std::string name = image->path.filename().string();
  if (name.empty()) name = "screenshot.png";
  return ShareableScreenshot{std::move(*content), std::move(name)};
}

json share_media_screenshot(const fs::path& profile_dir, const Settings& settings,
                            std::string_view filename) {
  auto shot = read_shareable_screenshot(profile_dir, filename);
  if (!shot) return shot.error();
  if (mc::trim_unicode(settings.session_cookie).empty()) return failure("Требуется вход в аккаунт");
  auto client = build_http_client();
  if (!client) return failure(client.error().display());

  ApiRequest request;
  request.method = "POST";
  request.client = *client;
  request.settings = std::make_shared<const Settings>(settings);
  request.path = "/api/media-mode/share-screenshot";
  const std::string type(screenshot_content_type(shot->file_name));
  request.form.push_back({"shot", std::move(shot->file_name), type, std::move(shot->content)});
  const auto response = send_request_once(request);
  if (!response) return failure("Сеть недоступна: " + response.error().display());
  const json body = read_lenient(*response);
  if (!is_success(*response)) {
    const json error = member_or_null(body, "error");
    const std::string text =
        error.is_string() ? error.get<std::string>() : "Не удалось загрузить снимок";
    return failure(text + " (HTTP " + std::to_string(response->status) + ")");
  }
  return json{{"ok", true},
              {"url", member_or_null(body, "url")},
              {"expiresAt", member_or_null(body, "expiresAt")}};
}

}  // namespace veldoran::core::media

#include "core/media/community.h"

#include <memory>

#include "core/common/fs_util.h"
#include "core/media/media_share.h"
#include "core/minecraft/game_dirs.h"
#include "core/site/api_client.h"
#include "platform/image.h"

namespace veldoran::core::media {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

json failure(std::string text) {
  return json{{"ok", false}, {"error", std::move(text)}};
}

json member_or(const json& body, const char* key, json fallback) {
  return body.is_object() && body.contains(key) ? body.at(key) : std::move(fallback);
}

std::optional<std::string> error_text(const json& body) {
  const json error = member_or(body, "error", nullptr);
  return error.is_string() ? std::optional(error.get<std::string>()) : std::nullopt;
}

std::string with_status(std::string text, long status) {
  return text + " (HTTP " + std::to_string(status) + ")";
}

bool signed_out(const Settings& settings) {
  return mc::trim_unicode(settings.session_cookie).empty();
}

std::string post_path(std::int64_t id) {
  return "/api/community/posts/" + std::to_string(id);
}

// A read with retries; the answer body, or the failure answer.
std::expected<json, json> read(const Settings& settings, std::string path,
                               const char* fallback_error) {
  auto client = build_http_client();
  if (!client) return std::unexpected(failure(client.error().display()));
  const auto response =
      get_with_retry(*client, std::make_shared<const Settings>(settings), std::move(path));
  if (!response) return std::unexpected(failure(response.error().display()));
  const json body = read_lenient(*response);
  if (!is_success(*response))
    return std::unexpected(failure(error_text(body).value_or(fallback_error)));
  return body;
}

json community_request(const Settings& settings, std::string method, std::string path,
                       std::optional<json> body) {
  if (signed_out(settings)) return failure("Требуется вход в аккаунт");
  auto client = build_http_client();
  if (!client) return failure(client.error().display());
  ApiRequest request;
  request.method = std::move(method);
  request.path = std::move(path);
  request.body = std::move(body);
  request.client = *client;
  request.settings = std::make_shared<const Settings>(settings);
  const auto response = send_request_once(request);
  if (!response) return failure(response.error().display());
  json answer = read_lenient(*response);
  if (!is_success(*response))
    return failure(with_status(error_text(answer).value_or("Ошибка сообщества"), response->status));
  if (!answer.is_object()) return json{{"ok", true}, {"data", std::move(answer)}};
  answer["ok"] = true;
  return answer;
}

std::optional<std::string> image_mime_for_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower.ends_with(".png")) return "image/png";
  if (lower.ends_with(".jpg") || lower.ends_with(".jpeg")) return "image/jpeg";
  return std::nullopt;
}

}  // namespace

std::string encode_cursor(std::string_view cursor) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : cursor) {
    const auto c = static_cast<unsigned char>(ch);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == ':' || c == '_' || c == '~';
    if (kept) {
      out.push_back(ch);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

json fetch_community_feed(const Settings& settings, const std::optional<std::string>& cursor) {
  std::string path = "/api/community/feed?limit=24";
  if (cursor && !cursor->empty()) path += "&cursor=" + encode_cursor(*cursor);
  const auto body = read(settings, std::move(path), "Не удалось загрузить ленту");
  if (!body) return body.error();
  return json{{"ok", true},
              {"items", member_or(*body, "items", json::array())},
              {"nextCursor", member_or(*body, "nextCursor", nullptr)}};
}

json fetch_community_post(const Settings& settings, std::int64_t post_id) {
  const auto body = read(settings, post_path(post_id), "Не удалось открыть пост");
  if (!body) return body.error();
  return json{{"ok", true},
              {"post", member_or(*body, "post", nullptr)},
              {"comments", member_or(*body, "comments", json::array())}};
}

json set_community_like(const Settings& settings, std::int64_t post_id, bool liked) {
  if (liked)
    return community_request(settings, "POST", post_path(post_id) + "/like", json::object());
  return community_request(settings, "DELETE", post_path(post_id) + "/like", std::nullopt);
}

json add_community_comment(const Settings& settings, std::int64_t post_id, std::string_view body) {
  return community_request(settings, "POST", post_path(post_id) + "/comments",
                           json{{"body", std::string(body)}});
}

json report_community_post(const Settings& settings, std::int64_t post_id,
                           const std::optional<std::string>& reason,
                           const std::optional<std::string>& note) {
  return community_request(settings, "POST", post_path(post_id) + "/report",
                           json{{"reason", reason.value_or("other")}, {"note", note.value_or("")}});
}

json upload_community_image(const Settings& settings, std::string content, std::string file_name,
                            const std::optional<std::string>& caption) {
  if (content.size() > kMaxSharedScreenshotBytes)
    return failure("Файл больше 12 МБ — уменьшите изображение");
  if (!image_mime_for_name(file_name)) return failure("Нужен файл PNG или JPEG");
  // The name is only a claim: these very bytes, the ones sent, must open as a PNG or JPEG,
  // and their own header names the type.
  const auto header = platform::read_image_header(content);
  if (!header) return failure("Это не файл изображения");
  const std::string type(platform::mime_type(header->format));
  if (signed_out(settings)) return failure("Требуется вход в аккаунт");
  auto client = build_http_client();
  if (!client) return failure(client.error().display());
  ApiRequest request;
  request.method = "POST";
  request.path = "/api/community/posts";
  request.client = *client;
  request.settings = std::make_shared<const Settings>(settings);
  request.form.push_back({"caption", "", "", caption.value_or("")});
  request.form.push_back({"image", std::move(file_name), type, std::move(content)});
  const auto response = send_request_once(request);
  if (!response) return failure("Сеть недоступна: " + response.error().display());
  const json body = read_lenient(*response);
  if (!is_success(*response)) {
    const std::string fallback =
        response->status == 413 ? "Файл слишком большой (лимит 12 МБ)" : "Не удалось опубликовать";
    return failure(with_status(error_text(body).value_or(fallback), response->status));
  }
  return json{{"ok", true}, {"post", member_or(body, "post", nullptr)}};
}

json publish_community_screenshot(const fs::path& profile_dir, const Settings& settings,
                                  std::string_view filename,
                                  const std::optional<std::string>& caption) {
  auto shot = read_shareable_screenshot(profile_dir, filename);
  if (!shot) return shot.error();
  return upload_community_image(settings, std::move(shot->content), std::move(shot->file_name),
                                caption);
}

json publish_community_picked_image(const Settings& settings, const platform::PathChoice& picked,
                                    const std::optional<std::string>& caption) {
  if (auto unpicked = unpicked_answer(picked)) return std::move(*unpicked);
  const fs::path& path = **picked;
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec) return failure("Не удалось открыть файл: " + CoreError::io(ec).display());
  // Anything but a regular file (a folder, a FIFO, a device) would block or mislead the read.
  if (!fs::is_regular_file(status)) return failure("Это не файл изображения");
  const auto size = fs::file_size(path, ec);
  if (ec) return failure("Не удалось открыть файл: " + CoreError::io(ec).display());
  if (size > kMaxSharedScreenshotBytes) return failure("Файл больше 12 МБ — уменьшите изображение");
  std::string name = path.filename().string();
  if (!image_mime_for_name(name)) return failure("Нужен файл PNG или JPEG");
  auto content = read_regular_file(path, kMaxSharedScreenshotBytes);
  if (!content) return failure("Не удалось прочитать файл: " + content.error().display());
  return upload_community_image(settings, std::move(*content), std::move(name), caption);
}

}  // namespace veldoran::core::media

#include "core/minecraft/install/emotes.h"

#include <algorithm>
#include <map>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/common/fs_util.h"
#include "core/common/json_util.h"
#include "core/common/safe_path.h"
#include "core/common/utilities.h"
#include "core/minecraft/install/client_hosts.h"
#include "core/minecraft/progress_report.h"
#include "core/net/download.h"

namespace veldoran::core::mc {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kPresentMinBytes = 17;
constexpr std::size_t kBodyMinBytes = 16;

std::string text_or_empty(const nlohmann::json& value, std::string_view key) {
  auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> name_for_type(std::string_view type) {
  for (std::string_view known : {"meditation", "sit", "dance", "combat"}) {
    if (type == known) return std::string(known) + ".emotecraft";
  }
  return std::nullopt;
}

// A list answer: a JSON array whose elements pass the item rule. Nothing on any failure.
std::vector<EmoteItem> fetch_list(http::Client& client, const std::string& url) {
  auto response = client.send({.method = "GET", .url = url});
  if (!response || response->status < 200 || response->status > 299) return {};
  auto parsed = parse_json(response->body);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<EmoteItem> items;
  for (const auto& element : *parsed) {
    if (auto item = emote_item_from_json(element)) items.push_back(std::move(*item));
  }
  return items;
}

bool already_present(const fs::path& file, std::uint64_t expected) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return false;
  const auto length = fs::file_size(file, ec);
  return !ec && length >= kPresentMinBytes && (expected == 0 || expected == length);
}

// The built-in emotes carry their uuid into the file, so that the mod knows them by it.
std::string content_for(const EmoteItem& item, std::string body, bool remote) {
  if (remote || item.uuid.empty() || body.empty() || body.front() != '{') return body;
  auto parsed = parse_json(body);
  if (!parsed) return body;
  if (parsed->is_object()) (*parsed)["uuid"] = item.uuid;
  auto pretty = to_pretty_json(*parsed);
  return pretty ? std::move(*pretty) : body;
}

void write_state(const fs::path& folder, const std::vector<EmoteItem>& items) {
  nlohmann::json state = nlohmann::json::object();
  for (const auto& item : items) state[item.type] = item.to_json();
  auto text = to_pretty_json(state);
  if (!text) return;
  if (auto written = write_file_atomic(folder / kEmotesStateName, *text + "\n"); !written) {
    spdlog::debug("emotes state not written: error={}", written.error().text());
  }
}

}  // namespace

nlohmann::json EmoteItem::to_json() const {
  nlohmann::json out{{"type", type}, {"name", name}, {"url", url}, {"uuid", uuid}};
  if (size) out["size"] = *size;
  return out;
}

std::optional<EmoteItem> emote_item_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  EmoteItem item;
  item.url = std::string(trim_space(text_or_empty(value, "url")));
  if (item.url.empty()) return std::nullopt;
  item.type = text_or_empty(value, "type");
  item.name = text_or_empty(value, "name");
  if (item.name.empty()) {
    auto derived = name_for_type(item.type);
    if (!derived) return std::nullopt;
    item.name = std::move(*derived);
  }
  item.uuid = text_or_empty(value, "uuid");
  if (auto it = value.find("size"); it != value.end()) item.size = json_whole_number(*it);
  return item;
}

std::vector<EmoteItem> builtin_emotes() {
  return {
      {"meditation", "meditation.emotecraft",
       fmt::format("{}/storage/emotes/meditation.emotecraft", kMakerSecondSiteUrl),
       "e77b8f4e-7c2a-4b5d-9f1e-3a6d8c2b1e90", std::nullopt},
      {"sit", "sit.emotecraft",
       fmt::format("{}/storage/emotes/sit.emotecraft", kMakerSecondSiteUrl),
       "87d4eeb7-dec7-3864-9074-8d174c0e0a11", std::nullopt},
  };
}

Result<void> sync_emotes(const fs::path& game_dir, bool remote, ProgressSink& progress) {
  const fs::path folder = game_dir / "emotes";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(CoreError::io(ec));
  report_progress(
      progress, "emotes",
      remote ? "Проверка эмоций Tessark (Emotecraft)…" : "Проверка анимаций Emotecraft…");
  auto client = setup_http_client(std::chrono::seconds(30));
  if (!client) return fail(client.error());

  std::vector<EmoteItem> items;
  if (remote) {
    items = fetch_list(*client,
                       fmt::format("{}/api/launcher/emotes/anarchy-emotecraft", kMakerSiteUrl));
    if (items.empty()) {
      report_progress(progress, "emotes", "Список эмоций Tessark недоступен — оставляем локальные");
      return {};
    }
  } else {
    items = builtin_emotes();
    for (std::string_view base : {kMakerSiteUrl, kMakerSecondSiteUrl}) {
      auto listed = fetch_list(*client, fmt::format("{}/api/assets", base));
      if (!listed.empty()) {
        items = std::move(listed);
        break;
      }
    }
  }

  const std::size_t n = std::max<std::size_t>(items.size(), 1);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const EmoteItem& item = items[i];
    const std::string name = item.name.empty() ? std::string("emote") : item.name;
    if (item.url.empty()) continue;
    if (!is_plain_file_name(name)) {
      spdlog::warn("emote skipped: unsafe file name emote={}", name);
      continue;
    }
    const fs::path file = folder / name;
    if (already_present(file, item.size.value_or(0))) continue;
    report_progress_percent(
        progress, "emotes", fmt::format("Загрузка {}…", name),
        static_cast<std::uint32_t>(std::min<std::size_t>((i + 1) * 100 / n, 100)));
    auto body = fetch_with_mirrors(*client, item.url);
    if (!body) {
      spdlog::warn("emote download: emote={} error={}", name, body.error().text());
      continue;
    }
    if (body->size() < kBodyMinBytes) {
      spdlog::warn("emote body too small: emote={}", name);
      continue;
    }
    if (auto written = write_file_atomic(file, content_for(item, std::move(*body), remote));
        !written) {
      spdlog::debug("emote not written: emote={} error={}", name, written.error().text());
    }
  }

  write_state(folder, items);
  report_progress(progress, "emotes", fmt::format("Анимации Emotecraft готовы ({})", items.size()));
  return {};
}

}  // namespace veldoran::core::mc

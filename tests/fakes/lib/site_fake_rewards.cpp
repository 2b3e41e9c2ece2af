// The site fake's rewards programme: one record per account, changed by the claims and checks
// the way the site changes it, so that the demo and the window tests see a claim land.
//
//   GET  /api/retention                 the account's record; 401 without a session
//   POST /api/retention/daily           claims today's reward and adds it to the account's
//                                        coins (rubies); 409 when already claimed
//   POST /api/retention/telegram-code   {code, hint}
//   POST /api/retention/check-discord   {needAuth: true, error} until the record's Discord is
//                                        linked, then completes the "discord" quest
//   POST /api/retention/check-server    400 naming the asked server as its card does, by the
//                                        catalogue's name (nobody has played)
//   POST /api/retention/claim-link      {questId}: completes an open link quest; 404 for an
//                                        unknown one, 409 for one already done
#include <functional>
#include <string>

#include "tests/fakes/lib/site_fake.h"

namespace veldoran::fakes {

namespace {

using Json = nlohmann::json;

Json default_rewards_record() {
  Json days = Json::array();
  const int rewards[] = {5, 10, 15, 20, 25, 30, 40};
  for (int day = 1; day <= 7; ++day) {
    const char* status = day < 3 ? "claimed" : (day == 3 ? "today" : "locked");
    days.push_back({{"day", day}, {"reward", rewards[day - 1]}, {"status", status}});
  }
  return {
      {"daily", {{"claimedToday", false}, {"streak", 2}, {"nextReward", 15}, {"streakDays", days}}},
      {"questsEarned", 21},
      {"questsTotalReward", 152},
      {"quests", Json::array({
                     {{"id", "telegram"},
                      {"title", "Привяжите Telegram"},
                      {"icon", "✈"},
                      {"reward", 21},
                      {"done", true}},
                     {{"id", "discord"},
                      {"title", "Вступите в Discord"},
                      {"icon", "☎"},
                      {"reward", 30},
                      {"done", false}},
                     {{"id", "vk"},
                      {"title", "Привяжите VK"},
                      {"icon", "♥"},
                      {"reward", 20},
                      {"done", false}},
                     {{"id", "server_play"},
                      {"title", "Сыграйте 30 минут на сервере"},
                      {"icon", "⚒"},
                      {"reward", 50},
                      {"done", false}},
                     {{"id", "vote_monitor"},
                      {"title", "Проголосуйте за сервер"},
                      {"icon", "★"},
                      {"reward", 11},
                      {"done", false},
                      {"linkQuest", true},
                      {"actionUrl", "https://veldoran.net/vote"}},
                     {{"id", "youtube"},
                      {"title", "Подпишитесь на канал"},
                      {"reward", 20},
                      {"done", false},
                      {"comingSoon", true},
                      {"linkQuest", true}},
                 })},
      {"botUrl", "https://t.me/veldoran_bot"},
      {"discord",
       {{"inviteUrl", "https://discord.gg/veldoran"}, {"linked", false}, {"username", nullptr}}},
  };
}

// Marks the quest done and adds its reward to the earned rubies; false when it is not open.
bool complete_quest(Json& record, const std::string& id, Json& reward) {
  for (auto& quest : record["quests"]) {
    if (quest.value("id", "") != id) continue;
    if (quest.value("done", false) || quest.value("comingSoon", false)) return false;
    quest["done"] = true;
    reward = quest.value("reward", 0);
    record["questsEarned"] = record.value("questsEarned", 0) + reward.get<int>();
    return true;
  }
  return false;
}

}  // namespace

// Caller holds the lock.
std::string SiteFake::server_name(const std::string& id) const {
  const Json& config = catalogue_.config;
  if (!config.is_object() || !config.contains("servers") || !config["servers"].is_array()) {
    return id;
  }
  for (const auto& server : config["servers"]) {
    if (server.is_object() && server.value("id", "") == id && server.contains("name") &&
        server["name"].is_string()) {
      return server["name"].get<std::string>();
    }
  }
  return id;
}

Json& SiteFake::rewards_of(const std::string& username) {
  auto it = rewards_.find(username);
  if (it == rewards_.end()) it = rewards_.emplace(username, default_rewards_record()).first;
  return it->second;
}

Json SiteFake::rewards_record(const std::string& username) const {
  std::lock_guard lock(mutex_);
  auto it = rewards_.find(username);
  return it == rewards_.end() ? default_rewards_record() : it->second;
}

void SiteFake::set_rewards_record(const std::string& username, Json record) {
  std::lock_guard lock(mutex_);
  rewards_[username] = std::move(record);
}

void SiteFake::install_rewards_routes() {
  auto& http = server_.http();
  // Every rewards route needs a session; `handle` runs under the lock with the record.
  using Handle = std::function<void(const httplib::Request&, httplib::Response&, Json&)>;
  auto signed_in = [this](Handle handle) {
    return [this, handle](const httplib::Request& req, httplib::Response& res) {
      auto user = session_user(req);
      if (!user) {
        send_json(res, 401, {{"error", "Не авторизован"}});
        return;
      }
      std::lock_guard lock(mutex_);
      handle(req, res, rewards_of(*user));
    };
  };
  auto get = [&](const std::string& path, Handle h) {
    http.Get(path, wrap("GET", path, signed_in(std::move(h))));
  };
  auto post = [&](const std::string& path, Handle h) {
    http.Post(path, wrap("POST", path, signed_in(std::move(h))));
  };

  get("/api/retention", [](const httplib::Request&, httplib::Response& res, Json& record) {
    send_json(res, 200, record);
  });

  // A claim credits the account's balance, as the site's does.
  http.Post(
      "/api/retention/daily",
      wrap("POST", "/api/retention/daily",
           [this](const httplib::Request& req, httplib::Response& res) {
             auto user = session_user(req);
             if (!user) {
               send_json(res, 401, {{"error", "Не авторизован"}});
               return;
             }
             std::lock_guard lock(mutex_);
             Json& daily = rewards_of(*user)["daily"];
             if (daily.value("claimedToday", false)) {
               send_json(res, 409, {{"error", "Награда уже получена сегодня"}});
               return;
             }
             const int reward = daily.value("nextReward", 0);
             const int streak = daily.value("streak", 0) + 1;
             daily["claimedToday"] = true;
             daily["streak"] = streak;
             for (auto& cell : daily["streakDays"]) {
               if (cell.value("day", 0) == streak) cell["status"] = "claimed";
             }
             if (auto account = accounts_.find(*user); account != accounts_.end()) {
               account->second.coins += reward;
             }
             send_json(
                 res, 200,
                 {{"ok", true}, {"reward", reward}, {"success", "Ежедневная награда получена"}});
           }));

  post("/api/retention/telegram-code", [](const httplib::Request&, httplib::Response& res, Json&) {
    send_json(res, 200, {{"code", "VLD-4821"}, {"hint", "Отправьте код боту в Telegram"}});
  });

  post("/api/retention/check-discord",
       [](const httplib::Request&, httplib::Response& res, Json& record) {
         if (!record["discord"].value("linked", false)) {
           send_json(res, 200, {{"needAuth", true}, {"error", "Привяжите Discord"}});
           return;
         }
         Json reward;
         if (!complete_quest(record, "discord", reward)) {
           send_json(res, 409, {{"error", "Задание уже выполнено"}});
           return;
         }
         send_json(res, 200, {{"ok", true}, {"success", "Discord проверен"}});
       });

  // The launcher asks by the server's id (an empty payload becomes its default, "Ванилла");
  // the site answers with the name that the server's card shows, as players know it.
  post("/api/retention/check-server",
       [this](const httplib::Request& req, httplib::Response& res, Json&) {
         const Json body = Json::parse(req.body, nullptr, false);
         const std::string server =
             body.is_object() && body.contains("serverId") && body["serverId"].is_string()
                 ? body["serverId"].get<std::string>()
                 : std::string();
         send_json(res, 400,
                   {{"error", "Сыграйте 30 минут на сервере " + server_name(server)},
                    {"serverId", server}});
       });

  post("/api/retention/claim-link",
       [](const httplib::Request& req, httplib::Response& res, Json& record) {
         const Json body = Json::parse(req.body, nullptr, false);
         const std::string id =
             body.is_object() && body.contains("questId") && body["questId"].is_string()
                 ? body["questId"].get<std::string>()
                 : std::string();
         bool known = false;
         for (const auto& quest : record["quests"]) {
           if (quest.value("id", "") == id && quest.value("linkQuest", false)) known = true;
         }
         if (!known) {
           send_json(res, 404, {{"error", "Задание не найдено"}, {"questId", id}});
           return;
         }
         Json reward;
         if (!complete_quest(record, id, reward)) {
           send_json(res, 409, {{"error", "Задание уже выполнено"}, {"questId", id}});
           return;
         }
         send_json(res, 200, {{"ok", true}, {"success", "Задание выполнено"}, {"reward", reward}});
       });
}

}  // namespace veldoran::fakes

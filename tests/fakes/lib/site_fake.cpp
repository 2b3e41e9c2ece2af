#include "tests/fakes/lib/site_fake.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/fakes/lib/archive_builder.h"

namespace veldoran::fakes {

namespace {

using Json = nlohmann::json;
using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

void send_scripted(const httplib::Request& req, httplib::Response& res,
                   const ScriptedAnswer& answer) {
  if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
  if (answer.broken) return serve_broken(req, res, answer.body, *answer.broken);
  res.status = answer.status;
  for (const auto& [name, value] : answer.headers) res.set_header(name.c_str(), value);
  res.set_content(answer.body, answer.content_type.c_str());
}

Json parse_body(const httplib::Request& req) {
  auto body = Json::parse(req.body, nullptr, false);
  return body.is_object() ? body : Json::object();
}

std::string text_of(const Json& body, const char* key) {
  auto it = body.find(key);
  return (it != body.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

std::string set_cookie_line(const std::string& value) {
  return "veldoran.sid=" + value + "; Path=/; HttpOnly; Secure; SameSite=Lax; Max-Age=2592000";
}

}  // namespace

void send_json(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

SiteCatalogue default_catalogue() {
  SiteCatalogue c;
  c.manifest = {
      {"versionOverrides", {{"Ванилла", "1.21.1"}}},
      {"versions", Json::array({{{"id", "1.21.1"}, {"type", "release"}},
                                {{"id", "1.20.1"}, {"type", "release"}}})},
      {"modpacks", {{"adventure-pack", {{"mods", Json::array({"journeymap"})}}}}},
  };
  c.config = {
      {"siteName", "Veldoran"},
      {"servers", Json::array({
                      {{"id", "Ванилла"},
                       {"name", "Tessark"},
                       {"mode", "Anarchy"},
                       {"color", "#c9a254"},
                       {"host", "play.veldoran.net"},
                       {"port", 25565}},
                      {{"id", "RPG"},
                       {"name", "MMORPG"},
                       {"mode", "RPG · ЗБТ"},
                       {"color", "#8b5cf6"},
                       {"version", "1.20.1"},
                       {"betaLocked", true},
                       {"host", "rpg.veldoran.net"}},
                      {{"id", "Adventure"},
                       {"name", "Adventure"},
                       {"mode", "Приключения"},
                       {"color", "#22d3a6"},
                       {"version", "1.21.1"},
                       {"modpack", "adventure-pack"},
                       {"host", "adventure.veldoran.net"}},
                      {{"id", "Staff"}, {"name", "Staff"}, {"hiddenInLauncher", true}},
                  })},
  };
  c.status = Json::array({
      {{"id", "Ванилла"}, {"online", true}, {"players", 42}, {"max", 200}},
      {{"id", "RPG"}, {"online", true}, {"players", 7}, {"max", 100}},
      {{"id", "Adventure"},
       {"online", false},
       {"players", 0},
       {"max", 0},
       {"message", "Плановые работы"}},
  });
  return c;
}

SiteFake::SiteFake()
    : server_({"veldoran.net", "www.veldoran.net", "tg.veldoran.net", "media.veldoran.net"}) {
  add_account({"player", "password1", "player@example.org"});
  catalogue_ = default_catalogue();
  install_routes();
  install_launch_routes();
}

SiteFake::~SiteFake() {
  stop();
}

int SiteFake::start() {
  return server_.start();
}

void SiteFake::stop() {
  stopping_ = true;
  server_.stop();
}

void SiteFake::script(const std::string& method, const std::string& path, ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  scripts_[{method, path}].push_back(std::move(answer));
}

void SiteFake::serve(const std::string& path, ScriptedAnswer answer, const std::string& host) {
  std::lock_guard lock(mutex_);
  served_[{host, path}] = std::move(answer);
}

void SiteFake::set_modpack(const std::string& id, const nlohmann::json& spec) {
  serve("/api/launcher/modpacks/" + id, {.body = spec.dump()});
}

void SiteFake::script_always(const std::string& method, const std::string& path,
                             ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  sticky_[{method, path}] = std::move(answer);
}

void SiteFake::clear_scripts() {
  std::lock_guard lock(mutex_);
  scripts_.clear();
  sticky_.clear();
}

void SiteFake::set_catalogue(SiteCatalogue catalogue) {
  std::lock_guard lock(mutex_);
  catalogue_ = std::move(catalogue);
}

void SiteFake::add_account(SiteAccount account) {
  std::lock_guard lock(mutex_);
  accounts_[account.username] = std::move(account);
}

void SiteFake::publish_launcher(std::optional<LauncherRelease> release) {
  std::lock_guard lock(mutex_);
  release_ = std::move(release);
}

void SiteFake::offer_launcher_update(const std::string& version, const std::string& package) {
  const std::string file = "/builds/Veldoran-" + version + ".zip";
  serve("/api/launcher/rust-beta/version",
        {.body = nlohmann::json{{"version", version},
                                {"changelog", "Быстрее запуск и новые серверы"},
                                {"downloadUrl", "https://veldoran.net" + file},
                                {"sha256", sha256_hex(package)}}
                     .dump()});
  serve(file, {.body = package, .content_type = "application/zip"});
}

void SiteFake::offer_updater(const std::string& program) {
  for (const char* path :
       {"/launcher/updater-beta/download", "/api/launcher/updater-beta/download"}) {
    serve(path, {.body = program, .content_type = "application/octet-stream"});
  }
}

std::string SiteFake::open_session(const std::string& username) {
  std::lock_guard lock(mutex_);
  std::string token = new_token("s");
  sessions_[token] = username;
  return token;
}

bool SiteFake::session_alive(const std::string& cookie_value) const {
  std::lock_guard lock(mutex_);
  return sessions_.contains(cookie_value);
}

bool SiteFake::approve_code(const std::string& code, const std::string& username) {
  std::lock_guard lock(mutex_);
  auto it = codes_.find(code);
  if (it == codes_.end()) return false;
  it->second.status = "approved";
  it->second.username = username;
  it->second.exchange = new_token("x");
  return true;
}

void SiteFake::expire_code(const std::string& code) {
  std::lock_guard lock(mutex_);
  codes_[code].status = "expired";
}

void SiteFake::auto_approve_after_polls(int polls, const std::string& username) {
  std::lock_guard lock(mutex_);
  auto_approve_polls_ = polls;
  auto_approve_user_ = username;
}

void SiteFake::next_code(std::string code) {
  std::lock_guard lock(mutex_);
  next_code_ = std::move(code);
}

std::vector<std::string> SiteFake::started_codes() const {
  std::lock_guard lock(mutex_);
  return code_order_;
}

void SiteFake::set_friends_answer(std::string json_body) {
  std::lock_guard lock(mutex_);
  friends_answer_ = std::move(json_body);
}

void SiteFake::set_messages_answer(std::string json_body) {
  std::lock_guard lock(mutex_);
  messages_answer_ = std::move(json_body);
}

void SiteFake::set_playing_answer(std::string json_body) {
  std::lock_guard lock(mutex_);
  playing_answer_ = std::move(json_body);
}

std::vector<RecordedRequest> SiteFake::requests() const {
  std::lock_guard lock(mutex_);
  return record_;
}

void SiteFake::clear_requests() {
  std::lock_guard lock(mutex_);
  record_.clear();
}

std::vector<RecordedRequest> SiteFake::requests_to(const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests()) {
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

std::optional<ScriptedAnswer> SiteFake::take_script(const std::string& method,
                                                    const std::string& path) {
  std::lock_guard lock(mutex_);
  if (auto it = scripts_.find({method, path}); it != scripts_.end() && !it->second.empty()) {
    ScriptedAnswer answer = std::move(it->second.front());
    it->second.erase(it->second.begin());
    return answer;
  }
  if (auto it = sticky_.find({method, path}); it != sticky_.end()) return it->second;
  return std::nullopt;
}

// Caller holds the lock.
std::string SiteFake::new_token(std::string_view prefix) {
  const std::uint64_t n = ++counter_;
  return std::string(prefix) + std::to_string(n) + "-" +
         std::to_string(std::hash<std::string>{}(std::to_string(n) + "veldoran"));
}

// Every route first records the request and consults the scripts, then runs its default
// behaviour. An empty `path` means the request's own path (the catch-all route).
httplib::Server::Handler SiteFake::wrap(std::string method, std::string path,
                                        httplib::Server::Handler fallback) {
  return [this, method, path, fallback](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest seen;
    seen.method = req.method;
    seen.path = req.path;
    seen.target = req.target;
    seen.host = req.get_header_value("Host");
    seen.remote_port = req.remote_port;
    for (const auto& [name, value] : req.headers) seen.headers.emplace_back(name, value);
    seen.body = req.body;
    for (const auto& [field, file] : req.files)
      seen.parts.push_back({file.name, file.filename, file.content_type, file.content});
    {
      std::lock_guard lock(mutex_);
      record_.push_back(std::move(seen));
    }
    // Table-served paths and routes by pattern are scripted by the path they were asked for.
    const bool by_request = path.empty() || path.find('(') != std::string::npos;
    if (auto scripted = take_script(method, by_request ? req.path : path)) {
      send_scripted(req, res, *scripted);
      return;
    }
    fallback(req, res);
  };
}

std::optional<std::string> SiteFake::session_user(const httplib::Request& req) const {
  const std::string cookie = req.get_header_value("Cookie");
  const std::string name = "veldoran.sid=";
  auto at = cookie.find(name);
  if (at == std::string::npos) return std::nullopt;
  std::string value = cookie.substr(at + name.size());
  value = value.substr(0, value.find(';'));
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(value);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

// Table-served paths: scripts are looked up by the request's own path.
void SiteFake::answer_served(const httplib::Request& req, httplib::Response& res) {
  std::string host = req.get_header_value("Host");
  if (auto colon = host.find(':'); colon != std::string::npos) host.resize(colon);
  RecordedRequest seen;
  seen.method = req.method;
  seen.path = req.path;
  seen.target = req.target;
  seen.host = req.get_header_value("Host");
  seen.remote_port = req.remote_port;
  for (const auto& [name, value] : req.headers) seen.headers.emplace_back(name, value);
  {
    std::lock_guard lock(mutex_);
    record_.push_back(std::move(seen));
  }
  if (auto scripted = take_script("GET", req.path)) {
    send_scripted(req, res, *scripted);
    return;
  }
  std::optional<ScriptedAnswer> answer;
  {
    std::lock_guard lock(mutex_);
    auto it = served_.find({host, req.path});
    if (it == served_.end()) it = served_.find({"", req.path});
    if (it != served_.end()) answer = it->second;
  }
  if (!answer) {
    send_json(res, 404, Json{{"error", "not found"}});
    return;
  }
  send_scripted(req, res, *answer);
}

void SiteFake::install_routes() {
  auto& http = server_.http();
  auto route = [this](const std::string& method, const std::string& path, Handler fallback) {
    return wrap(method, path, std::move(fallback));
  };
  auto get = [&](const std::string& path, Handler h) { http.Get(path, route("GET", path, h)); };
  auto served = [this](const httplib::Request& req, httplib::Response& res) {
    answer_served(req, res);
  };
  for (const char* pattern :
       {"/api/launcher/modpacks/.+", "/assets/client/.+", "/tessark/.+", "/api/launcher/emotes/.+",
        "/api/assets", "/storage/.+", "/api/launcher/rust-beta/version",
        "/launcher/updater-beta/download", "/api/launcher/updater-beta/download", "/builds/.+"}) {
    http.Get(pattern, served);
  }
  auto post = [&](const std::string& path, Handler h) { http.Post(path, route("POST", path, h)); };

  auto user_json = [this](const std::string& username) {
    std::lock_guard lock(mutex_);
    auto it = accounts_.find(username);
    if (it == accounts_.end()) return Json{{"username", username}};
    return Json{{"username", it->second.username},
                {"coins", it->second.coins},
                {"privilege", it->second.privilege}};
  };

  post("/api/login", [this, user_json](const httplib::Request& req, httplib::Response& res) {
    const Json body = parse_body(req);
    const std::string username = text_of(body, "username");
    const std::string password = text_of(body, "password");
    {
      std::lock_guard lock(mutex_);
      auto it = accounts_.find(username);
      if (it == accounts_.end() || it->second.password != password) {
        send_json(res, 401, {{"error", "Неверный логин или пароль"}});
        return;
      }
    }
    const std::string token = open_session(username);
    res.set_header("Set-Cookie", set_cookie_line(token));
    send_json(res, 200, {{"ok", true}, {"user", user_json(username)}});
  });

  post("/api/register", [this, user_json](const httplib::Request& req, httplib::Response& res) {
    const Json body = parse_body(req);
    SiteAccount account{text_of(body, "username"), text_of(body, "password"),
                        text_of(body, "email")};
    {
      std::lock_guard lock(mutex_);
      if (accounts_.contains(account.username)) {
        send_json(res, 409, {{"error", "Этот ник уже занят"}});
        return;
      }
      accounts_[account.username] = account;
    }
    const std::string token = open_session(account.username);
    res.set_header("Set-Cookie", set_cookie_line(token));
    send_json(res, 200, {{"ok", true}, {"user", user_json(account.username)}});
  });

  post("/api/launcher/crash-report", [this](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, Json{{"ok", true}, {"id", new_token("crash")}});
  });

  post("/api/resend-verification", [](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, {{"ok", true}, {"sent", true}});
  });

  get("/api/auth/check", [this, user_json](const httplib::Request& req, httplib::Response& res) {
    auto user = session_user(req);
    if (!user) {
      send_json(res, 401, {{"authenticated", false}});
      return;
    }
    send_json(res, 200, {{"authenticated", true}, {"user", user_json(*user)}});
  });

  post("/api/logout", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string cookie = req.get_header_value("Cookie");
    const std::string name = "veldoran.sid=";
    if (auto at = cookie.find(name); at != std::string::npos) {
      std::string value = cookie.substr(at + name.size());
      value = value.substr(0, value.find(';'));
      std::lock_guard lock(mutex_);
      sessions_.erase(value);
    }
    res.set_header("Set-Cookie", "veldoran.sid=; Path=/; Max-Age=0");
    send_json(res, 200, {{"ok", true}});
  });

  get("/api/profile", [this, user_json](const httplib::Request& req, httplib::Response& res) {
    auto user = session_user(req);
    if (!user) {
      send_json(res, 401, {{"error", "Не авторизован"}});
      return;
    }
    send_json(res, 200, user_json(*user));
  });

  post("/api/launcher/auth/start", [this](const httplib::Request&, httplib::Response& res) {
    std::string code;
    {
      std::lock_guard lock(mutex_);
      code = next_code_.empty() ? new_token("c") : std::exchange(next_code_, std::string());
      codes_[code] = SigninCode{};
      code_order_.push_back(code);
    }
    send_json(res, 200,
              {{"code", code},
               {"authUrl", server_.base_url() + "/launcher/auth?code=" + code},
               {"expiresIn", 600}});
  });

  get("/api/launcher/auth/poll", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string code = req.get_param_value("code");
    std::lock_guard lock(mutex_);
    auto it = codes_.find(code);
    if (it == codes_.end()) {
      send_json(res, 200, {{"status", "invalid"}});
      return;
    }
    SigninCode& entry = it->second;
    ++entry.polls;
    if (entry.status == "pending" && auto_approve_polls_ > 0 &&
        entry.polls >= auto_approve_polls_) {
      entry.status = "approved";
      entry.username = auto_approve_user_;
      entry.exchange = new_token("x");
    }
    Json body{{"status", entry.status}};
    if (entry.status == "approved") body["exchange"] = entry.exchange;
    send_json(res, 200, body);
  });

  post("/api/launcher/auth/complete", [this](const httplib::Request& req, httplib::Response& res) {
    const Json body = parse_body(req);
    const std::string code = text_of(body, "code");
    const std::string exchange = text_of(body, "exchange");
    std::string username;
    {
      std::lock_guard lock(mutex_);
      auto it = codes_.find(code);
      if (it == codes_.end() || it->second.status != "approved" ||
          it->second.exchange != exchange) {
        send_json(res, 400, {{"error", "Код не подтверждён"}});
        return;
      }
      username = it->second.username;
      codes_.erase(it);
    }
    const std::string token = open_session(username);
    res.set_header("Set-Cookie", set_cookie_line(token));
    send_json(res, 200, {{"ok", true}, {"username", username}});
  });

  get("/launcher/auth", [](const httplib::Request& req, httplib::Response& res) {
    // The code is shown as text only: it reaches the page escaped by the form below.
    std::string code;
    for (char c : req.get_param_value("code")) {
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') code += c;
    }
    res.set_content(
        "<!doctype html><meta charset=\"utf-8\"><title>Вход в лаунчер</title>"
        "<form method=\"post\" action=\"/launcher/auth/approve?code=" +
            code + "\"><p>Разрешить вход в лаунчер?</p><button>Разрешить</button></form>",
        "text/html; charset=utf-8");
  });

  get("/api/launcher/version", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    if (!release_) {
      send_json(res, 404, {{"error", "Not found"}});
      return;
    }
    send_json(res, 200,
              {{"version", release_->version},
               {"changelog", release_->changelog},
               {"size", release_->package.size()},
               {"sha256", release_->sha256.value_or(sha256_hex(release_->package))},
               {"format", "zip"},
               {"downloadUrl", server_.base_url() + "/downloads/launcher/Veldoran-" +
                                   release_->version + ".zip"}});
  });

  get(R"(/downloads/launcher/([^/]+))", [this](const httplib::Request& req,
                                               httplib::Response& res) {
    std::lock_guard lock(mutex_);
    if (!release_) {
      res.status = 404;
      return;
    }
    const auto package = std::make_shared<const std::string>(release_->package);
    switch (release_->delivery) {
      case LauncherRelease::Delivery::Whole:
        res.set_content(*package, "application/zip");
        break;
      case LauncherRelease::Delivery::Endless:
        res.set_chunked_content_provider(
            "application/zip", [this, package](size_t, httplib::DataSink& sink) {
              return !stopping_ && sink.write(package->data(), package->size());
            });
        break;
      case LauncherRelease::Delivery::Trickle:
        res.set_content_provider(package->size(), "application/zip",
                                 [this, package](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset > 0) {
                                     for (int i = 0; i < 10 && !stopping_; ++i) {
                                       std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                     }
                                   }
                                   return !stopping_ && sink.write(package->data() + offset, 1);
                                 });
        break;
      case LauncherRelease::Delivery::Cut:
        serve_broken(req, res, *package, BodyBreak::Cut);
        break;
      case LauncherRelease::Delivery::Reset:
        serve_broken(req, res, *package, BodyBreak::Reset);
        break;
      case LauncherRelease::Delivery::Slow: {
        const std::size_t piece = std::max<std::size_t>(1, (package->size() + 99) / 100);
        res.set_content_provider(
            package->size(), "application/zip",
            [this, package, piece](size_t offset, size_t, httplib::DataSink& sink) {
              if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(120));
              const std::size_t size = std::min(piece, package->size() - offset);
              return !stopping_ && sink.write(package->data() + offset, size);
            });
        break;
      }
    }
  });

  install_friends_routes();
  post("/api/launcher/active", [this](const httplib::Request& req, httplib::Response& res) {
    if (!session_user(req)) return send_json(res, 401, {{"error", "Не авторизован"}});
    send_json(res, 200, {{"ok", true}});
  });
  auto catalogue_part = [this](Json SiteCatalogue::*part) {
    return [this, part](const httplib::Request&, httplib::Response& res) {
      Json body;
      {
        std::lock_guard lock(mutex_);
        body = catalogue_.*part;
      }
      send_json(res, 200, body);
    };
  };
  get("/api/launcher/manifest", catalogue_part(&SiteCatalogue::manifest));
  get("/api/config/public", catalogue_part(&SiteCatalogue::config));
  get("/api/servers/status", catalogue_part(&SiteCatalogue::status));

  get("/api/mmorpg/beta/status", [this](const httplib::Request& req, httplib::Response& res) {
    const bool signed_in = session_user(req).has_value();
    send_json(res, 200, {{"enabled", true}, {"hasAccess", signed_in}});
  });

  get("/api/profile/server-skin", [this](const httplib::Request& req, httplib::Response& res) {
    if (!session_user(req)) {
      send_json(res, 401, {{"error", "Не авторизован"}});
      return;
    }
    send_json(res, 200, {{"ok", true}, {"skin", Json::object()}});
  });

  get("/api/profile/server-privilege",
      [this, user_json](const httplib::Request& req, httplib::Response& res) {
        auto user = session_user(req);
        if (!user) {
          send_json(res, 401, {{"error", "Не авторизован"}});
          return;
        }
        const Json profile = user_json(*user);
        Json privilege = profile.contains("privilege") ? profile["privilege"] : Json("Игрок");
        if (req.get_param_value("serverId") == "RPG") privilege = "Искатель";
        send_json(res, 200, {{"ok", true}, {"privilege", privilege}});
      });

  post("/launcher/auth/approve", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string username = session_user(req).value_or("player");
    if (!approve_code(req.get_param_value("code"), username)) {
      send_json(res, 404, {{"error", "Код не найден"}});
      return;
    }
    send_json(res, 200, {{"ok", true}});
  });

  install_rewards_routes();
}

}  // namespace veldoran::fakes

// A loopback stand-in for the maker's site (veldoran.net and its "www." and "tg." names) and its
// media site (media.veldoran.net): the account and site sign-in endpoints with working default
// behaviour, the launcher's data and client files served from a table, scripted answers that
// override it one request at a time, and the record of every request.
//
//   SiteFake site;                        // accounts: "player" / "password1"
//   site.start();
//   DevEnv env({&site.server()});         // https://veldoran.net/... reaches the fake
//   site.script("POST", "/api/login", {.status = 500, .body = "<html>"});
//   ... site.requests_to("/api/login") ...  // recorded before the answer goes out
//
// Default behaviour:
//   POST /api/login, /api/register        session cookie "veldoran.sid=…" in Set-Cookie, {user}
//   POST /api/resend-verification         {ok: true}
//   GET  /api/auth/check                  {authenticated, user} for a live session, else 401
//   POST /api/logout                      ends the session
//   GET  /api/profile                     {username, coins, privilege}, 401 without a session
//   POST /api/launcher/auth/start         {code, authUrl}
//   GET  /api/launcher/auth/poll?code=    {status: "pending" | "approved" + exchange |
//                                          "expired" | "invalid"}
//   POST /api/launcher/auth/complete      {code, exchange} → Set-Cookie and {username}
//   GET  /launcher/auth?code=             the confirmation page (HTML)
//   POST /launcher/auth/approve?code=     approves the code for the signed-in account (or
//                                          "player" when the request carries no session)
//   GET  /api/launcher/version            the published launcher build (`publish_launcher`):
//                                          {version, changelog, size, sha256, format,
//                                          downloadUrl}; 404 while none is published
//   GET  /downloads/launcher/<file>       the published build's package (or a body without end,
//                                          one byte a second, one cut or reset half way:
//                                          `LauncherRelease::Delivery`)
//   GET  /api/launcher/rust-beta/version, /builds/Veldoran-<version>.zip
//                                         the build offered by `offer_launcher_update`
//   GET  /api/friends, /api/friends/messages, /api/friends/playing
//                                         the stored answers (`set_friends_answer` …), 401
//                                          without a session
//   GET  /api/friends/search?q=           {results: []}
//   GET  /api/friends/messages/<name>     {messages: []}
//   POST /api/friends/request, accept, decline, messages/deliver, messages/<name>[/read |
//        /typing], DELETE /api/friends/<name>, POST /api/launcher/active
//                                         {ok: true} (401 without a session)
//   /api/friends…                         with `enable_friends_demo` a live circle of friends
//                                          instead, see site_fake_friends.cpp
//   POST /api/launcher/yggdrasil/session  {accessToken, uuid, name} for a live session, else 401
//   POST /api/launcher/generate-ticket    {ticket} for a live session, else 401
//   POST /api/launcher/verify-rcon-login  {ok: true}
//   GET  /api/media-mode/status           {success, approved} for a live session, else 401
//   GET  /api/media-mode/tools            the manifest set by the test (403 when not approved)
//   GET  /api/media-mode/guides           {guides: []}
//   GET  any other path                   what `serve` put there, else 404
//   GET  /api/launcher/modpacks/{id}      the modpack definition given to `set_modpack`, else 404
//   GET  /assets/client/…, /tessark/…,    what `serve` put there, else 404 (scripts for the
//        /api/launcher/emotes/…,           request's path, query left out, win)
//        /api/assets, /storage/…,
//        /api/launcher/rust-beta/version,
//        /launcher/updater-beta/download,
//        /api/launcher/updater-beta/download,
//        /builds/…
//   POST /api/launcher/crash-report       {ok: true, id} (the report is in the request record)
//   GET  /api/launcher/manifest, /api/config/public, /api/servers/status
//                                         the catalogue (`default_catalogue`, or `set_catalogue`)
//   GET  /api/mmorpg/beta/status          {enabled: true, hasAccess} (access for a session)
//   GET  /api/profile/server-skin?serverId=, /api/profile/server-privilege?serverId=
//                                         {skin: {}} / {privilege}, 401 without a session
//   /api/retention…                       the rewards programme, see site_fake_rewards.cpp
//   /api/community/…                      answers only what a test scripts (GETs: what `serve`
//                                          put there); with `enable_community_demo` a live
//                                          feed, see site_fake_community.cpp
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fakes/lib/community_board.h"
#include "tests/fakes/lib/fake_server.h"
#include "tests/fakes/lib/friends_board.h"

namespace veldoran::fakes {

struct ScriptedAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Extra headers in order; several "Set-Cookie" entries are sent as several headers.
  std::vector<std::pair<std::string, std::string>> headers;
  // Held before answering (for time-out tests).
  std::chrono::milliseconds delay{0};
  // Half of the body sent, then the connection broken this way: a site that drops out.
  std::optional<BodyBreak> broken;
};

// A launcher build as the site publishes it.
struct LauncherRelease {
  std::string version;
  std::string changelog;
  // The package's bytes.
  std::string package;
  // Announced instead of the package's own SHA-256 (a site that lies about it).
  std::optional<std::string> sha256;
  // How the package's body goes out.
  enum class Delivery {
    Whole,    // the package, its length announced
    Endless,  // the package over and over without end, no length announced
    Trickle,  // the package's length announced, then one byte a second
    Slow,     // the package's length announced, then a 100th of it every 120 ms
    Cut,      // the package's length announced, half of it sent, the connection closed
    Reset,    // the package's length announced, half of it sent, the connection reset
  };
  Delivery delivery = Delivery::Whole;
};

// The three answers the launcher's servers catalogue merges.
struct SiteCatalogue {
  nlohmann::json manifest;
  nlohmann::json config;
  nlohmann::json status;
};

// Answers with `body` as JSON and `status`: the site routes' common answer.
void send_json(httplib::Response& res, int status, const nlohmann::json& body);

// A small network: "Ванилла" (online), "RPG" (closed beta, online) and "Adventure" (down for
// maintenance), one hidden server, version overrides and one modpack.
SiteCatalogue default_catalogue();

struct SiteAccount {
  std::string username;
  std::string password;
  std::string email;
  std::int64_t coins = 120;
  std::string privilege = "player";
};

class SiteFake {
 public:
  // The three host names of the maker's site.
  SiteFake();
  ~SiteFake();
  SiteFake(const SiteFake&) = delete;
  SiteFake& operator=(const SiteFake&) = delete;

  int start();
  void stop();
  FakeServer& server() { return server_; }
  int port() const { return server_.port(); }

  // Answers the next request for `method` `path` (path without query) with `answer` in
  // place of the default behaviour. Scripts for one route are used in the order given.
  void script(const std::string& method, const std::string& path, ScriptedAnswer answer);
  // Answers every request for the route with `answer` until `clear_scripts`.
  void script_always(const std::string& method, const std::string& path, ScriptedAnswer answer);
  void clear_scripts();

  // Answers GETs of `path` with `answer` on every host name of the fake, or on `host` only
  // (that host's answer wins over an all-hosts one).
  void serve(const std::string& path, ScriptedAnswer answer, const std::string& host = "");
  void set_modpack(const std::string& id, const nlohmann::json& spec);

  void add_account(SiteAccount account);
  // Publishes (or replaces) the launcher build; nothing: withdraws it.
  void publish_launcher(std::optional<LauncherRelease> release);
  // Offers `version` to the launcher's own update check (/api/launcher/rust-beta/version) with
  // `package` (a ZIP) at /builds/Veldoran-<version>.zip and its SHA-256.
  void offer_launcher_update(const std::string& version, const std::string& package);
  // Serves `program` as the updater the launcher refreshes before its own update
  // (/launcher/updater-beta/download and its /api/ twin).
  void offer_updater(const std::string& program);
  // The game session and join ticket the next answers hand out, and what was handed out.
  std::string last_game_token() const;
  std::string last_ticket() const;
  // Serves a small live community feed (CommunityBoard) in place of scripted-only answers.
  void enable_community_demo();
  // Serves a live circle of friends (FriendsBoard) in place of the stored answers: the friend
  // "Alex" (online), "Borya" (seen ten minutes ago), requests from "Vika" and "Gleb", and a
  // conversation with Alex holding text, a link, a sticker, read marks and an unread game
  // invite; accepting, declining, removing, requests, messages and reading change it. The invite
  // names the first server the launcher shows as the catalogue names it: set the catalogue first.
  void enable_friends_demo();
  // Media mode: whether the account is approved, and the tools manifest sent when it is.
  void set_media_approved(bool approved);
  void set_media_tools(nlohmann::json manifest);
  // A session cookie value (without the name) that the site accepts for `username`.
  std::string open_session(const std::string& username);
  bool session_alive(const std::string& cookie_value) const;

  void set_catalogue(SiteCatalogue catalogue);

  // Site sign-in: approves a started code as `username`; false for an unknown code.
  bool approve_code(const std::string& code, const std::string& username = "player");
  void expire_code(const std::string& code);
  // When set, a code is approved as `username` on its n-th poll (for the demo).
  void auto_approve_after_polls(int polls, const std::string& username = "player");
  // The code the next start hands out ("" = generated).
  void next_code(std::string code);
  std::vector<std::string> started_codes() const;

  // The answers of the friends endpoints the poller reads. Defaults: {friends: [],
  // incoming: []}, {conversations: [], unread: 0}, {playing: []}.
  void set_friends_answer(std::string json_body);
  void set_messages_answer(std::string json_body);
  void set_playing_answer(std::string json_body);

  // Every request to a route of the site, recorded before it is answered (so a client that
  // has its answer always finds its request here), in arrival order.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& path) const;
  void clear_requests();

  // The rewards record `username` is shown (the default one until changed).
  nlohmann::json rewards_record(const std::string& username) const;
  void set_rewards_record(const std::string& username, nlohmann::json record);

 private:
  struct SigninCode {
    std::string status = "pending";
    std::string username;
    std::string exchange;
    int polls = 0;
  };

  void install_routes();
  // The rewards programme's routes (site_fake_rewards.cpp).
  void install_rewards_routes();
  // Caller holds the lock.
  nlohmann::json& rewards_of(const std::string& username);
  // The catalogue's name of the server `id` (what its card shows), else `id`. Caller holds the
  // lock.
  std::string server_name(const std::string& id) const;
  // The launch and media-mode routes, and last the catch-all for files.
  void install_launch_routes();
  // The community routes (site_fake_community.cpp).
  void install_community_routes();
  // The friends routes (site_fake_friends.cpp).
  void install_friends_routes();
  // Records a GET and answers it from the scripts, else from what `serve` put there, else 404.
  void answer_served(const httplib::Request& req, httplib::Response& res);
  httplib::Server::Handler wrap(std::string method, std::string path,
                                httplib::Server::Handler fallback);
  std::optional<ScriptedAnswer> take_script(const std::string& method, const std::string& path);
  std::optional<std::string> session_user(const httplib::Request& req) const;
  std::string new_token(std::string_view prefix);

  FakeServer server_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::vector<ScriptedAnswer>> scripts_;
  std::map<std::pair<std::string, std::string>, ScriptedAnswer> sticky_;
  // (host or "", path) → answer
  std::map<std::pair<std::string, std::string>, ScriptedAnswer> served_;
  std::map<std::string, SiteAccount> accounts_;
  std::map<std::string, std::string> sessions_;  // cookie value → username
  std::map<std::string, SigninCode> codes_;
  std::vector<std::string> code_order_;
  std::string next_code_;
  int auto_approve_polls_ = 0;
  std::string auto_approve_user_;
  std::uint64_t counter_ = 0;
  SiteCatalogue catalogue_;
  std::vector<RecordedRequest> record_;
  std::optional<LauncherRelease> release_;
  // Set by `stop`: a body still going out without end gives up.
  std::atomic<bool> stopping_ = false;
  std::string friends_answer_ = R"({"friends":[],"incoming":[]})";
  std::string messages_answer_ = R"({"conversations":[],"unread":0})";
  std::string playing_answer_ = R"({"playing":[]})";
  std::string last_game_token_;
  std::string last_ticket_;
  bool media_approved_ = true;
  nlohmann::json media_tools_;
  std::map<std::string, nlohmann::json> rewards_;  // username → rewards record
  std::optional<CommunityBoard> community_;
  std::optional<FriendsBoard> friends_;
};

}  // namespace veldoran::fakes

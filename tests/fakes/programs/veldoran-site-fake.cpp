// The maker's site as a standalone loopback server for end-to-end tests and the demo.
// Prints one JSON line {"port", "ca", "connectTo"} on standard output, then serves until it is
// killed. The account "player" / "password1" can log in; a site sign-in is approved on its
// second poll (pass --no-auto-approve to approve through POST /launcher/auth/approve). With
// --catalogue-down the launcher manifest answers 503, so the servers catalogue finds no site.
// "--launcher-version V --launcher-package FILE" publishes a launcher build (with
// "--launcher-sha256 HEX" announcing another digest than the package's own;
// "--launcher-changelog TEXT" its notes; "--launcher-body endless" sends the package over and
// over without end, "--launcher-body trickle" one byte a second, "--launcher-body slow" the
// whole package over about twelve seconds, "--launcher-body cut" and "--launcher-body reset"
// half of it before the connection is closed or reset).
// "--version-answer FILE" answers both launcher build checks (/api/launcher/version, which
// `Update` asks, and /api/launcher/rust-beta/version, the launcher's own) with FILE's bytes and
// 200, as a web page when they begin with "<", else as JSON: a network's sign-in page, an answer
// without its version.
// With --friends-demo the player has friends, two friend requests and a conversation with text,
// a link, a sticker, an invite and read marks, which the friends requests change as on the site.
// With --community-demo the community feed is live: a few posts with pictures, threads, likes,
// comments, reports and publishing.
// With --media-demo the player is approved for media mode (as by default) and the guides have
// sections of every kind, sent out of their display order.
// "--launcher-update VERSION PROGRAM" offers a launcher build whose package holds PROGRAM as the
// launcher's program file; "--updater PROGRAM" serves PROGRAM as the updater that the launcher
// downloads before it updates itself.
// With --community-publish a publication to the community feed is accepted as the post with
// id 1.
// SIGUSR1: the next session check (GET /api/auth/check) has its connection reset half way through
// the answer, as by a site that drops out for a moment; "session check broken" goes to standard
// error once that check has come.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fakes/lib/archive_builder.h"
#include "tests/fakes/lib/site_fake.h"
#include "tests/fakes/lib/tls_material.h"

namespace {

void add_media_demo(veldoran::fakes::SiteFake& site) {
  using nlohmann::json;
  const json sections = json::array({
      {{"id", "file-locations"},
       {"title", "Где лежат файлы"},
       {"locations",
        json::array({{{"id", "screenshots"},
                      {"label", "Скриншоты"},
                      {"base", "Папка профиля"},
                      {"path", "screenshots"},
                      {"note", "F2 в игре"}},
                     {{"id", "replays"}, {"label", "Повторы"}, {"path", "replay_recordings"}}})}},
      {{"id", "quick-start"},
       {"title", "Быстрый старт"},
       {"steps", json::array({"Включите «Режим съёмки» во вкладке «Медиа».",
                              "Запустите игру кнопкой «Играть».",
                              "F2 — скриншот, Replay записывает сам."})}},
      {{"id", "server-rules"},
       {"title", "Правила сервера"},
       {"items", json::array({"Не показывайте координаты баз.", "Без читов в кадре."})}},
      {{"id", "obs"}, {"title", "OBS Studio"}},
  });
  site.script_always("GET", "/api/media-mode/guides",
                     {.body = json{{"success", true}, {"sections", sections}}.dump()});
}

}  // namespace

int main(int argc, char** argv) {
  bool auto_approve = true;
  bool catalogue_down = false;
  std::string update_version;
  std::string update_program;
  std::string updater_program;
  bool friends_demo = false;
  bool community_publish = false;
  bool community_demo = false;
  bool media_demo = false;
  veldoran::fakes::LauncherRelease release;
  std::string package_file;
  std::string version_answer_file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--no-auto-approve") {
      auto_approve = false;
    } else if (arg == "--catalogue-down") {
      catalogue_down = true;
    } else if (arg == "--friends-demo") {
      friends_demo = true;
    } else if (arg == "--community-publish") {
      community_publish = true;
    } else if (arg == "--community-demo") {
      community_demo = true;
    } else if (arg == "--media-demo") {
      media_demo = true;
    } else if (arg == "--launcher-version" && has_value) {
      release.version = argv[++i];
    } else if (arg == "--launcher-package" && has_value) {
      package_file = argv[++i];
    } else if (arg == "--launcher-sha256" && has_value) {
      release.sha256 = argv[++i];
    } else if (arg == "--launcher-changelog" && has_value) {
      release.changelog = argv[++i];
    } else if (arg == "--launcher-body" && has_value) {
      const std::string body = argv[++i];
      using Delivery = veldoran::fakes::LauncherRelease::Delivery;
      release.delivery = body == "endless"   ? Delivery::Endless
                         : body == "trickle" ? Delivery::Trickle
                         : body == "slow"    ? Delivery::Slow
                         : body == "cut"     ? Delivery::Cut
                         : body == "reset"   ? Delivery::Reset
                                             : Delivery::Whole;
    } else if (arg == "--version-answer" && has_value) {
      version_answer_file = argv[++i];
    } else if (arg == "--updater" && has_value) {
      updater_program = argv[++i];
    } else if (arg == "--launcher-update" && i + 2 < argc) {
      update_version = argv[i + 1];
      update_program = argv[i + 2];
      i += 2;
    }
  }

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGUSR1);
  // Blocked before the server threads start so that only the wait below receives them.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  veldoran::fakes::SiteFake site;
  if (auto_approve) site.auto_approve_after_polls(2);
  if (!release.version.empty()) {
    std::ifstream in(package_file, std::ios::binary);
    release.package.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    site.publish_launcher(release);
  }
  if (!version_answer_file.empty()) {
    std::ifstream in(version_answer_file, std::ios::binary);
    const std::string body{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string type =
        body.starts_with("<") ? "text/html; charset=utf-8" : "application/json";
    for (const char* path : {"/api/launcher/version", "/api/launcher/rust-beta/version"}) {
      site.script_always("GET", path, {.body = body, .content_type = type});
    }
  }
  if (catalogue_down) site.script_always("GET", "/api/launcher/manifest", {.status = 503});
  if (friends_demo) site.enable_friends_demo();
  if (community_publish) {
    site.script_always(
        "POST", "/api/community/posts",
        {.body = nlohmann::json{{"post", {{"id", 1}, {"username", "player"}}}}.dump()});
  }
  if (community_demo) site.enable_community_demo();
  if (media_demo) add_media_demo(site);
  if (!update_version.empty()) {
    std::ifstream in(update_program, std::ios::binary);
    std::string program{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string package = veldoran::fakes::make_zip(
        {veldoran::fakes::ArchiveItem::file("Veldoran", program, 0755),
         veldoran::fakes::ArchiveItem::file("readme.txt", "Veldoran " + update_version)});
    site.offer_launcher_update(update_version, package);
  }
  if (!updater_program.empty()) {
    std::ifstream in(updater_program, std::ios::binary);
    site.offer_updater({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
  }
  const int port = site.start();
  nlohmann::json ready{{"port", port},
                       {"ca", veldoran::fakes::test_ca_cert().string()},
                       {"connectTo", site.server().connect_to_entries()}};
  std::cout << ready.dump() << std::endl;

  int received = 0;
  std::atomic<bool> stopping{false};
  std::vector<std::thread> watchers;
  while (sigwait(&stop_signals, &received) == 0 && received == SIGUSR1) {
    const std::size_t before = site.requests_to("/api/auth/check").size();
    site.script(
        "GET", "/api/auth/check",
        {.body = R"({"authenticated": true})", .broken = veldoran::fakes::BodyBreak::Reset});
    watchers.emplace_back([&site, &stopping, before] {
      while (!stopping && site.requests_to("/api/auth/check").size() <= before) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (!stopping) std::cerr << "session check broken" << std::endl;
    });
  }
  stopping = true;
  for (auto& watcher : watchers) watcher.join();
  site.stop();
  return 0;
}

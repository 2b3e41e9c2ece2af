// Everything a launch reaches, as one standalone loopback program for the end-to-end launch:
// the maker's site (with the authentication agent to download), the game's hosts serving a
// small 1.20.1 whose client is the tiny Java client, the Java runtime service and the agent's
// artifact index. Prints one JSON line {"ca", "connectTo", "agentSha256"} on standard output
// and serves until it is stopped; then prints every request the site got ("METHOD path"), one
// per line, and exits. Meanwhile each answered request of any of them goes to standard error
// as it happens, one line "METHOD host path status" (no query, header or body).
//
// The site's catalogue is the fake's default one with every server on 1.20.1, the one version
// the game hosts serve, so that any server of the list can be played.
//
// The player's group is "Игрок" ("Искатель" on RPG), and the Tessark servers' resource pack is
// served. The version list has the size of the real one, so that the install estimate, which
// times its download, finds a plausible speed.
//
//   veldoran-launch-fakes [--delay-ms N]   (N: the game hosts hold every answer back N ms, so
//                                           that a person or a screenshot can follow the install)
//                         [--community-demo] (the site's community feed is live)
//                         [--friends-demo]   (friends, a request and a conversation; site_fake.h)
//                         [--launcher-update VERSION FOLDER]
//                                          (the launcher's update check offers VERSION, its
//                                           package holding the programs Veldoran, Update and
//                                           Uninstall of FOLDER; the updater download is
//                                           FOLDER's Update)
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fakes/lib/archive_builder.h"
#include "tests/fakes/lib/artifact_index_fake.h"
#include "tests/fakes/lib/game_hosts_fake.h"
#include "tests/fakes/lib/java_fakes.h"
#include "tests/fakes/lib/site_fake.h"
#include "tests/fakes/lib/tls_material.h"

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The default catalogue, every server on the version the game hosts serve.
veldoran::fakes::SiteCatalogue playable_catalogue(const std::string& version) {
  auto catalogue = veldoran::fakes::default_catalogue();
  for (auto& [id, override_version] : catalogue.manifest["versionOverrides"].items()) {
    override_version = version;
  }
  for (auto& server : catalogue.config["servers"]) {
    if (server.contains("version")) server["version"] = version;
  }
  return catalogue;
}

// A resource pack as the game reads one: its description file and a language file.
std::string tessark_resource_pack() {
  namespace fakes = veldoran::fakes;
  const nlohmann::json meta{
      {"pack", {{"pack_format", 15}, {"description", "Tessark — эмоции для чата"}}}};
  return fakes::make_zip(
      {fakes::ArchiveItem::file("pack.mcmeta", meta.dump(2)),
       fakes::ArchiveItem::file("assets/minecraft/lang/ru_ru.json",
                                nlohmann::json{{"tessark.emote.wave", "Помахать"}}.dump(2))});
}

// A launcher package of the programs in `folder`, as the site offers a build.
std::string launcher_package(const std::string& folder) {
  namespace fakes = veldoran::fakes;
  std::vector<fakes::ArchiveItem> items;
  for (const char* program : {"Veldoran", "Update", "Uninstall"}) {
    items.push_back(fakes::ArchiveItem::file(program, read_all(folder + "/" + program), 0755));
  }
  return fakes::make_zip(items);
}

// The request log's lines come from every fake's threads at once; each goes out whole.
class RequestLog {
 public:
  void write(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::cerr << line << std::endl;
  }

 private:
  std::mutex mutex_;
};

}  // namespace

int main(int argc, char** argv) {
  namespace fakes = veldoran::fakes;
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Outlives the fakes, whose threads write to it until they stop.
  RequestLog request_log;
  fakes::SyntheticVersionOptions options;
  options.id = "1.20.1";
  options.asset_count = 3;
  options.main_class = fakes::kFakeGameMainClass;
  options.client_jar = read_all(fakes::fake_game_jar());
  options.unserved_versions = 800;
  fakes::GameHostsFake hosts(fakes::make_synthetic_version(options));
  fakes::JavaRuntimeFake java({17});
  bool community_demo = false;
  bool friends_demo = false;
  std::string update_version;
  std::string update_folder;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--delay-ms" && i + 1 < argc) {
      hosts.delay_each_request(std::chrono::milliseconds(std::atoi(argv[++i])));
    } else if (arg == "--community-demo") {
      community_demo = true;
    } else if (arg == "--friends-demo") {
      friends_demo = true;
    } else if (arg == "--launcher-update" && i + 2 < argc) {
      update_version = argv[i + 1];
      update_folder = argv[i + 2];
      i += 2;
    }
  }
  fakes::SiteFake site;
  site.add_account({.username = "player",
                    .password = "password1",
                    .email = "player@example.org",
                    .privilege = "Игрок"});
  if (community_demo) site.enable_community_demo();
  if (!update_version.empty()) {
    site.offer_launcher_update(update_version, launcher_package(update_folder));
    site.offer_updater(read_all(update_folder + "/Update"));
  }
  site.serve("/tessark/Tessark-Emotes-RP.zip",
             {.body = tessark_resource_pack(), .content_type = "application/zip"});
  site.set_catalogue(playable_catalogue(options.id));
  // After the catalogue: the demo's game invite names a server of its list.
  if (friends_demo) site.enable_friends_demo();
  fakes::ArtifactIndexFake index;
  const std::string agent = read_all(fakes::fake_agent_jar());
  site.serve("/assets/authlib-injector/authlib-injector.jar", {.body = agent});
  for (fakes::FakeServer* server :
       {&site.server(), &hosts.server(), &java.server(), &index.server()}) {
    server->log_requests([&request_log](const std::string& line) { request_log.write(line); });
  }
  site.start();
  hosts.start();
  java.start();
  index.start();

  // The site first: its names must not be taken by another fake.
  const std::string connect_to =
      fakes::connect_to_entries({&site.server(), &hosts.server(), &java.server(), &index.server()});
  nlohmann::json ready{{"ca", fakes::test_ca_cert().string()},
                       {"connectTo", connect_to},
                       {"agentSha256", fakes::sha256_hex(agent)}};
  std::cout << ready.dump() << std::endl;

  int received = 0;
  sigwait(&stop_signals, &received);
  for (const auto& request : site.requests())
    std::cout << request.method << " " << request.path << "\n";
  std::cout.flush();
  return 0;
}

// The maker's site as a standalone loopback server for end-to-end tests and the demo.
// Prints one JSON line {"port", "ca", "connectTo"} on standard output, then serves until it is
// killed. The account "player" / "password1" can log in; a site sign-in is approved on its
// second poll (pass --no-auto-approve to approve through POST /launcher/auth/approve). With
// --catalogue-down the launcher manifest answers 503, so the servers catalogue finds no site.
// "--launcher-version V --launcher-package FILE" publishes a launcher build (with
// "--launcher-sha256 HEX" announcing another digest than the package's own;
// "--launcher-changelog TEXT" its notes).
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/fakes/lib/site_fake.h"
#include "tests/fakes/lib/tls_material.h"

int main(int argc, char** argv) {
  bool auto_approve = true;
  bool catalogue_down = false;
  veldoran::fakes::LauncherRelease release;
  std::string package_file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--no-auto-approve") {
      auto_approve = false;
    } else if (arg == "--catalogue-down") {
      catalogue_down = true;
    } else if (arg == "--launcher-version" && has_value) {
      release.version = argv[++i];
    } else if (arg == "--launcher-package" && has_value) {
      package_file = argv[++i];
    } else if (arg == "--launcher-sha256" && has_value) {
      release.sha256 = argv[++i];
    } else if (arg == "--launcher-changelog" && has_value) {
      release.changelog = argv[++i];
    }
  }

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Blocked before the server threads start so that only the wait below receives them.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  veldoran::fakes::SiteFake site;
  if (auto_approve) site.auto_approve_after_polls(2);
  if (!release.version.empty()) {
    std::ifstream in(package_file, std::ios::binary);
    release.package.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    site.publish_launcher(release);
  }
  if (catalogue_down) site.script_always("GET", "/api/launcher/manifest", {.status = 503});
  const int port = site.start();
  nlohmann::json ready{{"port", port},
                       {"ca", veldoran::fakes::test_ca_cert().string()},
                       {"connectTo", site.server().connect_to_entries()}};
  std::cout << ready.dump() << std::endl;

  int received = 0;
  sigwait(&stop_signals, &received);
  site.stop();
  return 0;
}

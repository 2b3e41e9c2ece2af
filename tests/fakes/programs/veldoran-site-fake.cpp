// The maker's site as a standalone loopback server for end-to-end tests and the demo.
// Prints one JSON line {"port", "ca", "connectTo"} on standard output, then serves until it is
// killed. The account "player" / "password1" can log in; a site sign-in is approved on its
// second poll (pass --no-auto-approve to approve through POST /launcher/auth/approve). With
// --catalogue-down the launcher manifest answers 503, so the servers catalogue finds no site.
// "--launcher-update VERSION PROGRAM" offers a launcher build whose package holds PROGRAM as the
// launcher's program file.
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/fakes/lib/archive_builder.h"
#include "tests/fakes/lib/site_fake.h"
#include "tests/fakes/lib/tls_material.h"

int main(int argc, char** argv) {
  bool auto_approve = true;
  bool catalogue_down = false;
  std::string update_version;
  std::string update_program;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-auto-approve") == 0) auto_approve = false;
    if (std::strcmp(argv[i], "--catalogue-down") == 0) catalogue_down = true;
    if (std::strcmp(argv[i], "--launcher-update") == 0 && i + 2 < argc) {
      update_version = argv[i + 1];
      update_program = argv[i + 2];
      i += 2;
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
  if (catalogue_down) site.script_always("GET", "/api/launcher/manifest", {.status = 503});
  if (!update_version.empty()) {
    std::ifstream in(update_program, std::ios::binary);
    std::string program{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string package = veldoran::fakes::make_zip(
        {veldoran::fakes::ArchiveItem::file("Veldoran", program, 0755),
         veldoran::fakes::ArchiveItem::file("readme.txt", "Veldoran " + update_version)});
    const std::string file = "/builds/Veldoran-" + update_version + ".zip";
    site.serve("/api/launcher/rust-beta/version",
               {.body = nlohmann::json{{"version", update_version},
                                       {"changelog", "Быстрее запуск и новые серверы"},
                                       {"downloadUrl", "https://veldoran.net" + file},
                                       {"sha256", veldoran::fakes::sha256_hex(package)}}
                            .dump()});
    site.serve(file, {.body = package, .content_type = "application/zip"});
  }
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

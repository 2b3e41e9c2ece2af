// The maker's site as a standalone loopback server for end-to-end tests and the demo.
// Prints one JSON line {"port", "ca", "connectTo"} on standard output, then serves until it is
// killed. The account "player" / "password1" can log in; a site sign-in is approved on its
// second poll (pass --no-auto-approve to approve through POST /launcher/auth/approve). With
// --catalogue-down the launcher manifest answers 503, so the servers catalogue finds no site.
#include <csignal>
#include <cstring>
#include <iostream>

#include <nlohmann/json.hpp>

#include "tests/fakes/lib/site_fake.h"
#include "tests/fakes/lib/tls_material.h"

int main(int argc, char** argv) {
  bool auto_approve = true;
  bool catalogue_down = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-auto-approve") == 0) auto_approve = false;
    if (std::strcmp(argv[i], "--catalogue-down") == 0) catalogue_down = true;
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

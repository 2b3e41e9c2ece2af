// The Discord desktop application's local IPC as a program, for end-to-end tests: listens at
// its one argument (a "discord-ipc-0" path), prints "ready" and then one line per frame it
// receives, "<connection> <opcode> <payload JSON>", until it is ended by a signal.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <iostream>

#include "tests/fakes/lib/discord_ipc_fake.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: veldoran-discord-fake <socket path>\n";
    return 64;
  }
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  veldoran::fakes::DiscordIpcFake fake(argv[1]);
  std::cout << "ready" << std::endl;
  std::size_t printed = 0;
  const timespec tick{0, 50'000'000};
  for (;;) {
    for (const auto& frames = fake.frames(); printed < frames.size(); ++printed) {
      const auto& frame = frames[printed];
      std::cout << frame.connection << ' ' << frame.opcode << ' ' << frame.payload.dump()
                << std::endl;
    }
    if (sigtimedwait(&ending, nullptr, &tick) > 0) return 0;
  }
}

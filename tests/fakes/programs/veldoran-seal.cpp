// Protects its one argument as the launcher protects the session cookie and prints the
// protected text: a process with a key cache of its own, for tests that need a secret sealed
// by an earlier run of the launcher.
#include <iostream>

#include "platform/protect.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: veldoran-seal <text>\n";
    return 64;
  }
  auto sealed = veldoran::platform::protect(argv[1]);
  if (!sealed) return 1;
  std::cout << *sealed << '\n';
  return 0;
}

// Protects its one argument as the launcher protects the session cookie and prints the
// protected text: a process with a key cache of its own, for tests that need a secret sealed
// by an earlier run of the launcher. With "--open", opens a protected text instead and prints
// the plain one (exit code 1 when no key it can have opens it): whether a key is still there.
#include <iostream>
#include <string_view>

#include "platform/protect.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--open") {
    auto plain = veldoran::platform::unprotect(argv[2]);
    if (!plain) return 1;
    std::cout << *plain << '\n';
    return 0;
  }
  if (argc != 2) {
    std::cerr << "usage: veldoran-seal <text> | veldoran-seal --open <protected text>\n";
    return 64;
  }
  auto sealed = veldoran::platform::protect(argv[1]);
  if (!sealed) return 1;
  std::cout << *sealed << '\n';
  return 0;
}

// A stand-in for a program the launcher starts (a new build, `Update`, `Uninstall`): appends one
// line to the file named by VELDORAN_LAUNCH_RECORD — its own path, each argument and its working
// folder, separated by tabs — and ends. It is an ELF program like the real ones, and carries
// their mark (platform/program_mark.h), so it passes as a program of ours.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const char* record = std::getenv("VELDORAN_LAUNCH_RECORD");
  if (record == nullptr) return 2;
  std::string line;
  char self[4096] = {};
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  line += length > 0 ? std::string(self, static_cast<std::size_t>(length)) : argv[0];
  for (int i = 1; i < argc; ++i) line += std::string("\t") + argv[i];
  char cwd[4096] = {};
  line += std::string("\tcwd=") + (::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?");
  std::ofstream(record, std::ios::app) << line << '\n';
  return 0;
}

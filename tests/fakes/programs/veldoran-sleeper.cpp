// A stand-in for a launcher of ours that is running: sleeps for the seconds given as its one
// argument, as sleep(1) does, and ends. It carries our programs' mark
// (platform/program_mark.h), so a build holding it passes as a build of ours.
#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return 0;
}

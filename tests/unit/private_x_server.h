// An Xvfb of the test's own on a free display (told by -displayfd on its standard output),
// stopped when the object goes.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/child_process.h"

namespace veldoran::testing {

class PrivateXServer {
 public:
  PrivateXServer() {
    platform::SpawnSpec spec;
    spec.program = "Xvfb";
    spec.search_path = true;
    spec.args = {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"};
    auto started = platform::spawn_child(spec);
    if (!started) return;
    child_.emplace(std::move(*started));
    std::string number;
    char c = 0;
    while (::read(child_->out.get(), &c, 1) == 1 && c != '\n') number.push_back(c);
    if (!number.empty()) display_ = ":" + number;
  }
  ~PrivateXServer() {
    if (!child_) return;
    ::kill(child_->process.pid(), SIGTERM);
    child_->process.wait();
  }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  const std::string& display() const { return display_; }

  // Points this process's GTK at the server (X11 only); false when it did not start.
  bool use() const {
    if (display_.empty()) return false;
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    return true;
  }

 private:
  std::optional<platform::SpawnedChild> child_;
  std::string display_;
};

}  // namespace veldoran::testing

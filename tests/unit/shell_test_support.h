// A recording stand-in for the application shell, for tests of command bodies and sinks.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/shell.h"
#include "platform/tray.h"

namespace veldoran::testing {

// A tray icon that a panel shows or not, as the test says; it keeps every tooltip and icon it
// is given.
class FakeTray : public platform::Tray {
 public:
  explicit FakeTray(bool host) : host(host) {}
  std::expected<void, std::string> set_icon(const platform::RgbaImage& image) override {
    icons.push_back(image);
    return {};
  }
  void set_tooltip(std::string_view title) override { tooltips.emplace_back(title); }
  bool host_present() const override { return host; }
  bool host;
  std::vector<std::string> tooltips;
  std::vector<platform::RgbaImage> icons;
};

class RecordingShell : public platform::Shell {
 public:
  struct Emitted {
    std::string event;
    std::string json_text;
  };

  void emit(std::string_view event, const nlohmann::json& payload) override {
    emit_serialized(event, payload.dump());
  }
  void emit_serialized(std::string_view event, const std::string& json_text) override {
    std::lock_guard lock(mutex);
    emitted.push_back({std::string(event), json_text});
  }
  void post_to_main(std::function<void()> work) override { work(); }
  void minimize_main() override { calls.push_back("minimize main"); }
  void hide_main() override {
    calls.push_back("hide main");
    hidden = true;
  }
  void focus_main() override {
    calls.push_back("focus main");
    hidden = false;
  }
  bool has_main_window() const override { return main_window; }
  bool main_hidden() const override { return main_window && hidden; }
  void show_main_minimized() override {
    calls.push_back("show main minimised");
    hidden = false;
  }
  void exit_application() override { calls.push_back("exit"); }
  std::expected<void, std::string> set_skip_taskbar(std::string_view label, bool skip) override {
    calls.push_back("skip taskbar " + std::string(label) + (skip ? " on" : " off"));
    return Shell::set_skip_taskbar(label, skip);
  }

  std::mutex mutex;
  bool main_window = true;
  // The main window is hidden (to the tray): neither shown nor minimised.
  bool hidden = false;
  std::vector<Emitted> emitted;
  std::vector<std::string> calls;
};

}  // namespace veldoran::testing

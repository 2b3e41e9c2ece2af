// The launcher's own desktop toast: a small borderless panel in the bottom-right corner of the
// work area that never takes the focus, shows one toast at a time for 6 seconds, plays a sound
// and reports a click. Everything it does happens on the main loop; callers on any thread only
// post to it and never wait for it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace veldoran::platform {

struct ToastContent {
  std::string name;
  std::string line2;
  std::string line3;
  // "dm", "friend-request", "friend-playing".
  std::string kind;
};

class ToastWindow {
 public:
  struct Hooks {
    // The next toast to show; called on the main loop whenever the window is free.
    std::function<std::optional<ToastContent>()> next;
    // A click outside the close corner, with the toast that was shown (main loop).
    std::function<void(const ToastContent&)> on_click;
    // The sound to play with each toast; the desktop's message sound when empty or failing,
    // a beep when that fails too.
    std::filesystem::path sound_file;
  };

  virtual ~ToastWindow() = default;
  // Asks the main loop to create the window; false when there is no display to show it on.
  virtual bool start() = 0;
  // Started and not failed (the window may still be being created).
  virtual bool available() const = 0;
  // The window exists.
  virtual bool ready() const = 0;
  // Shows the next toast when none is shown.
  virtual void show_next() = 0;
  // Destroys the window (main loop); later calls do nothing.
  virtual void stop() = 0;
};

// The GTK window (platform/linux/gui/toast_window.cpp).
std::shared_ptr<ToastWindow> make_toast_window(ToastWindow::Hooks hooks);

}  // namespace veldoran::platform

// The one small window of `Update` (and `Uninstall`): a borderless dark panel with the product
// name, a heading, a text card, up to three buttons and, in the progress layout, a bar with a
// status line. It lives on the main thread; a worker reaches it only through the `WindowPort`
// it hands out and the shared flags.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/update/ui_link.h"

namespace veldoran::updater {

enum class Layout { Prompt = 0, Progress = 1, Choice = 2, Message = 3 };

struct WindowSpec {
  bool uninstaller_scheme = false;
  // Names the window for the window manager; not drawn.
  std::string title;
  std::string brand = "Veldoran";
  std::string heading;
  std::string body;
  Layout layout = Layout::Message;
  std::string first;
  std::string second;
  std::optional<std::string> third;
};

class UpdaterWindow {
 public:
  // Creates and shows the window, centred on the screen. GTK must be initialised.
  explicit UpdaterWindow(const WindowSpec& spec);
  ~UpdaterWindow();
  UpdaterWindow(const UpdaterWindow&) = delete;
  UpdaterWindow& operator=(const UpdaterWindow&) = delete;

  std::shared_ptr<core::update::SharedFlags> flags() const;
  // Carries status, progress and the close request to the main loop; safe from any thread,
  // also after the window has gone (the calls are then dropped).
  std::shared_ptr<core::update::WindowPort> port() const;

  // Runs the main loop until the window is closed.
  void run();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The one-button message: the text trimmed and cut to 360 characters plus "…", the button
// "Закрыть"; the uninstaller scheme when the title, lower-cased, holds "удал". Returns when it
// is closed.
void show_message(const std::string& title, const std::string& text);

}  // namespace veldoran::updater

// The one small window of `Update` (and `Uninstall`): a borderless dark panel with rounded
// corners, the product name, a heading, a text card, up to three buttons and, in the progress
// layout, a bar with a status line, placed by `layout_window` so that every text is shown
// whole (a card text too long for the screen scrolls: wheel, keys or the scroll bar). It lives
// on the main thread; a worker reaches it only through the `WindowPort` it hands out and the
// shared flags. Once "Отмена" is pressed in the progress layout the status line keeps saying
// "Отмена…" until the flow has stopped: later statuses only move the bar. Closing the progress
// window (its close glyph, or the desktop's close) cancels as "Отмена" does. Once the flow can no
// longer stop (`UiLink::close_cancel`: the install has begun), "Отмена" is unavailable (greyed,
// out of the keyboard's reach, told as such to screen readers), the close glyph dimmed, and
// neither it nor the desktop's close takes the window away: it stays until the flow ends. What the
// window shows is also its accessible text (the heading as the name; the card, and the percent and
// status of the progress layout, as the description), for screen readers.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "core/update/ui_link.h"
#include "updater/window_layout.h"

namespace veldoran::updater {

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

// The characters of a message's text shown before `show_message` cuts it.
inline constexpr std::size_t kMessageTextLimit = 360;

// The one-button message: `title` names the window and is its heading unless a `heading` is
// given (an error's: what failed); the text trimmed and cut to `kMessageTextLimit` characters
// plus "…", then `footer` (when given) as the card's last paragraph, the button "Закрыть"; the
// uninstaller scheme when the title, lower-cased, holds "удал". Returns when it is closed.
void show_message(const std::string& title, const std::string& text, const std::string& footer = {},
                  const std::string& heading = {});

// The same for a text that is shown whole, however long (it scrolls in the card): a result
// that names folders and files, where a cut would lose what matters.
void show_whole_message(const std::string& title, const std::string& text,
                        const std::string& footer = {}, const std::string& heading = {});

}  // namespace veldoran::updater

// Where everything of the updater's window goes, worked out from its texts before the window
// is made. The four layouts keep their usual places while the texts fit them; a longer heading
// or card text grows the card and moves what lies below it down, and the window with it. A card
// text too long for `max_height` scrolls inside the card, while its last line (the prompt's
// question, an error's hint) stays in view below it. The percent figure, the bar and the
// status line of the progress layout each have a row of their own under the card.
#pragma once

#include <pango/pango.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veldoran::updater {

enum class Layout { Prompt = 0, Progress = 1, Choice = 2, Message = 3 };

struct WindowSpec {
  bool uninstaller_scheme = false;
  // Names the window for the window manager; not drawn.
  std::string title;
  std::string brand = "Veldoran";
  std::string heading;
  std::string body;
  // The card's last paragraph, kept in view under the body; empty: none.
  std::string footer;
  Layout layout = Layout::Message;
  std::string first;
  std::string second;
  std::optional<std::string> third;
};

struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  int right() const { return x + width; }
  int bottom() const { return y + height; }
  bool empty() const { return width <= 0 || height <= 0; }
  bool contains(double px, double py) const {
    return px >= x && px < right() && py >= y && py < bottom();
  }
  bool overlaps(const Box& other) const {
    return !empty() && !other.empty() && x < other.right() && other.x < right() &&
           y < other.bottom() && other.y < bottom();
  }
};

// Button ids: 1001 the first (primary), 1002 the second (cancel), 1003 the third.
struct ButtonPlace {
  int id = 0;
  Box box;
  std::string text;
};

struct WindowGeometry {
  int width = 0;
  int height = 0;
  Box close_box;
  Box emblem;
  Box brand;
  Box heading;
  Box card;
  // The accent strip at the card's left edge.
  Box card_bar;
  // The part of the card the body is shown in; when it scrolls, a scroll bar runs in `scroll`.
  Box body;
  Box footer;
  Box scroll;
  // Progress layout only (empty otherwise).
  Box percent;
  Box bar;
  Box status;
  // The body's whole height and one line's: more than `body.height` scrolls, a line at a time.
  int body_height = 0;
  int body_line = 0;
  std::vector<ButtonPlace> buttons;

  bool scrolls() const { return body_height > body.height; }
};

// The window's rows for `spec`, no taller than `max_height` unless the fixed rows alone are
// (the card keeps at least three lines of body).
WindowGeometry layout_window(const WindowSpec& spec, PangoContext* context, int max_height);

// The texts of `spec` (and a progress `status`) that `geometry` does not show whole, by name:
// "brand", "heading", "body", "footer", "status", "percent" and each button's text. A body that
// scrolls counts as whole; an empty answer means everything fits. Boxes that overlap one
// another, or leave the window, are named as "overlap: <a>/<b>" and "outside: <a>".
std::vector<std::string> layout_faults(const WindowGeometry& geometry, const WindowSpec& spec,
                                       PangoContext* context, std::string_view status = {});

}  // namespace veldoran::updater

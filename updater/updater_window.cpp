#include "updater/updater_window.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>

#include "core/common/utilities.h"
#include "core/update/update_flows.h"
#include "updater/window_text.h"

namespace veldoran::updater {

namespace {

struct Rgb {
  double r, g, b;
};

constexpr Rgb hex(unsigned v) {
  return {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0};
}

struct Scheme {
  Rgb accent;
  Rgb title;
  Rgb card_border;
};

constexpr Scheme kUpdateScheme{hex(0xC9A254), hex(0xE8C878), hex(0x463A24)};
constexpr Scheme kUninstallScheme{hex(0xE8786E), hex(0xFFA096), hex(0x502826)};

// The corners of the window's outline: quarter circles of a 14 × 14 ellipse.
constexpr double kCornerRadius = 7;
// The window never grows past this height, nor past the screen's work area; a longer card
// text scrolls.
constexpr int kMaxHeight = 640;
// Mouse wheel notch: three lines.
constexpr int kWheelLines = 3;

void set_colour(cairo_t* cr, Rgb c) {
  cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -G_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, G_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, G_PI / 2, G_PI);
  cairo_arc(cr, x + radius, y + radius, radius, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

const char* kCss = R"(
button.vd { border-radius: 5px; font-family: "Segoe UI", Inter, sans-serif; font-weight: 600;
  font-size: 15px; min-height: 0; padding: 0; background-image: none; box-shadow: none;
  text-shadow: none; outline-style: none; }
button.vd:focus { outline: 1px solid #FFFFFF; outline-offset: -4px; }
button.vd-plain { background-color: #1C2230; color: #F0F2F8; border: 1px solid #465064; }
button.vd-plain:active { background-color: #283040; }
button.vd-plain:disabled { background-color: #141822; color: #5C6474; border-color: #2A3040; }
button.vd-danger { background-color: #D25F58; color: #F0F2F8; border: 1px solid #782824; }
button.vd-danger:active { background-color: #B44640; }
button.vd-primary { background-color: #E8C878; color: #120E0A; border: 1px solid #C9A254; }
button.vd-primary:active { background-color: #C9A254; }
button.vd-primary.uninstall { background-color: #FFA096; border-color: #E8786E; }
button.vd-primary.uninstall:active { background-color: #E8786E; }
window.vd-window { background-color: #0A0C12; }
)";

}  // namespace

struct UpdaterWindow::State {
  WindowSpec spec;
  Scheme scheme;
  WindowGeometry g;
  TextContext text = new_text_context();
  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;
  GMainLoop* loop = nullptr;
  std::string status;
  std::uint32_t percent = 0;
  bool hover = false;
  bool alive = true;
  // "Отмена" was pressed in the progress layout: the status line stays "Отмена…".
  bool cancelling = false;
  // The progress layout's "Отмена", made unavailable once the flow can no longer stop.
  GtkWidget* cancel_button = nullptr;
  // The flow can no longer stop: "Отмена" is unavailable and the close glyph dimmed and inert.
  bool cancel_closed = false;
  // The accessible text last given (`describe`).
  std::string described;
  // How far the card's text is scrolled, in pixels; the scroll bar's drag and the part of a
  // wheel notch not yet scrolled.
  int scrolled = 0;
  std::optional<double> drag_grab;
  double wheel_rest = 0;
  std::shared_ptr<core::update::SharedFlags> flags = std::make_shared<core::update::SharedFlags>();

  void close() {
    if (window) gtk_widget_destroy(window);
  }
};

namespace {

using State = UpdaterWindow::State;

// What the window shows, as its accessible text: the heading as the name; the card, then in the
// progress layout the percent and the status line (one line each), as the description. Told
// only when it changed: a download reports far more often than its figures change.
void describe(State& s) {
  if (!s.area) return;
  AtkObject* accessible = gtk_widget_get_accessible(s.area);
  if (!accessible) return;
  std::string text = s.spec.body;
  if (!s.spec.footer.empty()) text += "\n\n" + s.spec.footer;
  if (s.spec.layout == Layout::Progress) {
    text += "\n\n" + std::to_string(s.percent) + "%\n" + s.status;
  }
  if (text == s.described) return;
  s.described = text;
  atk_object_set_name(accessible, s.spec.heading.c_str());
  atk_object_set_description(accessible, text.c_str());
}

// The program's mark in the icon's place: a rounded tile in the scheme's colours with a "V".
void draw_emblem(cairo_t* cr, const Scheme& scheme) {
  cairo_pattern_t* tile = cairo_pattern_create_linear(28, 22, 68, 62);
  cairo_pattern_add_color_stop_rgb(tile, 0, scheme.title.r, scheme.title.g, scheme.title.b);
  cairo_pattern_add_color_stop_rgb(tile, 1, scheme.accent.r, scheme.accent.g, scheme.accent.b);
  rounded_rect(cr, 28, 22, 40, 40, 9);
  cairo_set_source(cr, tile);
  cairo_fill(cr);
  cairo_pattern_destroy(tile);
  cairo_set_line_width(cr, 4.5);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  set_colour(cr, hex(0x120E0A));
  cairo_move_to(cr, 38, 33);
  cairo_line_to(cr, 48, 52);
  cairo_line_to(cr, 58, 33);
  cairo_stroke(cr);
  cairo_set_line_width(cr, 1);
}

// `text` in its role's font in `box`, from the box's top or centred in its height.
void draw_text(const State& s, cairo_t* cr, TextRole role, const std::string& text, const Box& box,
               Rgb colour, bool centre_v = false, int lift = 0) {
  TextLayout layout = new_text_layout(s.text.get(), role, text, box.width);
  int tw = 0;
  int th = 0;
  pango_layout_get_pixel_size(layout.get(), &tw, &th);
  set_colour(cr, colour);
  cairo_move_to(cr, box.x, (centre_v ? box.y + (box.height - th) / 2.0 : box.y) - lift);
  pango_cairo_show_layout(cr, layout.get());
}

int max_scroll(const State& s) {
  return std::max(0, s.g.body_height - s.g.body.height);
}

// The scroll bar's thumb in the scroll column.
Box scroll_thumb(const State& s) {
  const Box& track = s.g.scroll;
  const int thumb = std::max(20, track.height * track.height / std::max(1, s.g.body_height));
  const int travel = std::max(0, track.height - thumb);
  const int top = track.y + (max_scroll(s) == 0 ? 0 : s.scrolled * travel / max_scroll(s));
  return {track.x, top, track.width, thumb};
}

void scroll_to(State& s, int offset) {
  const int line = std::max(1, s.g.body_line);
  // Whole lines, so that the view starts with a whole line; the end is always reachable.
  int snapped = (offset + line / 2) / line * line;
  snapped = std::clamp(snapped, 0, max_scroll(s));
  if (offset >= max_scroll(s)) snapped = max_scroll(s);
  if (snapped == s.scrolled) return;
  s.scrolled = snapped;
  gtk_widget_queue_draw_area(s.area, s.g.card.x, s.g.card.y, s.g.card.width, s.g.card.height);
}

void scroll_lines(State& s, int lines) {
  scroll_to(s, s.scrolled + lines * s.g.body_line);
}

gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* s = static_cast<State*>(data);
  const WindowGeometry& g = s->g;
  const int w = g.width;
  const int h = g.height;

  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 0, h);
  cairo_pattern_add_color_stop_rgb(gradient, 0, 0x0A / 255.0, 0x0C / 255.0, 0x12 / 255.0);
  cairo_pattern_add_color_stop_rgb(gradient, 1, 0x12 / 255.0, 0x16 / 255.0, 0x20 / 255.0);
  cairo_set_source(cr, gradient);
  cairo_paint(cr);
  cairo_pattern_destroy(gradient);

  set_colour(cr, s->scheme.accent);
  cairo_rectangle(cr, 0, 0, w, 3);
  cairo_fill(cr);
  // The frame follows the window's rounded outline.
  set_colour(cr, hex(0x303644));
  cairo_set_line_width(cr, 1);
  rounded_rect(cr, 0.5, 0.5, w - 1, h - 1, kCornerRadius - 0.5);
  cairo_stroke(cr);

  const Rgb glyph = s->cancel_closed ? hex(0x3C4350) : s->hover ? hex(0xE6EAF0) : hex(0x78808C);
  draw_text(*s, cr, TextRole::CloseGlyph, "×", g.close_box, glyph, true);
  draw_emblem(cr, s->scheme);
  draw_text(*s, cr, TextRole::Brand, s->spec.brand, g.brand, s->scheme.title, true);
  draw_text(*s, cr, TextRole::Heading, s->spec.heading, g.heading, hex(0xF0F2F8));

  const Box& card = g.card;
  rounded_rect(cr, card.x + 0.5, card.y + 0.5, card.width - 1, card.height - 1, 6);
  set_colour(cr, hex(0x10141E));
  cairo_fill_preserve(cr);
  set_colour(cr, s->scheme.card_border);
  cairo_stroke(cr);
  set_colour(cr, s->scheme.accent);
  cairo_rectangle(cr, g.card_bar.x, g.card_bar.y, g.card_bar.width, g.card_bar.height);
  cairo_fill(cr);
  cairo_save(cr);
  cairo_rectangle(cr, g.body.x, g.body.y, g.body.width, g.body.height);
  cairo_clip(cr);
  draw_text(*s, cr, TextRole::Body, s->spec.body, g.body, hex(0x9CA8BA), false, s->scrolled);
  cairo_restore(cr);
  if (!s->spec.footer.empty()) {
    draw_text(*s, cr, TextRole::Body, s->spec.footer, g.footer, hex(0x9CA8BA));
  }
  if (g.scrolls()) {
    const Box thumb = scroll_thumb(*s);
    rounded_rect(cr, g.scroll.x, g.scroll.y, g.scroll.width, g.scroll.height, 2);
    set_colour(cr, s->scheme.card_border);
    cairo_fill(cr);
    rounded_rect(cr, thumb.x, thumb.y, thumb.width, thumb.height, 2);
    set_colour(cr, s->drag_grab ? s->scheme.title : s->scheme.accent);
    cairo_fill(cr);
  }

  if (s->spec.layout == Layout::Progress) {
    const Box& bar = g.bar;
    rounded_rect(cr, bar.x + 0.5, bar.y + 0.5, bar.width - 1, bar.height - 1, 4);
    set_colour(cr, hex(0x1E2432));
    cairo_fill_preserve(cr);
    set_colour(cr, hex(0x303644));
    cairo_stroke(cr);
    if (s->percent != 0) {
      const int fill =
          std::min(bar.width, std::max(static_cast<int>(s->percent) * bar.width / 100, 8));
      rounded_rect(cr, bar.x, bar.y, fill, bar.height, 4);
      set_colour(cr, s->scheme.accent);
      cairo_fill(cr);
      if (fill > 4) {
        set_colour(cr, s->scheme.title);
        cairo_rectangle(cr, bar.x + 2, bar.y + 2, fill - 4, 3);
        cairo_fill(cr);
      }
    }
    draw_text(*s, cr, TextRole::Percent, std::to_string(s->percent) + "%", g.percent,
              s->scheme.title);
    if (!s->status.empty()) {
      draw_text(*s, cr, TextRole::Status, s->status, g.status, hex(0xF0F2F8));
    }
  }
  return TRUE;
}

// The scroll column, a little wider than the bar it shows, for the pointer.
bool on_scroll_column(const State& s, double x, double y) {
  const Box& track = s.g.scroll;
  return s.g.scrolls() && x >= track.x - 6 && x < track.right() + 6 && y >= track.y &&
         y < track.bottom();
}

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* s = static_cast<State*>(data);
  if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return FALSE;
  if (s->g.close_box.contains(event->x, event->y)) return TRUE;
  if (on_scroll_column(*s, event->x, event->y)) {
    const Box thumb = scroll_thumb(*s);
    if (event->y >= thumb.y && event->y < thumb.bottom()) {
      s->drag_grab = event->y - thumb.y;
      gtk_widget_queue_draw_area(s->area, s->g.scroll.x, s->g.scroll.y, s->g.scroll.width,
                                 s->g.scroll.height);
    } else {
      const int page = std::max(s->g.body_line, s->g.body.height - s->g.body_line);
      scroll_to(*s, s->scrolled + (event->y < thumb.y ? -page : page));
    }
    return TRUE;
  }
  if (event->y < 56) {
    gtk_window_begin_move_drag(GTK_WINDOW(s->window), 1, static_cast<int>(event->x_root),
                               static_cast<int>(event->y_root), event->time);
  }
  return TRUE;
}

gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* s = static_cast<State*>(data);
  if (event->button != 1) return TRUE;
  if (s->drag_grab) {
    s->drag_grab.reset();
    gtk_widget_queue_draw_area(s->area, s->g.scroll.x, s->g.scroll.y, s->g.scroll.width,
                               s->g.scroll.height);
    return TRUE;
  }
  // Once the flow can no longer stop, closing would only hide an install that goes on.
  if (s->g.close_box.contains(event->x, event->y) && s->flags->ask_cancel()) {
    s->flags->choice = 2;
    s->close();
  }
  return TRUE;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* s = static_cast<State*>(data);
  if (s->drag_grab) {
    const Box thumb = scroll_thumb(*s);
    const int travel = s->g.scroll.height - thumb.height;
    if (travel > 0) {
      const double top = event->y - *s->drag_grab - s->g.scroll.y;
      scroll_to(*s, static_cast<int>(top * max_scroll(*s) / travel));
    }
    return TRUE;
  }
  const bool hover = !s->cancel_closed && s->g.close_box.contains(event->x, event->y);
  if (hover != s->hover) {
    s->hover = hover;
    const Box& box = s->g.close_box;
    gtk_widget_queue_draw_area(s->area, box.x, box.y, box.width, box.height);
  }
  return FALSE;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  auto* s = static_cast<State*>(data);
  if (!s->g.scrolls()) return FALSE;
  switch (event->direction) {
    case GDK_SCROLL_UP:
      scroll_lines(*s, -kWheelLines);
      break;
    case GDK_SCROLL_DOWN:
      scroll_lines(*s, kWheelLines);
      break;
    case GDK_SCROLL_SMOOTH: {
      s->wheel_rest += event->delta_y * kWheelLines;
      const int lines = static_cast<int>(s->wheel_rest);
      s->wheel_rest -= lines;
      if (lines != 0) scroll_lines(*s, lines);
      break;
    }
    default:
      return FALSE;
  }
  return TRUE;
}

// Arrows, page keys, Home and End scroll a card text that scrolls; Tab still moves between the
// buttons and Enter or Space presses the focused one.
gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* s = static_cast<State*>(data);
  if (!s->g.scrolls()) return FALSE;
  const int page = std::max(1, s->g.body.height / std::max(1, s->g.body_line) - 1);
  switch (event->keyval) {
    case GDK_KEY_Up:
      scroll_lines(*s, -1);
      return TRUE;
    case GDK_KEY_Down:
      scroll_lines(*s, 1);
      return TRUE;
    case GDK_KEY_Page_Up:
      scroll_lines(*s, -page);
      return TRUE;
    case GDK_KEY_Page_Down:
      scroll_lines(*s, page);
      return TRUE;
    case GDK_KEY_Home:
      scroll_to(*s, 0);
      return TRUE;
    case GDK_KEY_End:
      scroll_to(*s, max_scroll(*s));
      return TRUE;
    default:
      return FALSE;
  }
}

struct ButtonData {
  State* state;
  int id;
};

void on_clicked(GtkButton*, gpointer data) {
  auto* b = static_cast<ButtonData*>(data);
  State* s = b->state;
  switch (b->id) {
    case 1001:
      s->flags->choice = 1;
      if (s->spec.layout != Layout::Progress) s->close();
      break;
    case 1002:
      // A click that came as the flow passed its last point of return: the button is being made
      // unavailable, and the click says nothing.
      if (!s->flags->ask_cancel()) break;
      s->flags->choice = 2;
      if (s->spec.layout == Layout::Progress) {
        s->status = "Отмена…";
        s->cancelling = true;
        describe(*s);
        gtk_widget_queue_draw(s->area);
      } else {
        s->close();
      }
      break;
    case 1003:
      s->flags->choice = 3;
      s->close();
      break;
    default:
      break;
  }
}

void add_button(State* s, GtkWidget* fixed, const ButtonPlace& place) {
  GtkWidget* button = gtk_button_new_with_label(place.text.c_str());
  GtkStyleContext* style = gtk_widget_get_style_context(button);
  gtk_style_context_add_class(style, "vd");
  if (place.id == 1001) {
    gtk_style_context_add_class(style, "vd-primary");
    if (s->spec.uninstaller_scheme) gtk_style_context_add_class(style, "uninstall");
  } else if (place.id == 1003 && s->spec.uninstaller_scheme) {
    gtk_style_context_add_class(style, "vd-danger");
  } else {
    gtk_style_context_add_class(style, "vd-plain");
  }
  gtk_widget_set_size_request(button, place.box.width, place.box.height);
  gtk_fixed_put(GTK_FIXED(fixed), button, place.box.x, place.box.y);
  if (place.id == 1002 && s->spec.layout == Layout::Progress) s->cancel_button = button;
  auto* data = new ButtonData{s, place.id};
  g_signal_connect_data(
      button, "clicked", G_CALLBACK(on_clicked), data,
      [](gpointer d, GClosure*) { delete static_cast<ButtonData*>(d); }, GConnectFlags{});
}

// The tallest the window may be: the primary screen's work area, less a margin.
int screen_room() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return kMaxHeight;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return std::min(kMaxHeight, area.height - 48);
}

// Clicks and drawing outside the rounded outline go to what lies below, with or without a
// compositor.
void shape_window(GtkWidget* window, int width, int height) {
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, width, height);
  cairo_t* cr = cairo_create(mask);
  rounded_rect(cr, 0, 0, width, height, kCornerRadius);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
  gtk_widget_shape_combine_region(window, region);
  cairo_region_destroy(region);
  cairo_surface_destroy(mask);
}

void install_css() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, kCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// Runs `fn` on the main loop, where the window lives, unless the window is gone by then.
void post(std::weak_ptr<State> weak, std::function<void(State&)> fn) {
  struct Call {
    std::weak_ptr<State> state;
    std::function<void(State&)> fn;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* call = static_cast<Call*>(data);
        if (auto s = call->state.lock(); s && s->alive) call->fn(*s);
        return G_SOURCE_REMOVE;
      },
      new Call{std::move(weak), std::move(fn)},
      [](gpointer data) { delete static_cast<Call*>(data); });
}

class GtkPort : public core::update::WindowPort {
 public:
  explicit GtkPort(std::weak_ptr<State> state) : state_(std::move(state)) {}
  void show_status(std::string text) override {
    post(state_, [text = std::move(text)](State& s) {
      // The flow goes on to its next check for the cancel; until then its statuses (a download
      // still counting up) would read as if the click had been ignored.
      if (s.cancelling) return;
      s.status = text;
      describe(s);
      gtk_widget_queue_draw(s.area);
    });
  }
  void cancel_closed() override {
    post(state_, [](State& s) {
      s.cancel_closed = true;
      s.hover = false;
      if (s.cancel_button) gtk_widget_set_sensitive(s.cancel_button, FALSE);
      gtk_widget_queue_draw(s.area);
    });
  }
  void show_progress(std::uint32_t percent) override {
    post(state_, [percent](State& s) {
      s.percent = std::min<std::uint32_t>(percent, 100);
      describe(s);
      gtk_widget_queue_draw(s.area);
    });
  }
  void finish() override {
    post(state_, [](State& s) { s.close(); });
  }

 private:
  std::weak_ptr<State> state_;
};

}  // namespace

UpdaterWindow::UpdaterWindow(const WindowSpec& spec) : state_(std::make_shared<State>()) {
  install_css();
  State* s = state_.get();
  s->spec = spec;
  s->scheme = spec.uninstaller_scheme ? kUninstallScheme : kUpdateScheme;
  s->g = layout_window(spec, s->text.get(), screen_room());
  const int width = s->g.width;
  const int height = s->g.height;
  if (spec.layout == Layout::Progress) s->status = "Подготовка…";

  s->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(s->window), spec.title.c_str());
  gtk_window_set_role(GTK_WINDOW(s->window),
                      spec.uninstaller_scheme ? "VeldoranUninstallUI" : "VeldoranUpdaterUI");
  gtk_window_set_decorated(GTK_WINDOW(s->window), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(s->window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(s->window), width, height);
  gtk_widget_set_size_request(s->window, width, height);
  gtk_window_set_position(GTK_WINDOW(s->window), GTK_WIN_POS_CENTER);
  gtk_style_context_add_class(gtk_widget_get_style_context(s->window), "vd-window");
  g_signal_connect(s->window, "key-press-event", G_CALLBACK(on_key), s);

  GtkWidget* fixed = gtk_fixed_new();
  s->area = gtk_drawing_area_new();
  gtk_widget_set_size_request(s->area, width, height);
  gtk_widget_add_events(s->area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                     GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK |
                                     GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
  g_signal_connect(s->area, "draw", G_CALLBACK(on_draw), s);
  g_signal_connect(s->area, "button-press-event", G_CALLBACK(on_press), s);
  g_signal_connect(s->area, "button-release-event", G_CALLBACK(on_release), s);
  g_signal_connect(s->area, "motion-notify-event", G_CALLBACK(on_motion), s);
  g_signal_connect(s->area, "scroll-event", G_CALLBACK(on_scroll), s);
  gtk_fixed_put(GTK_FIXED(fixed), s->area, 0, 0);
  for (const auto& place : s->g.buttons) add_button(s, fixed, place);
  gtk_container_add(GTK_CONTAINER(s->window), fixed);
  // Closed by the desktop (Alt+F4, the window list): in the progress layout as by the close
  // glyph, so that no download goes on without a window, and refused as it is once the flow
  // can no longer stop.
  g_signal_connect(s->window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* st = static_cast<State*>(data);
                     if (st->spec.layout != Layout::Progress) return FALSE;
                     return st->flags->ask_cancel() ? FALSE : TRUE;
                   }),
                   s);
  g_signal_connect(s->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* st = static_cast<State*>(data);
                     st->alive = false;
                     st->window = nullptr;
                     if (st->loop) g_main_loop_quit(st->loop);
                   }),
                   s);
  gtk_widget_realize(s->window);
  shape_window(s->window, width, height);
  describe(*s);
  gtk_widget_show_all(s->window);
}

UpdaterWindow::~UpdaterWindow() {
  state_->alive = false;
  if (state_->window) gtk_widget_destroy(state_->window);
  if (state_->loop) g_main_loop_unref(state_->loop);
  // What follows a window may block the main thread for a while (the uninstaller removes files
  // right after its question): the window's removal goes to the screen now.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

std::shared_ptr<core::update::SharedFlags> UpdaterWindow::flags() const {
  return state_->flags;
}

std::shared_ptr<core::update::WindowPort> UpdaterWindow::port() const {
  return std::make_shared<GtkPort>(state_);
}

void UpdaterWindow::run() {
  if (!state_->window) return;
  if (!state_->loop) state_->loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(state_->loop);
}

namespace {

void run_message(const std::string& title, std::string body, const std::string& footer,
                 const std::string& heading) {
  gchar* lower = g_utf8_strdown(title.c_str(), -1);
  const bool uninstall = std::string(lower).find("удал") != std::string::npos;
  g_free(lower);
  WindowSpec spec;
  spec.uninstaller_scheme = uninstall;
  spec.title = title;
  spec.heading = heading.empty() ? title : heading;
  spec.body = std::move(body);
  spec.footer = footer;
  spec.layout = Layout::Message;
  spec.first = "Закрыть";
  UpdaterWindow window(spec);
  window.run();
}

}  // namespace

void show_message(const std::string& title, const std::string& text, const std::string& footer,
                  const std::string& heading) {
  run_message(title, core::update::build_prompt_text(text, kMessageTextLimit), footer, heading);
}

void show_whole_message(const std::string& title, const std::string& text,
                        const std::string& footer, const std::string& heading) {
  run_message(title, std::string(core::trim_space(text)), footer, heading);
}

}  // namespace veldoran::updater

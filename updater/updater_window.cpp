#include "updater/updater_window.h"

#include <gtk/gtk.h>

#include <atomic>
#include <functional>

#include "core/common/utilities.h"
#include "core/update/update_flows.h"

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

constexpr int kWidth = 500;
constexpr GdkRectangle kCloseBox{454, 10, 36, 36};
constexpr GdkRectangle kBar{28, 182, 428, 18};
// The message layout is taller than the other short ones, with its button below the card, so
// that an error's own text (after its one-line summary and a blank line) is readable.
constexpr int kMessageHeight = 360;
constexpr int kMessageButtonY = 290;
constexpr int kMessageCardBottom = 278;
constexpr const char* kFontFamily = "Segoe UI,Inter,DejaVu Sans,sans-serif";

int layout_height(Layout layout) {
  switch (layout) {
    case Layout::Prompt:
      return 360;
    case Layout::Progress:
      return 340;
    case Layout::Choice:
      return 500;
    case Layout::Message:
      return kMessageHeight;
  }
  return 300;
}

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

bool inside(const GdkRectangle& r, double x, double y) {
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

// Text in a box: `lines` 1 keeps one line (cut with an ellipsis), 0 wraps words and cuts the
// last line that fits; `align_right` and `centre_v` place it in the box.
void draw_text(cairo_t* cr, const std::string& text, int px, int weight, Rgb colour, double x,
               double y, double w, double h, bool one_line, bool align_right = false,
               bool centre_v = false, bool centre_h = false) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string(kFontFamily);
  pango_font_description_set_absolute_size(font, px * PANGO_SCALE);
  pango_font_description_set_weight(font, static_cast<PangoWeight>(weight));
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, text.c_str(), -1);
  pango_layout_set_width(layout, static_cast<int>(w * PANGO_SCALE));
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  if (one_line) {
    pango_layout_set_height(layout, 0);
  } else {
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_height(layout, static_cast<int>(h * PANGO_SCALE));
  }
  if (align_right) pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
  if (centre_h) pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  int tw = 0;
  int th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  set_colour(cr, colour);
  cairo_move_to(cr, x, centre_v ? y + (h - th) / 2 : y);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

const char* kCss = R"(
button.vd { border-radius: 5px; font-family: "Segoe UI", Inter, sans-serif; font-weight: 600;
  font-size: 15px; min-height: 0; padding: 0; background-image: none; box-shadow: none;
  text-shadow: none; outline-style: none; }
button.vd:focus { outline: 1px solid #FFFFFF; outline-offset: -4px; }
button.vd-plain { background-color: #1C2230; color: #F0F2F8; border: 1px solid #465064; }
button.vd-plain:active { background-color: #283040; }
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
  int height = 300;
  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;
  GMainLoop* loop = nullptr;
  std::string status;
  std::uint32_t percent = 0;
  bool hover = false;
  bool alive = true;
  std::shared_ptr<core::update::SharedFlags> flags = std::make_shared<core::update::SharedFlags>();

  void close() {
    if (window) gtk_widget_destroy(window);
  }
};

namespace {

using State = UpdaterWindow::State;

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

gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* s = static_cast<State*>(data);
  const int w = kWidth;
  const int h = s->height;
  const bool progress = s->spec.layout == Layout::Progress;

  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 0, h);
  cairo_pattern_add_color_stop_rgb(gradient, 0, 0x0A / 255.0, 0x0C / 255.0, 0x12 / 255.0);
  cairo_pattern_add_color_stop_rgb(gradient, 1, 0x12 / 255.0, 0x16 / 255.0, 0x20 / 255.0);
  cairo_set_source(cr, gradient);
  cairo_paint(cr);
  cairo_pattern_destroy(gradient);

  set_colour(cr, s->scheme.accent);
  cairo_rectangle(cr, 0, 0, w, 3);
  cairo_fill(cr);
  set_colour(cr, hex(0x303644));
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
  cairo_stroke(cr);

  draw_text(cr, "×", 22, 400, s->hover ? hex(0xE6EAF0) : hex(0x78808C), kCloseBox.x, kCloseBox.y,
            kCloseBox.width, kCloseBox.height, true, false, true, true);
  draw_emblem(cr, s->scheme);
  draw_text(cr, s->spec.brand, 28, 700, s->scheme.title, 80, 24, w - 28 - 80, 34, true, false,
            true);
  draw_text(cr, s->spec.heading, 17, 600, hex(0xF0F2F8), 28, 78, w - 56, 34, false);

  const bool message = s->spec.layout == Layout::Message;
  const int card_bottom = progress ? 168 : message ? kMessageCardBottom : 228;
  rounded_rect(cr, 28.5, 122.5, w - 56 - 1, card_bottom - 122 - 1, 6);
  set_colour(cr, hex(0x10141E));
  cairo_fill_preserve(cr);
  set_colour(cr, s->scheme.card_border);
  cairo_stroke(cr);
  set_colour(cr, s->scheme.accent);
  cairo_rectangle(cr, 29, 132, 3, card_bottom - 10 - 132);
  cairo_fill(cr);
  draw_text(cr, s->spec.body, 14, 400, hex(0x9CA8BA), 46, 136, w - 42 - 46, card_bottom - 12 - 136,
            false);

  if (progress) {
    const GdkRectangle bar = kBar;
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
    draw_text(cr, std::to_string(s->percent) + "%", 14, 400, s->scheme.title,
              bar.x + bar.width - 52, bar.y - 22, 52, 20, true, true);
    if (!s->status.empty()) {
      draw_text(cr, s->status, 14, 400, hex(0xF0F2F8), 28, bar.y + bar.height + 12, w - 84 - 28, 24,
                true);
    }
  }
  return TRUE;
}

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* s = static_cast<State*>(data);
  if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return FALSE;
  if (inside(kCloseBox, event->x, event->y)) return TRUE;
  if (event->y < 56) {
    gtk_window_begin_move_drag(GTK_WINDOW(s->window), 1, static_cast<int>(event->x_root),
                               static_cast<int>(event->y_root), event->time);
  }
  return TRUE;
}

gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* s = static_cast<State*>(data);
  if (event->button == 1 && inside(kCloseBox, event->x, event->y)) {
    s->flags->cancel = true;
    s->flags->choice = 2;
    s->close();
  }
  return TRUE;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* s = static_cast<State*>(data);
  const bool hover = inside(kCloseBox, event->x, event->y);
  if (hover != s->hover) {
    s->hover = hover;
    gtk_widget_queue_draw_area(s->area, kCloseBox.x, kCloseBox.y, kCloseBox.width,
                               kCloseBox.height);
  }
  return FALSE;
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
      s->flags->cancel = true;
      s->flags->choice = 2;
      if (s->spec.layout == Layout::Progress) {
        s->status = "Отмена…";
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

void add_button(State* s, GtkWidget* fixed, const std::string& text, int id, int x, int y,
                int width) {
  GtkWidget* button = gtk_button_new_with_label(text.c_str());
  GtkStyleContext* style = gtk_widget_get_style_context(button);
  gtk_style_context_add_class(style, "vd");
  if (id == 1001) {
    gtk_style_context_add_class(style, "vd-primary");
    if (s->spec.uninstaller_scheme) gtk_style_context_add_class(style, "uninstall");
  } else if (id == 1003 && s->spec.uninstaller_scheme) {
    gtk_style_context_add_class(style, "vd-danger");
  } else {
    gtk_style_context_add_class(style, "vd-plain");
  }
  gtk_widget_set_size_request(button, width, 40);
  gtk_fixed_put(GTK_FIXED(fixed), button, x, y);
  auto* data = new ButtonData{s, id};
  g_signal_connect_data(
      button, "clicked", G_CALLBACK(on_clicked), data,
      [](gpointer d, GClosure*) { delete static_cast<ButtonData*>(d); }, GConnectFlags{});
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
      s.status = text;
      gtk_widget_queue_draw(s.area);
    });
  }
  void show_progress(std::uint32_t percent) override {
    post(state_, [percent](State& s) {
      s.percent = std::min<std::uint32_t>(percent, 100);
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
  s->height = layout_height(spec.layout);
  if (spec.layout == Layout::Progress) s->status = "Подготовка…";

  s->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(s->window), spec.title.c_str());
  gtk_window_set_role(GTK_WINDOW(s->window),
                      spec.uninstaller_scheme ? "VeldoranUninstallUI" : "VeldoranUpdaterUI");
  gtk_window_set_decorated(GTK_WINDOW(s->window), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(s->window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(s->window), kWidth, s->height);
  gtk_widget_set_size_request(s->window, kWidth, s->height);
  gtk_window_set_position(GTK_WINDOW(s->window), GTK_WIN_POS_CENTER);
  gtk_style_context_add_class(gtk_widget_get_style_context(s->window), "vd-window");

  GtkWidget* fixed = gtk_fixed_new();
  s->area = gtk_drawing_area_new();
  gtk_widget_set_size_request(s->area, kWidth, s->height);
  gtk_widget_add_events(s->area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                     GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(s->area, "draw", G_CALLBACK(on_draw), s);
  g_signal_connect(s->area, "button-press-event", G_CALLBACK(on_press), s);
  g_signal_connect(s->area, "button-release-event", G_CALLBACK(on_release), s);
  g_signal_connect(s->area, "motion-notify-event", G_CALLBACK(on_motion), s);
  gtk_fixed_put(GTK_FIXED(fixed), s->area, 0, 0);

  switch (spec.layout) {
    case Layout::Prompt:
      add_button(s, fixed, spec.first, 1001, 28, 270, 208);
      add_button(s, fixed, spec.second, 1002, 248, 270, 208);
      break;
    case Layout::Progress:
      add_button(s, fixed, spec.second, 1002, 28, 250, 428);
      break;
    case Layout::Choice:
      add_button(s, fixed, spec.first, 1001, 28, 248, 428);
      if (spec.third) add_button(s, fixed, *spec.third, 1003, 28, 300, 428);
      add_button(s, fixed, spec.second, 1002, 28, 352, 428);
      break;
    case Layout::Message:
      add_button(s, fixed, spec.first, 1001, 28, kMessageButtonY, 428);
      break;
  }
  gtk_container_add(GTK_CONTAINER(s->window), fixed);
  g_signal_connect(s->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* st = static_cast<State*>(data);
                     st->alive = false;
                     st->window = nullptr;
                     if (st->loop) g_main_loop_quit(st->loop);
                   }),
                   s);
  gtk_widget_show_all(s->window);
}

UpdaterWindow::~UpdaterWindow() {
  state_->alive = false;
  if (state_->window) gtk_widget_destroy(state_->window);
  if (state_->loop) g_main_loop_unref(state_->loop);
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

void show_message(const std::string& title, const std::string& text) {
  gchar* lower = g_utf8_strdown(title.c_str(), -1);
  const bool uninstall = std::string(lower).find("удал") != std::string::npos;
  g_free(lower);
  WindowSpec spec;
  spec.uninstaller_scheme = uninstall;
  spec.title = title;
  spec.heading = title;
  spec.body = core::update::build_prompt_text(text, 360);
  spec.layout = Layout::Message;
  spec.first = "Закрыть";
  UpdaterWindow window(spec);
  window.run();
}

}  // namespace veldoran::updater

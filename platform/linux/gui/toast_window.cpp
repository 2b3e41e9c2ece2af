// The toast panel as a GTK popup window (override-redirect: no decorations, no focus, above
// the other windows), drawn with Cairo and Pango. The names and message texts are plain text
// (Pango never parses them as markup). All GTK work runs on the main loop; the object itself
// is shared between the main loop and the posting threads.
#include "platform/toast_window.h"

#include <canberra.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cmath>
#include <mutex>

#include <spdlog/spdlog.h>

#include "platform/sound_output.h"

namespace veldoran::platform {
namespace {

// The window size in pixels. `shape`, `place`, `paint` and the close-corner test all use it.
constexpr int kWidth = 380;
constexpr int kHeight = 116;
// The gap between the window and the work area's right and bottom edges.
constexpr int kMargin = 14;
// Halved before use, giving a corner radius of 6.5 px for both the shape and the border.
constexpr int kCorner = 13;
// A click with x ≥ 342 and y ≤ 38 counts as the close corner.
constexpr int kCloseCorner = 38;
// How long each toast stays up before `hide` runs and the next toast is asked for.
constexpr guint kShowMs = 6000;

struct Rgb {
  double r, g, b;
};

// Splits 0xRRGGBB into 0..1 channels. For example, 0xFF8000 gives r 1.0, g 128/255 ≈ 0.502 and b
// 0.
constexpr Rgb hex(unsigned value) {
  return {((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0};
}

constexpr Rgb kBackground = hex(0x080A10);
constexpr Rgb kBorder = hex(0x2A2F3B);
constexpr Rgb kAvatarInner = hex(0x151924);
constexpr Rgb kPill = hex(0x0F121B);
constexpr Rgb kBrand = hex(0xE8C878);
constexpr Rgb kName = hex(0xF8FAFC);
constexpr Rgb kLine2 = hex(0xAEB6C4);
constexpr Rgb kLine3 = hex(0xF5DEA5);
constexpr Rgb kClose = hex(0x9BA3B1);

// Unknown or empty kinds get the last colour, and `paint` with no toast uses that colour too.
Rgb accent_for(const std::string& kind) {
  if (kind == "friend-request") return hex(0x7DD3FC);
  if (kind == "friend-playing") return hex(0x86EFAC);
  return hex(0xC9A254);
}

// Uses the same kinds as `accent_for`; any other kind gets the last caption.
std::string caption_for(const std::string& kind) {
  if (kind == "friend-request") return "ЗАЯВКА В ДРУЗЬЯ";
  if (kind == "friend-playing") return "ДРУГ В ИГРЕ";
  return "ЛИЧНОЕ СООБЩЕНИЕ";
}

// The first character of the name in upper case (all of its upper-case mapping).
std::string initial_of(const std::string& name) {
  // An empty name shows "V". Text that is not valid UTF-8 shows "?", checked before
  // g_utf8_next_char steps through it.
  const std::string source = name.empty() ? std::string("V") : name;
  if (!g_utf8_validate(source.data(), static_cast<gssize>(source.size()), nullptr)) return "?";
  const char* next = g_utf8_next_char(source.data());
  // Upper-cases only the first character's bytes. The result may be more than one character.
  gchar* upper = g_utf8_strup(source.data(), next - source.data());
  std::string out(upper);
  g_free(upper);
  return out;
}

void set_colour(cairo_t* cr, Rgb c) {
  cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

void fill_rect(cairo_t* cr, double x0, double y0, double x1, double y1, Rgb c) {
  set_colour(cr, c);
  cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
  cairo_fill(cr);
}

// Traces a closed rounded rectangle from (0,0) to (w,h), corner by corner starting at the top
// right. The new sub-path keeps it from joining any earlier point.
void rounded_path(cairo_t* cr, double w, double h, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, w - radius, radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, w - radius, h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, radius, h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, radius, radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

enum class Align { Left, Center };

// One line of plain text, vertically centred in the box, cut with an ellipsis when asked.
void draw_text(cairo_t* cr, const std::string& text, double x0, double y0, double x1, double y1,
               double points, bool bold, Rgb colour, Align align, bool ellipsis) {
  // An empty or inverted box draws nothing.
  if (x1 <= x0 || y1 <= y0) return;
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Inter, DejaVu Sans, Sans");
  // The size in pixels, as a font of that many points on a 96-dpi screen.
  pango_font_description_set_absolute_size(font, points * 96.0 / 72.0 * PANGO_SCALE);
  pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, text.c_str(), -1);
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  // The layout is as wide as the box, so the ellipsis and centring work against the box edges.
  pango_layout_set_width(layout, static_cast<int>((x1 - x0) * PANGO_SCALE));
  pango_layout_set_ellipsize(layout, ellipsis ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
  pango_layout_set_alignment(layout,
                             align == Align::Center ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
  int width = 0;
  int height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  cairo_save(cr);
  cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
  // The clip keeps text that has no ellipsis from drawing outside its box.
  cairo_clip(cr);
  set_colour(cr, colour);
  // Centres the layout in the box. In a 23-px box starting at y 35, a 17-px-high layout starts at
  // y 38.
  cairo_move_to(cr, x0, y0 + ((y1 - y0) - height) / 2.0);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

// `post` keeps a shared_ptr to the window until the posted work has run. For that, the object must
// be owned by a shared_ptr, as `make_toast_window` arranges.
class GtkToastWindow final : public ToastWindow,
                             public std::enable_shared_from_this<GtkToastWindow> {
 public:
  explicit GtkToastWindow(Hooks hooks) : hooks_(std::move(hooks)) {}

  ~GtkToastWindow() override {
    if (sound_) ca_context_destroy(sound_);
  }

  // `available_` is set at once, before the window exists; `create` resets it when there is no
  // display. A second call posts nothing.
  bool start() override {
    if (available_) return true;
    available_ = true;
    post([](GtkToastWindow& self) { self.create(); });
    return true;
  }

  bool available() const override { return available_; }
  // Becomes true only after `create` has realized the window.
  bool ready() const override { return window_ready_; }

  void show_next() override {
    post([](GtkToastWindow& self) { self.next(); });
  }

  void stop() override {
    post([](GtkToastWindow& self) { self.destroy(); });
  }

 private:
  using Work = void (*)(GtkToastWindow&);

  struct Posted {
    std::shared_ptr<GtkToastWindow> self;
    Work work;
  };

  // With a null context, GLib runs the work at once when called on the thread that owns the
  // default main context, and queues it otherwise. The destroy notify deletes the Posted and its
  // reference in either case.
  void post(Work work) {
    auto* posted = new Posted{shared_from_this(), work};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<Posted*>(data);
          p->work(*p->self);
          return G_SOURCE_REMOVE;
        },
        posted, [](gpointer data) { delete static_cast<Posted*>(data); });
  }

  void create() {
    // `stopped_` stays set, so once `destroy` has run, `create` makes no window.
    if (window_ || stopped_) return;
    if (!gdk_display_get_default()) {
      spdlog::warn("native-toast: no display for the toast window");
      // With no display, `available()` turns false so callers see no toast window.
      available_ = false;
      return;
    }
    window_ = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_title(GTK_WINDOW(window_), "Veldoran");
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_widget_set_size_request(window_, kWidth, kHeight);
    gtk_widget_set_app_paintable(window_, TRUE);
    // Button events have to be selected for the release handler to receive them.
    gtk_widget_add_events(window_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    // The unary + turns the capture-free lambda into a plain function pointer that G_CALLBACK can
    // cast.
    g_signal_connect(window_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer data) {
                       static_cast<GtkToastWindow*>(data)->paint(cr);
                       // Returning TRUE stops the default handlers from drawing over the painted
                       // toast.
                       return TRUE;
                     }),
                     this);
    g_signal_connect(window_, "button-release-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) {
                       static_cast<GtkToastWindow*>(data)->clicked(event->x, event->y);
                       return TRUE;
                     }),
                     this);
    gtk_widget_realize(window_);
    shape();
    // If libcanberra fails, `sound_` stays null and `play_sound` falls back to the display beep.
    if (ca_context_create(&sound_) != CA_SUCCESS) sound_ = nullptr;
    window_ready_ = true;
    spdlog::info("native-toast: window ready");
    // Shows any toast that was queued before the window was ready.
    next();
  }

  // The rounded outline: clicks and drawing outside it go to what lies below.
  void shape() {
    // A 1-bit mask: the pixels the fill covers become the input and drawing region.
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, kWidth + 1, kHeight + 1);
    cairo_t* cr = cairo_create(mask);
    rounded_path(cr, kWidth, kHeight, kCorner / 2.0);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
    gtk_widget_shape_combine_region(window_, region);
    cairo_region_destroy(region);
    cairo_surface_destroy(mask);
  }

  void destroy() {
    // `stopped_` is set first, and the timer is cancelled before the widget goes, so a pending
    // timeout cannot call `hide` on a destroyed window.
    stopped_ = true;
    available_ = false;
    window_ready_ = false;
    cancel_timer();
    if (window_) gtk_widget_destroy(window_);
    window_ = nullptr;
    current_.reset();
  }

  void next() {
    // One toast at a time: this returns while one is shown, and `hide` clears `current_` and asks
    // again.
    if (!window_ || current_) return;
    // When `hooks_.next` has no toast, the chain stops until the next `show_next`.
    std::optional<ToastContent> toast = hooks_.next ? hooks_.next() : std::nullopt;
    if (!toast) return;
    current_ = std::move(*toast);
    cancel_timer();
    place();
    gtk_widget_queue_draw(window_);
    gtk_widget_show(window_);
    play_sound();
    timer_ = g_timeout_add(
        kShowMs,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<GtkToastWindow*>(data);
          // Cleared first so that `hide`'s `cancel_timer` does not remove the source that is
          // already ending.
          self->timer_ = 0;
          self->hide();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void place() {
    // The fallback area when there is no monitor. With it, the window goes to x = 1280 − 380 − 14
    // = 886 and y = 720 − 116 − 14 = 590.
    GdkRectangle area{0, 0, 1280, 720};
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) gdk_monitor_get_workarea(monitor, &area);
    gtk_window_move(GTK_WINDOW(window_), area.x + area.width - kWidth - kMargin,
                    area.y + area.height - kHeight - kMargin);
  }

  void play_sound() {
    // Starts as a failure, so every path that does not succeed ends in a display beep.
    int played = CA_ERROR_NOTAVAILABLE;
    // Asked at each toast: a headset or a sound server can come and go.
    if (sound_ && sound_output_present(session_sound_places())) {
      const std::string file = hooks_.sound_file.string();
      // Tries the configured file first, counting an empty path as not found, and then the sound
      // theme's event id.
      played = file.empty() ? CA_ERROR_NOTFOUND
                            : ca_context_play(sound_, 0, CA_PROP_MEDIA_FILENAME, file.c_str(),
                                              CA_PROP_EVENT_DESCRIPTION, "Veldoran", nullptr);
      if (played != CA_SUCCESS) {
        played = ca_context_play(sound_, 0, CA_PROP_EVENT_ID, "message-new-instant", nullptr);
      }
    }
    if (played != CA_SUCCESS) gdk_display_beep(gdk_display_get_default());
  }

  void cancel_timer() {
    if (timer_) g_source_remove(timer_);
    timer_ = 0;
  }

  void hide() {
    cancel_timer();
    if (window_) gtk_widget_hide(window_);
    current_.reset();
    // `show_next` posts `next`, so the following toast appears on a later main-loop pass rather
    // than inside `hide`.
    show_next();
  }

  void clicked(double x, double y) {
    const bool close_corner = x >= kWidth - kCloseCorner && y <= kCloseCorner;
    // The toast is copied before `hide` clears it. A click at (350, 10) falls in the close corner
    // and only hides the toast.
    std::optional<ToastContent> shown = current_;
    hide();
    if (close_corner || !shown) return;
    if (hooks_.on_click) hooks_.on_click(*shown);
  }

  void paint(cairo_t* cr) {
    const double r = kWidth;
    const double b = kHeight;
    const Rgb accent = accent_for(current_ ? current_->kind : std::string());
    fill_rect(cr, 0, 0, r, b, kBackground);
    set_colour(cr, kBorder);
    cairo_set_line_width(cr, 1);
    rounded_path(cr, r, b, kCorner / 2.0);
    cairo_stroke(cr);
    // Draws a 5-px accent stripe on the left and a 2-px accent line along the bottom.
    fill_rect(cr, 0, 0, 5, b, accent);
    fill_rect(cr, 5, b - 2, r, b, accent);
    // The avatar is a 58-px accent square around a 54-px inner square, and the initial is centred
    // in the inner square.
    fill_rect(cr, 17, 40, 75, 98, accent);
    fill_rect(cr, 19, 42, 73, 96, kAvatarInner);
    fill_rect(cr, 87, 78, r - 16, 103, kPill);
    if (current_) {
      const ToastContent& t = *current_;
      draw_text(cr, initial_of(t.name), 19, 42, 73, 96, 20, true, accent, Align::Center, false);
      draw_text(cr, "VELDORAN", 17, 10, 86, 29, 8, true, kBrand, Align::Left, false);
      draw_text(cr, caption_for(t.kind), 88, 10, r - 40, 29, 8, true, accent, Align::Left, true);
      draw_text(cr, t.name, 87, 35, r - 35, 58, 12, true, kName, Align::Left, true);
      draw_text(cr, t.line2, 87, 57, r - 16, 76, 9, false, kLine2, Align::Left, true);
      draw_text(cr, t.line3, 96, 79, r - 22, 102, 10, true, kLine3, Align::Left, true);
    }
    // The close glyph is drawn even with no toast, over the corner that `clicked` tests.
    draw_text(cr, "×", r - 32, 5, r - 6, 31, 11, false, kClose, Align::Center, false);
  }

  Hooks hooks_;
  // Atomic because `available()` and `ready()` are read from the posting threads.
  std::atomic<bool> available_{false};
  std::atomic<bool> window_ready_{false};
  // Main loop only.
  GtkWidget* window_ = nullptr;
  // Set by `next` and cleared by `hide` or `destroy`.
  std::optional<ToastContent> current_;
  guint timer_ = 0;
  bool stopped_ = false;
  ca_context* sound_ = nullptr;
};

}  // namespace

std::shared_ptr<ToastWindow> make_toast_window(ToastWindow::Hooks hooks) {
  return std::make_shared<GtkToastWindow>(std::move(hooks));
}

}  // namespace veldoran::platform

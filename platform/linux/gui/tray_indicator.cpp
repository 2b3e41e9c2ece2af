/*
 * Puts the launcher's icon and menu in the desktop panel through an AppIndicator subclass without
 * the fallback, and tells whether a StatusNotifier host is registered. create_tray checks for a
 * display, then IndicatorTray::build makes the GTK menu, writes the icon PNG to a per-user runtime
 * folder that the indicator loads by name, makes the indicator and starts a timer that remakes it
 * while it stays unconnected. HostWatch follows the watcher's bus name, subscribes to its signals
 * while it has an owner and reads the host property asynchronously, passing only changes to the
 * config's on_host_change. GdkPixbuf helpers convert between PNG bytes and RGBA pixels.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <spdlog/spdlog.h>

#include "platform/tray.h"

// An indicator without the XEmbed fallback: where no StatusNotifierWatcher is on the bus the
// library would make a GtkStatusIcon, whose embedding into an old-style tray makes GTK report a
// Gdk-CRITICAL at start-up. The launcher decides on the watcher alone (a close minimises the
// window when no host shows the icon), so no status icon is wanted.
struct VeldoranIndicator {
  // Must stay the first member so that a VeldoranIndicator pointer is also an AppIndicator
  // pointer, as the GObject instance layout requires.
  AppIndicator parent;
};
struct VeldoranIndicatorClass {
  AppIndicatorClass parent_class;
};
// Generates veldoran_indicator_get_type, registering this type as a subclass of AppIndicator; the
// class_init and init functions below are required by the macro.
G_DEFINE_TYPE(VeldoranIndicator, veldoran_indicator, APP_INDICATOR_TYPE)

static void veldoran_indicator_class_init(VeldoranIndicatorClass* klass) {
  AppIndicatorClass* indicator = APP_INDICATOR_CLASS(klass);
  // Cleared on the class, so every instance of this type lacks both slots; make_indicator creates
  // only this type.
  indicator->fallback = nullptr;
  indicator->unfallback = nullptr;
}

static void veldoran_indicator_init(VeldoranIndicator*) {}

namespace veldoran::platform {
namespace {

namespace fs = std::filesystem;

// Owns a GError filled through &error.error and frees it when the scope ends, so early returns
// after a failed GLib call need no extra cleanup.
struct GErrorText {
  GError* error = nullptr;
  ~GErrorText() {
    if (error) g_error_free(error);
  }
  std::string text() const { return error ? error->message : "unknown error"; }
};

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// A boolean on the watcher's interface; on_property counts a value of any other type as false.
constexpr const char* kHostProperty = "IsStatusNotifierHostRegistered";

// Follows whether a StatusNotifier host is registered: the watcher's name on the bus, its
// host signals and property changes, each answered by one fresh read of the property.
class HostWatch {
 public:
  // The name watch starts here and its callbacks receive this pointer, so the object must not be
  // copied or moved; declaring copy as deleted also removes the moves.
  explicit HostWatch(std::function<void(bool)> on_change) : on_change_(std::move(on_change)) {
    name_watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                   &HostWatch::on_appeared, &HostWatch::on_vanished, this, nullptr);
  }
  // forget_watcher cancels a pending read first: its callback still runs later, with a cancelled
  // error, and then leaves the object alone.
  ~HostWatch() {
    forget_watcher();
    if (name_watch_ != 0) g_bus_unwatch_name(name_watch_);
  }
  HostWatch(const HostWatch&) = delete;
  HostWatch& operator=(const HostWatch&) = delete;

  bool present() const { return present_; }

 private:
  // Also runs when the name changes owner: state from the previous owner is dropped first. Signals
  // are matched on the unique owner name, so a former owner's signals are not received. One read
  // gives the state at this moment.
  static void on_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer data) {
    auto* self = static_cast<HostWatch*>(data);
    self->forget_watcher();
    self->bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
    self->owner_ = owner;
    // Watchers announce a host by their own signals; some also send PropertiesChanged.
    for (const char* member : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
      self->subscriptions_.push_back(g_dbus_connection_signal_subscribe(
          bus, owner, kWatcherName, member, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          &HostWatch::on_signal, self, nullptr));
    }
    // The last filter matches the first argument, so only changes to the watcher's own interface
    // arrive.
    self->subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        bus, owner, "org.freedesktop.DBus.Properties", "PropertiesChanged", kWatcherPath,
        kWatcherName, G_DBUS_SIGNAL_FLAGS_NONE, &HostWatch::on_signal, self, nullptr));
    self->read_property();
  }

  // Also reached at start when the name has no owner; present_ is already false then, so nothing
  // is reported.
  static void on_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<HostWatch*>(data);
    self->forget_watcher();
    self->set_present(false);
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant*, gpointer data) {
    // The signal's contents are ignored: any of the three triggers one fresh Get, so presence
    // always comes from the same property.
    static_cast<HostWatch*>(data)->read_property();
  }

  // Cancels a read still in flight before it starts the next one, so only the newest reply can set
  // presence. A reply that misses the 5000 ms timeout arrives as an error and reads as absent.
  void read_property() {
    if (bus_ == nullptr) return;
    if (reading_) g_cancellable_cancel(reading_);
    g_clear_object(&reading_);
    reading_ = g_cancellable_new();
    g_dbus_connection_call(bus_, owner_.c_str(), kWatcherPath, "org.freedesktop.DBus.Properties",
                           "Get", g_variant_new("(ss)", kWatcherName, kHostProperty),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, reading_,
                           &HostWatch::on_property, this);
  }

  static void on_property(GObject* bus, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    // Any failure other than cancellation counts as no host.
    if (reply == nullptr) {
      // A cancelled read belongs to a watch that is gone or to a newer read.
      const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      if (!cancelled) {
        spdlog::debug("tray host unknown error={}", error->message);
        static_cast<HostWatch*>(data)->set_present(false);
      }
      g_error_free(error);
      return;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool registered =
        g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    static_cast<HostWatch*>(data)->set_present(registered);
  }

  // Only a real change is logged and forwarded, so repeated signals that give the same answer do
  // nothing.
  void set_present(bool present) {
    if (present == present_) return;
    present_ = present;
    spdlog::info("tray host {}", present ? "present" : "absent");
    if (on_change_) on_change_(present);
  }

  // Unsubscribing needs bus_, so it runs before the connection is released. Afterwards there is no
  // read, no subscription and no connection.
  void forget_watcher() {
    if (reading_) g_cancellable_cancel(reading_);
    g_clear_object(&reading_);
    for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
    subscriptions_.clear();
    g_clear_object(&bus_);
    owner_.clear();
  }

  std::function<void(bool)> on_change_;
  guint name_watch_ = 0;
  GDBusConnection* bus_ = nullptr;
  std::string owner_;
  std::vector<guint> subscriptions_;
  GCancellable* reading_ = nullptr;
  bool present_ = false;
};

class IndicatorTray final : public Tray {
 public:
  // host_ copies config_.on_host_change after config_ has been filled; this depends on config_
  // being declared before host_.
  explicit IndicatorTray(TrayConfig config)
      : config_(std::move(config)), host_(config_.on_host_change) {}

  // The timer goes first so that check_registered cannot run during teardown. The indicator is
  // dropped before the menu it was given, and the icon file is removed last.
  ~IndicatorTray() override {
    if (recheck_ != 0) g_source_remove(recheck_);
    drop_indicator();
    if (menu_) g_object_unref(menu_);
    remove_icon_file();
  }

  // Must run once, before any other call. An error return leaves a partly built tray, which the
  // destructor still tears down because every handle is checked there.
  std::expected<void, std::string> build() {
    menu_ = gtk_menu_new();
    if (menu_ == nullptr) return std::unexpected("menu");
    // Sinks the floating reference so that menu_ holds one of its own, which the destructor
    // releases.
    g_object_ref_sink(menu_);
    for (const TrayMenuItem& item : config_.items) {
      GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
      if (widget == nullptr) return std::unexpected("menu items");
      // Each widget owns its id string and frees it together with the widget. The activate handler
      // reads the id back, so one handler serves every item.
      g_object_set_data_full(G_OBJECT(widget), "veldoran-id", g_strdup(item.id.c_str()), g_free);
      // A lambda without captures, turned into a function pointer by the unary plus as G_CALLBACK
      // needs. The tray comes in as user data, and an item whose id is missing calls nothing.
      g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* chosen, gpointer data) {
                         auto* self = static_cast<IndicatorTray*>(data);
                         const char* id = static_cast<const char*>(
                             g_object_get_data(G_OBJECT(chosen), "veldoran-id"));
                         if (self->config_.on_menu && id) self->config_.on_menu(id);
                       }),
                       this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
      gtk_widget_show(widget);
    }

    // The file has to exist before the indicator is made, because the indicator receives its name
    // and folder, not pixels.
    if (auto icon = write_icon_file(config_.icon_png); !icon) return std::unexpected(icon.error());
    if (!make_indicator()) return std::unexpected("the indicator could not be made");
    // The indicator asks for the session bus and watches the panel's watcher at the same time;
    // when the watcher's answer comes first, it never registers. A panel that is there but has
    // no item of ours after a while gets a fresh indicator.
    recheck_ = g_timeout_add(kRegisterCheck.count(), &IndicatorTray::check_registered, this);
    return {};
  }

  bool host_present() const override { return host_.present(); }

  // The new file gets a new name and the indicator points to it before the old file is removed. If
  // the write fails, the old icon and its file stay in place.
  std::expected<void, std::string> set_icon_png(std::string_view png) override {
    const fs::path old = icon_path_;
    if (auto icon = write_icon_file(png); !icon) return icon;
    if (indicator_)
      app_indicator_set_icon_full(indicator_, icon_name_.c_str(), config_.tooltip.c_str());
    std::error_code ec;
    if (!old.empty()) fs::remove(old, ec);
    return {};
  }

 private:
  // With 1500 ms and 3 attempts, checks fire at about 1.5 s, 3 s and 4.5 s. The first two may
  // remake the indicator; the third only stops the timer.
  static constexpr std::chrono::milliseconds kRegisterCheck{1500};
  static constexpr int kRegisterAttempts = 3;

  // Uses the current icon_name_ and icon_dir(), so a remake after set_icon_png shows the latest
  // icon.
  bool make_indicator() {
    // What app_indicator_new_with_path sets, on the type without the fallback.
    indicator_ = APP_INDICATOR(g_object_new(
        veldoran_indicator_get_type(), "id", config_.id.c_str(), "category", "ApplicationStatus",
        "icon-name", icon_name_.c_str(), "icon-theme-path", icon_dir().c_str(), nullptr));
    if (indicator_ == nullptr) return false;
    app_indicator_set_title(indicator_, config_.tooltip.c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    // Hosts that report an activation of the icon itself (a middle click) run the first item
    // instead of opening the menu.
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
    // A menu with no items leaves the secondary target unset.
    if (children) {
      app_indicator_set_secondary_activate_target(indicator_, GTK_WIDGET(children->data));
    }
    // Frees only the list; its widgets still belong to the menu.
    g_list_free(children);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return true;
  }

  // Does nothing when no indicator exists, so both the destructor and a remake can call it.
  void drop_indicator() {
    if (indicator_ == nullptr) return;
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
    indicator_ = nullptr;
  }

  // A blocking NameHasOwner query on the main thread, bounded by 2000 ms. Failing to reach the bus
  // or to get a reply counts as no watcher, which ends the rechecks.
  static bool watcher_present() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    g_object_unref(bus);
    if (reply == nullptr) return false;
    gboolean present = FALSE;
    g_variant_get(reply, "(b)", &present);
    g_variant_unref(reply);
    return present;
  }

  // Stops when the indicator reports connected, on the third check, or when no watcher owns the
  // name. Example: unconnected at each check gives attempts_ 1 and a remake, then 2 and a remake,
  // then 3 and the timer ends. recheck_ is reset so the destructor does not remove a source that
  // is already gone.
  static gboolean check_registered(gpointer data) {
    auto* self = static_cast<IndicatorTray*>(data);
    gboolean connected = FALSE;
    // Without an indicator (a failed remake) connected stays FALSE, which counts as unregistered.
    if (self->indicator_) g_object_get(self->indicator_, "connected", &connected, nullptr);
    if (connected || ++self->attempts_ >= kRegisterAttempts || !watcher_present()) {
      self->recheck_ = 0;
      return G_SOURCE_REMOVE;
    }
    spdlog::warn("tray not registered with the panel, trying again attempt={}", self->attempts_);
    self->drop_indicator();
    // A failed remake leaves indicator_ null, and the next check treats that as unconnected.
    self->make_indicator();
    return G_SOURCE_CONTINUE;
  }

  fs::path icon_dir() const {
    // An empty configured runtime_dir falls back to GLib's user runtime directory.
    fs::path base =
        config_.runtime_dir.empty() ? fs::path(g_get_user_runtime_dir()) : config_.runtime_dir;
    return base / "veldoran-tray";
  }

  // Names are unique across processes and calls: id, pid and a counter shared by every tray in the
  // process. Example: id "v", pid 4242, third write gives "v-4242-2.png". icon_name_ keeps the
  // name without the extension, and icon_dir() serves as the theme path.
  std::expected<void, std::string> write_icon_file(std::string_view png) {
    static std::atomic<unsigned> serial{0};
    std::error_code ec;
    fs::create_directories(icon_dir(), ec);
    if (ec) return std::unexpected("icon folder: " + ec.message());
    // Resets the folder to owner-only on every write. Unlike creating the folder, an error here
    // does not stop the write.
    fs::permissions(icon_dir(), fs::perms::owner_all, fs::perm_options::replace, ec);
    const std::string name =
        config_.id + "-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    const fs::path path = icon_dir() / (name + ".png");
    GErrorText error;
    // g_file_set_contents writes a temporary file and renames it, so the path never holds half a
    // PNG.
    if (!g_file_set_contents(path.c_str(), png.data(), static_cast<gssize>(png.size()),
                             &error.error)) {
      return std::unexpected("icon file: " + error.text());
    }
    // Set only after a successful write, so a failure keeps the previous icon's name and path.
    icon_name_ = name;
    icon_path_ = path;
    return {};
  }

  void remove_icon_file() {
    std::error_code ec;
    if (!icon_path_.empty()) fs::remove(icon_path_, ec);
  }

  TrayConfig config_;
  HostWatch host_;
  GtkWidget* menu_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  // Timer source id, or 0 when no timer is pending.
  guint recheck_ = 0;
  // Never reset, so remakes can happen only in the window after build.
  int attempts_ = 0;
  std::string icon_name_;
  fs::path icon_path_;
};

}  // namespace

// Returns nothing when the bytes do not decode as PNG or the result is not 8-bit RGB. Otherwise
// rows are packed four bytes per pixel, and a three-channel image gets alpha 255.
std::optional<RgbaImage> decode_png_rgba(std::string_view png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return std::nullopt;
  std::optional<RgbaImage> image;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 &&
        gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB) {
      RgbaImage out;
      out.width = gdk_pixbuf_get_width(pixbuf);
      out.height = gdk_pixbuf_get_height(pixbuf);
      const int channels = gdk_pixbuf_get_n_channels(pixbuf);
      const int stride = gdk_pixbuf_get_rowstride(pixbuf);
      const guchar* bytes = gdk_pixbuf_read_pixels(pixbuf);
      out.pixels.reserve(static_cast<std::size_t>(out.width) * out.height * 4);
      for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
          // Rows are addressed by rowstride, which may exceed width times channels. Example: x 2
          // in row 1 with 3 channels and stride 12 is at byte 18.
          const guchar* p = bytes + y * stride + x * channels;
          out.pixels.insert(out.pixels.end(),
                            {p[0], p[1], p[2], channels == 4 ? p[3] : guchar{255}});
        }
      }
      image = std::move(out);
    }
  } else {
    // The loader is closed before its last reference is released, also after a failed write.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return image;
}

std::expected<std::string, std::string> encode_png_rgba(const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return std::unexpected("image size does not match its pixels");
  }
  // Wraps the caller's pixels without copying and without a destroy function, so image must
  // outlive the pixbuf, which is released below. Each row is width × 4 bytes; for example, a 2×2
  // image needs exactly 16 bytes.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                               image.height, image.width * 4, nullptr, nullptr);
  if (pixbuf == nullptr) return std::unexpected("no pixbuf for the image");
  gchar* buffer = nullptr;
  gsize size = 0;
  GErrorText error;
  const bool saved =
      gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error.error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) return std::unexpected("png: " + error.text());
  // Copies the GLib-allocated buffer into the string, then frees it with g_free.
  std::string png(buffer, size);
  g_free(buffer);
  return png;
}

std::expected<std::unique_ptr<Tray>, std::string> create_tray(TrayConfig config) {
  // Without an initialised display there is no menu to build (and GTK would abort).
  if (gdk_display_get_default() == nullptr) return std::unexpected("no display");
  auto tray = std::make_unique<IndicatorTray>(std::move(config));
  // A failed build destroys the partial tray here, and only its error is returned.
  if (auto built = tray->build(); !built) return std::unexpected(built.error());
  return tray;
}

}  // namespace veldoran::platform

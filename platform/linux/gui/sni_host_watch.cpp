/*
 * Tracks whether a StatusNotifier host is registered by following the watcher's bus name. When the
 * name appears, the watch binds to its unique owner, subscribes to that owner's host signals and
 * PropertiesChanged, and reads the host property once; each later signal triggers another read.
 * Each read goes through the one pending call `reading_`, renewed per read, and `forget_watcher`
 * cancels it along with the subscriptions when the owner changes or vanishes. `set_present` passes
 * only real changes on to `on_change_`.
 */
#include "platform/linux/gui/sni_host_watch.h"

#include <spdlog/spdlog.h>

#include "platform/linux/gui/sni_names.h"

namespace veldoran::platform {

namespace {
constexpr const char* kHostProperty = "IsStatusNotifierHostRegistered";
constexpr int kCallTimeoutMs = 5000;
}  // namespace

SniHostWatch::SniHostWatch(GDBusConnection* bus, std::function<void(bool)> on_change)
    : on_change_(std::move(on_change)) {
  name_watch_ = gio::NameWatch(
      bus, g_bus_watch_name_on_connection(bus, sni::kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          &SniHostWatch::on_appeared, &SniHostWatch::on_vanished,
                                          this, nullptr));
}

void SniHostWatch::on_appeared(GDBusConnection* bus, const gchar*, const gchar* owner,
                               gpointer data) {
  auto* self = static_cast<SniHostWatch*>(data);
  // Drops any earlier owner's subscriptions and pending read first, so only the current owner's
  // signals and answers count.
  self->forget_watcher();
  // Keeps its own reference to the bus so later signal handlers can still issue reads.
  self->bus_ = gio::add_ref(bus);
  self->owner_ = owner;
  // Watchers announce a host by their own signals; some also send PropertiesChanged.
  for (const char* member : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
    // Passing `owner` as sender filters out the same signals sent by anyone else on that path.
    self->subscriptions_.emplace_back(
        bus, g_dbus_connection_signal_subscribe(
                 bus, owner, sni::kWatcherInterface, member, sni::kWatcherPath, nullptr,
                 G_DBUS_SIGNAL_FLAGS_NONE, &SniHostWatch::on_signal, self, nullptr));
  }
  self->subscriptions_.emplace_back(
      bus, g_dbus_connection_signal_subscribe(bus, owner, "org.freedesktop.DBus.Properties",
                                              "PropertiesChanged", sni::kWatcherPath,
                                              sni::kWatcherInterface, G_DBUS_SIGNAL_FLAGS_NONE,
                                              &SniHostWatch::on_signal, self, nullptr));
  self->read_property();
}

void SniHostWatch::on_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<SniHostWatch*>(data);
  self->forget_watcher();
  // With no watcher no host can be known; `set_present` reports this only if the host was present.
  self->set_present(false);
}

void SniHostWatch::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar*, GVariant*, gpointer data) {
  static_cast<SniHostWatch*>(data)->read_property();
}

void SniHostWatch::read_property() {
  // No watcher is bound, for example after `on_vanished`, so there is no one to ask.
  if (!bus_) return;
  g_dbus_connection_call(
      bus_.get(), owner_.c_str(), sni::kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", sni::kWatcherInterface, kHostProperty), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, reading_.renew(), &SniHostWatch::on_property, this);
}

void SniHostWatch::on_property(GObject* bus, GAsyncResult* result, gpointer data) {
  gio::Error error;
  gio::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out()));
  // A cancelled read belongs to a watch that is gone or to a newer read: `data` may be gone.
  if (!reply && gio::cancelled(error.get())) return;
  auto* self = static_cast<SniHostWatch*>(data);
  // Any other failure, such as the 5000 ms timeout, counts as no host.
  if (!reply) {
    spdlog::debug("tray host unknown error={}", error.text());
    self->set_present(false);
    return;
  }
  // The reply is "(v)": child 0 is the boxed variant, unwrapped once more; a non-boolean value
  // counts as absent.
  gio::Variant value(g_variant_get_child_value(reply.get(), 0));
  gio::Variant inner(g_variant_get_variant(value.get()));
  self->set_present(g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN) &&
                    g_variant_get_boolean(inner.get()));
}

void SniHostWatch::set_present(bool present) {
  // A PropertiesChanged and a HostRegistered signal for the same event both trigger reads, but the
  // second equal answer makes no callback.
  if (present == present_) return;
  present_ = present;
  spdlog::info("tray host {}", present ? "present" : "absent");
  if (on_change_) on_change_(present);
}

void SniHostWatch::forget_watcher() {
  // Cancelling makes `on_property` return early for the stale read instead of acting on an old
  // owner's answer.
  reading_.cancel();
  subscriptions_.clear();
  bus_.reset();
  owner_.clear();
}

}  // namespace veldoran::platform

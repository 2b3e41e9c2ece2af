/*
 * Keeps the item registered with whichever StatusNotifierWatcher is on the bus. The constructor
 * asks to own `name_` and watches the watcher's well-known name. The four name callbacks update
 * `name_owned_` and `watcher_`. `register_item` sends RegisterStatusNotifierItem only when both
 * are set, so it fires on whichever of the two arrives last, and again for each new watcher.
 * Losing either one cancels the pending call through `registering_`, and `on_registered` only logs
 * the outcome.
 */
#include "platform/linux/gui/sni_registration.h"

#include <spdlog/spdlog.h>

#include "platform/linux/gui/sni_names.h"

namespace veldoran::platform {

namespace {
// After 5 s without a reply, the call fails and is logged like any other failure; it is not
// retried.
constexpr int kCallTimeoutMs = 5000;
}  // namespace

SniRegistration::SniRegistration(GDBusConnection* bus, std::string name)
    : bus_(gio::add_ref(bus)), name_(std::move(name)) {
  ownership_ = gio::NameOwnership(
      bus, g_bus_own_name_on_connection(bus, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                        &SniRegistration::on_name_acquired,
                                        &SniRegistration::on_name_lost, this, nullptr));
  watcher_watch_ = gio::NameWatch(
      bus, g_bus_watch_name_on_connection(bus, sni::kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          &SniRegistration::on_watcher_appeared,
                                          &SniRegistration::on_watcher_vanished, this, nullptr));
}

void SniRegistration::on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<SniRegistration*>(data);
  self->name_owned_ = true;
  self->register_item();
}

void SniRegistration::on_name_lost(GDBusConnection*, const gchar* name, gpointer data) {
  auto* self = static_cast<SniRegistration*>(data);
  // Refused when another owner holds the name; lost when the bus goes.
  spdlog::warn("tray name {} name={}", self->name_owned_ ? "lost" : "refused", name);
  self->name_owned_ = false;
  self->registering_.cancel();
}

void SniRegistration::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner,
                                          gpointer data) {
  auto* self = static_cast<SniRegistration*>(data);
  // `owner` is the watcher's unique name. Calls go to it, so they reach this watcher and not a
  // later owner of the well-known name.
  self->watcher_ = owner;
  self->register_item();
}

void SniRegistration::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<SniRegistration*>(data);
  // The next watcher knows nothing of this one's items.
  self->watcher_.clear();
  self->registering_.cancel();
}

void SniRegistration::register_item() {
  // If the name is acquired before any watcher exists, this returns early; `on_watcher_appeared`
  // later calls it again and the call is sent.
  if (!name_owned_ || watcher_.empty()) return;
  // The cancellable from `registering_` lets `on_name_lost` and `on_watcher_vanished` cancel this
  // call while it is pending.
  g_dbus_connection_call(bus_.get(), watcher_.c_str(), sni::kWatcherPath, sni::kWatcherInterface,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", name_.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, registering_.renew(),
                         &SniRegistration::on_registered, this);
}

void SniRegistration::on_registered(GObject* bus, GAsyncResult* result, gpointer data) {
  gio::Error error;
  gio::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out()));
  // A cancelled call belongs to a watcher or a registration that is gone: `data` may be too.
  if (!reply && gio::cancelled(error.get())) return;
  auto* self = static_cast<SniRegistration*>(data);
  // Timeouts and refusals are logged only. The next attempt comes from a new watcher or a
  // reacquired name.
  if (!reply) {
    spdlog::warn("tray registration failed watcher={} error={}", self->watcher_, error.text());
    return;
  }
  spdlog::info("tray registered name={} watcher={}", self->name_, self->watcher_);
}

}  // namespace veldoran::platform

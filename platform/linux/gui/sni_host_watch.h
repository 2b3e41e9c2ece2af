// Whether a StatusNotifier host (a panel that shows tray items) is on the session bus: the
// watcher's name and its host signals and property changes, each answered by one fresh read of
// its IsStatusNotifierHostRegistered property. Nothing is polled.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/linux/gui/gio_handles.h"

namespace veldoran::platform {

class SniHostWatch {
 public:
  // Starts watching at once; `on_change` gets every change of `present` (not its first value).
  SniHostWatch(GDBusConnection* bus, std::function<void(bool present)> on_change);
  SniHostWatch(const SniHostWatch&) = delete;
  SniHostWatch& operator=(const SniHostWatch&) = delete;

  // False until the watcher's first answer, and while no watcher is on the bus.
  bool present() const { return present_; }

 private:
  static void on_appeared(GDBusConnection* bus, const gchar* name, const gchar* owner,
                          gpointer self);
  static void on_vanished(GDBusConnection* bus, const gchar* name, gpointer self);
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant*, gpointer self);
  static void on_property(GObject* bus, GAsyncResult* result, gpointer self);

  void read_property();
  void set_present(bool present);
  void forget_watcher();

  std::function<void(bool)> on_change_;
  gio::Ref<GDBusConnection> bus_;
  // The watcher's unique name while it is on the bus; empty otherwise.
  std::string owner_;
  std::vector<gio::Subscription> subscriptions_;
  gio::PendingCall reading_;
  bool present_ = false;
  // Last: the watch's callbacks stop before anything above goes.
  gio::NameWatch name_watch_;
};

}  // namespace veldoran::platform

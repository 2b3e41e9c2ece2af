// The item's place in the panel: owns the item's well-known bus name and registers it with the
// StatusNotifierWatcher whenever a watcher is on the bus, so that an item started before the
// panel, or one whose panel restarted, is shown once a watcher comes (back). Nothing is polled:
// the watcher's name owner on the bus says when it comes.
#pragma once

#include <gio/gio.h>

#include <string>

#include "platform/linux/gui/gio_handles.h"

namespace veldoran::platform {

class SniRegistration {
 public:
  // Asks for `name` (the item's object must be exported already) and starts watching.
  SniRegistration(GDBusConnection* bus, std::string name);
  SniRegistration(const SniRegistration&) = delete;
  SniRegistration& operator=(const SniRegistration&) = delete;

 private:
  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer self);
  static void on_name_lost(GDBusConnection*, const gchar*, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner,
                                  gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);
  static void on_registered(GObject* bus, GAsyncResult* result, gpointer self);

  // Registers when both the name is ours and a watcher is there.
  void register_item();

  gio::Ref<GDBusConnection> bus_;
  std::string name_;
  bool name_owned_ = false;
  // The watcher's unique name while one is on the bus.
  std::string watcher_;
  gio::PendingCall registering_;
  // Last: their callbacks stop before anything above goes.
  gio::NameOwnership ownership_;
  gio::NameWatch watcher_watch_;
};

}  // namespace veldoran::platform

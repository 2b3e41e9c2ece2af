// The tray's menu exported over com.canonical.dbusmenu (libdbusmenu-glib's server) at
// `sni::kMenuPath` on the session bus: the panel draws it and sends back the item a user
// chose. The choice is handed over from the main loop, outside the library's own event
// handling, so that a handler may destroy the menu (the quit does).
#pragma once

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/gui/gio_handles.h"
#include "platform/tray.h"

namespace veldoran::platform {

class SniMenu {
 public:
  // The items in order, every one enabled; `on_chosen` gets the id of a clicked one. The error
  // is "menu items" when an item cannot be made, "menu" when the menu or its server cannot.
  static std::expected<std::unique_ptr<SniMenu>, std::string> create(
      const std::vector<TrayMenuItem>& items, std::function<void(std::string_view id)> on_chosen);
  ~SniMenu();
  SniMenu(const SniMenu&) = delete;
  SniMenu& operator=(const SniMenu&) = delete;

 private:
  SniMenu() = default;
  static void on_activated(DbusmenuMenuitem* item, guint timestamp, gpointer self);
  static gboolean hand_over(gpointer self);

  std::function<void(std::string_view)> on_chosen_;
  // Ids chosen and not yet handed over, in order, and the idle that hands them over.
  std::vector<std::string> chosen_;
  gio::Source hand_over_;
  gio::Ref<DbusmenuMenuitem> root_;
  std::vector<gio::Ref<DbusmenuMenuitem>> items_;
  // Last: off the bus first.
  gio::Ref<DbusmenuServer> server_;
};

}  // namespace veldoran::platform

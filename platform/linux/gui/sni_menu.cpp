/*
 * Builds a one-level dbusmenu tree of labelled items under a root and serves it at
 * `sni::kMenuPath`. Each item stores its id as object data and reports activation to
 * `on_activated`. That handler queues the id in `chosen_` and schedules at most one idle at a
 * time. `hand_over` later drains the queue in order into `on_chosen_`. The destructor disconnects
 * the handlers so that late activations never reach a freed menu.
 */
#include "platform/linux/gui/sni_menu.h"

#include <utility>

#include <spdlog/spdlog.h>

#include "platform/linux/gui/sni_names.h"

namespace veldoran::platform {

namespace {
// The key under which each item keeps a g_strdup copy of its id, freed by g_free together with the
// item.
constexpr const char* kIdKey = "veldoran-id";
}  // namespace

std::expected<std::unique_ptr<SniMenu>, std::string> SniMenu::create(
    const std::vector<TrayMenuItem>& items, std::function<void(std::string_view)> on_chosen) {
  std::unique_ptr<SniMenu> menu(new SniMenu());
  menu->on_chosen_ = std::move(on_chosen);
  for (const TrayMenuItem& entry : items) {
    // `items_` holds these references, so the items live as long as the menu does.
    gio::Ref<DbusmenuMenuitem> item(dbusmenu_menuitem_new());
    if (!item) return std::unexpected("menu items");
    dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
    g_object_set_data_full(G_OBJECT(item.get()), kIdKey, g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                     G_CALLBACK(&SniMenu::on_activated), menu.get());
    menu->items_.push_back(std::move(item));
  }

  menu->root_.reset(dbusmenu_menuitem_new());
  if (!menu->root_) return std::unexpected("menu");
  // Marks the root as having children shown as a submenu. The children are appended in the order
  // of `items`.
  dbusmenu_menuitem_property_set(menu->root_.get(), DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                 DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
  for (const auto& item : menu->items_) {
    if (!dbusmenu_menuitem_child_append(menu->root_.get(), item.get())) {
      return std::unexpected("menu");
    }
  }
  menu->server_.reset(dbusmenu_server_new(sni::kMenuPath));
  if (!menu->server_) return std::unexpected("menu");
  dbusmenu_server_set_root(menu->server_.get(), menu->root_.get());
  return menu;
}

SniMenu::~SniMenu() {
  // The library may still hold the items for an event it has queued: it must not reach us.
  for (const auto& item : items_) g_signal_handlers_disconnect_by_data(item.get(), this);
}

void SniMenu::on_activated(DbusmenuMenuitem* item, guint, gpointer data) {
  auto* self = static_cast<SniMenu*>(data);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
  // An activated item that carries no id is ignored.
  if (id == nullptr) return;
  spdlog::debug("tray menu item={}", id);
  self->chosen_.emplace_back(id);
  // An empty `hand_over_` means no idle is pending. Clicks on "a" then "b" before the idle runs
  // share one idle and become two `on_chosen` calls, in that order.
  if (!self->hand_over_) self->hand_over_ = gio::Source(g_idle_add(&SniMenu::hand_over, self));
}

gboolean SniMenu::hand_over(gpointer data) {
  auto* self = static_cast<SniMenu*>(data);
  // Done first, so `hand_over_` no longer counts this idle as pending while the handlers run.
  self->hand_over_.ended();
  // Copies: a handler may destroy the menu.
  const std::vector<std::string> chosen = std::exchange(self->chosen_, {});
  const auto on_chosen = self->on_chosen_;
  if (on_chosen) {
    for (const std::string& id : chosen) on_chosen(id);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace veldoran::platform

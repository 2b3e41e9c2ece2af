// The tray as a StatusNotifierItem of our own: the item object, its menu, its registration
// with the panel's watcher and the watch of a panel host, put together on the session bus.
#include <gio/gio.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include "platform/linux/gui/gio_handles.h"
#include "platform/linux/gui/sni_host_watch.h"
#include "platform/linux/gui/sni_item.h"
#include "platform/linux/gui/sni_menu.h"
#include "platform/linux/gui/sni_registration.h"
#include "platform/tray.h"

namespace veldoran::platform {
namespace {

class SniTray final : public Tray {
 public:
  SniTray(GDBusConnection* bus, std::unique_ptr<SniMenu> menu, std::unique_ptr<SniItem> item,
          std::function<void(bool)> on_host_change)
      : menu_(std::move(menu)),
        item_(std::move(item)),
        // The item's name as StatusNotifier items conventionally take it.
        registration_(bus, "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1"),
        host_(bus, std::move(on_host_change)) {}

  std::expected<void, std::string> set_icon(const RgbaImage& image) override {
    return item_->set_icon(image);
  }
  void set_tooltip(std::string_view title) override { item_->set_tooltip(title); }
  bool host_present() const override { return host_.present(); }

 private:
  // Destroyed in reverse: the host watch and the registration stop before the item and its
  // menu leave the bus.
  std::unique_ptr<SniMenu> menu_;
  std::unique_ptr<SniItem> item_;
  SniRegistration registration_;
  SniHostWatch host_;
};

}  // namespace

std::expected<std::unique_ptr<Tray>, std::string> create_tray(TrayConfig config) {
  gio::Error error;
  gio::Ref<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return std::unexpected("no session bus: " + error.text());

  auto menu = SniMenu::create(config.items, std::move(config.on_menu));
  if (!menu) return std::unexpected(menu.error());
  auto item = SniItem::create(bus.get(),
                              {.id = config.id,
                               .title = config.title,
                               .tooltip = config.title,
                               .icon = std::move(config.icon)},
                              std::move(config.on_icon_event));
  if (!item) return std::unexpected(item.error());
  return std::make_unique<SniTray>(bus.get(), std::move(*menu), std::move(*item),
                                   std::move(config.on_host_change));
}

}  // namespace veldoran::platform

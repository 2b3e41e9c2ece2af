// The org.kde.StatusNotifierItem object at `sni::kItemPath`: what a panel reads of the tray
// icon (its id, name, status, pixels and tooltip, and where its menu is) and the pointer events
// it sends back. The item is no menu of its own (ItemIsMenu false), so panels send a left
// click as Activate and open the exported menu on the right click.
#pragma once

#include <gio/gio.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/gui/gio_handles.h"
#include "platform/tray.h"

namespace veldoran::platform {

class SniItem {
 public:
  struct Fields {
    std::string id;
    std::string title;
    // The tooltip's title.
    std::string tooltip;
    // Empty for no pixels.
    RgbaImage icon;
  };

  // Exports the item on `bus`; the bus's error text when it refuses.
  static std::expected<std::unique_ptr<SniItem>, std::string> create(
      GDBusConnection* bus, Fields fields, std::function<void(TrayIconEvent)> on_event);
  SniItem(const SniItem&) = delete;
  SniItem& operator=(const SniItem&) = delete;

  // Replaces the pixels and sends NewIcon. An error text when they do not fill the size.
  std::expected<void, std::string> set_icon(const RgbaImage& icon);
  // Replaces the tooltip's title and sends NewToolTip; nothing when it is the one shown.
  void set_tooltip(std::string_view title);

 private:
  SniItem() = default;
  static void on_call(GDBusConnection*, const gchar* sender, const gchar* path,
                      const gchar* interface, const gchar* method, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get(GDBusConnection*, const gchar* sender, const gchar* path,
                          const gchar* interface, const gchar* property, GError** error,
                          gpointer self);

  GVariant* property(std::string_view name) const;
  void emit(const char* signal, GVariant* parameters);

  gio::Ref<GDBusConnection> bus_;
  Fields fields_;
  // IconPixmap as the panel reads it: a(iiay), ARGB32 in network byte order.
  gio::Variant pixmaps_;
  std::function<void(TrayIconEvent)> on_event_;
  // Last: off the bus before the fields it reads go.
  gio::ObjectExport export_;
};

// The image as one ARGB32 pixmap in network byte order (A, R, G, B bytes per pixel), as
// StatusNotifier hosts read it.
std::vector<std::uint8_t> argb32_pixmap(const RgbaImage& image);

}  // namespace veldoran::platform

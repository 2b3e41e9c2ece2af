// The icon in the desktop's notification area with its menu. On Linux: a StatusNotifierItem of
// our own on the session bus, registered with the panel's org.kde.StatusNotifierWatcher (and
// again whenever a watcher comes back), its icon sent as pixels, its menu exported over
// com.canonical.dbusmenu. There is no old-style (XEmbed) icon where no watcher runs.
//
// Panels send the item's own pointer events over the bus: a left click (after the button is
// released) as `TrayIconEvent::Activate`, a middle click as `SecondaryActivate`; the right click
// opens the exported menu in the panel itself.
//
// Main thread only: building, every setter, the handlers and destruction all happen inside the
// main loop.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veldoran::platform {

struct TrayMenuItem {
  std::string id;
  std::string text;
};

// What a panel reports of the pointer on the icon itself.
enum class TrayIconEvent {
  Activate,           // the primary (left) click, button released
  SecondaryActivate,  // the middle click
  ContextMenu,        // a request for a menu of the item's own (panels show the exported one)
  Scroll,             // the wheel over the icon
};

// Pixels of a decoded image, RGBA with 8 bits a channel, rows without padding.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  bool operator==(const RgbaImage&) const = default;
};

struct TrayConfig {
  // The item's id on the bus; hosts may remember the icon's place by it.
  std::string id = "veldoran";
  // The item's name, and its tooltip until `Tray::set_tooltip` changes it.
  std::string title;
  // The icon's pixels; empty for none. A panel scales what it gets to its own icon size, so
  // every later `Tray::set_icon` should keep this size, or the icon changes its look.
  RgbaImage icon;
  // The menu, in order; every item enabled, no accelerators.
  std::vector<TrayMenuItem> items;
  // A menu item was chosen; gets its id.
  std::function<void(std::string_view id)> on_menu;
  // A panel reported a pointer event on the icon.
  std::function<void(TrayIconEvent event)> on_icon_event;
  // `Tray::host_present` changed; gets its new value. Not called for the value it starts with.
  std::function<void(bool present)> on_host_change;
};

// The PNG's pixels; nothing when it does not decode.
std::optional<RgbaImage> decode_png_rgba(std::string_view png);

class Tray {
 public:
  virtual ~Tray() = default;
  // Replaces the icon; panels are told to fetch it again. An error text when the pixels do not
  // fill the image's size.
  virtual std::expected<void, std::string> set_icon(const RgbaImage& image) = 0;
  // Replaces the tooltip's title (the panel shows it when the pointer rests on the icon).
  virtual void set_tooltip(std::string_view title) = 0;
  // Whether some panel can show the icon: the desktop's StatusNotifierWatcher is on the bus and
  // says a StatusNotifier host is registered. Kept current from the watcher's signals and its
  // name's owner (never polled); false until the watcher's first answer.
  virtual bool host_present() const = 0;
};

// Puts the item and its menu on the session bus. The error names the step that failed: "menu
// items", "menu", or a text of its own (no session bus, the bus refusing the item). Destroying the
// tray takes the item and its menu off the bus.
std::expected<std::unique_ptr<Tray>, std::string> create_tray(TrayConfig config);

}  // namespace veldoran::platform

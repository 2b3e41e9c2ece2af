// The icon in the desktop's notification area with its menu. On Linux: a StatusNotifierItem
// through libayatana-appindicator3, its menu exported over D-Bus (com.canonical.dbusmenu); the
// icon is a PNG written to a runtime file, since an indicator takes icons by file name only.
// There is no old-style (XEmbed) icon where no StatusNotifierWatcher runs.
//
// Main thread only: building, the handlers and destruction all happen inside the GTK loop.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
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

struct TrayConfig {
  // Names the indicator on the bus (and its icon file).
  std::string id = "veldoran";
  std::string tooltip;
  // The icon as PNG bytes.
  std::string icon_png;
  // The menu, in order; every item enabled, no accelerators. The icon's own activation (a
  // middle click on most hosts; a left click opens the menu there) runs the first item.
  std::vector<TrayMenuItem> items;
  // A menu item was chosen; gets its id.
  std::function<void(std::string_view id)> on_menu;
  // `Tray::host_present` changed; gets its new value. Not called for the value it starts with.
  std::function<void(bool present)> on_host_change;
  // Where the icon file goes; empty: the user's runtime folder.
  std::filesystem::path runtime_dir;
};

// Pixels of a decoded image, RGBA with 8 bits a channel, rows without padding.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  bool operator==(const RgbaImage&) const = default;
};

// The PNG's pixels; nothing when it does not decode.
std::optional<RgbaImage> decode_png_rgba(std::string_view png);
// The image as PNG bytes; an error text when the pixels do not fill its size or encoding fails.
std::expected<std::string, std::string> encode_png_rgba(const RgbaImage& image);

class Tray {
 public:
  virtual ~Tray() = default;
  // Replaces the icon (a fresh runtime file each time, so the host reloads it).
  virtual std::expected<void, std::string> set_icon_png(std::string_view png) = 0;
  // Whether some panel can show the icon: the desktop's StatusNotifierWatcher is on the bus and
  // says a StatusNotifier host is registered. Kept current from the watcher's signals and its
  // name's owner (never polled); false until the watcher's first answer.
  virtual bool host_present() const = 0;
};

// Builds the menu and the indicator. The error names the step that failed: "menu items", "menu"
// or the indicator's own error. Destroying the tray takes the icon off the bus and removes its
// runtime file.
std::expected<std::unique_ptr<Tray>, std::string> create_tray(TrayConfig config);

}  // namespace veldoran::platform

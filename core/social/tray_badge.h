// The unread dot of the notification-area icon: a pure painter over the icon's RGBA pixels and
// the small state that repaints only when the count changes. The tray itself (and how it takes
// an image) belongs to the launcher; it is reached through `TrayBadge::Icon`.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tray.h"

namespace veldoran::core {

// RGBA, 8 bits a channel, rows top to bottom, no padding.
using RgbaImage = platform::RgbaImage;

// A copy of `base` with a solid (32, 32, 235, 255) disc of radius clamp(width / 5, 2, 3)
// centred at column width − 4, row 4, when `count` is above 0; the plain copy for 0. Pixels
// whose bytes lie outside the buffer are skipped.
RgbaImage paint_badge(const RgbaImage& base, std::uint32_t count);

// "Veldoran — N непрочитанных", or "Veldoran" for 0.
std::string badge_tooltip(std::uint32_t count);

class TrayBadge {
 public:
  struct Icon {
    // Failures are ignored.
    std::function<void(const std::string&)> set_tooltip;
    // An error text when the icon refused the image; logged at debug level.
    std::function<std::string(const RgbaImage&)> set_image;
  };

  TrayBadge(RgbaImage base, Icon icon);
  // Repaints the icon and its tooltip unless `count` is the one shown already. The first call
  // always paints (unless it brings 4294967295).
  void update(std::uint32_t count);

 private:
  std::mutex mutex_;
  RgbaImage base_;
  Icon icon_;
  std::uint32_t last_count_ = 0xFFFFFFFFu;
};

}  // namespace veldoran::core

#include "core/social/tray_badge.h"

#include <algorithm>

#include <spdlog/spdlog.h>

namespace veldoran::core {

RgbaImage paint_badge(const RgbaImage& base, std::uint32_t count) {
  RgbaImage out = base;
  if (count == 0) return out;
  const std::int64_t radius = std::clamp<std::int64_t>(base.width / 5, 2, 3);
  const std::int64_t cx = std::int64_t{base.width} - 4;
  const std::int64_t cy = 4;
  for (std::int64_t y = 0; y < base.height; ++y) {
    for (std::int64_t x = 0; x < base.width; ++x) {
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > radius * radius) continue;
      const std::int64_t at = (y * base.width + x) * 4;
      if (at + 3 >= static_cast<std::int64_t>(out.pixels.size())) continue;
      out.pixels[at] = 32;
      out.pixels[at + 1] = 32;
      out.pixels[at + 2] = 235;
      out.pixels[at + 3] = 255;
    }
  }
  return out;
}

std::string badge_tooltip(std::uint32_t count) {
  if (count == 0) return "Veldoran";
  return "Veldoran — " + std::to_string(count) + " непрочитанных";
}

TrayBadge::TrayBadge(RgbaImage base, Icon icon) : base_(std::move(base)), icon_(std::move(icon)) {}

void TrayBadge::update(std::uint32_t count) {
  std::lock_guard lock(mutex_);
  if (count == last_count_) return;
  last_count_ = count;
  if (icon_.set_tooltip) icon_.set_tooltip(badge_tooltip(count));
  if (!icon_.set_image) return;
  if (auto error = icon_.set_image(paint_badge(base_, count)); !error.empty()) {
    spdlog::debug("tray set_icon error={}", error);
  }
}

}  // namespace veldoran::core

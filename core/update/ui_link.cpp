/*
 * Carries a worker's status text and progress to the window port and keeps the shared cancel
 * state. `SharedFlags` moves its state once, from Open to either Asked or Closed, and never back.
 * Every copy of a `UiLink`, and every sink made from one, shares a single progress counter, so a
 * tick with an unknown total goes on from the last percent any of them posted.
 */
#include "core/update/ui_link.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/common/utilities.h"
#include "core/update/updater_options.h"

namespace veldoran::core::update {

bool SharedFlags::ask_cancel() {
  Cancel expected = Cancel::Open;
  // A failed exchange leaves the current state in `expected`: asking again after Asked still
  // returns true, but after Closed it returns false.
  return cancel_.compare_exchange_strong(expected, Cancel::Asked) || expected == Cancel::Asked;
}

bool SharedFlags::cancel_asked() const {
  return cancel_.load() == Cancel::Asked;
}

bool SharedFlags::close_cancel() {
  Cancel expected = Cancel::Open;
  return cancel_.compare_exchange_strong(expected, Cancel::Closed) || expected == Cancel::Closed;
}

bool SharedFlags::cancel_is_closed() const {
  return cancel_.load() == Cancel::Closed;
}

void UiLink::set_status(std::string text) const {
  const std::string_view trimmed = trim_space(text);
  if (const auto percent_at = trimmed.find('%'); percent_at != std::string_view::npos) {
    // Walks back over the digits before the first '%': "Загрузка 42%" starts at '4' and moves the
    // bar to 42, while "150%" is held at 100.
    std::size_t start = percent_at;
    while (start > 0 && trimmed[start - 1] >= '0' && trimmed[start - 1] <= '9') --start;
    if (start < percent_at) {
      // Digits that do not fit in 32 bits are no number.
      if (auto n = parse_u32(trimmed.substr(start, percent_at - start))) {
        post_progress(std::min<std::uint32_t>(*n, 100), true, 100);
      }
    }
  }
  port_->show_status(std::move(text));
}

void UiLink::post_progress(std::uint64_t done, bool total_known, std::uint64_t total) const {
  std::uint32_t percent = 0;
  if (total_known && total != 0) {
    // The multiplication saturates instead of wrapping. Example: done 50, total 200 gives 5000 /
    // 200 = 25.
    const std::uint64_t scaled = done > std::numeric_limits<std::uint64_t>::max() / 100
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : done * 100;
    percent = static_cast<std::uint32_t>(std::min<std::uint64_t>(scaled / total, 100));
  } else {
    // Example: after 40 it posts 41. Any earlier value of 95 or more gives 95.
    percent = std::min<std::uint32_t>(progress_->load() + 1, 95);
  }
  progress_->exchange(percent);
  port_->show_progress(percent);
}

bool UiLink::close_cancel() const {
  if (!flags_->close_cancel()) return false;
  port_->cancel_closed();
  return true;
}

void UiLink::post_finish() const {
  post_progress(100, true, 100);
  port_->finish();
}

ReportSink UiLink::status_sink() const {
  // The lambda holds its own copy of the link, so its shared pointers keep the port, flags and
  // counter alive.
  return [link = *this](std::string text) { link.set_status(std::move(text)); };
}

DownloadProgress UiLink::progress_sink() const {
  return [link = *this](std::uint64_t done, bool known, std::uint64_t total) {
    link.post_progress(done, known, total);
  };
}

DownloadProgress UiLink::progress_and_text_sink() const {
  return [link = *this](std::uint64_t done, bool known, std::uint64_t total) {
    link.post_progress(done, known, total);
    if (known) {
      // Integer division by 1 MiB: 5,000,000 bytes shows as 4.
      link.port_->show_status(
          fmt::format("Скачивание… {} / {} МБ", done / 1'048'576, total / 1'048'576));
    }
  };
}

}  // namespace veldoran::core::update

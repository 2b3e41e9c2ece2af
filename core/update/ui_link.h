// What a worker thread holds of the updater's window: the status line, the progress bar, the
// close request and the shared cancel flag. The window itself lives on the main thread; a
// `WindowPort` carries each change there and never blocks the worker. Copies of a `UiLink`
// share the same flags and progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/update/package_download.h"
#include "core/update/update_log.h"

namespace veldoran::core::update {

// Implemented by the window: each call hands the change to the main loop and returns. Calls
// after the window has gone are dropped.
class WindowPort {
 public:
  virtual ~WindowPort() = default;
  virtual void show_status(std::string text) = 0;
  virtual void show_progress(std::uint32_t percent) = 0;
  virtual void finish() = 0;
};

// The values the window and the worker share; they outlive the window.
struct SharedFlags {
  std::atomic<bool> cancel{false};
  // 0 none, 1 first button, 2 cancel / second button / close glyph, 3 third button.
  std::atomic<std::uint32_t> choice{0};
};

class UiLink {
 public:
  UiLink(std::shared_ptr<WindowPort> port, std::shared_ptr<SharedFlags> flags)
      : port_(std::move(port)),
        flags_(std::move(flags)),
        progress_(std::make_shared<std::atomic<std::uint32_t>>(0)) {}

  // Replaces the status line; a number right before the first "%" also moves the bar.
  void set_status(std::string text) const;
  // Known total: done × 100 / total (saturating, at most 100). Unknown: one point more than
  // last time, at most 95.
  void post_progress(std::uint64_t done, bool total_known, std::uint64_t total) const;
  // The bar at 100, then the window closes.
  void post_finish() const;
  bool cancelled() const { return flags_->cancel.load(); }

  // `set_status` as a report sink.
  ReportSink status_sink() const;
  // `post_progress` as a download sink.
  DownloadProgress progress_sink() const;
  // `post_progress`, and with a known total "Скачивание… {} / {} МБ" in the status line.
  DownloadProgress progress_and_text_sink() const;

 private:
  std::shared_ptr<WindowPort> port_;
  std::shared_ptr<SharedFlags> flags_;
  std::shared_ptr<std::atomic<std::uint32_t>> progress_;
};

}  // namespace veldoran::core::update

// What a worker thread holds of the updater's window: the status line, the progress bar, the
// close request and the shared cancel state. The window itself lives on the main thread; a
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
  // The flow can no longer stop (`SharedFlags::close_cancel`): the window stops offering
  // "Отмена" and its close.
  virtual void cancel_closed() = 0;
  virtual void finish() = 0;
};

// The values the window and the worker share; they outlive the window.
class SharedFlags {
 public:
  // The player asks the flow to stop ("Отмена", the window closed). False once the flow has
  // gone past the last point where it can (`close_cancel`): the window must then neither say
  // that it cancels nor go away.
  bool ask_cancel();
  bool cancel_asked() const;
  // The flow goes on to its end from here: true, and every later `ask_cancel` is refused. False
  // when the player asked first: the flow stops as cancelled. One exchange decides, so a click
  // that comes at the same moment is either honoured or refused, never acknowledged and then
  // ignored.
  bool close_cancel();
  bool cancel_is_closed() const;

  // 0 none, 1 first button, 2 cancel / second button / close glyph, 3 third button.
  std::atomic<std::uint32_t> choice{0};

 private:
  enum class Cancel : std::uint8_t { Open, Asked, Closed };
  std::atomic<Cancel> cancel_{Cancel::Open};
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
  bool cancelled() const { return flags_->cancel_asked(); }
  // From here on the flow goes to its end (the install has begun): true, and the window no
  // longer offers "Отмена" nor its close; false when the player cancelled first.
  bool close_cancel() const;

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

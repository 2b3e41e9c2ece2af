#include "core/minecraft/progress_report.h"

#include <algorithm>
#include <utility>

namespace veldoran::core::mc {

void send_progress(ProgressSink& sink, ProgressEvent event) {
  if (event.percent) event.percent = std::min<std::uint32_t>(*event.percent, 100);
  sink.call(std::move(event));
}

void report_progress(ProgressSink& sink, std::string phase, std::string message) {
  send_progress(sink, ProgressEvent{std::move(phase), std::move(message), std::nullopt,
                                    std::nullopt, std::nullopt});
}

void report_progress_percent(ProgressSink& sink, std::string phase, std::string message,
                             std::uint32_t percent) {
  send_progress(sink,
                ProgressEvent{std::move(phase), std::move(message),
                              std::min<std::uint32_t>(percent, 100), std::nullopt, std::nullopt});
}

}  // namespace veldoran::core::mc

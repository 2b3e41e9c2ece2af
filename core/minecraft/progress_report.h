// The two builders every install and launch step uses to tell the page what it is doing.
// Sending never fails: with no callback installed (before the application's set-up) an event
// is dropped; the sink's lock serialises events from parallel tasks.
#pragma once

#include <cstdint>
#include <string>

#include "core/common/progress.h"
#include "core/common/sinks.h"

namespace veldoran::core::mc {

// Sends the event as it is.
void send_progress(ProgressSink& sink, ProgressEvent event);
// Phase and message; percent, done and total null.
void report_progress(ProgressSink& sink, std::string phase, std::string message);
// The same with percent = min(percent, 100).
void report_progress_percent(ProgressSink& sink, std::string phase, std::string message,
                             std::uint32_t percent);

}  // namespace veldoran::core::mc

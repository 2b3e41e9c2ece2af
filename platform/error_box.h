// The modal error box of start-up failures and panics. It works before any window exists
// and without the web view.
//
// With VELDORAN_ERROR_BOX=stderr in the environment (unattended runs), or when no display
// can be opened, the caption and text go to standard error instead and nothing waits.
#pragma once

#include <string_view>

namespace veldoran::platform {

// Shows the box (one OK button, the error icon, no owner) and returns when it is closed.
// Safe from any thread: off the GUI thread the box is shown by the running main loop while
// the caller waits; with no main loop running it goes to standard error.
void show_error_box(std::string_view caption, std::string_view text);

// Marks the calling thread as the one that runs the GUI main loop and whether the loop is
// running now (the shell calls this around its loop).
void set_gui_loop_running(bool running);

}  // namespace veldoran::platform

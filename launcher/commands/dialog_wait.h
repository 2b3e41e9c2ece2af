// The shell's file and folder dialogs for command bodies on the asynchronous pool: the dialog
// opens on the main loop, and only the calling pool thread waits for the player.
#pragma once

#include <string>
#include <vector>

#include "platform/shell.h"

namespace veldoran::launcher {

platform::PathChoice wait_for_folder(platform::Shell& shell, std::string title);
platform::PathChoice wait_for_file(platform::Shell& shell, std::string title,
                                   std::vector<platform::FileFilter> filters);

}  // namespace veldoran::launcher

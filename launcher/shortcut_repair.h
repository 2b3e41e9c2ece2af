// Once per install root the launcher rewrites its menu entry and, when the user kept one, its
// desktop shortcut, with the icon they name (`core::update::write_launcher_shortcuts`, as
// `Update` writes them), so that both start the stable entry of the install root (the updater when
// it is installed, else the program behind "app-current"). A marker file in the root's
// "updates" folder (`core::kShortcutMarkerName`) records that the repair ran; deleting it makes
// the next start repair again.
#pragma once

#include <filesystem>
#include <optional>

#include "core/update/install_root.h"
#include "core/update/shortcuts.h"

namespace veldoran::launcher {

using core::update::ShortcutPlaces;

// The repair for a program running as <root>/app-<version>/Veldoran: nothing when the program's
// grandparent folder is not `install_root` (a build started from elsewhere must not leave
// shortcuts to, or a marker in, whatever folder lies two levels above it), or when the marker
// exists. Otherwise the entries are written (a failure leaves that entry as it was) and the
// marker is written whatever happened, so the repair runs once.
void repair_shortcuts(const std::optional<std::filesystem::path>& program,
                      const std::filesystem::path& install_root, const ShortcutPlaces& places);

// `repair_shortcuts` for the running program and the user's places
// (`core::update::user_shortcut_places`; nothing when none are known): the body of the set-up
// hook's one-shot thread.
void repair_shortcuts_v2(const std::filesystem::path& install_root);

}  // namespace veldoran::launcher

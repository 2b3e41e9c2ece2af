// At every start, before the settings are read: the running build installs itself into the
// install root (its version folder, "app-current", "current.json"), and hands over to a newer
// build the install root already holds. Neither step reports a failure; start-up goes on
// whatever happens, except after a newer copy was started.
//
// The install root is the launcher's usual one (the layout's): a build may go there whatever
// else the player keeps in it, also through a link, but each entry is recorded in the root's
// record before it is made (install_record.h), and a name the player already uses is never
// written over: "updates", "app-current" or "current.json" of the player's there leaves the
// root untouched, and any other such name ends the step that needs it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.h"

namespace veldoran::core {

inline constexpr std::string_view kBootstrapConfigName = "bootstrap-config.json";

// The text of "bootstrap-config.json": "engine", "installRoot" (the root as UTF-8, bytes that
// are not become U+FFFD) and "version" in that order, pretty-printed, no final line feed.
Result<std::string> bootstrap_config_text(const std::filesystem::path& root);

// Installs the running build into `usual_root` unless the root already records a newer one
// (then only "app-current" is pointed at that build when its program is there). `program` is
// the running program's file; nothing when the system could not say (nothing is copied then,
// the other steps still run). Nothing is done in a root that may not take a build
// (`update::take_install_root`), nor in one another program of ours holds at that moment: the
// start is not held up for it (the next start installs).
void self_install(const std::filesystem::path& usual_root,
                  const std::optional<std::filesystem::path>& program);

// What `relaunch_newer_installed` did.
enum class Relaunch {
  // Start-up goes on with the running copy.
  Continue,
  // A newer installed copy runs now; the caller ends this process with exit code 0.
  Started,
};

// When the root is ours (a record, or an install an earlier build made) and "current.json" names
// a build newer than this one whose program file exists (and is not the running program itself,
// so two copies can never hand over to each other in a loop): points "app-current" at it (when
// that name is ours to write) and starts it with no arguments from its own folder, its standard
// streams on the null device, in a session of its own, with this process's environment. A
// version text that is not safe for a folder name is not followed. The link is left as it is
// while another program of ours holds the root.
Relaunch relaunch_newer_installed(const std::filesystem::path& root,
                                  const std::optional<std::filesystem::path>& program);

}  // namespace veldoran::core

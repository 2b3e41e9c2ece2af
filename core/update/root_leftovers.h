// What runs of ours leave in an install root, known by exact shape: what stays there on purpose
// in "updates" (the log, cached packages, the update job, a pending manifest), and what a run that
// was cut short (killed, the power gone) leaves behind — the temporaries of its whole-file writes
// and link switches, its work folders and downloads. A leftover is ours by its name and kind alone,
// and goes once the process named in it has ended, whatever its kind: such a leftover never makes a
// root look like the player's, and never stays for good.
//
// In the root: "." + name + ".<pid>.<16 hex digits>.tmp" beside each name that is written whole or
// switched as a link ("current.json", "app-current", the record, "bootstrap-config.json",
// `Update`, `Uninstall`): a file or a link.
// In "updates": "updater.log"; "Veldoran-<version>.zip" and its download "Veldoran-<version>.part";
// "update-job.json" and its temporaries; "pending.json" and "pending.failed.<digits>"; the updater
// the launcher fetches (`Update`, "Update.part" and its temporaries); ".extract-<pid>", the folder
// a package is unpacked in; ".deploy.lock", the lock earlier builds took there; ".shortcut-fix-v2",
// the launcher's mark of its shortcut repair, and its temporaries.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace veldoran::core::update {

// The writer of a temporary that a whole-file write or a link switch of ours leaves directly in
// the root (a file or a link; never a folder); nothing for any other name.
std::optional<pid_t> root_temporary_writer(std::string_view name);

// True when an entry named `name` of kind `type` is something runs of ours leave in "updates".
bool is_updates_entry(std::string_view name, std::filesystem::file_type type);

// A real folder (not a link) in which everything has a shape runs of ours leave in "updates", and
// whose log, when there, starts with the start line of `Update` or `Uninstall`. An empty folder
// counts; one that cannot be listed whole does not.
bool holds_only_our_updates(const std::filesystem::path& folder);

// Removes what runs that were cut short left in the root and its "updates" folder (a real one
// only): the temporaries and work folders of writers that have ended, and the downloads that
// never completed. The caller holds the root lock (root_lock.h): no other run of ours downloads
// into the root meanwhile. Best effort: what cannot be removed now stays for the next run.
void sweep_leftovers(const std::filesystem::path& root);

}  // namespace veldoran::core::update

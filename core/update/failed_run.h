// What a run of `Update` that was to deploy a build leaves when it fails or is cancelled: the
// install root, the folders above it and the registry store as the run found them, but for what
// the next try uses and what the player may want to read. The old build stays current and
// startable throughout (deploy.h); this takes away what the run made around it.
//
// What stays: the log ("updates/updater.log") in a root that was there before the run, where it
// tells what failed; and whatever the caller keeps for the next try (the package a hand-off from
// the launcher downloaded, which its next run installs without downloading it again). A root the
// run made goes whole, its log with it, and so do the folders made above it, the registry note
// that named them and the store when that note was its only key. A root that was there keeps
// what it held: its record names again what it named before (a record it did not have goes),
// and an earlier install's note, record and folders are never touched.
#pragma once

#include <filesystem>

#include "core/update/root_check.h"

namespace veldoran::core::update {

// Gives back what the run made in and around `held.root` since it took it. Called while the run
// still holds the root lock, after its own work folders and downloads have gone (those the run
// keeps for its next try stay where they are). Best effort: what cannot be removed stays.
void give_back_failed_run(const HeldRoot& held);

}  // namespace veldoran::core::update

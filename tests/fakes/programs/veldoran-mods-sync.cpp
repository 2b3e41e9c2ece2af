// Runs one mods sync in a process of its own, as the launcher does: a test kills it in the
// middle of a download to leave behind what a killed launcher leaves.
//
//   veldoran-mods-sync <profile folder> <modpack definition as JSON>
//
// The development settings of the environment (VELDORAN_CONNECT_TO, VELDORAN_EXTRA_CA) point it
// at the test's fakes. Exit status 0 after a sync, 1 with the error on standard error, 2 for
// wrong arguments.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/common/sinks.h"
#include "core/minecraft/install/mods_sync.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const auto spec = nlohmann::json::parse(argv[2], nullptr, /*allow_exceptions=*/false);
  if (spec.is_discarded()) return 2;
  veldoran::core::ProgressSink progress;
  const auto synced = veldoran::core::mc::sync_mods(argv[1], spec, progress);
  if (!synced) {
    std::fprintf(stderr, "%s\n", synced.error().display().c_str());
    return 1;
  }
  return 0;
}

// The client extras a server needs before the game starts, each step best effort: OptiFine
// for packs that ask for it, a light shader pack with its settings for the RPG packs,
// Emotecraft emotes, the Tessark resource pack for the vanilla family, the Adventure
// server's early-window and mod-list settings, and the language options for everyone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/common/error.h"
#include "core/common/sinks.h"

namespace veldoran::core::mc {

// Runs every step for the server; a failed step is logged as a warning and the next runs.
// The option sets are written in the form `game_version` (the game about to start) reads.
// Blocking; called from a pool thread; always completes.
void setup_client_extras(std::optional<std::string_view> server_name, std::string_view game_version,
                         const std::filesystem::path& mc_root,
                         const std::filesystem::path& game_dir,
                         const std::optional<nlohmann::json>& spec, ProgressSink& progress);

// Writes the bytes (whole) only when nothing exists at the path yet.
Result<void> write_if_absent(const std::filesystem::path& path, std::string_view bytes);

// Whether the file's SHA-1 equals the hexadecimal text (any case).
Result<bool> file_sha1_matches(const std::filesystem::path& path, std::string_view expected_hex);

}  // namespace veldoran::core::mc

// "launcher_profiles.json" in the Minecraft root: the Forge and NeoForge installers refuse to
// run without it. This launcher owns the profile "Veldoran" in it and keeps everything else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace veldoran::core::mc {

// "unix-" + whole seconds since 1970 (0 before it).
std::string profile_timestamp();

// Writes the "Veldoran" profile (created kept, lastUsed now, lastVersionId `version_id` or,
// when empty, the old one or "latest") and selects it; a missing or broken file is started
// afresh. Failures are ignored.
void write_launcher_profiles(const std::filesystem::path& root_abs, std::string_view version_id);

}  // namespace veldoran::core::mc

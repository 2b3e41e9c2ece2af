// The media-tools step of a launch and of a preparation: the tools media mode adds to a game
// profile. Media mode sits above the game client (it asks the site for the player's approval
// and the tools manifest), so the program that wires both hands the step in; a launch or a
// preparation given none adds and removes no tools.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/sinks.h"
#include "core/minecraft/install/loader_spec.h"
#include "core/settings/settings.h"

namespace veldoran::core::mc {

struct MediaToolsOutcome {
  std::vector<std::string> warnings;
  // What the page is told as "mediaTools".
  nlohmann::json report = nlohmann::json::object();
};

// Never fails: every problem is a warning of the outcome.
using MediaToolsStep = std::function<MediaToolsOutcome(
    const std::filesystem::path& profile_dir, std::string_view pack_id,
    const std::optional<std::string>& server_id, const Settings& settings, const LoaderSpec& loader,
    ProgressSink& progress)>;

// Runs the step when there is one, each warning logged and reported as "media" progress; the
// outcome's report, or {} without a step.
nlohmann::json run_media_tools_step(const MediaToolsStep& step,
                                    const std::filesystem::path& profile_dir,
                                    std::string_view pack_id,
                                    const std::optional<std::string>& server_id,
                                    const Settings& settings, const LoaderSpec& loader,
                                    ProgressSink& progress);

}  // namespace veldoran::core::mc

// One press of Play turned into a running game: every preparation step in a fixed order
// (modpack definition, memory, loader and version, libraries, natives, game folder, mods, media
// tools, client set-up, Java, identity, account session, join ticket, server list or connect
// target, command line, process start), each reporting its progress, stopping at the first
// that fails.
//
// The session token and the command line that carries it are never logged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/common/error.h"
#include "core/common/sinks.h"
#include "core/minecraft/install/loader_install.h"
#include "core/minecraft/launch/exit_watch.h"
#include "core/minecraft/launch/join_ticket.h"
#include "core/minecraft/launch/launch_opts.h"
#include "core/minecraft/media_tools_step.h"
#include "core/settings/settings.h"

namespace veldoran::core::mc {

struct LaunchResult {
  std::uint32_t pid = 0;
  std::string version;
  std::filesystem::path java_path;
  std::uint32_t java_major = 0;
  std::string username;
  std::filesystem::path game_dir;
  nlohmann::json media_tools;
};

// ok, pid, version, javaPath, javaMajor, username, gameDir, mediaTools — in this order.
nlohmann::ordered_json launch_result_json(const LaunchResult& result);

// What a launch takes from its surroundings besides its inputs; tests shorten the waits.
struct LaunchEnvironment {
  LoaderInstallSteps loader_steps = default_loader_steps();
  JoinTicketOptions ticket;
  WatchOptions watch = default_watch_options();
  MediaToolsStep media_tools;
};

// The offline identity's player id: the name-based (version 3) UUID of "OfflinePlayer:" +
// nickname, lower-case, 8-4-4-4-12.
std::string offline_uuid(std::string_view nickname);

// The loader and version media mode runs a launch on: with media mode on, a plain (vanilla)
// launch of a server that media mode serves on a loader moves to that loader and version;
// nothing otherwise.
std::optional<LoaderSpec> media_mode_redirect(bool media_mode_enabled,
                                              const std::optional<std::string>& server_id,
                                              std::string_view modpack_id, const LoaderSpec& spec);

// The memory of a launch in whole GB: the request kept within 1..32, at least 6 for a heavy
// pack.
std::uint32_t launch_ram_gb(std::uint32_t requested, std::string_view modpack_id);

// The Java major of a launch: a server entry's `javaMajor` from 8 to 25 wins, else what the
// game version declares (`java_major_for_version`); NeoForge needs at least 21.
Result<std::uint32_t> launch_java_major(const std::filesystem::path& mc_root,
                                        const std::optional<nlohmann::json>& server,
                                        const LoaderSpec& spec, const Sleeper& sleep = {});

Result<LaunchResult> launch_minecraft(const LaunchOpts& opts, const Settings& settings,
                                      const std::filesystem::path& mc_root, ProgressSink& progress,
                                      const LaunchEnvironment& environment = {});

}  // namespace veldoran::core::mc

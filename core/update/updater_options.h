// The command line of the `Update` program (and of `Uninstall`, which shares it) and the rule
// that picks the install root every file of a run lies below.
//
// On this platform the arguments arrive already split by the caller (argv), so there is no
// command-line splitting of our own: an argument is exactly what the starting program passed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/update/install_root.h"
#include "core/update/root_check.h"

namespace veldoran::core::update {

// The launcher program's file name on this platform; the default of "--processStart".
inline constexpr std::string_view kLauncherExeName = kProgramFileName;

struct UpdaterOptions {
  std::string api;
  std::string current = "0.0.0";
  std::string target;
  // An empty text means that the option was not given.
  std::string apply_pending;
  std::string update_job;
  std::string process_start;
  std::vector<std::string> process_start_args;
  // 0: no wait.
  std::uint32_t wait_pid = 0;
  bool headless = false;
  bool quiet = false;

  // Neither progress window nor prompt.
  bool no_window() const { return quiet || headless; }
};

// Reads the arguments after the program's own name, left to right; unknown arguments are
// ignored, a later option replaces an earlier one, and an option that takes the next argument
// consumes it. `api` starts as the maker's site address.
UpdaterOptions parse_updater_args(std::span<const std::string> args);

// White space trimmed at both ends, then every leading and trailing double quote, then every
// leading and trailing single quote removed.
std::string trim_quotes(std::string_view text);

// The text cut at every run of Unicode white space, empty pieces dropped; quotes are ordinary
// characters.
std::vector<std::string> split_args(std::string_view text);

// An unsigned 32-bit decimal number: an optional leading "+", digits only, no overflow.
std::optional<std::uint32_t> parse_u32(std::string_view text);

// The folder a run names as its install root, first rule that gives a folder: the program's own
// folder when it holds the install record, "current.json", "app-current" or any entry named
// "app-…"; the parent of `target` (its grandparent when the parent is an "app-…" folder); the
// working folder, else ".". Only a candidate: whether it is ours is `check_install_root`'s.
// `program_dir` is nothing when the running program's path cannot be read.
std::filesystem::path find_install_root(const std::optional<std::filesystem::path>& program_dir,
                                        std::string_view target);

// Where `Update` installs.
struct UpdateRoot {
  // Links resolved when the folder passed the check.
  std::filesystem::path root;
  // The folder `find_install_root` named when it was passed over for the usual root.
  std::optional<std::filesystem::path> passed_over;
  // Why it was passed over.
  Unfit passed_over_why;
  // Why not even the usual root may take a build: "В папку <usual root> лаунчер не
  // устанавливается: <reason>." (`unfit_reason`: "в ней уже есть чужой «current.json»", "это
  // файл, а не папка"…). Then nothing may be written into `root`.
  std::optional<std::string> refusal;
};

// `Update` never makes a folder that holds anything else a new install root (a player who runs
// it where it was downloaded would otherwise have the download folder taken for one, and later
// emptied by "Удалить всё"): the folder `find_install_root` names is used only when a build may
// be deployed into it (`check_install_root` for deploying by `rules`) and none of the names every
// deployment writes is the player's there (`first_taken_name`); otherwise the usual root of
// `rules`, where the launcher installs itself. Nothing is written.
UpdateRoot find_update_root(const std::optional<std::filesystem::path>& program_dir,
                            std::string_view target, const RootRules& rules);

}  // namespace veldoran::core::update

// Starting the game: the Java process by argv (never through a shell) in the game folder,
// registered as the running game, its output copied line by line into the tail and to the
// page ("launch-log"), and the exit watch handed the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/common/error.h"
#include "core/common/sinks.h"
#include "core/minecraft/launch/exit_watch.h"
#include "core/minecraft/launch/log_tail.h"
#include "platform/child_process.h"

namespace veldoran::core::mc {

struct GameStart {
  std::filesystem::path java;
  std::vector<std::string> args;
  std::filesystem::path game_dir;
  std::filesystem::path mc_root;
  std::string version_id;
  std::string modpack_id;
  std::string username;
  std::optional<std::string> server_id;
  std::optional<std::string> server_name;
  std::uint32_t java_major = 0;
};

// The Java home of an executable: its folder, or that folder's parent when the folder is
// named "bin" (in any letter case).
std::filesystem::path java_home_for(const std::filesystem::path& java);

// The variables the game gets on top of the launcher's: JAVA_HOME, and PATH with the Java
// home's "bin" first (`current_path` after a ":", or nothing more when it is not set).
std::vector<std::pair<std::string, std::string>> game_environment(
    const std::filesystem::path& java, const std::optional<std::string>& current_path);

// Java names its files in the character set of the locale: under a C or POSIX locale a game
// folder with Cyrillic in its path cannot be opened. The variable that gives the game a UTF-8
// character set when the launcher's own locale (LC_ALL, else LC_CTYPE, else LANG) has none.
std::optional<std::pair<std::string, std::string>> utf8_locale_variable(
    const std::optional<std::string>& lc_all, const std::optional<std::string>& lc_ctype,
    const std::optional<std::string>& lang);

// Starts the game and its three threads (two output readers, the exit watch). The pid, or
// the io error of the start (the running-game slot is then untouched).
Result<std::uint32_t> start_game(const GameStart& start,
                                 const WatchOptions& watch = default_watch_options());

void push_log_tail(LogTail& tail, std::string line);
void forward_log_line(LogLineSink& sink, std::string line);

// A longer line is cut to this many bytes at a character boundary and the rest of it, up to
// its "\n", is dropped: a game printing without line breaks must not grow the launcher's
// memory or the page's log without bound.
inline constexpr std::size_t kMaxLogLineBytes = 64 * 1024;

// Reads one output stream to its end: lines up to each "\n" without it and without one "\r"
// before it (cut to `kMaxLogLineBytes`); lines that are not valid UTF-8 are skipped; the rest
// go to the tail, then the sink.
void read_game_output(platform::UniqueFd stream, LogTail& tail, LogLineSink& sink);

}  // namespace veldoran::core::mc

// The Java runtime the game and the loader installers run on: which major version a game
// version needs, where a matching Java already lives (the game root's runtime folders, then
// JAVA_HOME), and otherwise the download of the Temurin JDK from the runtime service,
// checked against the checksum that service publishes and unpacked into
// mcRoot/runtime/java-<major>.
//
// A Java counts only when its own "-version" answer names exactly the requested major.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.h"
#include "core/common/sinks.h"
#include "core/net/sleeper.h"

namespace veldoran::core::mc {

// The runtime service (Adoptium API).
inline constexpr std::string_view kJavaRuntimeApi = "https://api.adoptium.net";

// The text rule: 8, 17 or 21 read from a game version id alone ("1.20.4" → 17, "1.21.1" →
// 21, "1.16.5" → 8). It cannot know the versions that moved on early (1.20.5 and week
// snapshots need 21), so it only answers for versions that declare nothing.
std::uint32_t required_java_major(std::string_view version);

// The Java major a game version runs on, the one answer the vanilla install, the loader
// installers and the launch share: the first `javaVersion.majorVersion` declared along the
// version's chain (the version, then each `inheritsFrom` parent, nearest first), else
// `required_java_major` of `version_id`. Each member is read from mcRoot/versions; one that
// is not installed there is fetched through the version manifest as the vanilla install
// fetches it (nothing is written). A member the manifest does not list ends the chain; a
// failed fetch is the error.
Result<std::uint32_t> java_major_for_version(const std::filesystem::path& mc_root,
                                             std::string_view version_id,
                                             const Sleeper& sleep = {});

// A Java executable of `major`: found under mcRoot/runtime/java-<major>, then mcRoot/java-<major>,
// then $JAVA_HOME/bin/java; otherwise downloaded and unpacked. The package's address and its
// checksum are read from one answer of the runtime service before the download; a package
// without a checksum is refused then. Blocks the calling thread for the whole download.
// Progress events have the phase "java".
Result<std::filesystem::path> ensure_java(const std::filesystem::path& mc_root, std::uint32_t major,
                                          ProgressSink& progress);

// The Java executable ("bin/java", sorted walk, at most 6 levels deep, links not followed)
// under `folder` when it reports exactly `major`; nothing otherwise.
std::optional<std::filesystem::path> find_java_in(const std::filesystem::path& folder,
                                                  std::uint32_t major);

// The major version an executable reports for "-version" (started directly, never through a
// shell, for at most `java_probe_timeout`); nothing when it cannot run or says nothing usable.
std::optional<std::uint32_t> java_major_version(const std::filesystem::path& executable);
bool java_matches_major(const std::filesystem::path& executable, std::uint32_t major);

// The major in a "-version" answer: the word between the first two double quotes, else the
// first word that starts with a digit and holds a "."; "1.8.0_…" gives 8, "21.0.2" gives 21.
std::optional<std::uint32_t> parse_java_version_output(std::string_view text);

// The path to start the game with. Linux has no windowless launcher: the path unchanged.
std::filesystem::path windowless_java(const std::filesystem::path& executable);

// The runtime service's description of the latest release of a major for this machine: each
// package's download `link` and SHA-256 `checksum` in one answer.
std::string java_release_query_url(std::uint32_t major);
// "x64" or "aarch64": the runtime service's name for this machine's architecture.
std::string_view java_arch_name();

inline constexpr std::chrono::seconds java_probe_timeout{15};

}  // namespace veldoran::core::mc

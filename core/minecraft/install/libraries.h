// The libraries of a version: resolving a library entry to an artifact with a path and a URL,
// downloading artifacts into the Minecraft root's "libraries" folder with their SHA-1 check,
// and whether an installed version folder is complete.
//
// Library paths come from remote JSON (an artifact `path`, or a Maven `name` turned into one):
// a path that is absolute, holds "..", a backslash or an empty segment is never used, so a
// version file cannot make the launcher write outside "libraries".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/error.h"
#include "core/common/sinks.h"
#include "core/net/download.h"
#include "core/net/http.h"

namespace veldoran::core::mc {

// The HTTP client settings of the install steps: total time-out 180 s, connect time-out 20 s,
// no user agent of its own (the body bytes are written exactly as served).
http::ClientOptions game_client_options();

// A path relative to "libraries" that stays inside it: not empty, not absolute, "/"-separated
// segments that are neither empty, "." nor "..", no backslash, no NUL or control character.
bool is_safe_library_path(std::string_view path);

// The artifact path of a Maven coordinate "group:artifact:version[:classifier]" as
// group-with-slashes/artifact/version/artifact-version[-classifier].jar; parts after the fourth
// are ignored. Nothing for fewer than three parts or when the result is not a safe path.
std::optional<std::string> maven_artifact_path(std::string_view name);

// Resolves a library entry of a version JSON:
//  - a text at "/downloads/artifact/url": the library unchanged;
//  - else with a text `name`: a natives-only library (`downloads`.`classifiers` without
//    `downloads`.`artifact`) unchanged; otherwise a copy whose `downloads`.`artifact` is
//    {path, url (base `url` or the game's library host, trailing "/" removed, + "/" + path),
//    sha1 (the library's own `sha1` or null)}; a `downloads` that is not an object gives the
//    copy without an artifact;
//  - else nothing.
// A library whose artifact path is not a safe path (see `is_safe_library_path`) gives nothing.
std::optional<nlohmann::json> resolve_library(const nlohmann::json& library);

// Downloads one artifact {url, path (default "lib.jar"), sha1, size} to
// mcRoot/libraries/<path>: no text `url`, or an empty one → nothing to do; an existing file is
// kept when it has no text `sha1` or its SHA-1 matches, otherwise it is downloaded again and
// checked, the body stopped at `size` (or, without one, at the library ceiling). A path that is not
// safe is refused with the Message of `join_inside` ("небезопасный путь: {}"). `sleep` waits
// between retries (tests pass one that returns at once).
Result<void> download_library(http::Client& client, const std::filesystem::path& mc_root,
                              const nlohmann::json& artifact, const Sleeper& sleep = {});

// The library loop: for each element i (1..n) that resolves and applies to this host, reports
// "libraries" / "Библиотеки {i}/{n}" with percent i×100/n, downloads its artifact and its
// "natives-linux" classifier. The first error ends the loop.
Result<void> install_libraries(http::Client& client, const std::filesystem::path& mc_root,
                               const std::vector<nlohmann::json>& libraries, ProgressSink& progress,
                               const Sleeper& sleep = {});

// Makes every library of an installed version and of its ancestors present (installing a
// missing ancestor with `install_vanilla_version`), then its native files. Message "нет
// профиля {}" when the version file does not exist.
Result<void> install_version_libraries(const std::filesystem::path& mc_root,
                                       std::string_view version_id, ProgressSink& progress,
                                       const Sleeper& sleep = {});

struct VersionFolderState {
  bool ready = false;
  bool jar_present = false;
  bool json_present = false;
  bool operator==(const VersionFolderState&) const = default;
};

// Whether versions/<id> holds its JSON, a jar (its own, or its `inheritsFrom` parent's) and,
// when a "natives" folder exists, at least one native file in it.
VersionFolderState version_folder_state(const std::filesystem::path& mc_root,
                                        std::string_view version_id);

}  // namespace veldoran::core::mc

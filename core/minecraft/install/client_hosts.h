// The fixed addresses and the HTTP client of the client extras (OptiFine, shaders, emotes,
// the resource pack) and of the mod downloads: these go to the maker's own hosts and the
// Modrinth CDN whatever the `apiUrl` setting says.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.h"
#include "core/common/maker_site.h"
#include "core/net/http.h"

namespace veldoran::core::mc {

inline constexpr std::string_view kMakerSiteUrl = kDefaultSiteUrl;
// The maker's second site: the emote storage and a copy of the asset listing.
inline constexpr std::string_view kMakerSecondSiteUrl = "https://media.veldoran.net";
// The Modrinth catalogue API and its file CDN.
inline constexpr std::string_view kModrinthApiUrl = "https://api.modrinth.com";
inline constexpr std::string_view kModrinthCdnUrl = "https://cdn.modrinth.com";
// Named in the user agents of downloads, so that a host owner can reach the maker.
inline constexpr std::string_view kMakerContact = "launcher@veldoran.net";

// The client of the client-extras steps: user agent "Veldoran-Launcher/1.5 (contact)" and the
// step's total time-out.
Result<http::Client> setup_http_client(std::chrono::seconds total_timeout);

// What a fixed download must be: size and one digest.
struct PinnedFile {
  std::uint64_t size = 0;
  std::optional<std::string> sha1;
  std::optional<std::string> sha512;
};

// The pinned size and digests of a fixed download by its file name, with the development
// setting VELDORAN_PINNED_FILES applied: a JSON file {"<name>": {"size", "sha1", "sha512"}}
// whose members replace the built-in values (for builds that serve their own files). Read on
// every call; an unreadable file changes nothing.
PinnedFile pinned_file(std::string_view file_name, PinnedFile built_in);

}  // namespace veldoran::core::mc

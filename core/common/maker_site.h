// Build constants naming the maker's site.
#pragma once

#include <string_view>

namespace veldoran::core {

// The maker's domain; the site and its API live on it and on its "www." and "tg." sub-domains.
inline constexpr std::string_view kMakerDomain = "veldoran.net";
// The default site URL: https, the maker's domain, no path, no trailing slash.
inline constexpr std::string_view kDefaultSiteUrl = "https://veldoran.net";

}  // namespace veldoran::core

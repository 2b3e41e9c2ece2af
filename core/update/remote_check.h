// Which launcher build the site publishes, and whether it is newer than the installed one.
//
// This order reads every numeric part of a version ("2.0.0-beta.3" is 2, 0, 0, 0, 3); the
// launcher's own update check compares only a major.minor.patch triple. The two differ on
// purpose and must not be merged.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/sleeper.h"
#include "core/update/update_records.h"

namespace veldoran::core::update {

struct CheckError {
  enum class Kind { Network, Server };
  Kind kind;
  std::string text;
  // "сеть: {}" or "ответ сервера: {}".
  std::string shown() const;
};

// "-" read as ".", cut at ".", each piece's ASCII digits read as a number (empty or
// overflowing: 0).
std::vector<std::uint32_t> version_parts(std::string_view version);
// Position by position, a missing position counting as 0.
bool is_remote_newer(std::string_view remote, std::string_view local);
// Lexicographic order of the part lists (a shorter list first when one is a prefix).
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

// The addresses asked, in order: the two engine paths on the base (trailing "/" removed),
// then on its alternate host ("www." added or taken away) when there is one.
std::vector<std::string> version_check_addresses(std::string_view api);

// Up to three rounds over the addresses, 400 ms then 800 ms apart, returning the first good
// answer with its preferred fields applied. Failure: the last network failure when any
// attempt failed so, else the last server failure.
std::expected<RemoteMeta, CheckError> fetch_remote_meta(std::string_view api,
                                                        std::string_view current,
                                                        const Sleeper& sleep = {});

}  // namespace veldoran::core::update

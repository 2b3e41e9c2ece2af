// Emotecraft emotes in a profile folder's "emotes" folder: the list from the maker's API (for
// the anarchy emote kind and the vanilla family) or the built-in pair that the maker's asset
// listing may replace (for the RPG packs), missing files downloaded, and the list recorded in
// "emotes/.veldoran-emotes.json".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/error.h"
#include "core/common/sinks.h"

namespace veldoran::core::mc {

inline constexpr std::string_view kEmotesStateName = ".veldoran-emotes.json";

struct EmoteItem {
  std::string type;
  std::string name;
  std::string url;
  std::string uuid;
  std::optional<std::uint64_t> size;

  nlohmann::json to_json() const;
};

// One element of a downloaded list: nothing when it has no usable "url", or no "name" and a
// "type" the launcher has no file name for.
std::optional<EmoteItem> emote_item_from_json(const nlohmann::json& value);

// The two built-in emotes (meditation and sit) on the maker's second site.
std::vector<EmoteItem> builtin_emotes();

// `remote`: the list comes from the maker's API, files are stored as served, and an empty list
// keeps the folder as it is. Fails only when the folder or the HTTP client cannot be made;
// an item that cannot be fetched is logged and passed over. Names that are not plain file
// names are passed over, so every file stays inside "emotes".
Result<void> sync_emotes(const std::filesystem::path& game_dir, bool remote,
                         ProgressSink& progress);

}  // namespace veldoran::core::mc

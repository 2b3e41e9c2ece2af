// The record of an install root: the names of the entries directly in the root that an install
// of ours made there (the builds, "app-current", "current.json", "updates", `Update`,
// `Uninstall`…). It is how a root and each of its entries are known to be ours; a name alone
// proves nothing, since a player's "updates" or "app-2" looks the same. An entry the record does
// not name is the player's (never written over, never pruned, never removed) unless what it is
// proves it ours (root_check.h: a program of ours, an "updates" folder of ours…).
//
// The record is the file ".veldoran-install.json" in the root, written whole (temporary file,
// then rename), pretty-printed: {"entries": [the names, sorted]}. Whoever makes an entry in the
// root adds its name first (`add_entries`), only when nothing unrecorded stands at that name (or
// what stands there is provably ours): a crash then leaves a name whose entry is missing, which
// is harmless. Whoever removes an entry takes its name out afterwards (`remove_entries`).
// Temporary siblings of whole-file writes are not recorded: they are transient and swept by the
// next write of their target.
//
// Every change is a read-modify-write under the root lock (root_lock.h: flock on the folder's own
// descriptor, so the lock needs no entry of its own), so the launcher, `Update` and `Uninstall`
// never drop each other's names. A thread that holds the root lock for a whole run changes the
// record under it; any other takes it for the one change.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"

namespace veldoran::core::update {

inline constexpr std::string_view kInstallRecordName = ".veldoran-install.json";

// Entry names, sorted by their bytes.
using EntryNames = std::set<std::string>;

// A name the record may hold: one path component of valid UTF-8, at most 255 bytes, without
// "/" or NUL, not "." or "..", not the record's own name.
bool is_recordable_name(std::string_view name);

// Strict: one JSON object whose member "entries" is an array of recordable names, each once;
// other members are ignored. A key given twice, a value of another type, a bad or repeated name,
// or a text that is not one JSON object gives nothing.
std::optional<EntryNames> parse_install_record(std::string_view text);

// {"entries": [...]} pretty-printed, the names sorted, no final line feed.
std::string install_record_text(const EntryNames& names);

// What stands at the record's name in a root.
struct RecordFile {
  enum class State {
    // Nothing (or no root).
    Missing,
    // A regular file holding a record.
    Valid,
    // Anything else: a link, a folder, an unreadable file, a text that is no record. It counts
    // as no record, and its name is not free for one.
    Foreign,
  };
  State state = State::Missing;
  // The recorded names when `Valid`.
  EntryNames names;
};

RecordFile read_install_record(const std::filesystem::path& root);

// Message "в папке установки уже есть чужой «<name>»: <root>/<name>": an entry of the player's
// stands at a name an install of ours needs.
CoreError name_taken(const std::filesystem::path& root, std::string_view name);

// True when something (a dangling link included) stands at `path`, or it cannot be told.
bool entry_present(const std::filesystem::path& path);

// What of a root is provably ours whatever its record says: the names a root without a record
// starts its record with, and those an unrecorded entry may be taken under.
using Adoption = std::function<EntryNames()>;

// Whether the entry standing at a recorded name is still the kind of thing an install of ours
// makes there (a player may have put a link or a folder of theirs in its place since).
using StillOurs = std::function<bool(const std::filesystem::path& root, const std::string& name)>;

// Adds `names` to the root's record before their entries are made. Under the lock: reads the
// record (none: starts from `adopt()`, or from nothing without it), and checks each name: one not
// recorded yet must be free (nothing at root/name) or provably ours (named by `adopt()`); one
// recorded must hold nothing, or what `still_ours` accepts. Then writes the record whole, also when
// the root had none and nothing is added (the root is then known as ours). The root is created
// (with missing parents) first. Returns the record as written. Errors: Message "в папке установки
// уже есть чужой «<name>»: <root>/<name>" for the first name taken by something that is not ours
// (nothing is written then); the same for the record's own name when something that is no record
// stands there; Message "папка установки занята другой программой лаунчера" when the lock was not
// given within half a minute; io errors.
Result<EntryNames> add_entries(const std::filesystem::path& root,
                               const std::vector<std::string>& names, const Adoption& adopt = {},
                               const StillOurs& still_ours = {});

// Takes `names` out of the record once their entries are gone (or are no longer ours). Under the
// lock; a record left without names is removed (also one that named nothing before). A root
// without a valid record is left as it is.
Result<void> remove_entries(const std::filesystem::path& root,
                            const std::vector<std::string>& names);

// Takes those of `names` out of the record whose entries are not there (checked under the lock):
// what a run claimed and then did not make, or made and removed again.
Result<void> forget_missing_entries(const std::filesystem::path& root,
                                    const std::vector<std::string>& names);

}  // namespace veldoran::core::update

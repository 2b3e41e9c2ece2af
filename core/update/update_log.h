// The append-only log of `Update` and `Uninstall` in the install root's "updates" folder:
// UTF-8 lines, each ended by "\n", no time stamp, no level. A line that cannot be written is
// dropped without a word; the run goes on. Control characters in a line are escaped
// (core/common/log_text.h): a value from the site or a path cannot add a line of its own.
//
// The log is written into a root of ours (one with a record, install_record.h), or into a root
// that this run checked a build may go into and that has no record yet: a run that installs
// nothing (a prompt answered "Позже", a check that found nothing newer) leaves no more than its
// lines there, and an "updates" folder holding only them is ours by its shape
// (root_leftovers.h). Never into a folder a run refused, never into a root that is not there
// (the root is not made for a log), and never through a link: the root and "updates" are opened
// without following links, and when anything but a real folder stands there the line is dropped;
// so is a line whose log name holds anything but a regular file (a FIFO is never waited on).
//
// No line waits for the root lock (root_lock.h): a line is one open-append-close through the
// folders it opened, so a program of ours that holds the root for a while (a removal, a
// deployment downloading) never holds up another one's lines. What the lock kept safe stays so:
// a root removed since the line opened it takes nothing (nothing can be made in a removed
// folder), and "updates" is made (and recorded) only under the root lock, taken when it is free
// at once; a program of ours holding the root may be emptying it, and the line is then dropped
// rather than make "updates" again in a root on its way out.
//
// A line also comes after a removal: a run paused (stopped, or just slow) while "Удалить всё"
// emptied its root goes on with its lines when it resumes. A root the removal left standing holds
// the player's things and no record, and "updates" is never made there: without a record, a line
// makes it only where nothing of the player's is (root_check.h, `holds_nothing_of_the_players`),
// so a root stays one `Uninstall` takes whole. That is judged under the root lock with the
// "mkdir", and a removal holds the lock from its first look to its end: the line sees the root
// either before the removal (and the removal then takes "updates" with the rest) or after it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace veldoran::core::update {

inline constexpr std::string_view kUpdateLogName = "updater.log";

// A long operation's one road to the outside: the log when no window is shown, the window's
// status line otherwise. The operation never knows which.
using ReportSink = std::function<void(std::string)>;

// Which roots a log writes into.
enum class LogRoot {
  // Only a root with a valid record; "updates", when not recorded, is recorded first (again:
  // launcher-only removal takes it away), and when it is not ours (a folder of the player's of
  // that name) the line is dropped.
  Recorded,
  // Also a root this run checked and has not taken: without a record, the line goes into an
  // "updates" folder that holds only what runs of ours leave, or one it makes, unrecorded, in a
  // root holding nothing of the player's.
  Checked,
};

std::filesystem::path update_log_path(const std::filesystem::path& root);

// Appends the line and closes the file. False when the line was dropped (the caller may tell it
// elsewhere: a failure nobody would otherwise hear of).
bool append_update_log(const std::filesystem::path& root, std::string line,
                       LogRoot where = LogRoot::Recorded);

// The log sink bound to a root.
ReportSink log_sink(std::filesystem::path root, LogRoot where = LogRoot::Recorded);

}  // namespace veldoran::core::update

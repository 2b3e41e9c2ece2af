// The flows of `Update`'s modes that run without a window of their own: the update job, the
// pending install, the install after the prompt, the headless install, the process start.
// A flow with a window gets a `UiLink` (status, progress, cancel); without one it reports to
// the updater log. Every flow ends in one value: the started launcher's path, or the failure
// that the caller logs and shows: its technical text, and the step it failed in (`Cancelled` for
// a cancel, which the player asked for and is not shown again). A flow that fails or is cancelled
// once it has taken its root gives the root back as it found it (failed_run.h), before it lets the
// root go.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/net/sleeper.h"
#include "core/update/deploy.h"
#include "core/update/package_download.h"
#include "core/update/remote_check.h"
#include "core/update/root_check.h"
#include "core/update/ui_link.h"

namespace veldoran::core::update {

// The part of the update a flow failed in, for the player's window: the version check (the
// site's answer), the download of the package, or the install (taking the folder, unpacking,
// deploying); or the player cancelled it.
enum class FlowStep { Check, Download, Install, Cancelled };

// What a failure came from, when the flow knows it from the error itself (the system's errno, the
// package check), not from the words of its text: those follow the system's language.
enum class FailureCause {
  Other,
  // A write found no room: the disk is full, or the quota used up.
  DiskFull,
  // The package is no readable archive: not a ZIP, or its data broken.
  PackageDamaged,
  // The package's SHA-256 is not the one the site published.
  PackageChanged,
  // The site's answer to the version check is not one the site sends: a web page (a network's
  // sign-in page answers every request so), data that is broken or lacks a field a build needs,
  // a status the check cannot use.
  ForeignAnswer,
};

struct FlowFailure {
  FlowStep step;
  // The technical text, as the log keeps it ("сеть: …", "io: …", the system's own, a reason).
  std::string text;
  // The install folder the flow worked in (empty before it had one): the one whose disk ran
  // full when a write failed for want of space.
  std::filesystem::path root;
  FailureCause cause = FailureCause::Other;
};

// The cause `code` (a `CoreError::code()`, a download's) tells.
FailureCause failure_cause(const std::error_code& code);

// The failed version check: its shown text, and an answer that was not the site's told by its
// kind (`CheckError::Kind::Server`), not by its words.
FlowFailure check_failure(const CheckError& error, std::filesystem::path root = {});

using FlowResult = std::expected<std::filesystem::path, FlowFailure>;

// What every flow may need besides its own inputs; tests shorten the waits.
struct FlowEnv {
  DeployOptions deploy;
  // Pauses of the version check between rounds.
  Sleeper check_sleep;
  // How long `wait_for_pid` waits at most.
  std::chrono::milliseconds pid_wait{120'000};
  // The pause after the launcher was stopped by the pending install.
  std::chrono::milliseconds settle{2'000};
  // The limits of a package download; `max_bytes` gives way to the bound of the site's answer
  // (`package_size_limit`).
  DownloadLimits download;
  // Which folders a build may go into; nothing: the current user's (`user_root_rules`).
  std::optional<RootRules> rules;
  // Told the root once the flow holds it, before the flow writes there (the run's own lines
  // that waited for a root to go into are written then).
  std::function<void(const std::filesystem::path& root)> taken;
};

// Polls every 250 ms until the process has ended (then 400 ms more), `limit` has passed or `stop`
// (when given) says so; the process itself is never stopped here. 0: no wait.
void wait_for_pid(std::uint32_t pid, std::chrono::milliseconds limit,
                  const std::function<bool()>& stop = {});

// Starts the program with the arguments in its own folder, without waiting; standard streams
// are inherited.
std::expected<void, std::error_code> start_process(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args);

// Every flow that deploys first takes its install root with `take_install_root` for deploying
// (`FlowEnv::rules`) before anything is written there, and then works in the root it gives (a
// link to the usual root or to a root of ours resolved): failure "папка установки не
// распознана: <root>", or the name the player already uses there.

// The failure text of a flow the player cancelled ("Отмена", or the window closed), as the log
// keeps it.
inline constexpr std::string_view kCancelledText = "отменено";

// The update job from `job_path`. `ui` set: statuses and progress go to the window and "Отмена" is
// honoured until unpacking begins: the wait for the launcher and the download end within about a
// second; from "Установка…" on (or, with the installed build current, from the check's answer
// on) the cancel is closed (`UiLink::close_cancel`) and the job goes to its end; unset: the log
// gets the lines of a run without a window. Either way a cached package is
// used only when it matches the expected digest; otherwise it is deleted and fetched again. The
// package stays after a failure when it is the expected one: the next hand-off installs from it.
FlowResult run_update_job(const std::filesystem::path& job_path, std::uint32_t wait_pid,
                          const UiLink* ui, const FlowEnv& env = {});

// The pending install from a manifest (into the root it names, checked before the launcher is
// stopped); `report` gets the unpacking lines. It has nothing to cancel: a window over it offers
// none.
FlowResult apply_pending_manifest(const std::filesystem::path& manifest_path,
                                  std::uint32_t wait_pid, const ReportSink& report,
                                  const FlowEnv& env = {});

// The install after "Установить": download (again, even when cached), check, deploy, start.
// "Отмена" ends the download within about a second; from "Проверка и установка…" on the cancel
// is closed (`UiLink::close_cancel`) and the install goes to its end. The package goes after a
// failure (every run downloads it again).
FlowResult update_worker(const std::filesystem::path& root, const RemoteMeta& meta,
                         const UiLink& ui, const FlowEnv& env = {});

// "--headless" with a newer build: the same without a window (nothing to cancel), unpacking lines
// to the log.
FlowResult headless_install(const std::filesystem::path& root, const RemoteMeta& meta,
                            const FlowEnv& env = {});

// For a run that found the installed build current: completes what a deployment cut short left
// in the root (deploy.h, `complete_install`), after taking the root for deploying. Only a look at
// a few entries when nothing was left (no lock, nothing written). Nothing, or the failure text
// for the caller to log; the installed launcher is started all the same.
std::optional<std::string> complete_unfinished_install(const std::filesystem::path& root,
                                                       const ReportSink& report,
                                                       const FlowEnv& env = {});

// The local version of the default check: "current.json", else `fallback`.
std::string local_version(const std::filesystem::path& root, std::string_view fallback);

// The update prompt: its heading, the notes of its card (the changelog, or "Обновление лаунчера
// Veldoran" without one, cut to 260 characters; "Доступна новая версия лаунчера." when that is
// blank) and the question the card ends with.
inline constexpr std::string_view kPromptQuestion = "Установить сейчас?";
std::string prompt_heading(std::string_view local, std::string_view remote);
std::string prompt_notes(std::string_view changelog);
// Trimmed; more than `limit` Unicode scalar values: the first `limit` and "…".
std::string build_prompt_text(std::string_view text, std::size_t limit);

// Where `Update` installs when the folder it was started for was passed over, and the true
// reason: "В папку <passed over> лаунчер не устанавливается: <reason>. Он будет установлен в
// папку:" and the root on a line of its own (`unfit_reason`: "это ваша папка «Загрузки»", "это
// домашняя папка", "в ней есть другие файлы, например «…»"…).
std::string passed_over_note(const std::filesystem::path& passed_over, const Unfit& why,
                             const std::filesystem::path& root);

// Why `Update` installs nowhere: `refusal` (of the folder it would have used), then, when the
// folder it was started for was passed over first, why that one does not take it either.
std::string nowhere_to_install_text(std::string_view refusal,
                                    const std::optional<std::filesystem::path>& passed_over,
                                    const Unfit& why);

// The error window of a run that installs nowhere: nothing was checked or downloaded, so it
// offers no later try. The heading, then `nowhere_to_install_text`, then what the player can do.
inline constexpr std::string_view kNowhereToInstallHeading = "Лаунчер некуда установить";
inline constexpr std::string_view kNowhereToInstallHint =
    "Перенесите мешающие файлы в другое место или скопируйте Update в новую пустую папку и "
    "запустите его оттуда.";

// The process-start mode: root/"app-current"/name when it is a file, else root/name.
std::filesystem::path process_start_program(const std::filesystem::path& root,
                                            std::string_view name);

}  // namespace veldoran::core::update

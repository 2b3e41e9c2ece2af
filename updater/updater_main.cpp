#include "updater/updater_main.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/common/fs_util.h"
#include "core/common/maker_site.h"
#include "core/common/utilities.h"
#include "core/common/version.h"
#include "core/update/remote_check.h"
#include "core/update/update_flows.h"
#include "core/update/update_log.h"
#include "core/update/updater_options.h"
#include "platform/running_program.h"
#include "updater/failure_text.h"
#include "updater/updater_window.h"

namespace veldoran::updater {

namespace fs = std::filesystem;
using core::update::FlowFailure;
using core::update::FlowResult;
using core::update::FlowStep;
using core::update::UiLink;
using core::update::UpdaterOptions;

namespace {

bool gtk_ready = false;

// The run's own lines go to the root it was started for, unless that root was refused: a root
// checked and not taken (nothing installed yet) gets them without a record. A root that is not
// there yet is not made for them: they wait until an install has made it (`flush`), and are
// dropped when none does.
class RunLog {
 public:
  RunLog(fs::path root, bool refused) : root_(std::move(root)), refused_(refused) {}

  // True when the line is in the log now; false when it waits for the root or was dropped.
  bool operator()(std::string line) const {
    if (refused_) return false;
    {
      const std::lock_guard lock(mutex_);
      waiting_.push_back(std::move(line));
    }
    return flush();
  }
  // Writes the lines that waited, once the root is there; true when every one went in. The
  // lines are taken out under the mutex and written without it: a flow's worker writes them
  // while the main thread may log.
  bool flush() const {
    if (!core::is_real_dir(root_)) return false;
    std::vector<std::string> lines;
    {
      const std::lock_guard lock(mutex_);
      lines.swap(waiting_);
    }
    bool all = true;
    for (auto& line : lines) {
      all =
          core::update::append_update_log(root_, std::move(line), core::update::LogRoot::Checked) &&
          all;
    }
    return all;
  }
  core::update::ReportSink sink() const {
    return [this](std::string line) { (*this)(std::move(line)); };
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
  bool refused_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> waiting_;
};

// The flows' settings for this run: its lines are written once the flow holds a root.
core::update::FlowEnv flow_env(const RunLog& log) {
  core::update::FlowEnv env;
  env.taken = [&log](const fs::path&) { log.flush(); };
  return env;
}

// Windows need a display; without one every window and dialog is left out and errors go to
// standard error, so a run from a plain terminal still ends.
bool have_display() {
  return gtk_ready;
}

// An error box, `heading` saying what went wrong, `text` why, then the closing hint: in a window
// titled "Veldoran — ошибка", or on standard error where there is none (or
// VELDORAN_ERROR_BOX=stderr). A long `text` is cut before the hint unless it is to be shown
// `whole`. True when the player was shown all of `text`.
bool show_error_box(const std::string& heading, const std::string& text, const std::string& hint,
                    bool whole) {
  constexpr std::string_view kTitle = "Veldoran — ошибка";
  const char* mode = std::getenv("VELDORAN_ERROR_BOX");
  if (!have_display() || (mode && std::string(mode) == "stderr")) {
    std::cerr << kTitle << ": " << heading << "\n\n" << text << "\n\n" << hint << std::endl;
    return true;
  }
  if (whole) {
    show_whole_message(std::string(kTitle), text, hint, heading);
    return true;
  }
  show_message(std::string(kTitle), text, hint, heading);
  return core::update::build_prompt_text(text, kMessageTextLimit) == core::trim_space(text);
}

// A run that found no folder to install into: nothing was checked, so a later try cannot help;
// the window says what is wrong with the folders and what to do. The reasons name folders and
// files, and are shown whole.
void show_refusal(const std::string& reasons) {
  show_error_box(std::string(core::update::kNowhereToInstallHeading), reasons,
                 std::string(core::update::kNowhereToInstallHint), true);
}

// A failed run's last line: in the log, and on standard error when neither the log nor a window
// (`shown`) tells it, so that a run never ends with code 1 and no word. A root whose "updates" is
// the player's, or a folder the run refused, takes no line.
void log_failure(const RunLog& log, const std::string& line, bool shown) {
  if (!log(line) && !shown) std::cerr << "Veldoran — ошибка: " << line << std::endl;
}

// A failed flow's end: "<what><technical text>" in the log; with `window`, the error window that
// names the step that failed and says why (failure_text.h); and that line on standard error
// whenever the window does not show the technical text whole, so that it is kept somewhere also
// where no log is made (a check that fails before anything is installed).
void report_failure(const RunLog& log, std::string_view what, const FlowFailure& failure,
                    bool window) {
  const std::string line = std::string(what) + failure.text;
  log(line);
  // A cancel is the player's own choice: nothing says it again, and the process ends at once.
  if (failure.step == FlowStep::Cancelled) return;
  bool technical_shown = false;
  if (window) {
    const FailureWindowText shown = failure_window_text(failure);
    const std::string hint =
        "Повторите позже или скачайте лаунчер с " + std::string(core::kMakerDomain) + "/launcher.";
    technical_shown =
        show_error_box(shown.heading, shown.text, hint, !shown.technical) && shown.technical;
  }
  if (!technical_shown) std::cerr << "Veldoran — ошибка: " << line << std::endl;
}

// Runs the flow on one worker thread while the main thread pumps the window; the window
// closes itself when the worker is done (or earlier, by the user, while the flow can still be
// cancelled), then the result is awaited. A flow that is not `cancellable` has its cancel
// closed before the window is first drawn.
FlowResult with_progress_window(const WindowSpec& spec,
                                std::function<FlowResult(const UiLink&)> flow,
                                bool cancellable = true) {
  UpdaterWindow window(spec);
  const UiLink link(window.port(), window.flags());
  if (!cancellable) link.close_cancel();
  std::promise<FlowResult> promise;
  auto result = promise.get_future();
  std::thread worker([&promise, link, flow = std::move(flow)] {
    FlowResult outcome =
        std::unexpected(FlowFailure{FlowStep::Install, "окно закрыто до завершения", {}});
    try {
      outcome = flow(link);
    } catch (const std::exception& e) {
      outcome = std::unexpected(FlowFailure{FlowStep::Install, e.what(), {}});
    } catch (...) {
    }
    link.post_finish();
    promise.set_value(std::move(outcome));
    // The main thread may be waiting in the loop below for this.
    g_main_context_wakeup(nullptr);
  });
  window.run();
  // The window may have been closed early while the flow goes on. The main loop keeps turning
  // until the worker has ended: a thread blocked in a join would leave the closed window on
  // the screen, frozen, for as long as the flow takes.
  while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    g_main_context_iteration(nullptr, TRUE);
  }
  worker.join();
  return result.get();
}

// `text`, then `note` (where the build goes, when that is not where `Update` was started) as a
// paragraph of its own.
std::string with_note(std::string text, const std::string& note) {
  if (note.empty()) return text;
  return text + "\n\n" + note;
}

WindowSpec progress_spec(std::string heading, const std::string& note = {}) {
  WindowSpec spec;
  spec.title = "Veldoran — обновление";
  spec.heading = std::move(heading);
  spec.body = with_note("Идёт загрузка и установка. Не закрывайте окно.", note);
  spec.layout = Layout::Progress;
  spec.second = "Отмена";
  return spec;
}

int run_pending(const UpdaterOptions& o, const RunLog& log) {
  const fs::path manifest(o.apply_pending);
  FlowResult result;
  if (o.no_window() || !have_display()) {
    result = core::update::apply_pending_manifest(manifest, o.wait_pid, log.sink(), flow_env(log));
  } else {
    // The pending install is never stopped half way: its "Отмена" is unavailable from the start.
    result = with_progress_window(
        progress_spec("Применение обновления…"),
        [&](const UiLink& ui) {
          return core::update::apply_pending_manifest(manifest, o.wait_pid, ui.status_sink(),
                                                      flow_env(log));
        },
        false);
  }
  if (result) {
    log("applied → " + result->string());
    return 0;
  }
  report_failure(log, "apply-pending FAIL: ", result.error(), !o.quiet);
  return 1;
}

int run_job(const UpdaterOptions& o, const RunLog& log) {
  const fs::path job(o.update_job);
  FlowResult result;
  if (o.no_window() || !have_display()) {
    result = core::update::run_update_job(job, o.wait_pid, nullptr, flow_env(log));
  } else {
    result = with_progress_window(progress_spec("Загрузка обновления…"), [&](const UiLink& ui) {
      return core::update::run_update_job(job, o.wait_pid, &ui, flow_env(log));
    });
  }
  if (result) {
    log("update-job OK → " + result->string());
    return 0;
  }
  report_failure(log, "update-job FAIL: ", result.error(), !o.quiet);
  return 1;
}

int run_process_start(const UpdaterOptions& o, const RunLog& log) {
  const fs::path program = core::update::process_start_program(log.root(), o.process_start);
  if (auto started = core::update::start_process(program, o.process_start_args); !started) {
    log_failure(log, "processStart FAIL: " + started.error().message(), false);
    return 1;
  }
  return 0;
}

// The default check's outcome before its exit code: nothing for success, else the failure. Its
// windows say where the build goes when that is not where `Update` was started.
std::optional<FlowFailure> default_check(const UpdaterOptions& o,
                                         const core::update::UpdateRoot& chosen,
                                         const RunLog& log) {
  const fs::path& root = chosen.root;
  const std::string local = core::update::local_version(root, o.current);
  log(fmt::format("check local=v{} api={}", local, o.api));
  auto meta = core::update::fetch_remote_meta(o.api, local);
  if (!meta) {
    log("check FAIL (launch existing): " + meta.error().shown());
    auto exe = core::update::find_launcher_exe(root);
    if (!exe) return core::update::check_failure(meta.error());
    if (!o.headless) (void)core::update::start_process(*exe, {});
    return std::nullopt;
  }
  if (!core::update::is_remote_newer(meta->version, local)) {
    log(fmt::format("up to date (remote v{})", meta->version));
    if (auto left = core::update::complete_unfinished_install(root, log.sink(), flow_env(log))) {
      log("complete FAIL: " + *left);
    }
    if (auto exe = core::update::find_launcher_exe(root); exe && !o.headless) {
      (void)core::update::start_process(*exe, {});
    }
    return std::nullopt;
  }
  if (o.headless || !have_display()) {
    auto installed = core::update::headless_install(root, *meta, flow_env(log));
    if (!installed) return installed.error();
    return std::nullopt;
  }

  const std::string note =
      chosen.passed_over
          ? core::update::passed_over_note(*chosen.passed_over, chosen.passed_over_why, root)
          : "";

  WindowSpec prompt;
  prompt.title = "Veldoran — обновление";
  prompt.heading = core::update::prompt_heading(local, meta->version);
  prompt.body = with_note(core::update::prompt_notes(meta->changelog), note);
  prompt.footer = std::string(core::update::kPromptQuestion);
  prompt.layout = Layout::Prompt;
  prompt.first = "Установить";
  prompt.second = "Позже";
  std::uint32_t choice = 0;
  {
    UpdaterWindow window(prompt);
    window.run();
    choice = window.flags()->choice.load();
  }
  if (choice != 1) return std::nullopt;

  auto result = with_progress_window(
      progress_spec("Установка v" + meta->version, note), [&](const UiLink& ui) {
        return core::update::update_worker(root, *meta, ui, flow_env(log));
      });
  if (!result) return result.error();
  return std::nullopt;
}

int run_default(const UpdaterOptions& o, const core::update::UpdateRoot& chosen,
                const RunLog& log) {
  // A root that may take no build ends the run before anything is offered: the prompt only
  // ever names the folder the install then uses.
  if (chosen.refusal) {
    const std::string reasons = core::update::nowhere_to_install_text(
        *chosen.refusal, chosen.passed_over, chosen.passed_over_why);
    if (!o.quiet && !o.headless) {
      show_refusal(reasons);
    } else {
      // Nothing is written into a refused folder, so its log cannot say why.
      std::cerr << "Veldoran — ошибка: " << reasons << std::endl;
    }
    return 1;
  }
  const auto failure = default_check(o, chosen, log);
  if (!failure) return 0;
  report_failure(log, "check/update FAIL: ", *failure, !o.quiet && !o.headless);
  return 1;
}

}  // namespace

int updater_main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const UpdaterOptions options = core::update::parse_updater_args(args);
  std::optional<fs::path> program_dir;
  if (auto exe = platform::running_program_path()) program_dir = exe->parent_path();
  const core::update::RootRules rules = core::update::user_root_rules();
  const auto chosen = core::update::find_update_root(program_dir, options.target, rules);
  // Nothing is taken here: a run takes its root (writes its record) only when a build goes in,
  // so a run that installs nothing leaves no more than these lines.
  const RunLog log{chosen.root, chosen.refusal.has_value()};
  log(fmt::format("Update {} start job={} pending={} root={}", core::kLauncherVersion,
                  options.update_job, options.apply_pending, chosen.root.string()));
  if (chosen.passed_over) {
    log(fmt::format("install root {} passed over: {}; installing into {}",
                    chosen.passed_over->string(),
                    core::update::unfit_reason(chosen.passed_over_why), chosen.root.string()));
  }

  const bool wants_window =
      options.process_start.empty() &&
      (options.apply_pending.empty() && options.update_job.empty() ? !options.headless
                                                                   : !options.quiet);
  if (wants_window) gtk_ready = gtk_init_check(&argc, &argv);

  if (!options.apply_pending.empty()) return run_pending(options, log);
  if (!options.update_job.empty()) return run_job(options, log);
  if (!options.process_start.empty()) return run_process_start(options, log);
  return run_default(options, chosen, log);
}

}  // namespace veldoran::updater

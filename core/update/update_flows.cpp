#include "core/update/update_flows.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "core/common/maker_site.h"
#include "core/common/utilities.h"
#include "core/update/failed_run.h"
#include "core/update/install_root.h"
#include "core/update/package_download.h"
#include "core/update/package_extract.h"
#include "core/update/package_names.h"
#include "core/update/root_check.h"
#include "core/update/update_records.h"
#include "platform/child_process.h"

namespace veldoran::core::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAfterUpdate = "--veldoran-after-update";

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::unexpected<FlowFailure> failed(FlowStep step, std::string text, fs::path root = {},
                                    FailureCause cause = FailureCause::Other) {
  return std::unexpected(FlowFailure{step, std::move(text), std::move(root), cause});
}

// A failed step's error (`text` its technical words), with what its code tells of its cause.
std::unexpected<FlowFailure> failed(FlowStep step, std::string text, const CoreError& error,
                                    fs::path root) {
  return failed(step, std::move(text), std::move(root), failure_cause(error.code()));
}

// A failed download, with what its code tells of its cause.
std::unexpected<FlowFailure> failed_download(const DownloadError& error, fs::path root) {
  return failed(FlowStep::Download, error.shown(), std::move(root), failure_cause(error.code));
}

std::unexpected<FlowFailure> cancelled() {
  return failed(FlowStep::Cancelled, std::string(kCancelledText));
}

// The name ends in "." + "zip" in any ASCII case, the dot not being the name's first byte.
bool has_zip_extension(const fs::path& p) {
  const std::string name = p.filename().string();
  if (name.size() < 5) return false;
  const std::string ext = name.substr(name.size() - 4);
  return ext[0] == '.' && (ext[1] | 0x20) == 'z' && (ext[2] | 0x20) == 'i' &&
         (ext[3] | 0x20) == 'p';
}

DownloadLimits limits_for(const RemoteMeta& meta, const FlowEnv& env) {
  DownloadLimits limits = env.download;
  limits.max_bytes = package_size_limit(meta);
  return limits;
}

// Before a flow writes anything into `root`: the one recognition of a folder a build may be
// deployed into, which holds it for the rest of the flow (root_check.h: locked, swept, taken) and
// records and makes "updates". The root to work in, or the failure of the install step in `root`.
// Taking the root is its first write (the record, the folders made for it and their note): from
// there on a failure gives the root back as it was (failed_run.h), a full disk included.
std::expected<HeldRoot, FlowFailure> deploy_root(const fs::path& root, const FlowEnv& env) {
  const RootRules rules = env.rules ? *env.rules : user_root_rules();
  auto held = hold_install_root(root, RootUse::Deploy, rules, env.deploy.lock_wait);
  if (!held) return failed(FlowStep::Install, held.error().display(), held.error(), root);
  auto given_back = [&](std::string text, const CoreError& error) {
    give_back_failed_run(*held);
    return failed(FlowStep::Install, std::move(text), error, root);
  };
  if (auto claimed = claim_entries(held->root, {"updates"}, rules.running_program); !claimed) {
    return given_back(claimed.error().display(), claimed.error());
  }
  std::error_code ec;
  fs::create_directory(held->root / "updates", ec);
  if (ec) return given_back(ec.message(), CoreError::io(ec));
  if (env.taken) env.taken(held->root);
  if (auto note = held->lock.unlocked_note()) log_sink(held->root)(std::move(*note));
  return std::move(*held);
}

// What a flow that fails or is cancelled leaves (failed_run.h): the root given back as the flow
// found it, under the lock the flow still holds. The package the flow downloaded goes with it,
// unless the flow's next try installs from the cache and it is the expected package (`keep`).
class GiveBackUnlessDone {
 public:
  explicit GiveBackUnlessDone(const HeldRoot& held) : held_(held) {}
  ~GiveBackUnlessDone() {
    if (done_) return;
    if (package_ && !(keep_package_ && sha256_file(*package_, sha256_))) {
      std::error_code ignored;
      fs::remove(*package_, ignored);
    }
    give_back_failed_run(held_);
  }
  GiveBackUnlessDone(const GiveBackUnlessDone&) = delete;
  GiveBackUnlessDone& operator=(const GiveBackUnlessDone&) = delete;

  void package(fs::path path, std::string_view sha256, bool keep) {
    package_ = std::move(path);
    sha256_ = sha256;
    keep_package_ = keep;
  }
  void done() { done_ = true; }

 private:
  const HeldRoot& held_;
  std::optional<fs::path> package_;
  std::string sha256_;
  bool keep_package_ = false;
  bool done_ = false;
};

std::uint64_t now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

FlowFailure check_failure(const CheckError& error, fs::path root) {
  const FailureCause cause =
      error.kind == CheckError::Kind::Server ? FailureCause::ForeignAnswer : FailureCause::Other;
  return FlowFailure{FlowStep::Check, error.shown(), std::move(root), cause};
}

FailureCause failure_cause(const std::error_code& code) {
  if (is_disk_full(code)) return FailureCause::DiskFull;
  if (code == PackageFault::Damaged) return FailureCause::PackageDamaged;
  if (code == PackageFault::Changed) return FailureCause::PackageChanged;
  return FailureCause::Other;
}

void wait_for_pid(std::uint32_t pid, std::chrono::milliseconds limit,
                  const std::function<bool()>& stop) {
  if (pid == 0) return;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (platform::process_is_alive(static_cast<pid_t>(pid))) {
    if (std::chrono::steady_clock::now() >= deadline || (stop && stop())) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
}

std::expected<void, std::error_code> start_process(const fs::path& program,
                                                   const std::vector<std::string>& args) {
  platform::SpawnSpec spec;
  spec.program = program;
  spec.args = args;
  spec.working_dir = program.parent_path();
  spec.capture_output = false;
  auto child = platform::spawn_child(spec);
  if (!child) return std::unexpected(child.error());
  return {};
}

FlowResult run_update_job(const fs::path& job_path, std::uint32_t wait_pid, const UiLink* ui,
                          const FlowEnv& env) {
  auto job = read_update_job(job_path);
  if (!job) return failed(FlowStep::Install, job.error().text());
  const std::string api = job->api_base.value_or(std::string(kDefaultSiteUrl));
  const std::string current = job->current_version.value_or("0.0.0");
  // The job names the folder that is written to and pruned: it must be one a build may go in
  // before anything is written there.
  const fs::path named_root = root_for_record(job->install_dir, job_path);
  const auto held = deploy_root(named_root, env);
  if (!held) return std::unexpected(held.error());
  GiveBackUnlessDone give_back(*held);
  const fs::path& root = held->root;
  const std::string cookie = job->session_cookie.value_or("");
  const ReportSink log = log_sink(root);
  auto status = [&](std::string text) {
    if (ui) ui->set_status(std::move(text));
  };
  std::function<bool()> stop_asked;
  if (ui) stop_asked = [ui] { return ui->cancelled(); };

  status("Ожидание выхода лаунчера…");
  wait_for_pid(wait_pid, env.pid_wait, stop_asked);
  if (!ui) log("update-job root=" + root.string());
  if (ui && ui->cancelled()) return cancelled();
  status("Проверка версии…");
  auto meta = fetch_remote_meta(api, current, env.check_sleep);
  if (!meta) return std::unexpected(check_failure(meta.error(), root));
  if (ui && ui->cancelled()) return cancelled();

  if (!is_remote_newer(meta->version, current)) {
    // Completing a cut-short install and starting the launcher are not stopped half way.
    if (ui && !ui->close_cancel()) return cancelled();
    if (!ui) log("up to date v" + current);
    const ReportSink report = ui ? ui->status_sink() : log;
    if (auto left = complete_unfinished_install(root, report, env))
      report("complete FAIL: " + *left);
    auto exe = find_launcher_exe(root);
    if (!exe) {
      return failed(FlowStep::Install, "обновление не требуется, но Veldoran не найден", root);
    }
    give_back.done();
    (void)start_process(*exe, {std::string(kAfterUpdate)});
    return *exe;
  }
  if (auto safe = check_version_text(meta->version); !safe) {
    return failed(FlowStep::Check, safe.error().text(), root);
  }

  std::error_code ec;
  const fs::path package = package_cache_path(root, meta->version);
  const DownloadLimits limits = limits_for(*meta, env);
  // A cached package is used only when it is the expected one: a bad answer once (a portal's
  // page, a cut download) must not fail every later run.
  bool cached = false;
  if (is_file(package)) {
    cached = sha256_file(package, meta->sha256).has_value();
    if (cached && !ui) log("using cached zip");
    if (!cached) {
      if (!ui) log("cached zip stale/corrupt — качаю заново");
      fs::remove(package, ec);
    }
  }
  if (ui) {
    if (cached) {
      status("Кэш найден, установка…");
    } else {
      status("Скачивание…");
      if (auto got = download_to_file(meta->download_url, package, cookie, ui->progress_sink(),
                                      limits, stop_asked);
          !got) {
        if (ui->cancelled()) return cancelled();
        return failed_download(got.error(), root);
      }
    }
  } else if (!cached) {
    log("download " + meta->download_url);
    if (auto got =
            download_to_file(meta->download_url, package, cookie, log_every_5_percent(log), limits);
        !got) {
      return failed_download(got.error(), root);
    }
  }
  // The next hand-off installs the package from the cache, when it is the expected one.
  give_back.package(package, meta->sha256, true);
  if (ui) {
    // Unpacking and deploying go to their end once begun.
    if (!ui->close_cancel()) return cancelled();
    status("Установка…");
  }

  auto exe = extract_package(package, root, meta->version, meta->sha256,
                             ui ? ui->status_sink() : log, env.deploy);
  if (!exe) {
    // A package the site published broken would fail every next try the same way: it goes, and
    // the next try downloads it again.
    if (exe.error().code() == PackageFault::Damaged) {
      give_back.package(package, meta->sha256, false);
    }
    return failed(FlowStep::Install, exe.error().text(), exe.error(), root);
  }
  give_back.done();
  fs::remove(job_path, ec);
  status("Готово");
  (void)start_process(*exe, {std::string(kAfterUpdate)});
  return *exe;
}

FlowResult apply_pending_manifest(const fs::path& manifest_path, std::uint32_t wait_pid,
                                  const ReportSink& report, const FlowEnv& env) {
  auto manifest = read_pending_manifest(manifest_path);
  if (!manifest) return failed(FlowStep::Install, manifest.error().text());
  // The manifest names the folder written to and pruned, as a job does.
  const fs::path named_root = root_for_record(manifest->install_dir, manifest_path);
  const auto held = deploy_root(named_root, env);
  if (!held) return std::unexpected(held.error());
  GiveBackUnlessDone give_back(*held);
  const fs::path& root = held->root;
  wait_for_pid(wait_pid, env.pid_wait);
  kill_launcher_processes(root);
  std::this_thread::sleep_for(env.settle);

  const fs::path source(manifest->source);
  if (!is_file(source)) {
    fs::path renamed = manifest_path;
    renamed.replace_extension("failed." + std::to_string(now_millis()));
    std::error_code ec;
    fs::rename(manifest_path, renamed, ec);
    return failed(FlowStep::Install, "нет файла обновления: " + manifest->source, root);
  }
  if (!has_zip_extension(source)) {
    return failed(
        FlowStep::Install,
        "Установка из переносной программы пока не поддерживается: нужен ZIP-пакет обновления.",
        root);
  }
  auto exe = extract_package(source, root, manifest->version, manifest->sha256, report, env.deploy);
  if (!exe) return failed(FlowStep::Install, exe.error().text(), exe.error(), root);
  give_back.done();
  std::error_code ec;
  fs::remove(manifest_path, ec);
  (void)start_process(*exe, {std::string(kAfterUpdate)});
  return *exe;
}

FlowResult update_worker(const fs::path& named_root, const RemoteMeta& meta, const UiLink& ui,
                         const FlowEnv& env) {
  const std::string_view version = meta.version;
  if (ui.cancelled()) return cancelled();
  const auto held = deploy_root(named_root, env);
  if (!held) return std::unexpected(held.error());
  GiveBackUnlessDone give_back(*held);
  const fs::path& root = held->root;
  if (auto safe = check_version_text(version); !safe) {
    return failed(FlowStep::Check, safe.error().text(), root);
  }
  ui.set_status("Скачивание…");
  const fs::path package = package_cache_path(root, version);
  if (auto got = download_to_file(meta.download_url, package, "", ui.progress_and_text_sink(),
                                  limits_for(meta, env), [&ui] { return ui.cancelled(); });
      !got) {
    if (ui.cancelled()) return cancelled();
    return failed_download(got.error(), root);
  }
  // Downloaded again by every run of this flow: of no use once the run has failed.
  give_back.package(package, meta.sha256, false);
  // Unpacking and deploying go to their end once begun.
  if (!ui.close_cancel()) return cancelled();
  ui.set_status("Проверка и установка…");
  ui.post_progress(100, true, 100);
  auto exe = extract_package(package, root, version, meta.sha256, ui.status_sink(), env.deploy);
  if (!exe) return failed(FlowStep::Install, exe.error().text(), exe.error(), root);
  give_back.done();
  ui.set_status("Готово — запуск лаунчера…");
  (void)start_process(*exe, {std::string(kAfterUpdate)});
  return *exe;
}

FlowResult headless_install(const fs::path& named_root, const RemoteMeta& meta,
                            const FlowEnv& env) {
  const auto held = deploy_root(named_root, env);
  if (!held) return std::unexpected(held.error());
  GiveBackUnlessDone give_back(*held);
  const fs::path& root = held->root;
  if (auto safe = check_version_text(meta.version); !safe) {
    return failed(FlowStep::Check, safe.error().text(), root);
  }
  const fs::path package = package_cache_path(root, meta.version);
  if (auto got = download_to_file(meta.download_url, package, "", {}, limits_for(meta, env));
      !got) {
    return failed_download(got.error(), root);
  }
  give_back.package(package, meta.sha256, false);
  auto exe = extract_package(package, root, meta.version, meta.sha256, log_sink(root), env.deploy);
  if (!exe) return failed(FlowStep::Install, exe.error().text(), exe.error(), root);
  give_back.done();
  (void)start_process(*exe, {std::string(kAfterUpdate)});
  return *exe;
}

std::optional<std::string> complete_unfinished_install(const fs::path& root,
                                                       const ReportSink& report,
                                                       const FlowEnv& env) {
  if (!unfinished_install(root)) return std::nullopt;
  // Completing writes into the root: taken as for any deployment first (the update job holds it
  // already, and takes a share of its own lock).
  const auto held = deploy_root(root, env);
  if (!held) return held.error().text;
  auto completed = complete_install(held->root, report, env.deploy);
  if (!completed) return completed.error().display();
  return std::nullopt;
}

std::string local_version(const fs::path& root, std::string_view fallback) {
  if (auto v = read_current_version(root)) return *v;
  return std::string(fallback);
}

std::string build_prompt_text(std::string_view text, std::size_t limit) {
  text = trim_space(text);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == limit) return std::string(text.substr(0, i)) + "…";
    ++chars;
  }
  return std::string(text);
}

std::string prompt_heading(std::string_view local, std::string_view remote) {
  return fmt::format("Обновление  v{} → v{}", local, remote);
}

std::string prompt_notes(std::string_view changelog) {
  std::string notes = changelog.empty() ? "Обновление лаунчера Veldoran" : std::string(changelog);
  std::string text = build_prompt_text(notes, 260);
  if (text.empty()) text = "Доступна новая версия лаунчера.";
  return text;
}

std::string passed_over_note(const fs::path& passed_over, const Unfit& why, const fs::path& root) {
  return fmt::format("В папку {} лаунчер не устанавливается: {}. Он будет установлен в папку:\n{}",
                     utf8_lossy(passed_over.native()), unfit_reason(why),
                     utf8_lossy(root.native()));
}

std::string nowhere_to_install_text(std::string_view refusal,
                                    const std::optional<fs::path>& passed_over, const Unfit& why) {
  if (!passed_over) return std::string(refusal);
  return fmt::format("{}\n\nВ папку {} лаунчер тоже не устанавливается: {}.", refusal,
                     utf8_lossy(passed_over->native()), unfit_reason(why));
}

fs::path process_start_program(const fs::path& root, std::string_view name) {
  const fs::path a = root / "app-current" / name;
  if (is_file(a)) return a;
  return root / name;
}

}  // namespace veldoran::core::update

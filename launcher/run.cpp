#include "launcher/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <spdlog/spdlog.h>

#include "core/common/version.h"
#include "core/settings/layout.h"
#include "core/settings/settings.h"
#include "core/update/install_root.h"
#include "core/update/made_folders.h"
#include "core/update/self_install.h"
#include "launcher/app_config.h"
#include "launcher/app_state.h"
#include "launcher/deep_link.h"
#include "launcher/diagnostic_log.h"
#include "launcher/dispatcher.h"
#include "launcher/panic.h"
#include "launcher/runtime_help.h"
#include "launcher/setup.h"
#include "launcher/startup_log.h"
#include "launcher/window_focus.h"
#include "platform/error_box.h"
#include "platform/linux/gui/gtk_shell.h"
#include "platform/registry.h"
#include "platform/running_program.h"

namespace veldoran::launcher {
namespace {

constexpr const char* kExtraBrowserArguments =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --disable-gpu-sandbox "
    "--enable-features=CalculateNativeWinOcclusion --disable-background-networking "
    "--renderer-process-limit=3";
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

platform::GlFreeStart prepare_web_view_environment(const core::LauncherLayout& layout) {
  const auto web_dir = layout.data_dir / "webview2";
  std::error_code ec;
  std::filesystem::create_directories(web_dir, ec);
  setenv("WEBVIEW2_USER_DATA_FOLDER", web_dir.c_str(), 1);
  if (std::getenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS") == nullptr) {
    setenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", kExtraBrowserArguments, 1);
  }
  return platform::prepare_gl_free_start();
}

// Builds the application context on a thread with an 8 MiB stack, as the shell's own
// context builder needs; a throw there is reported as a panic and ends the process.
platform::ShellConfig build_context_on_big_stack() {
  struct Job {
    std::optional<platform::ShellConfig> config;
    bool failed = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attr,
      +[](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        try {
          j->config = build_app_context();
        } catch (...) {
          report_current_exception();
          j->failed = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (created != 0) {
    report_panic(describe_panic("failed to spawn the context thread: " +
                                std::string(std::strerror(created))));
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (job.failed || !job.config) {
    std::fprintf(stderr, "the generated context failed during creation\n");
    std::exit(101);
  }
  return std::move(*job.config);
}

#ifdef VELDORAN_TEST_HOOKS
// Test builds only: VELDORAN_TEST_SCENARIO names a script that runs after the page's own
// scripts; each window.__veldoranTestReport(obj) becomes one "TEST-REPORT {json}" line.
void add_test_hooks(platform::ShellConfig& config) {
  const char* scenario = std::getenv("VELDORAN_TEST_SCENARIO");
  if (scenario == nullptr || *scenario == '\0') return;
  std::ifstream in(scenario, std::ios::binary);
  if (!in) {
    spdlog::error("test scenario unreadable path={}", scenario);
    return;
  }
  std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  config.late_scripts.push_back(
      "window.__veldoranTestReport = (o) => "
      "window.webkit.messageHandlers.veldoranTestReport.postMessage(JSON.stringify(o));\n" +
      source);
  config.page_messages["veldoranTestReport"] = [](std::string text) {
    auto report = nlohmann::json::parse(text, nullptr, false);
    const std::string line = report.is_discarded() ? nlohmann::json(text).dump() : report.dump();
    std::fprintf(stdout, "TEST-REPORT %s\n", line.c_str());
    std::fflush(stdout);
  };
}
#endif

}  // namespace

int run(int argc, char** argv) {
  const core::LauncherLayout layout = core::compute_layout();
  // Made with the folders it needs, each noted for `Uninstall` (as no one install root's).
  if (!core::update::make_noted_folders(layout.data_dir, platform::Registry::user_store(),
                                        std::nullopt)) {
    std::error_code ec;
    std::filesystem::create_directories(layout.data_dir, ec);
  }
  append_startup_log(layout.data_dir, "start v" + std::string(core::kLauncherVersion));
  install_panic_hook(layout.data_dir);

  const platform::GlFreeStart gl_free_start = prepare_web_view_environment(layout);
  if (!platform::webkit_runtime_available()) {
    append_startup_log(layout.data_dir, "missing WebView2 Runtime");
    platform::show_error_box(kMissingRuntimeCaption, missing_runtime_text());
    return 0;
  }
  init_diagnostic_log();

  const auto program = platform::running_program_path();
  core::self_install(layout.install_root, program);
  if (core::relaunch_newer_installed(layout.install_root, program) == core::Relaunch::Started) {
    append_startup_log(layout.data_dir, "relaunching newer installed version");
    spdlog::default_logger()->flush();
    return 0;
  }

  // Made once this process is known to be the first instance: a second start hands its command
  // line over and ends, and must not open the saved login on the way (a locked keyring would
  // show it a prompt of its own). Commands and the set-up hook run only in the first instance.
  std::unique_ptr<AppState> state;

  platform::ShellConfig config = build_context_on_big_stack();
  config.web_data_dir = layout.data_dir / "webview2";
  config.gl_free_start = gl_free_start;
  std::unique_ptr<platform::GtkShell> shell;
  config.on_invoke = [&state, &shell](platform::InvokeCall call) {
    return handle_invoke(*state, *shell, std::move(call));
  };
  config.on_ready = [&state, &shell] { setup_app(*state, *shell); };
  config.on_uncaught_exception = [] { report_current_exception(); };
  config.on_close_request = [&state, &shell] { on_main_window_close(*state, *shell); };
  config.on_second_instance = [&shell](std::vector<std::string> argv) {
    on_second_instance(*shell, argv);
  };
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--veldoran-after-update") config.replace_running = true;
  }
#ifdef VELDORAN_TEST_HOOKS
  add_test_hooks(config);
#endif
  shell = std::make_unique<platform::GtkShell>(std::move(config));

  auto built = shell->build();
  if (!built) {
    append_startup_log(layout.data_dir, "build/run failed: " + built.error());
    spdlog::error("launcher failed to start error={}", built.error());
    platform::show_error_box("Veldoran — ошибка запуска",
                             build_failed_text(built.error(), startup_log_path(layout.data_dir)));
    return 0;
  }
  // Asked before the loop: a launcher whose name was taken over is no longer registered.
  const bool remote = shell->is_remote();
  if (remote) return shell->run(argc, argv);
  const core::Settings settings = core::load_settings(layout.settings_path);
  state = std::make_unique<AppState>(layout, settings.notifications_enabled);
  const int code = shell->run(argc, argv);
  // The event loop has ended the application. Pool tasks and background threads may still
  // hold the state and the shell, so the process ends here, as from inside the loop, instead
  // of unwinding them away under those threads.
  spdlog::default_logger()->flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace veldoran::launcher

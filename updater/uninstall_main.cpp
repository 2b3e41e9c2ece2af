#include "updater/uninstall_main.h"

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/common/version.h"
#include "core/update/install_root.h"
#include "core/update/uninstall.h"
#include "core/update/update_log.h"
#include "core/update/updater_options.h"
#include "platform/running_program.h"
#include "updater/updater_window.h"

namespace veldoran::updater {

namespace fs = std::filesystem;
using core::update::UninstallMode;

namespace {

constexpr const char* kTitle = "Veldoran — удаление";
// How long a removal waits for a deployment of the launcher to finish in the same root.
constexpr std::chrono::seconds kRootWait{30};

// 1 launcher only, 3 everything, anything else: cancelled.
std::optional<UninstallMode> ask_mode() {
  WindowSpec spec;
  spec.uninstaller_scheme = true;
  spec.title = kTitle;
  spec.heading = "Что удалить?";
  spec.body =
      "Только лаунчер — программа и ярлыки. Файлы игры останутся.\n\n"
      "Удалить всё — папка установки и настройки входа.";
  spec.layout = Layout::Choice;
  spec.first = "Только лаунчер";
  spec.second = "Отмена";
  spec.third = "Удалить всё";
  std::uint32_t choice = 0;
  {
    UpdaterWindow window(spec);
    window.run();
    choice = window.flags()->choice.load();
  }
  if (choice == 1) return UninstallMode::LauncherOnly;
  if (choice == 3) return UninstallMode::Everything;
  return std::nullopt;
}

}  // namespace

int uninstaller_main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto options = core::update::parse_updater_args(args);
  const bool quiet = options.quiet;
  // Read first: the launcher that started this program may end while the question is open.
  const auto starter = core::update::starting_launcher();
  std::optional<fs::path> program_dir;
  if (auto exe = platform::running_program_path()) program_dir = exe->parent_path();
  const fs::path found = core::update::find_install_root(program_dir, options.target);
  const bool have_display = !quiet && gtk_init_check(&argc, &argv);

  // Checked, held for the whole run (no deployment changes the root meanwhile) and its record
  // adopted when an earlier build left none, before the first log line.
  auto held = core::update::hold_install_root(found, core::update::RootUse::Remove,
                                              core::update::user_root_rules(), kRootWait);
  if (!held) {
    const bool busy = held.error().text() == core::update::kRootBusyText;
    const std::string text =
        busy ? "Ничего не удалено: " + std::string(core::update::kRootBusyText) +
                   ". Попробуйте ещё раз, когда она закончит:\n" + found.string()
             : "Это не папка установки Veldoran, ничего не удалено:\n" + found.string();
    std::cerr << text << std::endl;
    if (have_display) show_whole_message(kTitle, text);
    return 0;
  }
  const fs::path root = held->root;
  std::optional<core::update::RootLock> lock(std::move(held->lock));

  const auto log = core::update::log_sink(root);
  log(fmt::format("Uninstall {} start quiet={} root={}", core::kLauncherVersion, quiet,
                  root.string()));

  UninstallMode mode = UninstallMode::Everything;
  if (!quiet) {
    if (!have_display) {
      std::cerr << "Нет экрана для выбора; ничего не удалено (--quiet удаляет всё без окна)."
                << std::endl;
      return 0;
    }
    auto chosen = ask_mode();
    if (!chosen) return 0;
    mode = *chosen;
  }

  auto places = core::update::user_uninstall_places(root);
  places.starter = starter;
  const auto outcome = core::update::run_uninstall(places, mode, log);
  // Done with the root: a deployment waiting for it need not wait for the result window.
  lock.reset();

  if (!quiet) show_whole_message("Veldoran", core::update::uninstall_result_text(mode, outcome));
  return 0;
}

}  // namespace veldoran::updater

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

std::string not_ours_text(const fs::path& root) {
  return "Это не папка установки Veldoran, ничего не удалено:\n" + root.string();
}

std::string busy_text(const fs::path& root) {
  return "Ничего не удалено: " + std::string(core::update::kRootBusyText) +
         ". Попробуйте ещё раз, когда она закончит:\n" + root.string();
}

// Says why nothing was removed; the run still ends with 0.
int refuse(const std::string& text, bool have_display) {
  std::cerr << text << std::endl;
  if (have_display) show_whole_message(kTitle, text);
  return 0;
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

  // Checked first, and nothing taken or written but the start line while the player chooses: a
  // lock held across the question would keep every other program of ours waiting for as long as
  // the window stays open.
  const auto rules = core::update::user_root_rules();
  const auto checked =
      core::update::check_install_root(found, core::update::RootUse::Remove, rules);
  if (!checked) return refuse(not_ours_text(found), have_display);
  core::update::append_update_log(*checked,
                                  fmt::format("Uninstall {} start quiet={} root={}",
                                              core::kLauncherVersion, quiet, checked->string()),
                                  core::update::LogRoot::Checked);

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

  // Then held for the whole removal (no deployment changes the root meanwhile), checked again
  // (the root may have changed while the window was open) and its record adopted when an
  // earlier build left none.
  auto held =
      core::update::hold_install_root(*checked, core::update::RootUse::Remove, rules, kRootWait);
  if (!held) {
    const bool busy = held.error().text() == core::update::kRootBusyText;
    return refuse(busy ? busy_text(*checked) : not_ours_text(*checked), have_display);
  }
  const fs::path root = held->root;
  std::optional<core::update::RootLock> lock(std::move(held->lock));
  const auto log = core::update::log_sink(root);
  if (auto note = lock->unlocked_note()) log(std::move(*note));

  auto places = core::update::user_uninstall_places(root);
  places.starter = starter;
  const auto outcome = core::update::run_uninstall(places, mode, log);
  // Done with the root: a deployment waiting for it need not wait for the result window.
  lock.reset();

  if (!quiet) show_whole_message("Veldoran", core::update::uninstall_result_text(mode, outcome));
  return 0;
}

}  // namespace veldoran::updater

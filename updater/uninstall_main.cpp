#include "updater/uninstall_main.h"

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/common/version.h"
#include "core/net/plain_errors.h"
#include "core/update/install_root.h"
#include "core/update/root_check.h"
#include "core/update/root_lock.h"
#include "core/update/uninstall.h"
#include "core/update/update_log.h"
#include "core/update/updater_options.h"
#include "platform/protect.h"
#include "platform/running_program.h"
#include "updater/updater_window.h"

namespace veldoran::updater {

namespace fs = std::filesystem;
using core::update::UninstallMode;

namespace {

constexpr const char* kTitle = "Veldoran — удаление";
// How long a removal waits for a deployment of the launcher to finish in the same root.
constexpr std::chrono::seconds kRootWait{30};
// How long the keyring's prompt waits for the window that says why it asks, before it shows.
constexpr std::chrono::seconds kKeyringWindowWait{2};
// How often the waiting window tries the root lock.
constexpr std::chrono::milliseconds kLockPoll{100};

// A window of the removal: its colours and title, with these texts.
WindowSpec removal_window(Layout layout, std::string heading, std::string body) {
  WindowSpec spec;
  spec.uninstaller_scheme = true;
  spec.title = kTitle;
  spec.heading = std::move(heading);
  spec.body = std::move(body);
  spec.layout = layout;
  return spec;
}

// 1 launcher only, 3 everything, anything else: cancelled.
std::optional<UninstallMode> ask_mode() {
  WindowSpec spec = removal_window(Layout::Choice, "Что удалить?",
                                   "Только лаунчер — программа и ярлыки. Файлы игры останутся.\n\n"
                                   "Удалить всё — папка установки и настройки входа.");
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

// Why nothing was removed when the root, ours when the question was asked, cannot be taken now.
// Another removal (a second window of ours) may have emptied it meanwhile: that is no stranger's
// folder, and the player is told so.
std::string refusal_after_question(const fs::path& root, const core::CoreError& error,
                                   const core::update::RootRules& rules) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) {
    return "Veldoran уже удалён, папки установки больше нет:\n" + root.string();
  }
  if (!core::update::check_install_root(root, core::update::RootUse::Remove, rules)) {
    return "Veldoran уже удалён из этой папки, ничего не удалено:\n" + root.string();
  }
  if (error.text() == core::update::kRootBusyText) return busy_text(root);
  // Taking a root an earlier build left without a record writes one first.
  if (core::is_disk_full(error)) return "Ничего не удалено. " + core::full_disk_text(root);
  return "Ничего не удалено: " + error.display() + "\n" + root.string();
}

// Says why nothing was removed; the run still ends with 0.
int refuse(const std::string& text, bool have_display) {
  std::cerr << text << std::endl;
  if (have_display) show_whole_message(kTitle, text);
  return 0;
}

// What came of waiting for the root lock with the waiting window open.
struct LockWait {
  // Taken: the removal goes on under it.
  std::optional<core::update::RootLock> lock;
  // Not taken: the last try's error (busy when the time ran out).
  std::optional<core::CoreError> error;
  // The player closed the window or pressed "Отмена": nothing is removed.
  bool cancelled = false;
};

// Another program of ours holds the root (an `Update` downloading, another removal). The
// question has closed; without a window the player would see nothing for up to half a minute
// and click again. So a window says what the removal waits for, with "Отмена", while the lock is
// tried on the main loop with no wait at all: the window stays live and the lock belongs to the
// main thread, which then removes.
LockWait wait_in_window(const fs::path& root) {
  WindowSpec spec = removal_window(
      Layout::Message, "Ждём, пока освободится папка установки…",
      "Её сейчас меняет другая программа Veldoran: обновление или ещё одно удаление. Удаление "
      "начнётся, как только она закончит. Если за 30 секунд папка не освободится, ничего не "
      "будет удалено.\n\n" +
          root.string());
  spec.footer = "«Отмена» — ничего не удалять.";
  spec.first = "Отмена";

  struct Poll {
    fs::path root;
    std::chrono::steady_clock::time_point deadline;
    std::shared_ptr<core::update::WindowPort> port;
    LockWait result;
    bool done = false;
  };
  UpdaterWindow window(spec);
  Poll poll{root, std::chrono::steady_clock::now() + kRootWait, window.port(), {}, false};
  const guint source = g_timeout_add(
      static_cast<guint>(kLockPoll.count()),
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Poll*>(data);
        auto lock = core::update::RootLock::acquire(p->root, std::chrono::milliseconds(0));
        if (lock) {
          p->result.lock.emplace(std::move(*lock));
        } else if (lock.error().text() != core::update::kRootBusyText ||
                   std::chrono::steady_clock::now() >= p->deadline) {
          p->result.error = lock.error();
        } else {
          return G_SOURCE_CONTINUE;
        }
        p->done = true;
        p->port->finish();
        return G_SOURCE_REMOVE;
      },
      &poll);
  window.run();
  if (!poll.done) g_source_remove(source);
  // A click that came in while the lock was being taken still counts: the player asked for
  // nothing to be removed.
  poll.result.cancelled = !poll.done || window.flags()->choice.load() != 0;
  if (poll.result.cancelled) poll.result.lock.reset();
  return std::move(poll.result);
}

// The launcher's key stayed in a locked keyring: the keyring asks the player once to unlock it,
// and is waited for however long they take; meanwhile a window of ours says what the removal
// waits for, shown before the keyring's prompt so that the prompt comes up over it. The result
// said afterwards is what the keyring answered, whenever it did.
platform::ServiceKeyLeft forget_key_with_window(const core::update::UninstallPlaces& places) {
  struct Wait {
    std::mutex mutex;
    std::condition_variable shown_changed;
    bool prompting = false;
    bool shown = false;
    std::optional<platform::ServiceKeyLeft> left;
  };
  auto wait = std::make_shared<Wait>();
  std::thread worker([wait, &places] {
    const auto left = core::update::forget_locked_service_key(places, [wait](bool up) {
      std::unique_lock lock(wait->mutex);
      wait->prompting = up;
      g_main_context_wakeup(nullptr);
      if (up) wait->shown_changed.wait_for(lock, kKeyringWindowWait, [&] { return wait->shown; });
    });
    std::lock_guard lock(wait->mutex);
    wait->left = left;
    g_main_context_wakeup(nullptr);
  });

  WindowSpec spec =
      removal_window(Layout::Message, "Связка ключей просит пароль, чтобы удалить ключ лаунчера…",
                     "Введите в её окне пароль от связки ключей: ключ, которым был защищён "
                     "сохранённый вход, будет удалён.\n\nЕсли нажать там «Отмена», ключ "
                     "останется в связке ключей.");
  spec.first = "Скрыть";
  std::optional<UpdaterWindow> window;
  // Runs the main loop until the keyring has answered: the window stays live meanwhile.
  for (;;) {
    bool prompting = false;
    {
      std::lock_guard lock(wait->mutex);
      if (wait->left) break;
      prompting = wait->prompting;
    }
    if (prompting && !window) {
      window.emplace(spec);
      while (gtk_events_pending()) gtk_main_iteration();
      if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
      {
        std::lock_guard lock(wait->mutex);
        wait->shown = true;
      }
      wait->shown_changed.notify_all();
    } else if (!prompting && window) {
      window.reset();
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  window.reset();
  worker.join();
  return *wait->left;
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
  // earlier build left none. With a window, a root held by another program of ours is waited
  // for in a window of its own; the lock taken there is this thread's, and the hold takes a
  // share of it.
  const auto hold = [&](std::chrono::milliseconds wait) {
    return core::update::hold_install_root(*checked, core::update::RootUse::Remove, rules, wait);
  };
  std::optional<core::update::RootLock> waited;
  std::optional<core::Result<core::update::HeldRoot>> held;
  held.emplace(hold(have_display ? std::chrono::milliseconds(0) : kRootWait));
  if (!*held && have_display && (*held).error().text() == core::update::kRootBusyText) {
    auto wait = wait_in_window(*checked);
    if (wait.cancelled) return 0;
    if (!wait.lock) return refuse(refusal_after_question(*checked, *wait.error, rules), true);
    waited.emplace(std::move(*wait.lock));
    held.emplace(hold(std::chrono::milliseconds(0)));
  }
  if (!*held) {
    return refuse(refusal_after_question(*checked, (*held).error(), rules), have_display);
  }
  const fs::path root = (*held)->root;
  std::optional<core::update::RootLock> lock(std::move((*held)->lock));
  const auto log = core::update::log_sink(root);
  if (auto note = lock->unlocked_note()) log(std::move(*note));

  auto places = core::update::user_uninstall_places(root);
  places.starter = starter;
  auto outcome = core::update::run_uninstall(places, mode, log);
  // Done with the root: a deployment waiting for it need not wait for the result window, nor
  // for the player at the keyring's prompt.
  lock.reset();
  waited.reset();
  // The player chose "Удалить всё" in the window: a locked keyring holding the launcher's key
  // asks them once to unlock it. Without a window nobody is there to answer.
  if (!quiet && outcome.service_key_left == platform::ServiceKeyLeft::InLockedKeyring) {
    outcome.service_key_left = forget_key_with_window(places);
  }

  if (!quiet) {
    show_whole_message("Veldoran", core::update::uninstall_result_text(mode, outcome));
  } else if (auto key = core::update::service_key_left_text(outcome.service_key_left);
             !key.empty()) {
    std::cerr << key << std::endl;
  }
  return 0;
}

}  // namespace veldoran::updater

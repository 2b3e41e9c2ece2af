#include "launcher/commands/dialog_wait.h"

#include <functional>
#include <future>
#include <memory>
#include <utility>

namespace veldoran::launcher {
namespace {

using Answer = std::function<void(platform::PathChoice)>;

// Blocks this pool thread, never the main loop, until the dialog there has closed.
platform::PathChoice wait_for_dialog(platform::Shell& shell,
                                     std::function<void(platform::Shell&, Answer)> open) {
  auto answer = std::make_shared<std::promise<platform::PathChoice>>();
  auto chosen = answer->get_future();
  shell.post_to_main([&shell, answer, open = std::move(open)] {
    open(shell, [answer](platform::PathChoice choice) { answer->set_value(std::move(choice)); });
  });
  try {
    return chosen.get();
  } catch (const std::future_error&) {
    // The main loop ended with the dialog open: nothing was chosen.
    return std::nullopt;
  }
}

}  // namespace

platform::PathChoice wait_for_folder(platform::Shell& shell, std::string title) {
  return wait_for_dialog(shell, [title = std::move(title)](platform::Shell& on_main, Answer done) {
    on_main.pick_folder(title, std::move(done));
  });
}

platform::PathChoice wait_for_file(platform::Shell& shell, std::string title,
                                   std::vector<platform::FileFilter> filters) {
  return wait_for_dialog(shell, [title = std::move(title), filters = std::move(filters)](
                                    platform::Shell& on_main, Answer done) {
    on_main.pick_file(title, filters, std::move(done));
  });
}

}  // namespace veldoran::launcher

// A recording shell whose file and folder dialogs stay open until the test closes them, as the
// player would: it records what each dialog was opened with and on which thread.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/app_state.h"
#include "launcher/dispatcher.h"
#include "platform/shell.h"
#include "tests/unit/dispatch_test_support.h"
#include "tests/unit/shell_test_support.h"

namespace veldoran::testing {

class DialogShell : public RecordingShell {
 public:
  struct Opened {
    std::string kind;  // "folder" or "file"
    std::string title;
    std::vector<platform::FileFilter> filters;
    bool on_main;
  };

  void post_to_main(std::function<void()> work) override {
    on_main = true;
    work();
    on_main = false;
  }
  void pick_folder(std::string title, std::function<void(platform::PathChoice)> done) override {
    open({"folder", std::move(title), {}, on_main}, std::move(done));
  }
  void pick_file(std::string title, std::vector<platform::FileFilter> filters,
                 std::function<void(platform::PathChoice)> done) override {
    open({"file", std::move(title), std::move(filters), on_main}, std::move(done));
  }

  // Waits (bounded) for a dialog to open, then closes it with `choice`.
  void close_with(platform::PathChoice choice) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(dialog_mutex_);
        if (pending_) {
          auto done = std::exchange(pending_, nullptr);
          done(std::move(choice));
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the dialog never opened";
  }

  std::vector<Opened> opened() const {
    std::lock_guard lock(dialog_mutex_);
    return opened_;
  }

 private:
  void open(Opened dialog, std::function<void(platform::PathChoice)> done) {
    std::lock_guard lock(dialog_mutex_);
    opened_.push_back(std::move(dialog));
    pending_ = std::move(done);
  }

  thread_local static inline bool on_main = false;
  mutable std::mutex dialog_mutex_;
  std::vector<Opened> opened_;
  std::function<void(platform::PathChoice)> pending_;
};

// Starts the dialog command `name` through the real dispatcher, checks that it waits while the
// dialog is open, closes the dialog with `choice` and returns the call's one answer (waited for
// at most `bound`).
inline RecordingReply::Answer invoke_through_dialog(
    launcher::AppState& state, DialogShell& shell, const std::string& name,
    platform::PathChoice choice, nlohmann::json args = nlohmann::json::object(),
    std::chrono::milliseconds bound = std::chrono::seconds(30)) {
  auto [call, reply] = make_call(name, std::move(args));
  EXPECT_TRUE(launcher::handle_invoke(state, shell, std::move(call)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(reply->answers().empty()) << name << " answered before the dialog closed";
  shell.close_with(std::move(choice));
  auto answer = reply->wait(bound);
  EXPECT_TRUE(answer.has_value()) << name;
  EXPECT_EQ(reply->answers().size(), 1u) << name;
  return answer.value_or(RecordingReply::Answer{false, nullptr});
}

}  // namespace veldoran::testing

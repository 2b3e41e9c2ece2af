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

#include "platform/shell.h"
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
  void pick_folder(std::string title, std::function<void(platform::FolderChoice)> done) override {
    open({"folder", std::move(title), {}, on_main}, std::move(done));
  }
  void pick_file(std::string title, std::vector<platform::FileFilter> filters,
                 std::function<void(platform::FileChoice)> done) override {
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

}  // namespace veldoran::testing

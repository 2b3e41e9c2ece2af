// A recording stand-in for the shell and the page's answer channel, for tests of the
// dispatcher and of command bodies. The reply records every resolve and reject it is given
// (the real one keeps only the first) so that a test can check "exactly one answer".
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/settings/layout.h"
#include "launcher/app_state.h"
#include "launcher/dispatcher.h"
#include "platform/shell.h"
#include "tests/unit/shell_test_support.h"
#include "tests/unit/test_support.h"

namespace veldoran::testing {

class RecordingReply : public platform::InvokeReply {
 public:
  struct Answer {
    bool resolved;
    nlohmann::json value;
    // The text of an answer sent already serialised (its keys in their order).
    std::optional<std::string> text;
  };

  void resolve(nlohmann::json value) override { record({true, std::move(value)}); }
  void reject(nlohmann::json value) override { record({false, std::move(value)}); }
  void resolve_serialized(const std::string& json_text) override {
    record({true, nlohmann::json::parse(json_text, nullptr, false), json_text});
  }

  std::vector<Answer> answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  // Waits for the first answer (bounded); nothing when none came.
  std::optional<Answer> wait(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, bound, [this] { return !answers_.empty(); })) return std::nullopt;
    return answers_.front();
  }

 private:
  void record(Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
    cv_.notify_all();
  }
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Answer> answers_;
};

// A call with a fresh recording reply.
inline std::pair<platform::InvokeCall, std::shared_ptr<RecordingReply>> make_call(
    std::string name, std::optional<nlohmann::json> args = nlohmann::json::object()) {
  auto reply = std::make_shared<RecordingReply>();
  platform::InvokeCall call{std::move(name), std::move(args), "main", reply};
  return {std::move(call), reply};
}

// Calls `name` through the real dispatcher and waits (bounded) for its one answer; a missing
// answer or a second one fails the test.
inline RecordingReply::Answer invoke_and_wait(launcher::AppState& state, platform::Shell& shell,
                                              std::string name,
                                              std::optional<nlohmann::json> args) {
  auto reply = std::make_shared<RecordingReply>();
  EXPECT_TRUE(launcher::handle_invoke(state, shell, {name, std::move(args), "main", reply}));
  auto answer = reply->wait();
  EXPECT_TRUE(answer.has_value()) << name;
  EXPECT_EQ(reply->answers().size(), 1u) << name;
  return answer.value_or(RecordingReply::Answer{false, nullptr});
}

// The launcher's folders inside a temporary folder (the protected store kept off the keyring,
// the shared game root under it) and the state commands run on: what command tests share.
struct LauncherFolders {
  TempDir dir;
  ScopedEnv local{"LOCALAPPDATA", (dir.path() / "local").string()};
  ScopedEnv no_service{"VELDORAN_NO_SECRET_SERVICE", "1"};
  ScopedEnv program_data{"ProgramData", (dir.path() / "ProgramData").string()};
  core::LauncherLayout layout{dir.path() / "data", dir.path() / "install",
                              dir.path() / "data" / "settings.json",
                              dir.path() / "data" / "launcher.log"};
  launcher::AppState state{layout, true};
};

// A synchronous command through the real dispatcher: its one answer, given before
// handle_invoke returned.
inline RecordingReply::Answer invoke_sync(launcher::AppState& state, platform::Shell& shell,
                                          std::string name,
                                          nlohmann::json args = nlohmann::json::object()) {
  auto [call, reply] = make_call(std::move(name), std::move(args));
  EXPECT_TRUE(launcher::handle_invoke(state, shell, std::move(call)));
  auto answers = reply->answers();
  EXPECT_EQ(answers.size(), 1u);
  return answers.empty() ? RecordingReply::Answer{false, nullptr} : answers.front();
}

}  // namespace veldoran::testing

// What the error window of a failed run of `Update` says. Its heading names the step that
// failed, so that a player who pressed "Установить" after a good check does not read that the
// check failed:
//   the version check   "Не удалось проверить обновление"
//   the download        "Не удалось скачать обновление"
//   the install         "Не удалось установить обновление"
// Then why: a common cause of the network or the disk in plain words (core/net/plain_errors.h;
// a full disk names the install folder whose disk it is), else the technical text as it
// stands, its frame put in words ("сеть: " as "Ошибка сети: ", "io: " as "Ошибка диска: ") and
// its first letter a capital.
#pragma once

#include <string>

#include "core/update/update_flows.h"

namespace veldoran::updater {

struct FailureWindowText {
  std::string heading;
  // Why.
  std::string text;
  // `text` holds the technical text: the window may cut it as it cuts any long error. Otherwise
  // it says the cause in plain words, to be shown whole, and the technical text is not in it.
  bool technical = false;
};

// For a step that failed: a cancel is the player's own choice, and `Update` ends on it without a
// window.
FailureWindowText failure_window_text(const core::update::FlowFailure& failure);

}  // namespace veldoran::updater

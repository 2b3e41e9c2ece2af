// What the error window of a failed run of `Update` says. Its heading names the step that
// failed, so that a player who pressed "Установить" after a good check does not read that the
// check failed:
//   the version check   "Не удалось проверить обновление"
//   the download        "Не удалось скачать обновление"
//   the install         "Не удалось установить обновление"
// Then why: the cause the flow knew from the error itself (a full disk, a package that is
// damaged or not the published one, a check answered with something that is not the site's,
// core/net/plain_errors.h), else a common cause of the network or the disk its text
// names, in plain words (core/net/plain_errors.h; a full disk names the install folder whose
// disk it is), else the technical text as it stands, its frame put in words ("сеть: " as
// "Ошибка сети: ", "io: " as "Ошибка диска: ") and its first letter a capital. The technical
// text itself stays in the log and on standard error.
#pragma once

#include <string>
#include <string_view>

#include "core/update/update_flows.h"

namespace veldoran::updater {

// A package that cannot be read as an archive, and one whose SHA-256 differs from the site's.
// The window's hint that follows says what to do: try again later, or take the launcher from
// the site.
inline constexpr std::string_view kDamagedPackageText =
    "Скачанный файл обновления повреждён: его не удалось распаковать. Установка остановлена.";
inline constexpr std::string_view kChangedPackageText =
    "Скачанный файл обновления повреждён: он не совпадает с файлом на сайте (испорчен при "
    "скачивании или подменён). Установка остановлена.";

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

// Opening a URL, file or folder with the user's default handler. The opener ("xdg-open",
// else "gio open") is started by argv, never through a shell, and waited for; success means
// that it ended with exit status 0, not that anything was shown. An opener still running
// after a grace time of 10 s (one that waits for the browser) counts as a success.
//
// Failures are texts for the player, in Russian, that name what is missing; they read on their
// own and after a lead such as "Не удалось открыть папку: ".
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace veldoran::platform {

// Without xdg-open (Debian's package xdg-utils), when gio cannot open the target either.
inline constexpr std::string_view kNoOpenerText =
    "не найдена программа xdg-open (пакет xdg-utils), которая открывает ссылки и папки";

// Hands `target` unchanged to the opener. Errors: `kNoOpenerText` when xdg-open is missing and
// gio is missing or fails too; for xdg-open's exit code 3 "xdg-open не нашёл программу, которая
// это открывает (браузер или файловый менеджер)", for 4 "нет программы по умолчанию, которая это
// открывает (xdg-open: код 4)", for another code N "xdg-open завершился с ошибкой (код N)", for a
// signal "xdg-open прерван сигналом N"; "не удалось запустить xdg-open: " and the system's text
// when it cannot be started for another reason.
std::expected<void, std::string> open_with_default_handler(
    std::string_view target, std::chrono::milliseconds grace = std::chrono::seconds(10));

}  // namespace veldoran::platform

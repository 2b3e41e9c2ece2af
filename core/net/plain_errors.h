// What the player reads about a failure of the network or the disk. The technical texts are the
// HTTP module's (core/net/http.h: "error sending request for url (…): …", "error decoding
// response body: …", libcurl's own English) and the system's ("No space left on device"); they
// stay as they are in the logs, while the windows of `Update` and the launcher's page say the
// common causes in plain Russian. Only the wording changes: a text whose cause is not among
// these is left to the caller, unchanged.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.h"

namespace veldoran::core {

// The cause `technical` names, as one or two sentences in plain Russian, beginning with a
// capital letter and ending with a full stop ("<host>" is the server the failure is about, left
// out when the text names none):
//   full disk            "На диске не хватает места. Освободите место на диске с папкой:\n<folder>"
//                        (without `folder`: "…Освободите на нём место и повторите.")
//   name not found       "Не найден сервер <host>. Проверьте подключение к интернету."
//   cannot connect       "Не удалось подключиться к серверу <host>. …"
//   no answer in time    "Сервер <host> не ответил вовремя. …"
//   secure connection    "Не удалось установить защищённое соединение с сервером <host>. …"
//   broken before answer "Соединение с сервером <host> оборвалось. …"
//   any other failure before an answer   "Не удалось связаться с сервером <host>. …"
//   an error status      "Сервер <host> ответил ошибкой <N>."
//   body too long        "Сервер прислал больше данных, чем обещал: скачивание остановлено."
//   download stalled     "Скачивание остановилось: сервер перестал присылать данные. …"
//   body broken off      "Соединение с сервером оборвалось во время скачивания. …"
// The frames "сеть: " and "io: " around the cause are not part of it. Nothing for any other
// text (a digest that does not match, a reason already in Russian).
std::optional<std::string> plain_cause(std::string_view technical,
                                       const std::filesystem::path& folder = {});

// An answer that is not one the site sends: a web page where its data should be (a hotel's or a
// station's network answers every request with its sign-in page until the player signs in
// through a browser), data that is broken or lacks what it must hold. The caller knows it from
// what it read, not from an error's words, and keeps what came in its log.
inline constexpr std::string_view kForeignAnswerText =
    "Вместо ответа сайта пришло что-то другое, например веб-страница. Так бывает в сети, которая "
    "сначала просит войти через браузер (в гостинице, на вокзале): откройте в браузере любой "
    "сайт и войдите в сеть.";

// The full-disk sentence of `plain_cause`, for a caller that knows the disk is full from the
// failed write's own error (`is_disk_full`) rather than from its words.
std::string full_disk_text(const std::filesystem::path& folder = {});

// `error` as the player reads it: a network failure whose cause `plain_cause` knows becomes a
// message of that sentence; every other error is returned as it is.
CoreError plain_error(const CoreError& error);

}  // namespace veldoran::core

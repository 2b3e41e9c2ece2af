// What the windows of `Update` say about a failure of the network or the disk. The flows' texts
// are technical: the HTTP module's (core/net/http.h: "error sending request for url (…): …",
// "error decoding response body: …", libcurl's own English) and the system's ("No space left on
// device"). They stay as they are in the log; the window says the common causes in plain
// Russian inside the same frame ("сеть: {}", "io: {}"), and shows any other text unchanged.
#pragma once

#include <string>
#include <string_view>

namespace veldoran::updater {

// `technical` with a recognised cause put in plain words, keeping its frame ("сеть: ",
// "io: ") when it has one:
//   cannot connect      "не удалось подключиться к серверу <host>…"
//   name not found      "не найден сервер <host>…"
//   no answer in time   "сервер <host> не ответил вовремя…"
//   secure connection   "не удалось установить защищённое соединение с сервером <host>…"
//   download stalled    "скачивание остановилось: сервер перестал присылать данные…"
//   connection broken   "соединение с сервером оборвалось во время скачивания…"
//   full disk           "на диске не хватает места…"
// Anything else (a status, a digest that does not match, a reason already in Russian) unchanged.
std::string plain_error_text(std::string_view technical);

}  // namespace veldoran::updater

#include "updater/plain_errors.h"

#include <array>
#include <optional>

namespace veldoran::updater {

namespace {

constexpr std::array<std::string_view, 2> kFrames{"сеть: ", "io: "};

bool has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool has_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (const auto part : parts) {
    if (has(text, part)) return true;
  }
  return false;
}

// The host of the address the failure is about: the one in "url (…)" when the text has one,
// else the first address in it; empty when there is none.
std::string host_in(std::string_view text) {
  std::size_t from = text.find("url (");
  if (from == std::string_view::npos) from = 0;
  const std::size_t scheme = text.find("://", from);
  if (scheme == std::string_view::npos) return {};
  const std::size_t start = scheme + 3;
  const std::size_t end = text.find_first_of("/:?#) \n", start);
  return std::string(text.substr(start, end == std::string_view::npos ? end : end - start));
}

// "сервером" + " example.net", or the word alone without a host.
std::string with_host(std::string_view word, const std::string& host) {
  return host.empty() ? std::string(word) : std::string(word) + " " + host;
}

// The technical wordings come from two layers: the HTTP module's phrases, which say how far the
// transfer got ("error sending request" before an answer, "error reading a body" or "error
// decoding response body" after its head), and libcurl's or the system's English for the cause.
std::optional<std::string> sentence_for(std::string_view text) {
  constexpr std::string_view kCheckLine = "проверьте подключение к интернету.";
  if (has(text, "No space left on device")) {
    return "на диске не хватает места: освободите место на нём.";
  }
  const std::string host = host_in(text);
  const bool in_body =
      has_any(text, {"error decoding response body", "error reading a body from connection"});
  if (in_body) {
    if (has(text, "timed out")) {
      return "скачивание остановилось: сервер перестал присылать данные. Проверьте подключение к "
             "интернету.";
    }
    if (has_any(text, {"connection reset", "Connection reset", "unexpected end of file"})) {
      return "соединение с сервером оборвалось во время скачивания.";
    }
    return std::nullopt;
  }
  if (!has(text, "error sending request for url")) return std::nullopt;
  if (has_any(text, {"resolve host", "Could not resolve", "Couldn't resolve"})) {
    return "не найден " + with_host("сервер", host) + ": " + std::string(kCheckLine);
  }
  if (has_any(text, {"Failed to connect", "Couldn't connect", "Connection refused"})) {
    return "не удалось подключиться к " + with_host("серверу", host) + ": " +
           std::string(kCheckLine);
  }
  if (has(text, "timed out")) {
    return with_host("сервер", host) + " не ответил вовремя: " + std::string(kCheckLine);
  }
  if (has_any(text, {"SSL", "TLS", "certificate"})) {
    return "не удалось установить защищённое соединение с " + with_host("сервером", host) +
           ". Проверьте, верны ли дата и время на компьютере.";
  }
  if (has_any(text, {"connection reset", "Connection reset"})) {
    return "соединение с " + with_host("сервером", host) + " оборвалось.";
  }
  return std::nullopt;
}

}  // namespace

std::string plain_error_text(std::string_view technical) {
  const auto sentence = sentence_for(technical);
  if (!sentence) return std::string(technical);
  // What comes before the frame (a heading of the caller's) stays; the frame stays.
  std::size_t frame_end = std::string_view::npos;
  for (const auto frame : kFrames) {
    const std::size_t at = technical.find(frame);
    if (at != std::string_view::npos &&
        (frame_end == std::string_view::npos || at + frame.size() < frame_end)) {
      frame_end = at + frame.size();
    }
  }
  if (frame_end == std::string_view::npos) return *sentence;
  return std::string(technical.substr(0, frame_end)) + *sentence;
}

}  // namespace veldoran::updater

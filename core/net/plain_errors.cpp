#include "core/net/plain_errors.h"

#include <initializer_list>

#include "core/common/utilities.h"

namespace veldoran::core {

namespace {

constexpr std::string_view kCheckLine = " Проверьте подключение к интернету.";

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

// The status of "<url>: status code <N>", the wording of an answer that refused a download.
std::optional<std::string> refusing_status(std::string_view text) {
  constexpr std::string_view kStatus = ": status code ";
  const std::size_t at = text.find(kStatus);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view digits = text.substr(at + kStatus.size());
  digits = digits.substr(0, digits.find_first_not_of("0123456789"));
  if (digits.empty()) return std::nullopt;
  return std::string(digits);
}

}  // namespace

std::string full_disk_text(const std::filesystem::path& folder) {
  if (folder.empty()) return "На диске не хватает места. Освободите на нём место и повторите.";
  return "На диске не хватает места. Освободите место на диске с папкой:\n" +
         utf8_lossy(folder.native());
}

namespace {

// The HTTP module's phrases say how far the transfer got: "error sending request" before an
// answer, "error reading a body from connection" or "error decoding response body" after its
// head; libcurl's or the system's English after them names the cause.
std::optional<std::string> network_cause(std::string_view text) {
  const std::string host = host_in(text);
  if (has_any(text, {"error decoding response body", "error reading a body from connection"})) {
    if (has(text, " exceeds ")) {
      return "Сервер прислал больше данных, чем обещал: скачивание остановлено.";
    }
    if (has(text, "timed out")) {
      return "Скачивание остановилось: сервер перестал присылать данные." + std::string(kCheckLine);
    }
    // The connection's own failures; a body that came whole but is no JSON (the site's answers
    // are read so too) is not one.
    if (has_any(text, {"onnection reset", "unexpected end of file", "transfer closed",
                       "Recv failure", "SSL", "TLS", "HTTP/2"})) {
      return "Соединение с сервером оборвалось во время скачивания." + std::string(kCheckLine);
    }
    return std::nullopt;
  }
  if (has(text, "error sending request for url")) {
    if (has_any(text, {"resolve host", "Could not resolve", "Couldn't resolve"})) {
      return "Не найден " + with_host("сервер", host) + "." + std::string(kCheckLine);
    }
    if (has_any(text, {"Failed to connect", "Couldn't connect", "Connection refused"})) {
      return "Не удалось подключиться к " + with_host("серверу", host) + "." +
             std::string(kCheckLine);
    }
    if (has(text, "timed out")) {
      return with_host("Сервер", host) + " не ответил вовремя." + std::string(kCheckLine);
    }
    if (has_any(text, {"SSL", "TLS", "certificate"})) {
      return "Не удалось установить защищённое соединение с " + with_host("сервером", host) +
             ". Проверьте, верны ли дата и время на компьютере.";
    }
    if (has_any(text, {"connection reset", "Connection reset"})) {
      return "Соединение с " + with_host("сервером", host) + " оборвалось." +
             std::string(kCheckLine);
    }
    return "Не удалось связаться с " + with_host("сервером", host) + "." + std::string(kCheckLine);
  }
  if (auto status = refusing_status(text)) {
    return with_host("Сервер", host) + " ответил ошибкой " + *status + ".";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> plain_cause(std::string_view technical,
                                       const std::filesystem::path& folder) {
  if (has_any(technical, {"No space left on device", "Disk quota exceeded"})) {
    return full_disk_text(folder);
  }
  return network_cause(technical);
}

CoreError plain_error(const CoreError& error) {
  if (error.kind() != CoreError::Kind::Network) return error;
  if (auto cause = network_cause(error.text())) return CoreError::message(std::move(*cause));
  return error;
}

}  // namespace veldoran::core

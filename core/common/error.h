// The error value of every core service. Errors travel as values: a function that can fail
// returns `Result<T>` and never throws across a module border.
#pragma once

#include <expected>
#include <string>
#include <system_error>

namespace veldoran::core {

class CoreError {
 public:
  enum class Kind { Message, Network, Io, Json };

  // A complete sentence for the player, shown as it stands.
  static CoreError message(std::string text) { return {Kind::Message, std::move(text)}; }
  // A transport failure; shown as "сеть: " + text.
  static CoreError network(std::string text) { return {Kind::Network, std::move(text)}; }
  // A file-system failure; `text` is the system's description, shown as "io: " + text.
  static CoreError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static CoreError io(const std::error_code& ec) { return {Kind::Io, ec.message()}; }
  // Builds an io error from errno as it stands now.
  static CoreError io_from_errno();
  // A JSON reading or writing failure; shown as "json: " + text.
  static CoreError json(std::string text) { return {Kind::Json, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The text without its kind prefix.
  const std::string& text() const { return text_; }
  // What the player sees: the kind's prefix followed by the text.
  std::string display() const;

  bool operator==(const CoreError&) const = default;

 private:
  CoreError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

template <typename T>
using Result = std::expected<T, CoreError>;

// Shorthand for returning an error from a function returning Result<T>.
inline std::unexpected<CoreError> fail(CoreError e) {
  return std::unexpected(std::move(e));
}

}  // namespace veldoran::core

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
  // The same, keeping the system's error itself beside its description (`code`).
  static CoreError io(const std::error_code& ec) { return {Kind::Io, ec.message(), ec}; }
  static CoreError io(std::string text, const std::error_code& ec) {
    return {Kind::Io, std::move(text), ec};
  }
  // Builds an io error from errno as it stands now.
  static CoreError io_from_errno();
  // A JSON reading or writing failure; shown as "json: " + text.
  static CoreError json(std::string text) { return {Kind::Json, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The text without its kind prefix.
  const std::string& text() const { return text_; }
  // What the player sees: the kind's prefix followed by the text.
  std::string display() const;
  // The error behind the failure when one is known (the system's errno, or a module's own
  // category); empty otherwise. The description in `text` follows the locale, so whoever decides
  // by the cause (a full disk) looks here, never at the words.
  const std::error_code& code() const { return code_; }
  // The same error with `code` as its cause.
  CoreError with_code(std::error_code code) const& {
    CoreError copy = *this;
    copy.code_ = code;
    return copy;
  }

  // Two errors are equal when they read the same: the cause behind the words is not compared.
  bool operator==(const CoreError& other) const {
    return kind_ == other.kind_ && text_ == other.text_;
  }

 private:
  CoreError(Kind kind, std::string text, std::error_code code = {})
      : kind_(kind), text_(std::move(text)), code_(code) {}
  Kind kind_;
  std::string text_;
  std::error_code code_;
};

// A write that failed for want of room: no space left on the disk (ENOSPC), or the user's quota
// used up (EDQUOT).
bool is_disk_full(const std::error_code& code);
inline bool is_disk_full(const CoreError& error) {
  return is_disk_full(error.code());
}

template <typename T>
using Result = std::expected<T, CoreError>;

// Shorthand for returning an error from a function returning Result<T>.
inline std::unexpected<CoreError> fail(CoreError e) {
  return std::unexpected(std::move(e));
}

}  // namespace veldoran::core

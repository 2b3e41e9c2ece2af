#include "core/common/log_text.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <spdlog/formatter.h>
#include <spdlog/pattern_formatter.h>

namespace veldoran::core {
namespace {

bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

// Hands the pattern a copy of the message whose text is escaped; a message without control
// characters goes through untouched.
class EscapingFormatter final : public spdlog::formatter {
 public:
  explicit EscapingFormatter(std::unique_ptr<spdlog::formatter> layout)
      : layout_(std::move(layout)) {}

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    const std::string_view text(msg.payload.data(), msg.payload.size());
    if (std::none_of(text.begin(), text.end(), is_control)) {
      layout_->format(msg, dest);
      return;
    }
    const std::string escaped = escape_log_text(text);
    spdlog::details::log_msg copy = msg;
    copy.payload = spdlog::string_view_t(escaped.data(), escaped.size());
    layout_->format(copy, dest);
    // A colour sink reads the level's colour range from the message it passed in.
    msg.color_range_start = copy.color_range_start;
    msg.color_range_end = copy.color_range_end;
  }

  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<EscapingFormatter>(layout_->clone());
  }

 private:
  std::unique_ptr<spdlog::formatter> layout_;
};

}  // namespace

std::string escape_log_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (!is_control(c)) {
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += "\\x";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xf]);
    }
  }
  return out;
}

void set_escaping_pattern(spdlog::logger& logger, std::string pattern,
                          spdlog::pattern_time_type time) {
  logger.set_formatter(std::make_unique<EscapingFormatter>(
      std::make_unique<spdlog::pattern_formatter>(std::move(pattern), time)));
}

}  // namespace veldoran::core

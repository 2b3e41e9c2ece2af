#include "core/common/error.h"

#include <cerrno>

namespace veldoran::core {

CoreError CoreError::io_from_errno() {
  return io(std::error_code(errno, std::generic_category()));
}

bool is_disk_full(const std::error_code& code) {
  // Compared as conditions: errno values come in the generic category and in the system one
  // (std::filesystem's), which both map to the generic conditions.
  return code == std::errc::no_space_on_device ||
         code == std::error_condition(EDQUOT, std::generic_category());
}

std::string CoreError::display() const {
  switch (kind_) {
    case Kind::Message:
      return text_;
    case Kind::Network:
      return "сеть: " + text_;
    case Kind::Io:
      return "io: " + text_;
    case Kind::Json:
      return "json: " + text_;
  }
  return text_;
}

}  // namespace veldoran::core

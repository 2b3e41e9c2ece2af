#include "core/common/error.h"

#include <cerrno>
#include <cstring>

namespace veldoran::core {

CoreError CoreError::io_from_errno() {
  return io(std::strerror(errno));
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

#include "launcher/commands/core_answer.h"

#include <spdlog/spdlog.h>

#include "core/net/plain_errors.h"
#include "core/site/api_client.h"

namespace veldoran::launcher {

core::CoreError player_error(const core::CoreError& error) {
  core::CoreError plain = core::plain_error(error);
  if (plain != error) {
    spdlog::warn("network failure shown in plain words error={}", core::loggable_error_text(error));
  }
  return plain;
}

}  // namespace veldoran::launcher

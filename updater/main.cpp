#include <spdlog/spdlog.h>

#include "core/common/log_text.h"
#include "updater/updater_main.h"

int main(int argc, char** argv) {
  // The core's diagnostics carry values from the site and the disk: one line each.
  veldoran::core::set_escaping_pattern(*spdlog::default_logger(), "%+");
  return veldoran::updater::updater_main(argc, argv);
}

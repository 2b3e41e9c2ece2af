#include <spdlog/spdlog.h>

#include "core/common/log_text.h"
#include "updater/uninstall_main.h"

int main(int argc, char** argv) {
  // The core's diagnostics carry values from the disk: one line each.
  veldoran::core::set_escaping_pattern(*spdlog::default_logger(), "%+");
  return veldoran::updater::uninstaller_main(argc, argv);
}

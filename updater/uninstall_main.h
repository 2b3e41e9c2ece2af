// The whole life of the `Uninstall` program: options and install root as `Update` reads them,
// the choice window (none in quiet mode), the removal and the result window. Exit code 0 on
// every path, cancellation and refusal included.
#pragma once

namespace veldoran::updater {

int uninstaller_main(int argc, char** argv);

}  // namespace veldoran::updater

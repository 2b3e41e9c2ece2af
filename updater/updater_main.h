// The whole life of the `Update` program: options, install root, banner line, one of four
// modes, exit code 0 or 1.
#pragma once

namespace veldoran::updater {

int updater_main(int argc, char** argv);

}  // namespace veldoran::updater

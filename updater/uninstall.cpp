#include "updater/uninstall_main.h"

int main(int argc, char** argv) {
  return veldoran::updater::uninstaller_main(argc, argv);
}

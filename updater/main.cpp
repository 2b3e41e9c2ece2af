#include "updater/updater_main.h"

int main(int argc, char** argv) {
  return veldoran::updater::updater_main(argc, argv);
}

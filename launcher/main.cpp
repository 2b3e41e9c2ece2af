#include "launcher/run.h"

int main(int argc, char** argv) {
  return veldoran::launcher::run(argc, argv);
}

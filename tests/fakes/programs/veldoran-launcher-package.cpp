// Writes a launcher package of a named shape for end-to-end tests:
//   veldoran-launcher-package <shape> <version> <out.zip>
// Shapes: top, nested, nested-and-outer, win-unpacked, app-current, veldoran-folder,
// no-launcher, hostile. Prints the package's SHA-256.
#include <fstream>
#include <iostream>

#include "tests/fakes/lib/archive_builder.h"
#include "tests/fakes/lib/launcher_packages.h"

int main(int argc, char** argv) {
  veldoran::fakes::PackageShape shape{};
  if (argc != 4 || !veldoran::fakes::package_shape_from_name(argv[1], shape)) {
    std::cerr << "usage: veldoran-launcher-package <shape> <version> <out.zip>\n";
    return 2;
  }
  const std::string bytes = veldoran::fakes::make_launcher_package(shape, argv[2]);
  std::ofstream(argv[3], std::ios::binary) << bytes;
  std::cout << veldoran::fakes::sha256_hex(bytes) << std::endl;
  return 0;
}

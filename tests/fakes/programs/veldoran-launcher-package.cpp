// Writes a launcher package of a named shape for end-to-end tests:
//   veldoran-launcher-package <shape> <version> <out.zip> [<program>…]
// Shapes: top, nested, nested-and-outer, win-unpacked, app-current, veldoran-folder,
// no-launcher, hostile. Each program file given (a built Veldoran, Update or Uninstall) takes
// the place of the stand-in of its name. Prints the package's SHA-256.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>

#include "tests/fakes/lib/archive_builder.h"
#include "tests/fakes/lib/launcher_packages.h"

int main(int argc, char** argv) {
  veldoran::fakes::PackageShape shape{};
  if (argc < 4 || !veldoran::fakes::package_shape_from_name(argv[1], shape)) {
    std::cerr << "usage: veldoran-launcher-package <shape> <version> <out.zip> [<program>…]\n";
    return 2;
  }
  std::map<std::string, std::string> programs;
  for (int i = 4; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::cerr << "cannot read " << argv[i] << "\n";
      return 2;
    }
    programs[std::filesystem::path(argv[i]).filename().string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string bytes = veldoran::fakes::make_launcher_package(shape, argv[2], programs);
  std::ofstream(argv[3], std::ios::binary) << bytes;
  std::cout << veldoran::fakes::sha256_hex(bytes) << std::endl;
  return 0;
}

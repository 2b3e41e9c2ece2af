// Launcher packages as the site serves them, built at test time in every shape `Update` must
// understand, plus hostile ones. The "Veldoran" program inside is a shell script that appends
// one line "<its own path> <arguments>" to the file named by VELDORAN_LAUNCH_RECORD, so a test
// sees which build was started and how; a test that needs the real programs in a package (a
// player's install as it really is) puts them in place of the stand-ins.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace veldoran::fakes {

enum class PackageShape {
  Top,             // Veldoran, Update, Uninstall, resources/ at the top
  Nested,          // only launcher.zip at the top, holding the Top shape
  NestedAndOuter,  // Veldoran beside a launcher.zip
  WinUnpacked,     // everything in "win-unpacked/"
  AppCurrent,      // everything in "app-current/"
  VeldoranFolder,  // everything in "Veldoran/", the folder named like the program
  NoLauncher,      // files, but no Veldoran anywhere
  Hostile,         // Top plus "../", absolute names, links out and a path through a link
};

// The ZIP's bytes; `version` goes into the stand-in program and "version.txt". `programs` maps
// "Veldoran", "Update" or "Uninstall" to the bytes that take the stand-in's place (mode 0755).
std::string make_launcher_package(PackageShape shape, std::string_view version,
                                  const std::map<std::string, std::string>& programs = {});

// The stand-in launcher program.
std::string fake_launcher_program(std::string_view version);

// Names for the command line of the package maker program ("top", "nested", …).
bool package_shape_from_name(std::string_view name, PackageShape& shape);

}  // namespace veldoran::fakes

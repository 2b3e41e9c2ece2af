#include "tests/fakes/lib/launcher_packages.h"

#include <vector>

#include "tests/fakes/lib/archive_builder.h"

namespace veldoran::fakes {

namespace {

using Items = std::vector<ArchiveItem>;

using Programs = std::map<std::string, std::string>;

Items top_items(std::string_view version, const Programs& programs,
                const std::string& prefix = "") {
  const std::string v(version);
  auto program = [&](const std::string& name, std::string standin) {
    const auto given = programs.find(name);
    return ArchiveItem::file(prefix + name,
                             given == programs.end() ? std::move(standin) : given->second, 0755);
  };
  return {
      program("Veldoran", fake_launcher_program(version)),
      program("Update", "#!/bin/sh\nexit 0\n"),
      program("Uninstall", "#!/bin/sh\nexit 0\n"),
      ArchiveItem::file(prefix + "version.txt", v + "\n"),
      ArchiveItem::directory(prefix + "resources/"),
      ArchiveItem::file(prefix + "resources/app.asar", "asar " + v),
  };
}

Items with_folder(const std::string& folder, std::string_view version, const Programs& programs) {
  Items items{ArchiveItem::directory(folder + "/")};
  for (auto& item : top_items(version, programs, folder + "/")) items.push_back(std::move(item));
  return items;
}

}  // namespace

std::string fake_launcher_program(std::string_view version) {
  return "#!/bin/sh\n# Veldoran " + std::string(version) +
         "\n[ -n \"$VELDORAN_LAUNCH_RECORD\" ] && echo \"$0 $*\" >>\"$VELDORAN_LAUNCH_RECORD\"\n"
         "exit 0\n";
}

std::string make_launcher_package(PackageShape shape, std::string_view version,
                                  const Programs& programs) {
  switch (shape) {
    case PackageShape::Top:
      return make_zip(top_items(version, programs));
    case PackageShape::Nested:
      return make_zip({ArchiveItem::file("launcher.zip", make_zip(top_items(version, programs)))});
    case PackageShape::NestedAndOuter: {
      Items items = top_items(version, programs);
      items.push_back(ArchiveItem::file("launcher.zip", make_zip(top_items("inner", programs))));
      return make_zip(items);
    }
    case PackageShape::WinUnpacked:
      return make_zip(with_folder("win-unpacked", version, programs));
    case PackageShape::AppCurrent:
      return make_zip(with_folder("app-current", version, programs));
    case PackageShape::VeldoranFolder:
      return make_zip(with_folder("Veldoran", version, programs));
    case PackageShape::NoLauncher:
      return make_zip({ArchiveItem::file("readme.txt", "no launcher here"),
                       ArchiveItem::file("resources/app.asar", "asar")});
    case PackageShape::Hostile: {
      Items items = top_items(version, programs);
      items.push_back(ArchiveItem::file("../escaped-dotdot.txt", "out"));
      items.push_back(ArchiveItem::file("resources/../../escaped-deep.txt", "out"));
      items.push_back(ArchiveItem::file("/tmp/veldoran-escaped-absolute.txt", "out"));
      items.push_back(ArchiveItem::symlink("link-out", "/etc"));
      items.push_back(ArchiveItem::symlink("link-up", ".."));
      items.push_back(ArchiveItem::file("link-up/through-link.txt", "out"));
      items.push_back(ArchiveItem::symlink("inside-link", "version.txt"));
      items.push_back(ArchiveItem::hardlink("hard-link", "version.txt"));
      return make_zip(items);
    }
  }
  return {};
}

bool package_shape_from_name(std::string_view name, PackageShape& shape) {
  static const std::pair<std::string_view, PackageShape> kNames[] = {
      {"top", PackageShape::Top},
      {"nested", PackageShape::Nested},
      {"nested-and-outer", PackageShape::NestedAndOuter},
      {"win-unpacked", PackageShape::WinUnpacked},
      {"app-current", PackageShape::AppCurrent},
      {"veldoran-folder", PackageShape::VeldoranFolder},
      {"no-launcher", PackageShape::NoLauncher},
      {"hostile", PackageShape::Hostile},
  };
  for (const auto& [n, s] : kNames) {
    if (n == name) {
      shape = s;
      return true;
    }
  }
  return false;
}

}  // namespace veldoran::fakes

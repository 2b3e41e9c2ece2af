#include "core/update/package_extract.h"

#include <gtest/gtest.h>

#include "tests/fakes/lib/archive_builder.h"
#include "tests/fakes/lib/launcher_packages.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::update {
namespace {
namespace fs = std::filesystem;
using fakes::PackageShape;
using testing::slurp;
using testing::spit;

// An install root in a temporary folder, with a private registry store and menus.
struct Install {
  testing::TempDir tmp;
  fs::path root = tmp.path() / "root";
  testing::ScopedEnv data{"XDG_DATA_HOME", (tmp.path() / "data").string()};
  testing::ScopedEnv profile{"USERPROFILE", (tmp.path() / "home").string()};
  // The store noting the folders made for the shortcuts.
  testing::ScopedEnv roaming{"APPDATA", (tmp.path() / "roaming").string()};
  DeployOptions options{.registry_store = tmp.path() / "registry.json",
                        .running_exe = tmp.path() / "bin" / "Update",
                        .lock_wait = std::chrono::milliseconds(200)};
  std::vector<std::string> reports;
  ReportSink sink = [this](std::string line) { reports.push_back(std::move(line)); };

  Install() { fs::create_directories(root); }

  fs::path package(const std::string& bytes, const std::string& name = "p.zip") {
    const fs::path p = tmp.path() / name;
    spit(p, bytes);
    return p;
  }
  Result<fs::path> extract(const std::string& bytes, std::string_view version = "1.2.0") {
    return extract_package(package(bytes), root, version, fakes::sha256_hex(bytes), sink, options);
  }
};

// Every entry below `dir`, links included, as relative paths.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    out.push_back(it->path().lexically_relative(dir).string() + (it->is_symlink() ? "@" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ExtractPackage, EveryShapeInstallsTheSameBuild) {
  const PackageShape shapes[] = {PackageShape::Top, PackageShape::Nested, PackageShape::WinUnpacked,
                                 PackageShape::AppCurrent, PackageShape::VeldoranFolder};
  for (const auto shape : shapes) {
    Install in;
    auto exe = in.extract(fakes::make_launcher_package(shape, "1.2.0"));
    ASSERT_TRUE(exe) << static_cast<int>(shape) << ": " << exe.error().display();
    EXPECT_EQ(*exe, in.root / "app-1.2.0" / "Veldoran");
    EXPECT_EQ(slurp(*exe), fakes::fake_launcher_program("1.2.0"));
    EXPECT_EQ(slurp(in.root / "app-1.2.0" / "resources" / "app.asar"), "asar 1.2.0");
    EXPECT_EQ(slurp(in.root / "app-current" / "version.txt"), "1.2.0\n");
    EXPECT_FALSE(fs::exists(extract_work_dir(in.root))) << static_cast<int>(shape);
    EXPECT_TRUE(fs::status(*exe).permissions() != fs::perms::none &&
                (fs::status(*exe).permissions() & fs::perms::owner_exec) != fs::perms::none);
  }
}

TEST(ExtractPackage, ShapeLinesReachTheReport) {
  struct Case {
    PackageShape shape;
    std::string line;
  };
  const Case cases[] = {
      {PackageShape::Nested, "распаковка вложенного launcher.zip…"},
      {PackageShape::WinUnpacked, "подъём win-unpacked/Veldoran"},
      {PackageShape::VeldoranFolder, "подъём Veldoran/Veldoran"},
  };
  for (const auto& c : cases) {
    Install in;
    ASSERT_TRUE(in.extract(fakes::make_launcher_package(c.shape, "1.2.0")));
    EXPECT_NE(std::find(in.reports.begin(), in.reports.end(), c.line), in.reports.end()) << c.line;
  }
}

TEST(ExtractPackage, OuterLauncherWinsOverANestedPackage) {
  Install in;
  ASSERT_TRUE(in.extract(fakes::make_launcher_package(PackageShape::NestedAndOuter, "1.2.0")));
  EXPECT_EQ(slurp(in.root / "app-1.2.0" / "Veldoran"), fakes::fake_launcher_program("1.2.0"));
  EXPECT_TRUE(fs::exists(in.root / "app-1.2.0" / "launcher.zip"));
}

TEST(ExtractPackage, NestedFilesReplaceOuterOnes) {
  Install in;
  std::vector<fakes::ArchiveItem> inner{
      fakes::ArchiveItem::file("Veldoran", fakes::fake_launcher_program("1.2.0"), 0755),
      fakes::ArchiveItem::file("readme.txt", "inner")};
  ASSERT_TRUE(in.extract(
      fakes::make_zip({fakes::ArchiveItem::file("readme.txt", "outer"),
                       fakes::ArchiveItem::file("launcher.zip", fakes::make_zip(inner))})));
  EXPECT_EQ(slurp(in.root / "app-1.2.0" / "readme.txt"), "inner");
  EXPECT_FALSE(fs::exists(in.root / "app-1.2.0" / "launcher.zip"));
}

TEST(ExtractPackage, HostileEntriesAreLeftOut) {
  Install in;
  auto exe = in.extract(fakes::make_launcher_package(PackageShape::Hostile, "1.2.0"));
  ASSERT_TRUE(exe) << exe.error().display();
  for (const auto& entry : tree(in.tmp.path())) {
    EXPECT_EQ(entry.find("escaped"), std::string::npos) << entry;
    // Our own link is the only one.
    if (entry != "root/app-current@") {
      EXPECT_NE(entry.back(), '@') << entry << " is a link";
    }
  }
  // A name that ran through a refused link lands in a plain folder inside the build.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(in.root / "app-1.2.0" / "link-up")));
  EXPECT_FALSE(fs::exists("/tmp/veldoran-escaped-absolute.txt"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(in.root / "app-1.2.0" / "link-out")));
  EXPECT_EQ(slurp(*exe), fakes::fake_launcher_program("1.2.0"));
}

TEST(ExtractPackage, RefusedPackagesCreateNothingOrCleanUp) {
  Install in;
  const std::string bytes = fakes::make_launcher_package(PackageShape::Top, "1.2.0");
  auto mismatch = extract_package(in.package(bytes), in.root, "1.2.0", std::string(64, 'a'),
                                  in.sink, in.options);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().text(), "SHA-256 не совпал (ожидали " + std::string(64, 'a') +
                                         ", получили " + fakes::sha256_hex(bytes) + ")");
  EXPECT_FALSE(fs::exists(in.root / "updates"));

  auto unsafe = in.extract(bytes, "../1.2.0");
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error().text(), "недопустимая версия: ../1.2.0");

  auto incomplete = in.extract(fakes::make_launcher_package(PackageShape::NoLauncher, "1.2.0"));
  ASSERT_FALSE(incomplete);
  EXPECT_EQ(incomplete.error().text(), "Неполная установка (нужен Veldoran)");
  EXPECT_FALSE(fs::exists(extract_work_dir(in.root)));
  EXPECT_FALSE(fs::exists(in.root / "app-current"));
}

TEST(ExtractPackage, UnpackingReportsEveryFifthPercentAndTheLastEntry) {
  struct Case {
    int files;
    std::vector<std::string> percents;
  };
  std::vector<std::string> every5;
  for (int p = 0; p <= 100; p += 5) every5.push_back(std::to_string(p));
  const Case cases[] = {{3, {"0", "100"}}, {20, every5}};
  for (const auto& c : cases) {
    Install in;
    std::vector<fakes::ArchiveItem> items{
        fakes::ArchiveItem::file("Veldoran", fakes::fake_launcher_program("1.2.0"), 0755)};
    for (int i = 1; i < c.files; ++i) {
      items.push_back(fakes::ArchiveItem::file("f" + std::to_string(i), "x"));
    }
    ASSERT_TRUE(in.extract(fakes::make_zip(items)));
    std::vector<std::string> seen;
    for (const auto& line : in.reports) {
      if (line.starts_with("Распаковка лаунчера… ")) {
        seen.push_back(line.substr(std::string("Распаковка лаунчера… ").size(),
                                   line.size() - std::string("Распаковка лаунчера… ").size() - 1));
      }
    }
    EXPECT_EQ(seen, c.percents) << c.files;
  }
}

}  // namespace
}  // namespace veldoran::core::update

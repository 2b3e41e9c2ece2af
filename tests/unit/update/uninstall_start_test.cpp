// Finding and starting the uninstaller: the install root first, then beside the running program.
#include "core/update/uninstall_start.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/unit/test_support.h"

namespace veldoran::core {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each case rebuilds both folders from scratch, calls start_uninstall with the running program at
// beside_dir/"Veldoran", then checks the JSON answer and the line the started program writes.
TEST(UninstallStart, ChoosesTheFirstFileAndStartsItFromTheRoot) {
  const fs::path dir = testing::fresh_test_path("uninstall");
  const fs::path root = dir / "root";
  const fs::path beside_dir = dir / "portable";
  const fs::path record = dir / "launches.txt";
  // For the whole test the started program is told through VELDORAN_LAUNCH_RECORD to write its own
  // path and working directory to `record`, so the test can see which copy ran and from where.
  testing::ScopedEnv env("VELDORAN_LAUNCH_RECORD", record.string());
  const fs::path standin =
      fs::path(VELDORAN_BINARY_DIR) / "tests" / "fakes" / "veldoran-record-args";

  struct Case {
    std::string name;
    bool in_root_file;
    bool in_root_folder;
    bool beside;
    std::optional<fs::path> expected;
  };
  // Only a regular file counts: in the "folder in the root" case a directory named Uninstall in
  // the root is passed over for the copy beside, and in "neither" it alone yields the not-found
  // error.
  const std::vector<Case> cases = {
      {"root only", true, false, false, root / "Uninstall"},
      {"root and beside", true, false, true, root / "Uninstall"},
      {"beside only", false, false, true, beside_dir / "Uninstall"},
      {"folder in the root does not count", false, true, true, beside_dir / "Uninstall"},
      {"neither", false, true, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing `dir` also deletes `record`, so a line left by an earlier case is never read as
    // this case's.
    fs::remove_all(dir);
    fs::create_directories(root);
    fs::create_directories(beside_dir);
    if (c.in_root_file) fs::copy_file(standin, root / "Uninstall");
    if (c.in_root_folder) fs::create_directories(root / "Uninstall");
    if (c.beside) fs::copy_file(standin, beside_dir / "Uninstall");

    const json answer = start_uninstall(root, beside_dir / "Veldoran");
    if (!c.expected) {
      EXPECT_EQ(answer, (json{{"ok", false}, {"error", "Uninstall не найден"}}));
      continue;
    }
    EXPECT_EQ(answer, (json{{"ok", true}}));
    std::string line;
    // The program starts without being waited for, so the record is polled up to 100 times at 50
    // ms (about five seconds) until a line appears.
    for (int i = 0; i < 100 && line.empty(); ++i) {
      if (fs::exists(record)) line = testing::slurp(record);
      if (line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The working directory is the root even when the copy beside runs, e.g.
    // "<dir>/portable/Uninstall\tcwd=<dir>/root\n".
    EXPECT_EQ(line, c.expected->string() + "\tcwd=" + root.string() + "\n");
  }
}

// What the settings screen names: the program the button starts, the home folder written "~".
TEST(UninstallStart, ThePlaceNamedIsTheProgramStartedWithTheHomeAsTilde) {
  const fs::path dir = testing::fresh_test_path("uninstall-place");
  const fs::path home = dir / "home";
  // The root lies under `home`, so an Uninstall found there is named from "~", as the "installed"
  // case expects.
  const fs::path root = home / ".local" / "share" / "Veldoran";
  const fs::path build = home / "src" / "veldoran" / "build" / "launcher";
  const fs::path elsewhere = dir / "opt" / "veldoran";
  struct Case {
    std::string name;
    std::vector<fs::path> programs;
    std::optional<fs::path> running;
    std::optional<fs::path> home;
    std::optional<std::string> expected;
  };
  // A trailing separator on the home still matches; "home2" only shares a prefix with "home", so
  // its path stays whole, as it does with no home; no program, or no running program, gives
  // nullopt.
  const std::vector<Case> cases = {
      {"installed",
       {root / "Uninstall", build / "Uninstall"},
       build / "Veldoran",
       home,
       "~/.local/share/Veldoran/Uninstall"},
      {"run from a build",
       {build / "Uninstall"},
       build / "Veldoran",
       home,
       "~/src/veldoran/build/launcher/Uninstall"},
      {"home given with a trailing separator",
       {build / "Uninstall"},
       build / "Veldoran",
       home.string() + "/",
       "~/src/veldoran/build/launcher/Uninstall"},
      {"outside the home",
       {elsewhere / "Uninstall"},
       elsewhere / "Veldoran",
       home,
       (elsewhere / "Uninstall").string()},
      // "/x/home2" is not below "/x/home".
      {"beside the home",
       {dir / "home2" / "Uninstall"},
       dir / "home2" / "Veldoran",
       home,
       (dir / "home2" / "Uninstall").string()},
      {"no home known",
       {build / "Uninstall"},
       build / "Veldoran",
       std::nullopt,
       (build / "Uninstall").string()},
      {"none", {}, build / "Veldoran", home, std::nullopt},
      {"running program unknown", {build / "Uninstall"}, std::nullopt, home, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    // The root is always made, so the cases without a program in it exercise the fall-back to the
    // running program's folder.
    fs::create_directories(root);
    for (const auto& program : c.programs) testing::spit(program, "program");
    EXPECT_EQ(uninstaller_place(root, c.running, c.home), c.expected);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace veldoran::core

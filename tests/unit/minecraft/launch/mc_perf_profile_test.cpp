// The light-profile prompt in the core: the weak-machine rules, the adapter classification,
// the profile folder's state, and applying, declining and forgetting with the settings file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/minecraft/game_dirs.h"
#include "core/minecraft/install/options_file.h"
#include "core/minecraft/launch/perf_profile.h"
#include "core/settings/mc_root.h"
#include "core/settings/settings.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::mc {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ScopedEnv;
using testing::spit;
using testing::TempDir;

// Each row pairs an adapter text with the expected answer. A "|"-joined list that names any
// discrete adapter (GeForce, Radeon RX, Arc) counts as not integrated, even next to an Intel UHD
// entry. Empty text and names matching no marker, such as Matrox or a bare id pair, are not
// integrated either.
TEST(IntegratedGpu, DiscreteMarkersWinOverIntegratedOnes) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},
      {"Intel(R) UHD Graphics 620", true},
      {"Intel UHD Graphics 620", true},
      {"AMD Radeon(TM) Graphics", true},
      {"Radeon Vega 8", true},
      {"Microsoft Basic Display Adapter", true},
      {"NVIDIA GeForce RTX 3060 | Intel(R) UHD Graphics 630", false},
      {"AMD Radeon RX 6600", false},
      {"Intel Arc A770 | Intel UHD Graphics", false},
      {"Matrox G200eR2", false},
      {"1234:5678", false},
  };
  for (const auto& [name, igpu] : cases) EXPECT_EQ(is_integrated_gpu(name), igpu) << name;
}

// Every path the tests touch is redirected into one temporary folder: LOCALAPPDATA, ProgramData,
// the data and install folders and the settings file. The secret service is switched off through
// its variable, so settings written by apply and decline stay inside the test.
class PerfProfileTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv local{"LOCALAPPDATA", (dir.path() / "local").string()};
  ScopedEnv no_service{"VELDORAN_NO_SECRET_SERVICE", "1"};
  ScopedEnv program_data{"ProgramData", (dir.path() / "ProgramData").string()};
  LauncherLayout layout{dir.path() / "data", dir.path() / "install",
                        dir.path() / "data" / "settings.json",
                        dir.path() / "data" / "launcher.log"};

  // Changes only the stored ram field. An ASSERT failure here returns from this helper alone,
  // though gtest still marks the test failed.
  void set_ram(std::uint32_t ram) {
    ASSERT_TRUE(update_settings(layout.settings_path, [&](Settings& s) {
      s.ram = ram;
      return true;
    }));
  }
  // The profile folder for a key under the root that effective_mc_root gives for an empty first
  // argument and this layout. It is the same folder the checks report as gameDir.
  fs::path game_dir(const std::string& key) {
    return profile_dir_for(effective_mc_root("", layout), key);
  }
  // Reads the settings file afresh on each call, so it shows what apply, decline and reset wrote.
  Settings stored() { return load_settings(layout.settings_path); }
};

// Built by a function, not by nested braces: GCC 12 warns falsely (-Wmaybe-uninitialized)
// about the name of a braced HardwareInfo inside a table's row.
HardwareInfo machine(std::uint32_t ram_gb, std::uint32_t threads, std::string gpu) {
  // Fills a HardwareInfo field by field for the table rows below.
  HardwareInfo info;
  info.total_ram_gb = ram_gb;
  info.cpu_threads = threads;
  info.gpu_name = std::move(gpu);
  return info;
}

// The rows show reasons come in the order RAM, GPU, CPU threads, launcher RAM. Four CPU threads
// alone add a reason but do not make a machine weak: 16 GB with 4 threads and a GTX stays not
// weak. Launcher RAM of 10 GB on a 16 GB machine is weak, while 8 GB on 16 is not.
TEST_F(PerfProfileTest, WeakMachineRulesAndReasons) {
  struct Case {
    HardwareInfo hardware;
    std::uint32_t ram;
    bool weak;
    std::vector<std::string> reasons;
  };
  const std::vector<Case> cases = {
      {machine(8, 4, "Intel(R) UHD Graphics 620"),
       6,
       true,
       {"ОЗУ 8 ГБ", "слабый GPU: Intel(R) UHD Graphics 620", "CPU 4 потоков",
        "RAM лаунчера 6 ГБ при ОЗУ 8 ГБ"}},
      {machine(16, 4, "NVIDIA GeForce GTX 1060"), 4, false, {"CPU 4 потоков"}},
      {machine(16, 4, ""), 10, true, {"CPU 4 потоков", "RAM лаунчера 10 ГБ при ОЗУ 16 ГБ"}},
      {machine(16, 4, ""), 8, false, {"CPU 4 потоков"}},
      {machine(32, 16, "NVIDIA GeForce RTX 4070 | Intel UHD Graphics 770"), 4, false, {}},
  };
  for (const auto& c : cases) {
    // The stored launcher RAM is part of the rule, so it is set before each check.
    set_ram(c.ram);
    // An empty payload names the "custom" profile, which is neither applied nor declined here, so
    // shouldAsk must follow weak.
    const json answer = check_perf_optimize(layout, json::object(), c.hardware);
    EXPECT_EQ(answer["weak"], c.weak) << c.hardware.gpu_name;
    EXPECT_EQ(answer["reasons"], json(c.reasons)) << c.hardware.gpu_name;
    EXPECT_EQ(answer["shouldAsk"], c.weak);
    EXPECT_EQ(answer["hardware"]["totalRamGb"], c.hardware.total_ram_gb);
  }
}

// With 32 GB and the heavy pack the recommendation is 6, as in the memory-check table. The
// preview's RAM line repeats that figure. profileId comes from server.id, as payload_profile_id
// picks it.
TEST_F(PerfProfileTest, AnswerNamesTheProfileAndItsPreview) {
  const json opts{{"server", {{"id", "srv"}}}, {"modpack", {{"id", "veldoran-journey"}}}};
  const json answer = check_perf_optimize(layout, opts, {32, 8, "Intel UHD Graphics"});
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["profileId"], "srv");
  EXPECT_EQ(answer["gameDir"], path_text(game_dir("srv")));
  EXPECT_EQ(answer["recommendedRamGb"], 6);
  EXPECT_EQ(answer["hardware"], json({{"totalRamGb", 32},
                                      {"cpuThreads", 8},
                                      {"gpuName", "Intel UHD Graphics"},
                                      {"igpu", true}}));
  EXPECT_EQ(answer["preview"],
            json({"Дальность обзора: 6", "Графика: Быстрая", "Шейдеры: выкл",
                  "Облака и тени сущностей: выкл", "RAM лаунчера: 6 ГБ", "FPS: без ограничения"}));
  // Checking only describes the profile folder and must not create it.
  EXPECT_FALSE(fs::exists(game_dir("srv")));
}

// Each row is an options.txt text, an oculus.properties text, and the expected optionsHigh and
// shadersOn flags.
TEST_F(PerfProfileTest, ProfileFolderStateReadsOptionsAndOculus) {
  struct Case {
    std::string options;
    std::string oculus;
    bool options_high;
    bool shaders_on;
  };
  const std::vector<Case> cases = {
      {"", "", false, false},
      {"renderDistance:12\ngraphicsMode:0\n", "", true, false},
      {"renderDistance:8\ngraphicsMode:0\n", "", false, false},
      {"renderDistance:far\ngraphicsMode: Fancy \n", "", true, false},
      {"graphicsMode:2\n", "shaderPack=(internal)\nshaderPack=off\n", true, false},
      {"", "shaderPack=OFF\nshaderPack=BSL.zip\n", false, true},
      {"shaderPack:Sildurs\n", "", false, true},
      {"shaderPack:OFF\n", "shaderPack= \n", false, false},
  };
  // The rows show render distance 12 counts as high and 8 does not, and a non-numeric distance
  // such as "far" also counts as high. graphicsMode 2 alone is high, while mode 0 alone is not. A
  // shaderPack line in options.txt other than OFF turns shaders on, as can the oculus file.
  const fs::path game = game_dir("custom");
  for (const auto& c : cases) {
    // Clearing the folder each row keeps one row's files from leaking into the next. An absent
    // file reads as default settings.
    fs::remove_all(game);
    if (!c.options.empty()) spit(game / "options.txt", c.options);
    if (!c.oculus.empty()) spit(game / "config" / "oculus.properties", c.oculus);
    const json answer = check_perf_optimize(layout, json::object(), {16, 8, ""});
    EXPECT_EQ(answer["optionsHigh"], c.options_high) << c.options << "|" << c.oculus;
    EXPECT_EQ(answer["shadersOn"], c.shaders_on) << c.options << "|" << c.oculus;
  }
}

// The recommended RAM is clamped into 2 to 32, so 1 becomes 2 and 48 becomes 32. An integer "ram"
// field wins over a text or negative recommendation. A fractional 4.5 or a missing value falls
// back to the recommendation for the 8 GB total passed in, which is 3.
TEST_F(PerfProfileTest, ApplySetsClampedRamAndIsNotAskedAgain) {
  struct Case {
    json opts;
    std::uint32_t ram;
  };
  const std::vector<Case> cases = {
      {{{"profileId", "p"}, {"recommendedRamGb", 1}}, 2},
      {{{"profileId", "p"}, {"recommendedRamGb", 48}}, 32},
      {{{"profileId", "p"}, {"recommendedRamGb", "5"}, {"ram", 7}}, 7},
      {{{"profileId", "p"}, {"recommendedRamGb", -3}, {"ram", 3}}, 3},
      {{{"profileId", "p"}, {"recommendedRamGb", 4.5}}, 3},  // recommended for 8 GB
      {{{"profileId", "p"}}, 3},
  };
  for (const auto& c : cases) {
    auto answer = apply_perf_optimize(layout, c.opts, 8);
    ASSERT_TRUE(answer) << c.opts;
    EXPECT_EQ(*answer, json({{"ok", true},
                             {"profileId", "p"},
                             {"ram", c.ram},
                             {"gameDir", path_text(game_dir("p"))}}));
    // The answer's ram is also what the settings file now holds.
    EXPECT_EQ(stored().ram, c.ram) << c.opts;
  }
  // Six applies of "p" leave one entry, so the applied list holds no duplicates.
  EXPECT_EQ(stored().perf_optimize_applied, std::vector<std::string>{"p"});
  EXPECT_TRUE(light_perf_marker_exists(game_dir("p")));

  // After apply the check reads the folder as light: shaders off, options not high. The machine
  // still counts as weak at 8 GB, yet shouldAsk is false because the profile is on the applied
  // list.
  set_ram(4);
  const json check = check_perf_optimize(layout, json{{"profileId", "p"}}, {8, 4, ""});
  EXPECT_EQ(check["lightApplied"], true);
  EXPECT_EQ(check["shadersOn"], false);
  EXPECT_EQ(check["optionsHigh"], false);
  EXPECT_EQ(check["weak"], true);
  EXPECT_EQ(check["shouldAsk"], false);
}

// A decline without dontAskAgain writes nothing. With it, "Srv" is stored. A second decline
// spelled "SRV" adds nothing and keeps the first spelling, and a check for "srv" is not asked, so
// ids match without regard to case.
TEST_F(PerfProfileTest, DeclineAndResetKeepTheirListsApart) {
  ASSERT_TRUE(decline_perf_optimize(layout, json{{"profileId", "Srv"}}));
  EXPECT_FALSE(fs::exists(layout.settings_path));  // nothing asked, nothing written
  auto declined = decline_perf_optimize(layout, json{{"profileId", "Srv"}, {"dontAskAgain", true}});
  ASSERT_TRUE(declined);
  EXPECT_EQ(*declined, json({{"ok", true}, {"profileId", "Srv"}, {"dontAskAgain", true}}));
  ASSERT_TRUE(decline_perf_optimize(layout, json{{"profileId", "SRV"}, {"dontAskAgain", true}}));
  EXPECT_EQ(stored().perf_optimize_declined, std::vector<std::string>{"Srv"});
  EXPECT_EQ(check_perf_optimize(layout, json{{"profileId", "srv"}}, {4, 2, ""})["shouldAsk"],
            false);

  // Applying a declined profile takes it off the declined list, which shows the lists exclude each
  // other.
  ASSERT_TRUE(apply_perf_optimize(layout, json{{"profileId", "srv"}}, 8));
  EXPECT_TRUE(stored().perf_optimize_declined.empty());
  ASSERT_TRUE(decline_perf_optimize(layout, json{{"profileId", "other"}, {"dontAskAgain", true}}));
  // Reset clears only the declined list. The applied "srv" entry survives, so a light profile is
  // not offered again.
  auto reset = reset_perf_optimize_prompts(layout);
  ASSERT_TRUE(reset);
  EXPECT_EQ(*reset, json({{"ok", true}}));
  EXPECT_TRUE(stored().perf_optimize_declined.empty());
  EXPECT_EQ(stored().perf_optimize_applied, std::vector<std::string>{"srv"});
}

}  // namespace
}  // namespace veldoran::core::mc

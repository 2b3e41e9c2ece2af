#include "core/settings/mc_root.h"

#include <gtest/gtest.h>

#include "core/settings/settings_view.h"
#include "tests/unit/test_support.h"

namespace veldoran::core {
namespace {

namespace fs = std::filesystem;
using veldoran::testing::ScopedEnv;
using veldoran::testing::slurp;
using veldoran::testing::spit;
using veldoran::testing::TempDir;

struct Folders {
  TempDir tmp;
  LauncherLayout layout{tmp.path() / "config" / "veldoran-launcher",
                        tmp.path() / "local" / "Veldoran",
                        tmp.path() / "config" / "veldoran-launcher" / "settings.json",
                        tmp.path() / "config" / "veldoran-launcher" / "launcher.log"};
  fs::path inside = layout.install_root / "Veldoran" / "minecraft";
  fs::path beside = tmp.path() / "local" / "veldoran-minecraft";
};

TEST(DefaultMcRoot, AFreshInstallKeepsTheGameOutOfTheInstallRoot) {
  Folders f;
  ScopedEnv pd{"ProgramData", std::nullopt};
  EXPECT_EQ(default_mc_root(f.layout), f.beside);
  // Something of that name that is no folder does not make an earlier install's folder.
  spit(f.inside, "not a folder");
  EXPECT_EQ(default_mc_root(f.layout), f.beside);
  EXPECT_EQ(effective_mc_root(" ", f.layout), f.beside);
  EXPECT_EQ(settings_public_json(Settings{}, f.layout)["mcRoot"], f.beside.string());
}

TEST(DefaultMcRoot, AnEarlierInstallKeepsItsFolderInTheInstallRoot) {
  Folders f;
  ScopedEnv pd{"ProgramData", std::nullopt};
  spit(f.inside / "saves" / "World" / "level.dat", "world");
  EXPECT_EQ(default_mc_root(f.layout), f.inside);
  EXPECT_EQ(effective_mc_root("", f.layout), f.inside);
  EXPECT_EQ(settings_public_json(Settings{}, f.layout)["mcRoot"], f.inside.string());
  // Also when it is a link to the player's folder elsewhere.
  fs::remove_all(f.inside);
  fs::create_directories(f.tmp.path() / "games");
  fs::create_directory_symlink(f.tmp.path() / "games", f.inside);
  EXPECT_EQ(default_mc_root(f.layout), f.inside);
  // A stored choice wins over both.
  EXPECT_EQ(effective_mc_root("/srv/mc", f.layout), fs::path("/srv/mc"));
}

TEST(DefaultMcRoot, EveryPlaceForWhatMustNeverRemoveIt) {
  Folders f;
  {
    ScopedEnv pd{"ProgramData", "/pd"};
    EXPECT_EQ(default_mc_root(f.layout), fs::path("/pd/Veldoran/minecraft"));
    EXPECT_EQ(default_mc_root_places(f.layout),
              (std::vector<fs::path>{"/pd/Veldoran/minecraft", f.inside, f.beside}));
  }
  ScopedEnv pd{"ProgramData", std::nullopt};
  EXPECT_EQ(default_mc_root_places(f.layout), (std::vector<fs::path>{f.inside, f.beside}));
}

TEST(StoredMcRoot, TheTextAsItStandsAndNothingWritten) {
  struct Case {
    const char* text;  // nothing: no file
    std::optional<std::string> stored;
  } cases[] = {
      {nullptr, std::nullopt},
      {R"({"mcRoot": "/srv/games/mc"})", "/srv/games/mc"},
      {R"({"mcRoot": " /srv/mc "})", " /srv/mc "},
      {"\xEF\xBB\xBF{\"mcRoot\": \"/bom\"}", "/bom"},
      {R"({"mcRoot": ""})", std::nullopt},
      {R"({"mcRoot": " \t"})", std::nullopt},
      {R"({"mcRoot": null})", std::nullopt},
      {R"({"mcRoot": ["/x"]})", std::nullopt},
      {R"({"ram": 4})", std::nullopt},
      {R"(["/x"])", std::nullopt},
      {"{\"mcRoot\": \"/cut", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(no file)");
    TempDir tmp;
    const fs::path settings = tmp.path() / "settings.json";
    if (c.text) spit(settings, c.text);
    EXPECT_EQ(stored_mc_root(settings), c.stored);
    if (c.text) {
      EXPECT_EQ(slurp(settings), c.text);
    }
  }
  TempDir tmp;
  fs::create_directories(tmp.path() / "settings.json");
  EXPECT_EQ(stored_mc_root(tmp.path() / "settings.json"), std::nullopt);
}

}  // namespace
}  // namespace veldoran::core

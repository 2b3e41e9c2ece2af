#include "core/update/made_folders.h"

#include <algorithm>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::update {
namespace {
namespace fs = std::filesystem;
using testing::spit;

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// The folders the note names, sorted.
std::vector<fs::path> noted(const fs::path& store) {
  std::vector<fs::path> folders;
  if (auto values = platform::Registry(store).values(kMadeFoldersKey)) {
    for (const auto& [name, value] : *values) folders.emplace_back(name);
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

// A home whose icon theme folder the player made (and left empty) before the install; the
// registry store's folder does not exist yet.
struct Home {
  testing::TempDir tmp;
  fs::path share = tmp.path() / "home" / ".local" / "share";
  fs::path icons = share / "icons";
  fs::path apps = icons / "hicolor" / "128x128" / "apps";
  fs::path menu = share / "applications";
  fs::path roaming = tmp.path() / "home" / ".config";
  fs::path store = roaming / "veldoran-registry.json";

  Home() { fs::create_directories(icons); }
};

TEST(MadeFolders, OnlyTheFoldersMadeAreNoted) {
  Home h;
  ASSERT_TRUE(make_noted_folders(h.apps, h.store));
  // The store's folder was made for the note: it is noted with the rest.
  const std::vector<fs::path> first{h.roaming, h.icons / "hicolor", h.icons / "hicolor" / "128x128",
                                    h.apps};
  EXPECT_EQ(noted(h.store), first);
  EXPECT_TRUE(fs::is_directory(h.apps));

  // Made already: nothing more is noted; a trailing separator names the same folder.
  ASSERT_TRUE(make_noted_folders(h.apps / "", h.store));
  EXPECT_EQ(noted(h.store), first);
  ASSERT_TRUE(make_noted_folders(h.menu, h.store));
  auto second = first;
  second.push_back(h.menu);
  std::sort(second.begin(), second.end());
  EXPECT_EQ(noted(h.store), second);
}

TEST(MadeFolders, WithoutANoteOrWhereNothingCanBeMadeNothingIsNoted) {
  Home h;
  ASSERT_TRUE(make_noted_folders(h.apps, std::nullopt));
  EXPECT_TRUE(fs::is_directory(h.apps));
  spit(h.share / "blocked", "a file");
  EXPECT_FALSE(make_noted_folders(h.share / "blocked" / "applications", h.store));
  EXPECT_FALSE(make_noted_folders(h.share / "blocked", h.store));
  EXPECT_FALSE(present(h.roaming));
}

// Uninstall removes the noted folders that are empty and nothing else: the player's own folder,
// a noted folder that holds anything (and so its parents), a link put where a noted folder was.
TEST(MadeFolders, OnlyEmptyNotedFoldersGo) {
  struct Case {
    const char* what;
    std::function<void(const Home&)> meanwhile;
    // Noted folders that stay (the store's folder among them when the store stays).
    std::set<std::string> staying;
  };
  const Case cases[] = {
      {"nothing else", [](const Home&) {}, {}},
      {"a theme file of another program's",
       [](const Home& h) { spit(h.icons / "hicolor" / "index.theme", "[Icon Theme]"); },
       {"hicolor"}},
      {"another program's entry in the menu",
       [](const Home& h) { spit(h.menu / "other.desktop", "[Desktop Entry]"); },
       {"applications"}},
      {"another key in the store",
       [](const Home& h) {
         ASSERT_TRUE(platform::Registry(h.store).set_values("Other", {{"V", std::uint32_t{1}}}));
       },
       {".config"}},
      {"a link where the menu folder was",
       [](const Home& h) {
         fs::remove(h.menu);
         fs::create_directories(h.tmp.path() / "elsewhere");
         fs::create_directory_symlink(h.tmp.path() / "elsewhere", h.menu);
       },
       {"applications"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Home h;
    ASSERT_TRUE(make_noted_folders(h.apps, h.store));
    ASSERT_TRUE(make_noted_folders(h.menu, h.store));
    const auto made = noted(h.store);
    c.meanwhile(h);

    remove_made_folders(h.store);

    EXPECT_TRUE(fs::is_directory(h.icons)) << "the player's own folder went";
    for (const auto& folder : made) {
      EXPECT_EQ(present(folder), c.staying.contains(folder.filename().string())) << folder;
    }
    EXPECT_TRUE(noted(h.store).empty());
    EXPECT_EQ(present(h.store), c.staying.contains(".config"));
    if (present(h.tmp.path() / "elsewhere")) {
      EXPECT_TRUE(fs::is_symlink(h.menu));
      EXPECT_TRUE(fs::is_directory(h.tmp.path() / "elsewhere"));
    }
  }
}

TEST(MadeFolders, OnlyFoldersNotedAsWeNoteThemGo) {
  Home h;
  testing::ScopedEnv home{"HOME", (h.tmp.path() / "home").string()};
  const fs::path player_home = h.tmp.path() / "home";
  fs::create_directories(h.tmp.path() / "empty");
  fs::create_directories(h.tmp.path() / "other");
  // No program of ours writes these: the home itself, a relative and a roundabout path.
  ASSERT_TRUE(platform::Registry(h.store).set_values(
      kMadeFoldersKey, {{player_home.string(), std::uint32_t{1}},
                        {"relative/empty", std::uint32_t{1}},
                        {(h.tmp.path() / "other" / ".." / "empty").string(), std::uint32_t{1}}}));
  fs::remove_all(player_home / ".local");
  remove_made_folders(h.store);
  EXPECT_TRUE(fs::is_directory(h.tmp.path() / "empty"));
  EXPECT_TRUE(fs::is_directory(player_home));
  EXPECT_FALSE(present(h.store));
}

TEST(MadeFolders, NothingIsMadeToRemoveANoteThatIsNotThere) {
  Home h;
  remove_made_folders(std::nullopt);
  remove_made_folders(h.store);
  EXPECT_FALSE(present(h.roaming));
  ASSERT_TRUE(platform::Registry(h.store).set_values("Other", {{"V", std::uint32_t{1}}}));
  const std::string before = testing::slurp(h.store);
  remove_made_folders(h.store);
  EXPECT_EQ(testing::slurp(h.store), before);
  EXPECT_TRUE(fs::is_directory(h.icons));
}

}  // namespace
}  // namespace veldoran::core::update

// Mods sync against the Modrinth fake's CDN and catalogue: a mods folder brought from any
// state to exactly the modpack definition's list, the list forms and Modrinth mode, warm starts
// that download nothing, tampered and short files replaced, failures that delete nothing, and names
// from outside that could leave the profile folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/json_util.h"
#include "core/minecraft/install/mods_sync.h"
#include "core/net/http.h"
#include "platform/child_process.h"
#include "tests/unit/client_files_test_support.h"
#include "tests/unit/full_disk.h"

namespace veldoran::core::mc {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::slurp;
using testing::small_jar;
using testing::spit;

class ModsSyncTest : public testing::ClientFilesTest {
 protected:
  // A mod served on the CDN under /data/mods/<name>, and its entry with size and SHA-512.
  json served_mod(const std::string& name, const std::string& body, bool with_size = true) {
    modrinth_.serve_cdn("/data/mods/" + name, body);
    json entry{{"filename", name},
               {"url", "https://cdn.modrinth.com/data/mods/" + name},
               {"sha512", fakes::sha512_hex(body)}};
    if (with_size) entry["size"] = body.size();
    return entry;
  }

  fs::path mods() const { return profile_ / "mods"; }
  std::size_t cdn_downloads() const { return modrinth_.cdn_requests().size(); }
};

TEST_F(ModsSyncTest, ExplicitSyncBringsAnyFolderToExactlyTheList) {
  const std::string listed = small_jar(1), tampered = small_jar(2), short_one = small_jar(3),
                    fresh = small_jar(4);
  const json spec{{"clientMods",
                   {served_mod("listed-a.jar", listed), served_mod("tampered-b.jar", tampered),
                    served_mod("short-c.jar", short_one), served_mod("fresh-d.jar", fresh)}}};
  // The folder as a player may leave it.
  spit(mods() / "extra-1.jar", small_jar(10));
  spit(mods() / "old-2.jar.disabled", small_jar(11));
  spit(mods() / "listed-a.jar.disabled", small_jar(12));
  spit(mods() / "LockOnMod-1.0.jar", small_jar(13));
  spit(mods() / "notes.txt", "player notes");
  fs::create_directories(mods() / "folder.jar");
  std::string wrong = tampered;
  wrong[wrong.size() / 2] ^= 0x55;
  spit(mods() / "tampered-b.jar", wrong);
  spit(mods() / "short-c.jar", std::string(800, 'x'));
  const fs::path outside = dir_.path() / "outside.jar";
  spit(outside, small_jar(14));
  fs::create_symlink(outside, mods() / "link.jar");

  ASSERT_TRUE(sync_mods(profile_, spec, progress_.sink));

  EXPECT_EQ(
      files_under(mods()),
      (std::vector<std::string>{".veldoran-mods-verified.json", ".veldoran-mods.json",
                                "fresh-d.jar", "link.jar", "listed-a.jar", "listed-a.jar.disabled",
                                "notes.txt", "short-c.jar", "tampered-b.jar"}));
  EXPECT_TRUE(fs::is_directory(mods() / "folder.jar"));
  EXPECT_EQ(slurp(mods() / "listed-a.jar"), listed);
  EXPECT_EQ(slurp(mods() / "tampered-b.jar"), tampered);
  EXPECT_EQ(slurp(mods() / "short-c.jar"), short_one);
  EXPECT_EQ(slurp(mods() / "fresh-d.jar"), fresh);
  EXPECT_EQ(slurp(mods() / "listed-a.jar.disabled"), small_jar(12));
  // The link itself is not a mod file of ours: neither it nor what it points at is touched.
  EXPECT_TRUE(fs::is_symlink(mods() / "link.jar"));
  EXPECT_EQ(slurp(outside), small_jar(14));
  EXPECT_EQ(slurp(mods() / ".veldoran-mods.json"), *to_pretty_json(spec["clientMods"]));

  // A warm start reads metadata only and downloads nothing.
  const std::size_t downloads = cdn_downloads();
  progress_.clear();
  ASSERT_TRUE(sync_mods(profile_, spec, progress_.sink));
  EXPECT_EQ(cdn_downloads(), downloads);
  ASSERT_EQ(progress_.events().size(), 1u);
  EXPECT_EQ(progress_.events()[0], ProgressEvent::with_percent("mods", "Моды готовы (4/4)", 100));

  // A jar altered in place, its length kept, is replaced at the next start.
  spit(mods() / "fresh-d.jar", wrong.substr(0, fresh.size()));
  ASSERT_TRUE(sync_mods(profile_, spec, progress_.sink));
  EXPECT_EQ(slurp(mods() / "fresh-d.jar"), fresh);
  EXPECT_EQ(cdn_downloads(), downloads + 1);
}

TEST_F(ModsSyncTest, NamesThatCouldLeaveTheProfileFolderWriteNothing) {
  const std::string body = small_jar(20);
  modrinth_.serve_cdn("/data/mods/evil.jar", body);
  json entries = json::array();
  for (const char* name :
       {"../evil.jar", "../../evil.jar", "sub/../../evil.jar", "/tmp/evil.jar", ".hidden.jar",
        "a\\..\\..\\evil.jar", "ctl\x01.jar", "config/../../evil.jar", "mods/.veldoran-mods.json",
        "C:evil.jar", "..", "mods/../../evil.jar"}) {
    entries.push_back({{"filename", name}, {"url", "https://cdn.modrinth.com/data/mods/evil.jar"}});
  }
  entries.push_back(served_mod("good-1.jar", small_jar(21)));
  entries.push_back({{"filename", "config/pack-settings.toml"},
                     {"url", "https://cdn.modrinth.com/data/mods/evil.jar"}});

  ASSERT_TRUE(sync_mods(profile_, json{{"clientMods", entries}}, progress_.sink));

  // Only the good jar and the path inside the profile folder were fetched and written.
  EXPECT_EQ(cdn_downloads(), 2u);
  EXPECT_EQ(files_under(dir_.path()),
            (std::vector<std::string>{"root/profiles/pack/config/pack-settings.toml",
                                      "root/profiles/pack/mods/.veldoran-mods-verified.json",
                                      "root/profiles/pack/mods/.veldoran-mods.json",
                                      "root/profiles/pack/mods/good-1.jar"}));
}

TEST_F(ModsSyncTest, ListModeDownloadsWithoutRemovingOrLocking) {
  spit(mods() / "foreign-1.jar", small_jar(30));
  const json spec{
      {"clientMods", json::array()},
      {"mods", {served_mod("one-1.jar", small_jar(31)), served_mod("two-1.jar", small_jar(32))}}};
  ASSERT_TRUE(sync_mods(profile_, spec, progress_.sink));
  EXPECT_EQ(files_under(mods()),
            (std::vector<std::string>{".veldoran-mods-verified.json", "foreign-1.jar", "one-1.jar",
                                      "two-1.jar"}));
}

TEST_F(ModsSyncTest, FirstPresentListKeyDecidesThenModrinth) {
  const std::string newest = small_jar(40), pinned = small_jar(41);
  modrinth_.add_version({.project_id = "PROJ1", .id = "VER1", .files = {{"pinned-1.jar", pinned}}});
  modrinth_.add_version({.project_id = "PROJ1",
                         .id = "VER2",
                         .files = {{"sodium-fabric-0.5.8+mc1.20.1.jar", newest}}});
  const json listed = json::array({served_mod("listed-1.jar", small_jar(42))});
  struct Case {
    json spec;
    std::vector<std::string> jars;
  };
  const std::vector<Case> cases = {
      // "files" is present, so "mods" is never read, and Modrinth's newest version is used.
      {{{"files", json::object()}, {"mods", listed}, {"modrinth", {{"project", "PROJ1"}}}},
       {"sodium-fabric-0.5.8+mc1.20.1.jar"}},
      {{{"modrinth", {{"project", "PROJ1"}, {"version", "VER1"}}}}, {"pinned-1.jar"}},
      {{{"modrinth", {{"project", ""}, {"version", "VER1"}}}}, {}},
      {{{"downloads", listed}, {"modrinth", {{"project", "PROJ1"}}}}, {"listed-1.jar"}},
      {{{"bundledMods", 5}}, {}},
  };
  for (const auto& c : cases) {
    fs::remove_all(mods());
    ASSERT_TRUE(sync_mods(profile_, c.spec, progress_.sink)) << c.spec;
    std::vector<std::string> jars;
    for (const auto& name : files_under(mods())) {
      if (name.ends_with(".jar")) jars.push_back(name);
    }
    EXPECT_EQ(jars, c.jars) << c.spec;
  }
}

TEST_F(ModsSyncTest, ModrinthCatalogueFailureIsANetworkError) {
  modrinth_.fail_path("/v2/project/GONE/version", 404);
  auto result = sync_mods(profile_, json{{"modrinth", {{"project", "GONE"}}}}, progress_.sink);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), CoreError::Kind::Network);
  EXPECT_EQ(progress_.messages(), std::vector<std::string>{"Modrinth…"});
}

TEST_F(ModsSyncTest, FailedDownloadDeletesNothingAndKeepsTheLock) {
  spit(mods() / "extra-1.jar", small_jar(50));
  spit(mods() / ".veldoran-mods.json", "[\"before\"]");
  json bad_digest = served_mod("bad-1.jar", small_jar(51));
  bad_digest["sha512"] = fakes::sha512_hex("something else");
  // Six mods of which the second is gone from the CDN.
  json six = json::array();
  for (int i = 0; i < 6; ++i) {
    // Appended rather than "m" + …: GCC 12 warns falsely (-Wrestrict) about that operator.
    const std::string name = std::string("m").append(std::to_string(i)).append("-1.jar");
    six.push_back(
        i == 1 ? json{{"filename", name}, {"url", "https://cdn.modrinth.com/data/mods/gone.jar"}}
               : served_mod(name, small_jar(52 + i)));
  }
  struct Case {
    json mods;
    std::string failing;
  };
  for (const Case& c : {Case{json::array({bad_digest}), "bad-1.jar"}, Case{six, "m1-1.jar"}}) {
    auto result = sync_mods(profile_, json{{"clientMods", c.mods}}, progress_.sink);
    ASSERT_FALSE(result) << c.failing;
    EXPECT_EQ(result.error().kind(), CoreError::Kind::Network);
    EXPECT_TRUE(result.error().text().starts_with("не удалось скачать " + c.failing + ": "))
        << result.error().text();
    EXPECT_TRUE(fs::exists(mods() / "extra-1.jar"));
    EXPECT_FALSE(fs::exists(mods() / c.failing));
    EXPECT_EQ(slurp(mods() / ".veldoran-mods.json"), "[\"before\"]");
    for (const auto& name : files_under(mods())) EXPECT_FALSE(name.ends_with(".part")) << name;
  }
}

// A launcher killed (kill -9) while it downloads a mod leaves that download's temporary file.
// The next sync sweeps it although the mod is no longer listed (never downloaded again), as it
// sweeps the folders of path-like names; a player's own ".part" files stay.
TEST_F(ModsSyncTest, AKilledSyncsLeftoverIsSweptByTheNextSyncEvenForADroppedMod) {
  modrinth_.serve_cdn_endless("/data/mods/dropped-1.jar");
  const json first{{"clientMods",
                    {{{"filename", "dropped-1.jar"},
                      {"url", "https://cdn.modrinth.com/data/mods/dropped-1.jar"}}}}};
  auto syncing = platform::spawn_child(
      {.program = fs::path(VELDORAN_BINARY_DIR) / "tests" / "fakes" / "veldoran-mods-sync",
       .args = {profile_.string(), first.dump()},
       .capture_output = false});
  ASSERT_TRUE(syncing) << syncing.error().message();
  const std::string writer = std::to_string(syncing->process.pid());
  const std::string prefix = "dropped-1.jar." + writer + ".";
  fs::path leftover;
  for (int i = 0; i < 3000 && leftover.empty(); ++i) {
    std::error_code ec;
    for (fs::directory_iterator it(mods(), ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with(prefix) && name.ends_with(".part") &&
          fs::file_size(it->path(), ec) > 0) {
        leftover = it->path();
      }
    }
    if (leftover.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(syncing->process.pid(), SIGKILL);
  EXPECT_EQ(syncing->process.wait(), 128 + SIGKILL);
  ASSERT_FALSE(leftover.empty()) << "the sync never started writing";
  ASSERT_TRUE(fs::exists(leftover));

  // A path-like name's folder holds one of that writer's too.
  const std::string writer_tag = leftover.filename().string().substr(prefix.size());
  const fs::path config_leftover = profile_ / "config" / ("pack.toml." + writer + "." + writer_tag);
  spit(config_leftover, "half");
  spit(mods() / "notes.part", "the player's");
  spit(mods() / "kept-1.jar.part", "the player's");
  const json second{{"clientMods",
                     {served_mod("kept-1.jar", small_jar(70)),
                      {{"filename", "config/pack.toml"},
                       {"url", "https://cdn.modrinth.com/data/mods/kept-1.jar"}}}}};
  ASSERT_TRUE(sync_mods(profile_, second, progress_.sink));
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_FALSE(fs::exists(config_leftover));
  EXPECT_EQ(slurp(mods() / "notes.part"), "the player's");
  EXPECT_EQ(slurp(mods() / "kept-1.jar.part"), "the player's");
  EXPECT_EQ(slurp(mods() / "kept-1.jar"), small_jar(70));
}

TEST_F(ModsSyncTest, ProgressCountsPresentAndFinishedMods) {
  const std::string present = small_jar(60);
  spit(mods() / "present-1.jar", present);
  const json spec{{"mods",
                   {served_mod("present-1.jar", present), served_mod("next-1.jar", small_jar(61)),
                    served_mod("last-1.jar", small_jar(62)),
                    // Excluded mods count nowhere.
                    served_mod("simplecustomearlyloading-1.jar", small_jar(63))}}};
  ASSERT_TRUE(sync_mods(profile_, spec, progress_.sink));
  EXPECT_EQ(progress_.events(), (std::vector<ProgressEvent>{
                                    ProgressEvent::step("mods", "Докачка модов: 2 из 3…"),
                                    ProgressEvent::with_percent("mods", "Моды 2/3", 66),
                                    ProgressEvent::with_percent("mods", "Моды 3/3", 100),
                                }));
  EXPECT_FALSE(fs::exists(mods() / "simplecustomearlyloading-1.jar"));
}

TEST_F(ModsSyncTest, ExistingJarsAreJudgedByLength) {
  struct Case {
    std::string on_disk;
    bool with_size;
    bool with_digest;
    bool downloaded;
  };
  const std::string served = small_jar(70);
  const std::vector<Case> cases = {
      {std::string(800, 'x'), false, false, true},    // too short to be a jar
      {std::string(5000, 'x'), false, false, false},  // long enough, nothing else to check
      {std::string(5000, 'x'), true, false, true},    // not the expected size
      {std::string(1024, 'x'), false, false, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(mods());
    spit(mods() / "judged-1.jar", c.on_disk);
    json entry = served_mod("judged-1.jar", served, c.with_size);
    if (!c.with_digest) entry.erase("sha512");
    const std::size_t before = cdn_downloads();
    ASSERT_TRUE(sync_mods(profile_, json{{"files", {entry}}}, progress_.sink));
    EXPECT_EQ(cdn_downloads() - before, c.downloaded ? 1u : 0u) << c.on_disk.size();
    EXPECT_EQ(slurp(mods() / "judged-1.jar") == served, c.downloaded) << c.on_disk.size();
  }
}

// The catalogue names each file's size: a CDN that sends more (here: bytes without end) is
// stopped there, and nothing of the long body stays in the profile.
TEST_F(ModsSyncTest, ModrinthFilesStopAtTheSizeTheCatalogueNames) {
  const std::string jar = small_jar(80);
  modrinth_.add_version({.project_id = "ENDLESS", .id = "E1", .files = {{"endless-1.jar", jar}}});
  modrinth_.serve_cdn_endless("/data/ENDLESS/versions/E1/endless-1.jar");
  // Should the size not hold, the test's disk ends long before the body does.
  testing::FileSizeLimit guard(32 * 1024 * 1024);
  auto result = sync_mods(profile_, json{{"modrinth", {{"project", "ENDLESS"}}}}, progress_.sink);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), CoreError::Kind::Network);
  EXPECT_NE(result.error().text().find("exceeds " + std::to_string(jar.size()) + " bytes"),
            std::string::npos)
      << result.error().text();
  EXPECT_EQ(files_under(profile_), std::vector<std::string>{});
}

// The catalogue's file names are names for the mods folder, checked as every other mod name
// is: a folder part, a step up, a hidden name never become a path.
TEST_F(ModsSyncTest, ModrinthFileNamesNeverBecomePaths) {
  const std::string body = small_jar(81);
  std::vector<fakes::ModrinthFile> files;
  for (const char* name : {"sub/dir/evil-1.jar", "../evil-2.jar", "..", ".hidden-3.jar",
                           "mods/evil-4.jar", "a\\evil-5.jar", "good-6.jar"}) {
    files.push_back({name, body});
  }
  modrinth_.add_version({.project_id = "NAMES", .id = "N1", .files = files});
  ASSERT_TRUE(sync_mods(profile_, json{{"modrinth", {{"version", "N1"}, {"project", "NAMES"}}}},
                        progress_.sink));
  EXPECT_EQ(files_under(dir_.path()),
            (std::vector<std::string>{"root/profiles/pack/mods/.veldoran-mods-verified.json",
                                      "root/profiles/pack/mods/good-6.jar"}));
}

// A definition that lists one file twice gets that file once: checked against every digest
// and size its entries give, whichever entry's download would have landed last, and recorded
// as checked under that digest only. Entries that give the file two different digests or sizes
// are refused before anything is downloaded.
TEST_F(ModsSyncTest, OneFileListedTwiceIsDownloadedOnceOrRefused) {
  const std::string pinned = small_jar(90), other = small_jar(91);
  const json with_digest = served_mod("twice-1.jar", pinned);
  // The same name from another address, with no digest, served more slowly: were both
  // downloaded, this one would land last.
  modrinth_.serve_cdn("/data/mods/other/twice-1.jar", other);
  modrinth_.delay_cdn("/data/mods/other/twice-1.jar", std::chrono::milliseconds(300));
  const json without_digest{{"filename", "twice-1.jar"},
                            {"url", "https://cdn.modrinth.com/data/mods/other/twice-1.jar"}};
  struct Case {
    std::string name;
    json mods;
  };
  for (const Case& c :
       {Case{"digest first", json::array({with_digest, without_digest})},
        Case{"digest second", json::array({without_digest, with_digest})},
        Case{"as a path", json::array({with_digest, json{{"fileName", "mods/twice-1.jar"},
                                                         {"url", with_digest["url"]}}})}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(profile_);
    progress_.clear();
    ASSERT_TRUE(sync_mods(profile_, json{{"mods", c.mods}}, progress_.sink));
    EXPECT_TRUE(slurp(mods() / "twice-1.jar") == pinned);
    EXPECT_EQ(progress_.messages().back(), "Моды 1/1");
    EXPECT_EQ(progress_.events().back().percent, 100u);
    // What the record says was checked is what is there.
    const json record = json::parse(slurp(mods() / ".veldoran-mods-verified.json"));
    EXPECT_EQ(record["mods/twice-1.jar"]["digest"], "sha512:" + fakes::sha512_hex(pinned));
  }

  struct Conflict {
    std::string name;
    json second;
  };
  json other_digest = with_digest;
  other_digest["sha512"] = fakes::sha512_hex(other);
  json other_size = with_digest;
  other_size["size"] = pinned.size() + 1;
  for (const Conflict& c :
       {Conflict{"two digests", other_digest}, Conflict{"two sizes", other_size}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(profile_);
    const std::size_t before = cdn_downloads();
    auto result = sync_mods(profile_, json{{"mods", {with_digest, c.second}}}, progress_.sink);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "Мод twice-1.jar указан в сборке дважды с разными файлами");
    EXPECT_EQ(cdn_downloads(), before);
    EXPECT_FALSE(fs::exists(mods() / "twice-1.jar"));
  }
}

// The fake's catalogue answers carry every key the real service sends.
TEST_F(ModsSyncTest, ModrinthFakeAnswersInTheRealShape) {
  modrinth_.add_version({.project_id = "DEP", .id = "DEPV1", .files = {{"dep-1.jar", "x"}}});
  modrinth_.add_version({.project_id = "MAIN",
                         .id = "MAINV1",
                         .files = {{"main-1.jar", "y"}},
                         .required_projects = {"DEP"}});
  http::Client client;
  auto response = client.send({.url = "https://api.modrinth.com/v2/project/MAIN/dependencies"});
  ASSERT_TRUE(response);
  const json ours = json::parse(response->body);
  const json real = testing::real_format_json("modrinth-project-dependencies-response.json");
  auto keys = [](const json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
  };
  EXPECT_EQ(keys(ours), keys(real));
  ASSERT_EQ(ours["versions"].size(), 1u);
  EXPECT_EQ(keys(ours["versions"][0]), keys(real["versions"][0]));
  EXPECT_EQ(keys(ours["versions"][0]["files"][0]), keys(real["versions"][0]["files"][0]));
  EXPECT_EQ(ours["projects"][0]["id"], "DEP");
  EXPECT_EQ(modrinth_.version_json("MAINV1")["dependencies"][0]["project_id"], "DEP");
}

}  // namespace
}  // namespace veldoran::core::mc

// The game's command line built from the real version files of the game and its loaders.
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "core/minecraft/install/libraries.h"
#include "core/minecraft/launch/launch_command.h"
#include "core/minecraft/version_json.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::mc {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path) {
  testing::spit(path, "jar");
}

// A Minecraft root holding versions and every library file they name (for any system).
class GameRoot {
 public:
  GameRoot() { fs::create_directories(root()); }
  fs::path root() const { return dir_.path() / "mc"; }
  fs::path game_dir() const { return root() / "profiles" / "tessark"; }

  void add_version(const nlohmann::json& doc, bool with_jar = true, bool with_libraries = true) {
    auto id = doc["id"].get<std::string>();
    fs::create_directories(version_dir(root(), id));
    std::ofstream(version_json_path(root(), id)) << doc.dump(2);
    if (with_jar) touch(version_jar_path(root(), id));
    if (!with_libraries || !doc.contains("libraries")) return;
    for (const auto& library : doc["libraries"]) {
      std::optional<std::string> path;
      if (library.contains("/downloads/artifact/path"_json_pointer)) {
        path = library["downloads"]["artifact"]["path"].get<std::string>();
      } else if (library.contains("name")) {
        path = maven_artifact_path(library["name"].get<std::string>());
      }
      if (path) touch(libraries_dir(root()) / *path);
    }
  }

  Result<std::vector<std::string>> build(const std::string& id, std::uint32_t ram = 4,
                                         std::optional<std::string> target = std::nullopt,
                                         std::vector<std::string> extra = {}) const {
    LaunchCommandInput input;
    input.mc_root = root();
    input.version_id = id;
    input.ram_gb = ram;
    input.auth = {"Steve", "5627dd98-e6be-3c21-b8a8-e92344183641", "0", "legacy"};
    input.game_dir = game_dir();
    input.connect_target = std::move(target);
    input.extra_jvm_args = std::move(extra);
    return build_launch_command(input);
  }

 private:
  testing::TempDir dir_;
};

std::vector<std::string> split_classpath(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto colon = text.find(':', start);
    out.push_back(text.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

std::string value_after(const std::vector<std::string>& args, const std::string& flag) {
  auto it = std::find(args.begin(), args.end(), flag);
  if (it == args.end() || std::next(it) == args.end()) return "";
  return *std::next(it);
}

TEST(LaunchCommand, ModernVersionExactly) {
  GameRoot game;
  auto doc = testing::real_format_json("mojang-version-1.20.1.json");
  game.add_version(doc);
  auto args = game.build("1.20.1", 4, "play.veldoran.net:25570", {"-javaagent:/a/authlib.jar=x"});
  ASSERT_TRUE(args) << args.error().display();

  auto root = game.root().string();
  auto natives = root + "/versions/1.20.1/natives";
  auto classpath = value_after(*args, "-cp");
  const std::vector<std::string> expected = {
      "-javaagent:/a/authlib.jar=x",
      "-Djava.net.preferIPv4Stack=true",
      "-Dfile.encoding=UTF-8",
      "-Duser.country=RU",
      "-Duser.language=ru",
      "-Xss1M",
      "-Djava.library.path=" + natives,
      "-Djna.tmpdir=" + natives,
      "-Dorg.lwjgl.system.SharedLibraryExtractPath=" + natives,
      "-Dio.netty.native.workdir=" + natives,
      "-Dminecraft.launcher.brand=Veldoran",
      "-Dminecraft.launcher.version=1.5.84",
      "-cp",
      classpath,
      "-Xmx4G",
      "-Xms2G",
      "net.minecraft.client.main.Main",
      "--username",
      "Steve",
      "--version",
      "1.20.1",
      "--gameDir",
      game.game_dir().string(),
      "--assetsDir",
      root + "/assets",
      "--assetIndex",
      "5",
      "--uuid",
      "5627dd98-e6be-3c21-b8a8-e92344183641",
      "--accessToken",
      "0",
      "--clientId",
      "0",
      "--xuid",
      "0",
      "--userType",
      "legacy",
      "--versionType",
      "release",
      "--quickPlayMultiplayer",
      "play.veldoran.net:25570",
  };
  EXPECT_EQ(*args, expected);
  EXPECT_TRUE(fs::is_directory(natives));

  // One classpath: every library without rules, the Linux-only ones, nothing for other
  // systems, no natives archives, no duplicates, the client jar last.
  auto entries = split_classpath(classpath);
  std::set<std::string> unique(entries.begin(), entries.end());
  EXPECT_EQ(unique.size(), entries.size());
  std::size_t unconditional = 0;
  for (const auto& library : doc["libraries"]) unconditional += library.contains("rules") ? 0 : 1;
  EXPECT_EQ(entries.size(), unconditional + 2 /* netty epoll for linux */ + 1 /* client */);
  EXPECT_EQ(entries.back(), root + "/versions/1.20.1/1.20.1.jar");
  for (const auto& entry : entries) {
    EXPECT_TRUE(fs::is_regular_file(entry)) << entry;
    EXPECT_EQ(entry.find("natives-"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("java-objc-bridge"), std::string::npos) << entry;
  }
  EXPECT_NE(std::find(entries.begin(), entries.end(),
                      root + "/libraries/io/netty/netty-transport-native-epoll/4.1.82.Final/"
                             "netty-transport-native-epoll-4.1.82.Final-linux-x86_64.jar"),
            entries.end());
  for (const auto& arg : *args) EXPECT_EQ(arg.find("${"), std::string::npos) << arg;
}

TEST(LaunchCommand, LegacyVersionExactly) {
  GameRoot game;
  game.add_version(testing::real_format_json("mojang-version-1.12.2.json"));
  auto args = game.build("1.12.2", 1, "mc.example.org");
  ASSERT_TRUE(args) << args.error().display();
  auto root = game.root().string();
  auto classpath = value_after(*args, "-cp");
  const std::vector<std::string> expected = {
      "-Djava.net.preferIPv4Stack=true",
      "-Dfile.encoding=UTF-8",
      "-Duser.country=RU",
      "-Duser.language=ru",
      "-XX:-UseAdaptiveSizePolicy",
      "-XX:-OmitStackTraceInFastThrow",
      "-Dfml.ignorePatchDiscrepancies=true",
      "-Dfml.ignoreInvalidMinecraftCertificates=true",
      "-Djava.library.path=" + root + "/versions/1.12.2/natives",
      "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump",
      "-Xmx1G",
      "-Xms1G",
      "-cp",
      classpath,
      "net.minecraft.client.main.Main",
      "--username",
      "Steve",
      "--version",
      "1.12.2",
      "--gameDir",
      game.game_dir().string(),
      "--assetsDir",
      root + "/assets",
      "--assetIndex",
      "1.12",
      "--uuid",
      "5627dd98-e6be-3c21-b8a8-e92344183641",
      "--accessToken",
      "0",
      "--userType",
      "legacy",
      "--versionType",
      "release",
      "--server",
      "mc.example.org",
      "--port",
      "25565",
  };
  EXPECT_EQ(*args, expected);
  auto entries = split_classpath(classpath);
  EXPECT_EQ(entries.back(), root + "/versions/1.12.2/1.12.2.jar");
  std::set<std::string> unique(entries.begin(), entries.end());
  EXPECT_EQ(unique.size(), entries.size());
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.find("natives"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("java-objc-bridge"), std::string::npos) << entry;
  }
}

TEST(LaunchCommand, ForgeModularOnItsParent) {
  GameRoot game;
  game.add_version(testing::real_format_json("mojang-version-1.20.1.json"));
  game.add_version(testing::real_format_json("forge-1.20.1-47.4.9-version.json"),
                   /*with_jar=*/false);
  auto args = game.build("1.20.1-forge-47.4.9", 7, "play.veldoran.net:25565");
  ASSERT_TRUE(args) << args.error().display();
  auto root = game.root().string();

  // Modular: no client jar on the classpath; the parent's jvm pair "-cp ${classpath}" stays
  // (the child adds none), the module path uses ":".
  auto classpath = value_after(*args, "-cp");
  for (const auto& entry : split_classpath(classpath)) {
    EXPECT_EQ(entry.find("/versions/"), std::string::npos) << entry;
  }
  auto module_path = value_after(*args, "-p");
  EXPECT_TRUE(module_path.starts_with(root +
                                      "/libraries/cpw/mods/bootstraplauncher/1.1.2/"
                                      "bootstraplauncher-1.1.2.jar:" +
                                      root + "/libraries/cpw/mods/securejarhandler/"));
  auto ignore = std::find_if(args->begin(), args->end(),
                             [](const std::string& a) { return a.starts_with("-DignoreList="); });
  ASSERT_NE(ignore, args->end());
  EXPECT_TRUE(ignore->ends_with(",1.20.1-forge-47.4.9.jar,client-,1.20.1.jar")) << *ignore;
  EXPECT_EQ(std::count(args->begin(), args->end(), "-cp"), 1);
  EXPECT_EQ(std::count_if(args->begin(), args->end(),
                          [](const std::string& a) { return is_heap_arg(a); }),
            2);
  EXPECT_NE(std::find(args->begin(), args->end(), "-Xms3G"), args->end());

  auto main = std::find(args->begin(), args->end(), "cpw.mods.bootstraplauncher.BootstrapLauncher");
  ASSERT_NE(main, args->end());
  // Game arguments: the parent's first, then the child's, then quick play (from the parent).
  EXPECT_EQ(*(main + 1), "--username");
  auto launch_target = std::find(main, args->end(), "--launchTarget");
  ASSERT_NE(launch_target, args->end());
  EXPECT_EQ(*(launch_target + 1), "forgeclient");
  EXPECT_EQ(args->back(), "play.veldoran.net:25565");
  for (const auto& arg : *args) EXPECT_EQ(arg.find("${"), std::string::npos) << arg;
}

// Forge of the launchwrapper era loads the game from the classpath: "forge" in the id must not
// make it modular, or the game starts without its own classes.
TEST(LaunchCommand, LaunchwrapperForgeCarriesTheParentsClientJar) {
  GameRoot game;
  game.add_version(testing::real_format_json("mojang-version-1.12.2.json"));
  game.add_version(testing::real_format_json("forge-1.12.2-14.23.5.2860-version.json"),
                   /*with_jar=*/false);
  auto args = game.build("1.12.2-forge-14.23.5.2860", 4);
  ASSERT_TRUE(args) << args.error().display();
  auto root = game.root().string();

  auto entries = split_classpath(value_after(*args, "-cp"));
  EXPECT_EQ(entries.back(), root + "/versions/1.12.2/1.12.2.jar");
  EXPECT_EQ(entries.front(), root +
                                 "/libraries/net/minecraftforge/forge/1.12.2-14.23.5.2860/"
                                 "forge-1.12.2-14.23.5.2860.jar");
  EXPECT_NE(std::find(entries.begin(), entries.end(),
                      root + "/libraries/net/minecraft/launchwrapper/1.12/launchwrapper-1.12.jar"),
            entries.end());
  EXPECT_EQ(std::count_if(args->begin(), args->end(),
                          [](const std::string& a) { return a.starts_with("-DignoreList="); }),
            0);
  auto main = std::find(args->begin(), args->end(), "net.minecraft.launchwrapper.Launch");
  ASSERT_NE(main, args->end());
  EXPECT_EQ(value_after(*args, "--tweakClass"),
            "net.minecraftforge.fml.common.launcher.FMLTweaker");
  EXPECT_EQ(value_after(*args, "--assetIndex"), "1.12");
}

TEST(LaunchCommand, FabricUsesTheParentsJarAndItsOwnLibrariesFirst) {
  GameRoot game;
  auto parent = testing::real_format_json("mojang-version-1.20.4.json");
  game.add_version(parent);
  game.add_version(testing::real_format_json("fabric-profile-0.15.6-1.20.4.json"),
                   /*with_jar=*/false);
  auto args = game.build("fabric-loader-0.15.6-1.20.4", 2, "srv:25570");
  ASSERT_TRUE(args) << args.error().display();
  auto root = game.root().string();
  auto entries = split_classpath(value_after(*args, "-cp"));
  EXPECT_EQ(entries.front(), root + "/libraries/org/ow2/asm/asm/9.6/asm-9.6.jar");
  EXPECT_EQ(entries.back(), root + "/versions/1.20.4/1.20.4.jar");
  EXPECT_NE(std::find(args->begin(), args->end(), "-DFabricMcEmu= net.minecraft.client.main.Main "),
            args->end());
  EXPECT_NE(
      std::find(args->begin(), args->end(), "net.fabricmc.loader.impl.launch.knot.KnotClient"),
      args->end());
  // The loader id's own number pair is the loader's version; quick play comes from the parent.
  EXPECT_EQ(args->back(), "srv:25570");
  EXPECT_EQ(*(args->end() - 2), "--quickPlayMultiplayer");
}

TEST(LaunchCommand, PlaceholdersAreReplacedInOnePass) {
  PlaceholderMap map = {{"${auth_player_name}", "${auth_access_token}"},
                        {"${auth_access_token}", "secret-token"}};
  EXPECT_EQ(substitute_placeholders("--username=${auth_player_name}", map),
            "--username=${auth_access_token}");
  EXPECT_EQ(substitute_placeholders("${unknown}/${auth_access_token}${", map),
            "${unknown}/secret-token${");
  EXPECT_EQ(substitute_placeholders("$${auth_access_token}}", map), "$secret-token}");
}

TEST(LaunchCommand, JvmMergeRules) {
  std::vector<std::string> args;
  for (std::string arg : {"-Dkey=parent", "-Xmx2G", "-cp", "A", "-XX:+Flag", "", "-Xms1G",
                          "-Dkey=child", "-Xmx8G", "-cp", "B", "-Dother"}) {
    merge_jvm_arg(args, arg);
  }
  EXPECT_EQ(args, (std::vector<std::string>{"-Dkey=child", "-Xmx8G", "-cp", "B", "-Dother"}));

  std::vector<std::string> ignore = {"-DignoreList=a,,client-,b"};
  extend_ignore_list(ignore, std::string("1.20.1"));
  EXPECT_EQ(ignore[0], "-DignoreList=a,client-,b,1.20.1.jar");
  std::vector<std::string> unchanged = {"-DignoreList=client-,x.jar,,"};
  extend_ignore_list(unchanged, std::string("x"));
  EXPECT_EQ(unchanged[0], "-DignoreList=client-,x.jar,,");
}

TEST(LaunchCommand, ConnectArguments) {
  nlohmann::json old_version = {{"id", "1.16.5"}, {"arguments", {{"game", {"--demo"}}}}};
  std::vector<nlohmann::json> chain = {old_version};
  EXPECT_FALSE(supports_quick_play(chain, "1.16.5"));
  EXPECT_TRUE(supports_quick_play({}, "1.20.1"));
  EXPECT_TRUE(supports_quick_play({}, "2.0"));
  EXPECT_FALSE(supports_quick_play({}, "fabric-loader-0.16.9-1.20.1"));
  EXPECT_FALSE(supports_quick_play({}, "snapshot"));
  EXPECT_EQ(connect_args("mc.host:25570", false),
            (std::vector<std::string>{"--server", "mc.host", "--port", "25570"}));
  EXPECT_EQ(connect_args("mc.host", false),
            (std::vector<std::string>{"--server", "mc.host", "--port", "25565"}));
  EXPECT_EQ(connect_args("mc.host:1", true),
            (std::vector<std::string>{"--quickPlayMultiplayer", "mc.host:1"}));
}

TEST(LaunchCommand, FailuresNameWhatIsMissing) {
  GameRoot game;
  auto doc = testing::real_format_json("mojang-version-1.20.1.json");
  game.add_version(doc, /*with_jar=*/true, /*with_libraries=*/false);
  auto missing = game.build("1.20.1");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("Не хватает библиотек ("));
  EXPECT_TRUE(missing.error().text().ends_with(". Удалите versions/1.20.1 и запустите снова."));
  EXPECT_NE(missing.error().text().find("): com.github.oshi:oshi-core:6.2.2, "
                                        "com.google.code.gson:gson:2.10, "
                                        "com.google.guava:failureaccess:1.0.1."),
            std::string::npos)
      << missing.error().text();

  GameRoot no_jar;
  nlohmann::json bare = {{"id", "bare"}, {"mainClass", "a.B"}, {"inheritsFrom", "bare"}};
  no_jar.add_version(bare, /*with_jar=*/false);
  auto jar = no_jar.build("bare");
  ASSERT_FALSE(jar);
  EXPECT_EQ(jar.error().text(), "Нет client.jar для bare. Дождитесь полной установки Minecraft.");

  GameRoot no_main;
  no_main.add_version(nlohmann::json{{"id", "x"}, {"mainClass", ""}});
  auto main = no_main.build("x");
  ASSERT_FALSE(main);
  EXPECT_EQ(main.error().text(), "нет mainClass");

  auto not_installed = no_main.build("absent");
  ASSERT_FALSE(not_installed);
  EXPECT_TRUE(not_installed.error().text().starts_with("Версия absent не установлена ("));
}

TEST(LaunchCommand, HeapArgumentsOfTheVersionGiveWayToTheLaunchers) {
  GameRoot game;
  nlohmann::json doc = {
      {"id", "heap"},
      {"mainClass", "a.B"},
      {"type", "snapshot"},
      {"arguments",
       {{"jvm", {"-Xmx16G", "-Dfile.encoding=Cp1251", "-cp", "${classpath}"}},
        {"game", {"--name", "${auth_player_name}", "--type", "${version_type}"}}}},
  };
  game.add_version(doc);
  auto args = game.build("heap", 7, std::nullopt);
  ASSERT_TRUE(args) << args.error().display();
  EXPECT_EQ(*args,
            (std::vector<std::string>{"-Djava.net.preferIPv4Stack=true", "-Duser.country=RU",
                                      "-Duser.language=ru", "-Dfile.encoding=Cp1251", "-cp",
                                      game.root().string() + "/versions/heap/heap.jar", "-Xmx7G",
                                      "-Xms3G", "a.B", "--name", "Steve", "--type", "snapshot"}));
}

TEST(LaunchCommand, TheNearestVersionsLibraryWinsAndTheParentsPropertyIsReplacedInPlace) {
  GameRoot game;
  auto library = [](const std::string& path) {
    return nlohmann::json{
        {"name", "com.example:shared:1"},
        {"downloads", {{"artifact", {{"path", path}, {"url", "https://x/" + path}}}}}};
  };
  game.add_version(
      {{"id", "parent"},
       {"mainClass", "p.Main"},
       {"libraries", {library("parent/shared.jar")}},
       {"arguments", {{"jvm", {"-Dmode=parent", "-Dkeep=1", "-cp", "${classpath}"}}}}});
  game.add_version({{"id", "child"},
                    {"inheritsFrom", "parent"},
                    {"libraries", {library("child/shared.jar")}},
                    {"arguments", {{"jvm", {"-Dmode=child"}}}}},
                   /*with_jar=*/false);
  auto args = game.build("child", 2);
  ASSERT_TRUE(args) << args.error().display();
  auto root = game.root().string();
  EXPECT_EQ(*args, (std::vector<std::string>{
                       "-Djava.net.preferIPv4Stack=true", "-Dfile.encoding=UTF-8",
                       "-Duser.country=RU", "-Duser.language=ru", "-Dmode=child", "-Dkeep=1", "-cp",
                       root + "/libraries/child/shared.jar:" + root + "/versions/parent/parent.jar",
                       "-Xmx2G", "-Xms1G", "p.Main"}));
}

}  // namespace
}  // namespace veldoran::core::mc

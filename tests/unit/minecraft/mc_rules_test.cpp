// Which libraries, natives and argument elements apply on this host, checked on the game
// maker's real version files and on the cases the rules are known to trip over.
#include "core/minecraft/rules.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/unit/test_support.h"

namespace veldoran::core::mc {
namespace {

using nlohmann::json;

std::set<std::string> allowed_names(const json& version) {
  std::set<std::string> names;
  for (const auto& library : version["libraries"]) {
    if (library_rules_allow(library)) names.insert(library["name"].get<std::string>());
  }
  return names;
}

TEST(McRules, ModernVersionKeepsLinuxNativesAndDropsOtherSystems) {
  for (const char* file : {"mojang-version-1.20.4.json", "mojang-version-1.21.5.json"}) {
    SCOPED_TRACE(file);
    const auto names = allowed_names(testing::real_format_json(file));
    bool saw_linux_natives = false;
    for (const auto& name : names) {
      EXPECT_EQ(name.find("natives-windows"), std::string::npos) << name;
      EXPECT_EQ(name.find("natives-macos"), std::string::npos) << name;
      EXPECT_EQ(name.find("java-objc-bridge"), std::string::npos) << name;
      if (name.find(":natives-linux") != std::string::npos) saw_linux_natives = true;
    }
    EXPECT_TRUE(saw_linux_natives);
    EXPECT_TRUE(names.contains("com.mojang:brigadier:1.2.9") ||
                names.contains("com.mojang:brigadier:1.3.10"));
  }
}

TEST(McRules, LegacyVersionRulesOnLinux) {
  const auto v1122 = allowed_names(testing::real_format_json("mojang-version-1.12.2.json"));
  // allow, then disallow osx: allowed here.
  EXPECT_TRUE(v1122.contains("org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209"));
  // allowed only on osx.
  EXPECT_FALSE(v1122.contains("org.lwjgl.lwjgl:lwjgl-platform:2.9.2-nightly-20140822"));
  // no rules, natives-linux classifier only.
  EXPECT_TRUE(v1122.contains("net.java.jinput:jinput-platform:2.0.5"));
  EXPECT_FALSE(v1122.contains("ca.weblite:java-objc-bridge:1.0.0"));

  const auto v189 = allowed_names(testing::real_format_json("mojang-version-1.8.9.json"));
  // allow, then disallow linux.
  EXPECT_FALSE(v189.contains("tv.twitch:twitch-platform:6.5"));
  EXPECT_FALSE(v189.contains("tv.twitch:twitch-external-platform:4.5"));
  EXPECT_TRUE(v189.contains("org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209"));
}

TEST(McRules, RuleTable) {
  const json artifact = {{"artifact", {{"url", "https://libraries.minecraft.net/a.jar"}}}};
  struct Case {
    const char* what;
    json rules;
    bool allowed;
  };
  const Case cases[] = {
      {"no rules", nullptr, true},
      {"empty rules", json::array(), false},
      {"allow all, then disallow another system",
       json::parse(R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])"), true},
      {"allow all, then disallow linux",
       json::parse(R"([{"action":"allow"},{"action":"disallow","os":{"name":"linux"}}])"), false},
      {"only another system", json::parse(R"([{"action":"allow","os":{"name":"windows"}}])"),
       false},
      {"only linux", json::parse(R"([{"action":"allow","os":{"name":"linux"}}])"), true},
      {"features never count", json::parse(R"([{"action":"allow","features":{"x":true}}])"), false},
      {"action missing means allow", json::parse(R"([{"os":{"name":"linux"}}])"), true},
      {"os without name applies", json::parse(R"([{"action":"allow","os":{"arch":"x86"}}])"), true},
  };
  for (const auto& c : cases) {
    json library = {{"name", "a:b:1"}, {"downloads", artifact}};
    if (!c.rules.is_null()) library["rules"] = c.rules;
    EXPECT_EQ(library_rules_allow(library), c.allowed) << c.what;
  }
}

TEST(McRules, LibraryNeedsAnArtifactOrALinuxNativesUrl) {
  EXPECT_FALSE(library_rules_allow(json{{"name", "a:b:1"}}));
  EXPECT_FALSE(library_rules_allow(json::parse(
      R"({"name":"a:b:1","downloads":{"classifiers":{"natives-windows":{"url":"u"}}}})")));
  EXPECT_TRUE(library_rules_allow(json::parse(
      R"({"name":"a:b:1","downloads":{"classifiers":{"natives-linux":{"url":"u"}}}})")));
}

TEST(McRules, NativeClassifier) {
  const std::pair<json, bool> cases[] = {
      {json{{"name", "org.lwjgl:lwjgl:3.3.3:natives-linux"}}, true},
      {json{{"name", "org.lwjgl:lwjgl:3.3.3:NATIVES-LINUX-arm64"}}, true},
      {json{{"name", "org.lwjgl:lwjgl:3.3.3"}}, false},
      {json::parse(R"({"name":"x:y:1","downloads":{"artifact":{"path":"x/y-natives-osx.jar"}}})"),
       true},
      {json{{"name", "io.netty:netty-transport-native-epoll:4.1.97.Final:linux-x86_64"}}, false},
      {json::object(), false},
  };
  for (const auto& [library, expected] : cases) {
    EXPECT_EQ(native_classifier(library), expected) << library.dump();
  }
}

TEST(McRules, NativeArchiveArchitectures) {
  const std::pair<const char*, CpuArch> cases[] = {
      {"org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar", CpuArch::X86_64},
      {"org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux-arm64.jar", CpuArch::Arm64},
      {"org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux-arm32.jar", CpuArch::Arm32},
      {"org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows-x86.jar", CpuArch::X86},
      {"x/y/1/y-1-natives-windows-x86_64.jar", CpuArch::X86_64},
      {"io/netty/x/1/x-1-linux-aarch_64.jar", CpuArch::Arm64},
      // LWJGL's other Linux archives must never pass for the plain x86-64 one.
      {"org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux-ppc64le.jar", CpuArch::Ppc64le},
      {"org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux-riscv64.jar", CpuArch::Riscv64},
      {"org/lwjgl/lwjgl/3.3.5/lwjgl-3.3.5-natives-linux-loongarch64.jar", CpuArch::Other},
  };
  for (const auto& [path, arch] : cases) EXPECT_EQ(native_archive_arch(path), arch) << path;
  EXPECT_FALSE(native_archive_fits("a/natives-linux-arm64.jar", CpuArch::X86_64));
  EXPECT_TRUE(native_archive_fits("a/natives-linux-arm64.jar", CpuArch::Arm64));
  EXPECT_FALSE(native_archive_fits("a/lwjgl-3.3.3-natives-linux.jar", CpuArch::Arm64));
  for (const char* other :
       {"a/lwjgl-3.3.3-natives-linux-ppc64le.jar", "a/lwjgl-3.3.3-natives-linux-riscv64.jar"}) {
    EXPECT_FALSE(native_archive_fits(other, CpuArch::X86_64)) << other;
    EXPECT_FALSE(native_archive_fits(other, CpuArch::Arm64)) << other;
  }
#if defined(__x86_64__)
  EXPECT_EQ(host_arch(), CpuArch::X86_64);
#endif
}

TEST(McRules, ArgumentRulesOfARealVersion) {
  const json jvm = testing::real_format_json("mojang-version-1.20.4.json")["arguments"]["jvm"];
  // -XstartOnFirstThread (osx), the heap dump path (windows), -Xss1M (x86 arch only: the
  // os name is not given, so it applies).
  EXPECT_FALSE(argument_rules_allow(jvm[0]["rules"], {}));
  EXPECT_FALSE(argument_rules_allow(jvm[1]["rules"], {}));
  EXPECT_TRUE(argument_rules_allow(jvm[2]["rules"], {}));

  const json game = testing::real_format_json("mojang-version-1.20.4.json")["arguments"]["game"];
  bool saw_feature_rule = false;
  for (const auto& element : game) {
    if (!element.is_object()) continue;
    saw_feature_rule = true;
    EXPECT_FALSE(argument_rules_allow(element["rules"], {})) << element.dump();
  }
  EXPECT_TRUE(saw_feature_rule);
  const json demo = json::parse(R"([{"action":"allow","features":{"is_demo_user":true}}])");
  EXPECT_TRUE(argument_rules_allow(demo, FeatureSet{"is_demo_user"}));
  EXPECT_FALSE(argument_rules_allow(demo, FeatureSet{}));
}

}  // namespace
}  // namespace veldoran::core::mc

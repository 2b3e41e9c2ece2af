// The version manifest, version JSONs and asset indexes: read from the game maker's real
// files, and the names from them that become paths checked before use.
#include "core/minecraft/version_json.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/common/fs_util.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::mc {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class McVersionFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::fresh_test_path("veldoran-mcjson");
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void put_version(const std::string& id, const std::string& text) {
    ASSERT_TRUE(write_file_atomic(version_json_path(root_, id), text));
  }

  fs::path root_;
};

TEST(McManifest, DeeplyNestedAnswerIsAnErrorNotACrash) {
  auto manifest = parse_manifest("{\"versions\":" + std::string(300'000, '[') +
                                 std::string(300'000, ']') + "}");
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error().kind(), CoreError::Kind::Json);
}

TEST(McManifest, RealManifestsFindTheirVersions) {
  auto v2 = parse_manifest(testing::real_format_text("mojang-version_manifest_v2-2025-08.json"));
  ASSERT_TRUE(v2) << v2.error().display();
  EXPECT_EQ(v2->versions.size(), 832u);
  auto v1201 = find_manifest_version(*v2, "1.20.1");
  ASSERT_TRUE(v1201);
  EXPECT_NE(v1201->url.find("ebdd7de28c4241207d0ebfd04adb98aea85ad125"), std::string::npos);
  EXPECT_TRUE(v1201->url.starts_with("https://piston-meta.mojang.com/"));

  auto v1 = parse_manifest(testing::real_format_text("mojang-version_manifest-v1-2020-11.json"));
  ASSERT_TRUE(v1) << v1.error().display();
  auto v1122 = find_manifest_version(*v1, "1.12.2");
  ASSERT_TRUE(v1122);
  EXPECT_NE(v1122->url.find("6e69e85d0f85f4f4b9e12dd99d102092a6e15918"), std::string::npos);
  // Ids are compared exactly.
  EXPECT_FALSE(find_manifest_version(*v1, "1.12.2 "));
  EXPECT_FALSE(find_manifest_version(*v1, "1.12.9"));
}

TEST(McManifest, ShapesAndErrors) {
  auto array_form = parse_manifest(R"({"versions":[["1.0","https://x/1.json"]],"latest":{}})");
  ASSERT_TRUE(array_form);
  EXPECT_EQ(array_form->versions.front(), (ManifestVersion{"1.0", "https://x/1.json"}));

  for (const char* bad : {"", "[]", "{}", R"({"versions":{}})", R"({"versions":[{"id":"1"}]})",
                          R"({"versions":[{"id":1,"url":"u"}]})", R"({"versions":[["1"]]})",
                          "{\"versions\":[] trailing"}) {
    auto parsed = parse_manifest(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().kind(), CoreError::Kind::Json) << bad;
  }
}

TEST(McVersionJson, NamesThatBecomePaths) {
  for (const char* id : {"1.20.4", "fabric-loader-0.15.6-1.20.4", "1.20.1-forge-47.4.9",
                         "neoforge-21.1.211", "24w14a", "1.12.2-OptiFine_HD_U_G5"}) {
    EXPECT_TRUE(is_safe_version_id(id)) << id;
  }
  for (const char* id : {"", ".", "..", "../x", "a/b", "a\\b", "/abs", "a\nb"}) {
    EXPECT_FALSE(is_safe_version_id(id)) << id;
  }
  EXPECT_TRUE(is_safe_asset_hash("bdf48ef6b5d0d23bbb02e17d04865216179f510a"));
  EXPECT_TRUE(is_safe_asset_hash("BDF48EF6B5D0D23BBB02E17D04865216179F510A"));
  for (const char* hash :
       {"", "b", "bdf48ef6b5d0d23bbb02e17d04865216179f510", "../../etc/passwd",
        "bdf48ef6b5d0d23bbb02e17d04865216179f510a0", "zdf48ef6b5d0d23bbb02e17d04865216179f510a"}) {
    EXPECT_FALSE(is_safe_asset_hash(hash)) << hash;
  }
}

TEST(McVersionJson, RealVersionFieldsAreRead) {
  auto v1204 = parse_version_json(testing::real_format_text("mojang-version-1.20.4.json"));
  ASSERT_TRUE(v1204);
  auto client = client_download_of(*v1204);
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->url.starts_with("https://piston-data.mojang.com/"));
  EXPECT_EQ(client->sha1->size(), 40u);
  auto index = asset_index_of(*v1204);
  ASSERT_TRUE(index && *index);
  EXPECT_EQ((*index)->id, "12");
  EXPECT_EQ(declared_java_major(*v1204), 17u);
  EXPECT_EQ(version_id_of(*v1204), "1.20.4");

  auto v1122 = parse_version_json(testing::real_format_text("mojang-version-1.12.2.json"));
  ASSERT_TRUE(v1122);
  EXPECT_FALSE(declared_java_major(*v1122));
  EXPECT_EQ((*asset_index_of(*v1122))->id, "1.12");

  auto fabric = parse_version_json(testing::real_format_text("fabric-profile-0.15.6-1.20.4.json"));
  ASSERT_TRUE(fabric);
  EXPECT_EQ(inherits_from_of(*fabric), "1.20.4");
  auto no_index = asset_index_of(*fabric);
  ASSERT_TRUE(no_index);
  EXPECT_FALSE(*no_index);
  EXPECT_EQ(client_download_of(*fabric).error().display(), "нет downloads.client");
}

TEST(McVersionJson, ClientAndAssetIndexErrors) {
  EXPECT_EQ(
      client_download_of(json::parse(R"({"downloads":{"client":{"sha1":"x"}}})")).error().display(),
      "нет client url");
  EXPECT_EQ(asset_index_of(json::parse(R"({"assetIndex":{"id":"1"}})")).error().display(),
            "нет assetIndex.url");
  auto legacy = asset_index_of(json::parse(R"({"assetIndex":{"url":"https://x/i.json"}})"));
  ASSERT_TRUE(legacy && *legacy);
  EXPECT_EQ((*legacy)->id, "legacy");
  EXPECT_FALSE(asset_index_of(json::parse(R"({"assetIndex":{"url":"u","id":"../../x"}})")));
}

TEST(McVersionJson, AssetIndexObjectsInNameOrder) {
  auto index = json::parse(testing::real_format_text("mojang-assetindex-1.12.json"));
  auto objects = asset_objects_of(index);
  ASSERT_TRUE(objects);
  EXPECT_EQ(objects->size(), 1305u);
  EXPECT_TRUE(std::is_sorted(objects->begin(), objects->end(),
                             [](const auto& a, const auto& b) { return a.name < b.name; }));
  for (const auto& object : *objects) EXPECT_TRUE(is_safe_asset_hash(object.hash)) << object.name;
  EXPECT_EQ(
      asset_object_path("/r", objects->front().hash),
      fs::path("/r/assets/objects") / objects->front().hash.substr(0, 2) / objects->front().hash);

  auto odd = asset_objects_of(json::parse(R"({"objects":{"b":{"hash":1},"a":{"hash":"x"}}})"));
  ASSERT_TRUE(odd);
  EXPECT_EQ(*odd, (std::vector<AssetObject>{{"a", "x"}, {"b", ""}}));
  EXPECT_FALSE(asset_objects_of(json::parse(R"({"objects":[]})")));
}

TEST_F(McVersionFiles, ReadVersionJsonErrors) {
  auto missing = read_version_json(root_, "1.20.4");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::Message);
  EXPECT_TRUE(missing.error().text().starts_with("Версия 1.20.4 не установлена ("));
  EXPECT_TRUE(missing.error().text().ends_with("). Дождитесь загрузки."));

  put_version("broken", "{\"id\":");
  EXPECT_EQ(read_version_json(root_, "broken").error().kind(), CoreError::Kind::Json);

  auto unsafe = read_version_json(root_, "../../etc");
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error().kind(), CoreError::Kind::Message);
}

TEST_F(McVersionFiles, ChainFollowsInheritsFrom) {
  put_version("1.20.4", testing::real_format_text("mojang-version-1.20.4.json"));
  auto fabric = parse_version_json(testing::real_format_text("fabric-profile-0.15.6-1.20.4.json"));
  ASSERT_TRUE(fabric);
  auto chain = version_chain(root_, *fabric);
  ASSERT_TRUE(chain) << chain.error().display();
  ASSERT_EQ(chain->size(), 2u);
  EXPECT_EQ(version_id_of((*chain)[1]), "1.20.4");

  // Inheriting from itself: a chain of one.
  auto self = version_chain(root_, json{{"id", "x"}, {"inheritsFrom", "x"}});
  ASSERT_TRUE(self);
  EXPECT_EQ(self->size(), 1u);

  // A cycle ends quietly once an id repeats.
  put_version("a", R"({"id":"a","inheritsFrom":"b"})");
  put_version("b", R"({"id":"b","inheritsFrom":"a"})");
  auto cycle = version_chain(root_, json{{"id", "a"}, {"inheritsFrom", "b"}});
  ASSERT_TRUE(cycle);
  EXPECT_EQ(cycle->size(), 2u);

  auto missing_parent = version_chain(root_, json{{"id", "c"}, {"inheritsFrom", "gone"}});
  ASSERT_FALSE(missing_parent);
  EXPECT_TRUE(missing_parent.error().text().starts_with("Версия gone не установлена"));

  auto hostile = version_chain(root_, json{{"id", "c"}, {"inheritsFrom", "../../../etc/x"}});
  EXPECT_FALSE(hostile);
}

TEST_F(McVersionFiles, VersionJsonIsWrittenSortedAndIndented) {
  const fs::path path = version_json_path(root_, "v");
  ASSERT_TRUE(write_version_json(path, json::parse(R"({"z":1,"a":{"y":2,"b":3}})")));
  auto text = read_file(path);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\n  \"a\": {\n    \"b\": 3,\n    \"y\": 2\n  },\n  \"z\": 1\n}");
}

}  // namespace
}  // namespace veldoran::core::mc

#include "core/update/update_records.h"

#include <gtest/gtest.h>

#include "tests/unit/test_support.h"

namespace veldoran::core::update {
namespace {
namespace fs = std::filesystem;

TEST(UpdateJobRecord, FieldsObjectsAndArrays) {
  auto job = parse_update_job(
      R"({"apiBase":"https://x","currentVersion":null,"installDir":"/r","sessionCookie":"a=b","extra":[1]})");
  ASSERT_TRUE(job) << job.error().text();
  EXPECT_EQ(job->api_base, "https://x");
  EXPECT_EQ(job->current_version, std::nullopt);
  EXPECT_EQ(job->install_dir, "/r");
  EXPECT_EQ(job->session_cookie, "a=b");

  auto array = parse_update_job(R"(["https://y", "1.0.0"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->api_base, "https://y");
  EXPECT_EQ(array->current_version, "1.0.0");
  EXPECT_EQ(array->install_dir, std::nullopt);

  auto only_cookie = parse_update_job(R"({"sessionCookie":"s"})");
  ASSERT_TRUE(only_cookie);
  EXPECT_EQ(only_cookie->api_base, std::nullopt);
}

TEST(UpdateRecords, RefusedTexts) {
  struct Case {
    std::string_view text;
    std::string_view needle;
  };
  const Case jobs[] = {
      {R"({"apiBase":"a","apiBase":"b"})", "duplicate field `apiBase`"},
      {R"({"apiBase":1})", "apiBase"},
      {R"({"apiBase":)", "parse error"},
      {R"("text")", "expected struct UpdateJob"},
      {R"([1,2,3,4,5,6])", "invalid length"},
  };
  for (const auto& c : jobs) {
    auto job = parse_update_job(c.text);
    ASSERT_FALSE(job) << c.text;
    EXPECT_NE(job.error().text().find(c.needle), std::string::npos) << job.error().text();
  }
  const Case manifests[] = {
      {R"({"version":"1","sha256":"x"})", "missing field `source`"},
      {R"({"version":"1","sha256":"x","source":null})", "source"},
      {R"({"version":"1","version":"2","sha256":"x","source":"s"})", "duplicate field `version`"},
      {R"(["1","x"])", "missing field `source`"},
  };
  for (const auto& c : manifests) {
    auto m = parse_pending_manifest(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_NE(m.error().text().find(c.needle), std::string::npos) << m.error().text();
  }
  // Keys nobody reads may repeat.
  EXPECT_TRUE(
      parse_pending_manifest(R"({"version":"1","sha256":"x","source":"s","note":1,"note":2})"));
}

TEST(RemoteMetaRecord, PreferredAddressAndHash) {
  struct Case {
    std::string_view text;
    std::string sha;
    std::string url;
  };
  const Case cases[] = {
      {R"({"version":"2","sha256":"aa","downloadUrl":"u"})", "aa", "u"},
      {R"({"version":"2","sha256":"aa","downloadUrl":"u","zipSha256":"  "})", "aa", "u"},
      {R"({"version":"2","sha256":"aa","downloadUrl":"u","zipSha256":"bb"})", "bb", "u"},
      {R"({"version":"2","sha256":"aa","downloadUrl":"u","updateDownloadUrl":"  https://z  "})",
       "aa", "https://z"},
      {R"({"version":"2","sha256":"","downloadUrl":"u","updateDownloadUrl":null})", "", "u"},
  };
  for (const auto& c : cases) {
    auto meta = parse_remote_meta(c.text);
    ASSERT_TRUE(meta) << c.text;
    prefer_zip_fields(*meta);
    EXPECT_EQ(meta->sha256, c.sha) << c.text;
    EXPECT_EQ(meta->download_url, c.url) << c.text;
  }
  EXPECT_FALSE(parse_remote_meta(R"({"version":"2","sha256":"a","downloadUrl":"u","size":-1})"));
  EXPECT_FALSE(parse_remote_meta(R"({"version":"2","sha256":"a","downloadUrl":"u","size":1.5})"));
  EXPECT_FALSE(parse_remote_meta("<html></html>"));
}

TEST(UpdateRecords, RootNamedByTheRecordOrItsPlace) {
  EXPECT_EQ(root_for_record(std::string("/r"), "/x/updates/job.json"), fs::path("/r"));
  EXPECT_EQ(root_for_record(std::string(""), "/x/updates/job.json"), fs::path("/x"));
  EXPECT_EQ(root_for_record(std::nullopt, "/x/updates/job.json"), fs::path("/x"));
  EXPECT_EQ(root_for_record(std::nullopt, "job.json"), fs::path("."));
  EXPECT_EQ(root_for_record(std::nullopt, "updates/job.json"), fs::path("."));
}

TEST(UpdateRecords, ReadingFiles) {
  testing::TempDir tmp;
  auto missing = read_update_job(tmp.path() / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::Io);
  testing::spit(tmp.path() / "job.json", R"({"currentVersion":"1.5.84"})");
  auto job = read_update_job(tmp.path() / "job.json");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->current_version, "1.5.84");
}

}  // namespace
}  // namespace veldoran::core::update

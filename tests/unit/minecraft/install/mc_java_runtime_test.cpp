// The Java runtime: which major a game version needs, the "-version" probe, the search of the
// runtime folders and JAVA_HOME, and the checked download from the loopback runtime service.
#include <gtest/gtest.h>

#include <unistd.h>
#include <thread>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/minecraft/install/java_runtime.h"
#include "platform/child_process.h"
#include "tests/fakes/lib/archive_builder.h"
#include "tests/fakes/lib/game_hosts_fake.h"
#include "tests/unit/full_disk.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::mc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::ScopedEnv;
using testing::TempDir;

TEST(RequiredJavaMajor, FollowsTheVersionId) {
  const std::vector<std::pair<std::string, std::uint32_t>> cases = {
      {"1.20.4", 17},
      {"1.21", 21},
      {"1.21.1", 21},
      {"1.16.5", 8},
      {"1.12.2", 8},
      {"1.17.1", 17},
      {"1.17", 17},
      {"1.20.6", 17},
      {" 1.18.2 ", 17},
      {"1.8.9", 8},
      {"24w14a", 8},  // a snapshot: no "1." and no second dot part
      {"", 8},
      {"fabric-loader-0.15.6-1.20.4", 17},
      {"1.20.1-forge-47.4.9", 17},
      {"neoforge-21.1.211", 21},
      {"21.5", 8},  // "1." preceded by a digit does not count; the second part 5 gives 8
      {"x.y21", 21},
      {"x.abc", 8},
      {"1.999999999999999999999999", 21},
  };
  for (const auto& [version, major] : cases) {
    EXPECT_EQ(required_java_major(version), major) << version;
  }
}

// What the version declares decides, along its chain nearest first; the id's text rule only
// where nothing is declared. Every case is installed under versions/ and read offline.
TEST(JavaMajorForVersion, DeclaredMajorAlongTheChainElseTheTextRule) {
  using nlohmann::json;
  auto declaring = [](const std::string& id, std::optional<std::uint32_t> major,
                      std::optional<std::string> parent = std::nullopt) {
    json doc = {{"id", id}};
    if (major) doc["javaVersion"] = {{"component", "java-runtime-delta"}, {"majorVersion", *major}};
    if (parent) doc["inheritsFrom"] = *parent;
    return doc;
  };
  struct Case {
    const char* name;
    std::vector<json> installed;
    std::string id;
    std::uint32_t major;
  };
  const std::vector<Case> cases = {
      {"1.20.6 declares 21 while its id reads 17", {declaring("1.20.6", 21)}, "1.20.6", 21},
      {"a week snapshot declares 21", {declaring("24w14a", 21)}, "24w14a", 21},
      {"real 1.21.5", {testing::real_format_json("mojang-version-1.21.5.json")}, "1.21.5", 21},
      {"Forge on real 1.20.1",
       {testing::real_format_json("mojang-version-1.20.1.json"),
        testing::real_format_json("forge-1.20.1-47.4.9-version.json")},
       "1.20.1-forge-47.4.9",
       17},
      {"Fabric on real 1.20.4",
       {testing::real_format_json("mojang-version-1.20.4.json"),
        testing::real_format_json("fabric-profile-0.15.6-1.20.4.json")},
       "fabric-loader-0.15.6-1.20.4",
       17},
      {"nothing declared on Forge 1.12.2: the text rule",
       {testing::real_format_json("mojang-version-1.12.2.json"),
        testing::real_format_json("forge-1.12.2-14.23.5.2860-version.json")},
       "1.12.2-forge-14.23.5.2860",
       8},
      {"the nearest declaration wins",
       {declaring("base", 17), declaring("child", 21, "base")},
       "child",
       21},
      {"a zero is no declaration", {declaring("1.20.4", 0)}, "1.20.4", 17},
      {"a parent cycle ends the chain",
       {declaring("1.21-a", std::nullopt, "1.21-b"), declaring("1.21-b", std::nullopt, "1.21-a")},
       "1.21-a",
       21},
  };
  for (const auto& c : cases) {
    TempDir root;
    for (const auto& doc : c.installed) {
      const auto id = doc["id"].get<std::string>();
      fs::create_directories(root.path() / "versions" / id);
      std::ofstream(root.path() / "versions" / id / (id + ".json")) << doc.dump();
    }
    auto major = java_major_for_version(root.path(), c.id, [](auto) {});
    ASSERT_TRUE(major) << c.name << ": " << major.error().display();
    EXPECT_EQ(*major, c.major) << c.name;
  }
}

// A version not installed yet (the launch asks before the install) is read from the manifest,
// and nothing is written for it.
TEST(JavaMajorForVersion, AVersionNotInstalledIsReadThroughTheManifest) {
  fakes::SyntheticVersionOptions options;
  options.id = "1.20.5";
  options.java_major = 21;
  fakes::GameHostsFake hosts(fakes::make_synthetic_version(options));
  hosts.start();
  fakes::DevEnv env({&hosts.server()});
  TempDir root;
  std::vector<std::chrono::milliseconds> sleeps;
  auto record = [&](std::chrono::milliseconds d) { sleeps.push_back(d); };

  EXPECT_EQ(java_major_for_version(root.path(), "1.20.5", record), 21u);
  EXPECT_FALSE(fs::exists(root.path() / "versions"));
  // Not listed: the text rule; the manifest is asked once.
  hosts.clear_requests();
  EXPECT_EQ(java_major_for_version(root.path(), "1.17.1", record), 17u);
  EXPECT_EQ(hosts.requests().size(), 1u);

  // A manifest that cannot be had is an error, not a guess.
  for (const auto& host : fakes::GameHostsFake::host_names()) {
    hosts.fault_host(host, fakes::Fault{fakes::Fault::Kind::Status, 503});
  }
  auto down = java_major_for_version(root.path(), "1.20.5", record);
  EXPECT_FALSE(down);
}

TEST(JavaVersionOutput, ReadsTheMajor) {
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"openjdk version \"21.0.2\" 2024-01-16\nOpenJDK Runtime Environment", 21},
      {"java version \"1.8.0_392\"\nJava(TM) SE Runtime Environment", 8},
      {"openjdk version \"17\" 2021-09-14", 17},
      {"openjdk 17.0.1 2021-10-19", 17},  // no quotes: first word with a digit and a dot
      {"Picked up _JAVA_OPTIONS\nopenjdk version \"11.0.22\"", 11},
      {"no version here", std::nullopt},
      {"version \"abc\"", std::nullopt},
      {"version \"1\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, major] : cases) EXPECT_EQ(parse_java_version_output(text), major) << text;
}

TEST(JavaProbe, RunsTheExecutableWithoutAShell) {
  TempDir root;
  for (std::uint32_t major : {8u, 17u, 21u}) {
    const fs::path java = root.path() / ("jdk" + std::to_string(major)) / "bin" / "java";
    fakes::write_fake_java(java, major);
    EXPECT_EQ(java_major_version(java), major);
    EXPECT_TRUE(java_matches_major(java, major));
    EXPECT_FALSE(java_matches_major(java, major + 1));
  }
  EXPECT_EQ(java_major_version(root.path() / "missing" / "java"), std::nullopt);
  // A path with shell syntax is a file name, nothing more.
  const fs::path odd = root.path() / "a;touch pwned" / "bin" / "java";
  fakes::write_fake_java(odd, 17);
  EXPECT_EQ(java_major_version(odd), 17u);
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_EQ(windowless_java(odd), odd);
}

TEST(JavaProbe, AHangingProgramIsKilledAtTheLimit) {
  const auto start = std::chrono::steady_clock::now();
  auto run =
      platform::run_and_capture({.program = "/bin/sleep", .args = {"30"}}, {.timeout = 300ms});
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  auto echo = platform::run_and_capture(
      {.program = "/bin/sh", .args = {"-c", "echo out; echo err >&2; exit 3"}}, {.timeout = 5s});
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->out, "out\n");
  EXPECT_EQ(echo->err, "err\n");
  EXPECT_EQ(echo->exit_code, 3);
  EXPECT_FALSE(platform::run_and_capture({.program = "/nonexistent/program"}, {.timeout = 1s}));
}

TEST(FindJava, SortedWalkBinJavaOnlyAndBoundedDepth) {
  TempDir root;
  // Both qualify by name; the sorted walk picks "a-jdk" whatever the listing order.
  fakes::write_fake_java(root.path() / "b-jdk" / "bin" / "java", 17);
  fakes::write_fake_java(root.path() / "a-jdk" / "bin" / "java", 17);
  fs::create_directories(root.path() / "0" / "java");  // a folder named java
  auto found = find_java_in(root.path(), 17);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, root.path() / "a-jdk" / "bin" / "java");
  EXPECT_FALSE(find_java_in(root.path(), 21));  // first found reports 17
  EXPECT_FALSE(find_java_in(root.path() / "none", 17));

  TempDir deep;
  // Six levels below the folder: found; seven: not.
  fakes::write_fake_java(deep.path() / "1" / "2" / "3" / "4" / "bin" / "java", 17);
  EXPECT_TRUE(find_java_in(deep.path(), 17));
  TempDir deeper;
  fakes::write_fake_java(deeper.path() / "1" / "2" / "3" / "4" / "5" / "bin" / "java", 17);
  EXPECT_FALSE(find_java_in(deeper.path(), 17));
}

class EnsureJavaTest : public ::testing::Test {
 protected:
  EnsureJavaTest() : java_({8, 17, 21}), no_java_home_("JAVA_HOME", std::nullopt) {
    java_.start();
    env_ = std::make_unique<fakes::DevEnv>(std::vector<const fakes::FakeServer*>{&java_.server()});
    progress_.install([this](ProgressEvent event) { events_.push_back(std::move(event)); });
  }

  fs::path runtime(std::uint32_t major) const {
    return root_.path() / "runtime" / ("java-" + std::to_string(major));
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.message);
    return out;
  }

  fakes::JavaRuntimeFake java_;
  ScopedEnv no_java_home_;
  std::unique_ptr<fakes::DevEnv> env_;
  TempDir root_;
  ProgressSink progress_;
  std::vector<ProgressEvent> events_;
};

TEST_F(EnsureJavaTest, DownloadsChecksUnpacksAndThenReusesIt) {
  auto java = ensure_java(root_.path(), 17, progress_);
  ASSERT_TRUE(java) << java.error().display();
  EXPECT_EQ(*java, runtime(17) / "jdk-17.0.99+1" / "bin" / "java");
  EXPECT_EQ(::access(java->c_str(), X_OK), 0);
  EXPECT_FALSE(fs::exists(runtime(17) / "jdk.tar.gz"));
  EXPECT_FALSE(fs::exists(runtime(17) / "jdk-download.tmp"));
  EXPECT_TRUE(fs::is_symlink(runtime(17) / "jdk-17.0.99+1" / "legal" / "java.desktop" / "LICENSE"));

  // Phase "java" throughout, in the documented order, byte counts on the progress lines.
  ASSERT_GE(events_.size(), 4u);
  for (const auto& e : events_) EXPECT_EQ(e.phase, "java");
  EXPECT_EQ(events_.front().message, "Скачивание Java 17…");
  EXPECT_EQ(events_[1].message, "Загрузка Adoptium Temurin…");
  EXPECT_EQ(events_.back().message, "Распаковка Java…");
  const std::uint64_t size = java_.archive(17).size();
  const ProgressEvent& last_bytes = events_[events_.size() - 2];
  EXPECT_EQ(last_bytes.message, "Java 0 / 0 МБ");
  EXPECT_EQ(last_bytes.percent, 100u);
  EXPECT_EQ(last_bytes.done, size);
  EXPECT_EQ(last_bytes.total, size);

  // One question to the service, then the package it named.
  auto requests = java_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].host, "api.adoptium.net");
  EXPECT_EQ(requests[0].target,
            "/v3/assets/latest/17/hotspot?architecture=" + std::string(java_arch_name()) +
                "&image_type=jdk&os=linux&vendor=eclipse");
  EXPECT_EQ(requests[1].host, "github.com");
  EXPECT_EQ(requests[1].target,
            "/adoptium/temurin17-binaries/releases/download/jdk-17.0.99%2B1/"
            "OpenJDK17U-jdk_" +
                std::string(java_arch_name()) + "_linux_hotspot_17.0.99_1.tar.gz");

  // A second call finds it and asks nothing.
  java_.server().clear_requests();
  events_.clear();
  auto again = ensure_java(root_.path(), 17, progress_);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *java);
  EXPECT_TRUE(java_.requests().empty());
  EXPECT_TRUE(events_.empty());
}

// Two commands needing the same runtime at once must not clear each other's unpacking: the
// second waits and finds the first's result.
TEST_F(EnsureJavaTest, ConcurrentCallsInstallOnceAndBothSucceed) {
  ProgressSink quiet_a, quiet_b;
  Result<fs::path> first = fail(CoreError::message("not run"));
  Result<fs::path> second = fail(CoreError::message("not run"));
  std::thread a([&] { first = ensure_java(root_.path(), 17, quiet_a); });
  std::thread b([&] { second = ensure_java(root_.path(), 17, quiet_b); });
  a.join();
  b.join();
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(::access(first->c_str(), X_OK), 0);
  EXPECT_EQ(java_.archive_requests().size(), 1u);
}

TEST_F(EnsureJavaTest, WrongMajorInTheRuntimeFolderIsReplaced) {
  fakes::write_fake_java(runtime(21) / "old" / "bin" / "java", 17);
  auto java = ensure_java(root_.path(), 21, progress_);
  ASSERT_TRUE(java) << java.error().display();
  EXPECT_EQ(*java, runtime(21) / "jdk-21.0.99+1" / "bin" / "java");
  EXPECT_FALSE(fs::exists(runtime(21) / "old"));
}

TEST_F(EnsureJavaTest, OlderPlaceAndJavaHomeAreUsedOnlyWithTheRightMajor) {
  fakes::write_fake_java(root_.path() / "java-8" / "jdk8" / "bin" / "java", 8);
  auto legacy = ensure_java(root_.path(), 8, progress_);
  ASSERT_TRUE(legacy);
  EXPECT_EQ(*legacy, root_.path() / "java-8" / "jdk8" / "bin" / "java");

  TempDir home;
  fakes::write_fake_java(home.path() / "bin" / "java", 21);
  {
    ScopedEnv java_home("JAVA_HOME", home.path().string());
    auto found = ensure_java(root_.path(), 21, progress_);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, home.path() / "bin" / "java");
    EXPECT_TRUE(java_.requests().empty());

    // Wrong major: ignored, downloaded instead.
    auto downloaded = ensure_java(root_.path(), 17, progress_);
    ASSERT_TRUE(downloaded);
    EXPECT_EQ(*downloaded, runtime(17) / "jdk-17.0.99+1" / "bin" / "java");
  }
}

TEST_F(EnsureJavaTest, ArchiveNotMatchingThePublishedChecksumIsNeverUnpacked) {
  java_.replace_archive(17, fakes::make_fake_jdk_tar_gz(21));
  auto java = ensure_java(root_.path(), 17, progress_);
  ASSERT_FALSE(java);
  EXPECT_EQ(java.error().kind(), CoreError::Kind::Message);
  EXPECT_TRUE(java.error().text().starts_with("Контрольная сумма Java 17 не совпала"))
      << java.error().text();
  EXPECT_FALSE(fs::exists(runtime(17) / "jdk.tar.gz"));
  EXPECT_FALSE(fs::exists(runtime(17) / "jdk-21.0.99+1"));
}

// The service names the archive's size: a host that sends more (here: bytes without end) is
// stopped there, before the disk fills and before the digest could refuse it.
TEST_F(EnsureJavaTest, AnArchiveWithoutEndStopsAtThePublishedSize) {
  java_.serve_endless_archive(17);
  // Should the size not hold, the test's disk ends long before the body does.
  testing::FileSizeLimit guard(32 * 1024 * 1024);
  auto java = ensure_java(root_.path(), 17, progress_);
  ASSERT_FALSE(java);
  EXPECT_EQ(java.error().display(), "Архив Java 17 больше объявленного размера (" +
                                        std::to_string(java_.archive(17).size()) +
                                        " байт) — загрузка остановлена");
  EXPECT_FALSE(fs::exists(runtime(17) / "jdk-download.tmp"));
  EXPECT_FALSE(fs::exists(runtime(17) / "jdk.tar.gz"));
}

TEST_F(EnsureJavaTest, UnavailableChecksumOrPackageIsAnError) {
  java_.fail_release_query(500);
  auto no_sum = ensure_java(root_.path(), 17, progress_);
  ASSERT_FALSE(no_sum);
  EXPECT_EQ(no_sum.error().text(),
            "Не удалось получить контрольную сумму Java 17: HTTP 500 Internal Server Error");
  EXPECT_FALSE(fs::exists(runtime(17) / "jdk-17.0.99+1"));
  EXPECT_FALSE(fs::exists(runtime(17) / "jdk.tar.gz"));
  EXPECT_TRUE(java_.archive_requests().empty());

  java_.fail_release_query(200);
  java_.fail_archive(404);
  auto missing = ensure_java(root_.path(), 17, progress_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Adoptium HTTP 404 Not Found");
  EXPECT_FALSE(fs::exists(runtime(17) / "jdk-download.tmp"));

  // A major the service has no release of.
  java_.fail_archive(200);
  auto unknown = ensure_java(root_.path(), 11, progress_);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(),
            "Не удалось получить контрольную сумму Java 11: no package for this machine");
}

// The archive and its checksum belong to one release even when the service publishes a newer
// one while the archive is on its way.
TEST_F(EnsureJavaTest, AReleasePublishedMeanwhileCannotFailAGoodArchive) {
  java_.publish_release_after_next_request(17, fakes::make_fake_jdk_tar_gz(17, 2));
  auto java = ensure_java(root_.path(), 17, progress_);
  ASSERT_TRUE(java) << java.error().display();
  EXPECT_EQ(*java, runtime(17) / "jdk-17.0.99+1" / "bin" / "java");
  // The newer release is what a later install gets.
  fs::remove_all(runtime(17));
  auto later = ensure_java(root_.path(), 17, progress_);
  ASSERT_TRUE(later) << later.error().display();
  EXPECT_EQ(*later, runtime(17) / "jdk-17.0.99+2" / "bin" / "java");
}

// Without a published checksum the archive could not be checked: nothing is downloaded.
TEST_F(EnsureJavaTest, AMissingChecksumFailsBeforeDownloading) {
  java_.omit_checksum(true);
  auto java = ensure_java(root_.path(), 17, progress_);
  ASSERT_FALSE(java);
  EXPECT_EQ(java.error().text(),
            "Не удалось получить контрольную сумму Java 17: no checksum for this package");
  EXPECT_TRUE(java_.archive_requests().empty());
  EXPECT_FALSE(fs::exists(runtime(17) / "jdk-download.tmp"));
  EXPECT_FALSE(fs::exists(runtime(17) / "jdk.tar.gz"));
}

TEST_F(EnsureJavaTest, HostileArchiveWritesNothingOutsideItsFolder) {
  std::vector<fakes::ArchiveItem> items = {
      fakes::ArchiveItem::file("jdk-17.0.99+1/bin/java",
                               "#!/bin/sh\necho 'openjdk version \"17.0.1\"' >&2\n", 04755),
      fakes::ArchiveItem::file("../../escape.txt", "bad"),
      fakes::ArchiveItem::file("/tmp/veldoran-escape-abs.txt", "bad"),
      fakes::ArchiveItem::symlink("jdk-17.0.99+1/lib/out", "../../../.."),
  };
  java_.publish_archive(17, fakes::make_tar_gz(items));
  auto java = ensure_java(root_.path(), 17, progress_);
  ASSERT_TRUE(java) << java.error().display();
  EXPECT_FALSE(fs::exists(root_.path() / "escape.txt"));
  EXPECT_FALSE(fs::exists(root_.path().parent_path() / "escape.txt"));
  EXPECT_FALSE(fs::exists("/tmp/veldoran-escape-abs.txt"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(runtime(17) / "jdk-17.0.99+1" / "lib" / "out")));
  EXPECT_EQ(fs::status(*java).permissions(), fs::perms(0755));
}

TEST_F(EnsureJavaTest, NoMatchingJavaAfterUnpackingIsReported) {
  java_.publish_archive(17, fakes::make_fake_jdk_tar_gz(21));
  auto java = ensure_java(root_.path(), 17, progress_);
  ASSERT_FALSE(java);
  EXPECT_EQ(java.error().text(), "Java 17 не найдена или имеет неверную версию после установки");
}

}  // namespace
}  // namespace veldoran::core::mc

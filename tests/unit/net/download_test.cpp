// The download engine against the loopback game hosts and mirror: mirror fallback and retry
// schedule, ".part" files committed only after their checks, the verified file task, and the
// digest checks and error texts.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/net/download.h"
#include "core/net/http.h"
#include "tests/fakes/lib/archive_builder.h"
#include "tests/fakes/lib/game_hosts_fake.h"
#include "tests/unit/full_disk.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::mc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::Fault;

using testing::RecordingSleeper;
using testing::TempDir;

// ---- Pure functions ------------------------------------------------------------------------

// The temporary download files (any writer's ".part") under a folder, but for `target` itself.
std::vector<std::string> part_files_under(const fs::path& folder, const fs::path& target = {}) {
  std::vector<std::string> found;
  std::error_code ec;
  // The walk takes an error code instead of throwing, so a missing or unreadable folder ends it
  // quietly and yields whatever was found so far, often nothing. It descends to every depth and
  // matches on the ".part" suffix alone, so any writer's temporary name counts, and so do names
  // such as "x.part" that no writer made.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // `target` is left out so that a target whose own name ends in ".part" is not reported as a
    // leftover of its own download.
    if (it->path().filename().string().ends_with(".part") && it->path() != target) {
      found.push_back(it->path().string());
    }
  }
  return found;
}

TEST(MirrorTable, MapsEachGameHostAndNothingElse) {
  // Each pair is an input URL and the mirror URL expected for it. The path after the host is kept.
  // The library host's path gains a "/maven" prefix, the asset host's path gains "/assets", and
  // the metadata and data hosts keep their paths unchanged.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://piston-meta.mojang.com/mc/game/version_manifest_v2.json",
       "https://mirror.veldoran.net/mc/game/version_manifest_v2.json"},
      {"https://launchermeta.mojang.com/v1/packages/ab/1.8.9.json",
       "https://mirror.veldoran.net/v1/packages/ab/1.8.9.json"},
      {"https://piston-data.mojang.com/v1/objects/cd/client.jar",
       "https://mirror.veldoran.net/v1/objects/cd/client.jar"},
      {"https://launcher.mojang.com/v1/objects/ef/client.jar",
       "https://mirror.veldoran.net/v1/objects/ef/client.jar"},
      {"https://libraries.minecraft.net/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar",
       "https://mirror.veldoran.net/maven/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar"},
      {"https://resources.download.minecraft.net/ab/abcdef",
       "https://mirror.veldoran.net/assets/ab/abcdef"},
      // Exact, case-sensitive prefixes only.
      {"https://Libraries.minecraft.net/x.jar", std::nullopt},
      {"http://libraries.minecraft.net/x.jar", std::nullopt},
      {"https://libraries.minecraft.net.evil.example/x.jar", std::nullopt},
      {"https://maven.fabricmc.net/net/fabricmc/x.jar", std::nullopt},
      {"https://piston-meta.mojang.com", std::nullopt},
  };
  // `mirror_url_for` returns an empty optional for anything that is not one of the listed
  // prefixes, including a bare host with no path after it.
  for (const auto& [url, mirror] : cases) {
    EXPECT_EQ(mirror_url_for(url), mirror) << url;
  }
}

TEST(DownloadErrorText, MapsBreaksAndTimeoutsAndKeepsTheRest) {
  // Both tails close the parenthesis that `download_error_text` opens around the original message,
  // then append the hint for that kind of failure.
  const std::string broken_tail =
      "). Проверьте интернет, отключите VPN/антивирус и повторите — лаунчер сам перезапросит файл";
  const std::string timeout_tail = "). Проверьте интернет и повторите через минуту";
  struct Case {
    std::string input;
    std::string expected;
  };
  // Break markers (body decoding errors, "unexpected end of file", a body read error, "bytes
  // remaining on stream") are tested before the timeout markers. So "connection reset after
  // timeout" is reported as a break, not a timeout.
  const std::vector<Case> cases = {
      {"error decoding response body: x",
       "обрыв загрузки (error decoding response body: x" + broken_tail},
      {"decoder error", "обрыв загрузки (decoder error" + broken_tail},
      {"unexpected end of file", "обрыв загрузки (unexpected end of file" + broken_tail},
      {"error reading a body from connection: reset",
       "обрыв загрузки (error reading a body from connection: reset" + broken_tail},
      {"12 bytes remaining on stream",
       "обрыв загрузки (12 bytes remaining on stream" + broken_tail},
      // Both: the break wins.
      {"connection reset after timeout",
       "обрыв загрузки (connection reset after timeout" + broken_tail},
      {"operation timed out after 180000 ms",
       "таймаут загрузки (operation timed out after 180000 ms" + timeout_tail},
      {"read timeout", "таймаут загрузки (read timeout" + timeout_tail},
      // Case-sensitive.
      {"Operation Timed Out", "Operation Timed Out"},
      {"HTTP status 404 for url (https://x/)", "HTTP status 404 for url (https://x/)"},
      {"", ""},
  };
  // Text with no known marker, the empty string included, comes back unchanged.
  for (const auto& c : cases) EXPECT_EQ(download_error_text(c.input), c.expected) << c.input;

  // `network_error_from` keeps the Network kind and only rewrites the text. `display()` puts the
  // kind's prefix in front of it, giving "сеть: " followed by the mapped timeout text.
  const CoreError mapped = network_error_from(CoreError::network("operation timed out"));
  EXPECT_EQ(mapped.kind(), CoreError::Kind::Network);
  EXPECT_EQ(mapped.display(), "сеть: таймаут загрузки (operation timed out" + timeout_tail);
  // Passed as a named value rather than a temporary; a text with no marker keeps its wording.
  const CoreError by_ref = CoreError::network("plain");
  EXPECT_EQ(network_error_from(by_ref).text(), "plain");
}

TEST(PartFiles, NamesFollowTheTargetsExtension) {
  // The target's extension is replaced by ".part"; "abcdef" has no extension, so ".part" is
  // appended to it. These are the base names only; the sweep test shows writers adding their own
  // process number and a tag.
  EXPECT_EQ(part_file_path("/g/libraries/x.jar"), fs::path("/g/libraries/x.part"));
  EXPECT_EQ(part_file_path("/g/objects/ab/abcdef"), fs::path("/g/objects/ab/abcdef.part"));
  EXPECT_EQ(part_file_path("/g/v/1.20.4/1.20.4.json"), fs::path("/g/v/1.20.4/1.20.4.part"));
  // Never the target itself.
  EXPECT_EQ(part_file_path("/g/libraries/x.part"), fs::path("/g/libraries/x.part.part"));
  // The file task's name always ends in ".jar.part": a ".jar" is kept and a ".part" appended, and
  // a name without an extension gets ".jar" added first, so "m" becomes "m.jar.part".
  EXPECT_EQ(jar_part_file_path("/g/mods/m.jar"), fs::path("/g/mods/m.jar.part"));
  EXPECT_EQ(jar_part_file_path("/g/mods/m"), fs::path("/g/mods/m.jar.part"));
}

// A folder swept of what killed writers left, for any target: a writer that has ended, or
// whose number a later process took, leaves nothing; a writer that may still be at work (this
// process, a process running since before the file's last change) keeps its file, and no other
// name, link or folder is touched.
TEST(PartFiles, FolderSweepRemovesOnlyTheLeftoversOfGoneWriters) {
  // A child that exits at once and is reaped, so `gone` is the number of a process known to have
  // ended.
  const pid_t gone = ::fork();
  // `_exit` skips the atexit handlers and stdio flushing that the forked copy of the test binary
  // would otherwise run.
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  TempDir dir;
  const fs::path folder = dir.path() / "libraries";
  // A writer's tag is exactly sixteen lower-case hex digits between the process number and
  // ".part"; the kept names below vary each part of this form.
  const std::string tag = ".0123456789abcdef.part";
  const std::string g = std::to_string(gone);

  // This child sleeps for a minute, so its number stays a running process for the whole test. It
  // is killed and reaped at the end.
  const pid_t live = ::fork();
  if (live == 0) {
    ::sleep(60);
    ::_exit(0);
  }
  ASSERT_GT(live, 0);
  const std::string l = std::to_string(live);
  const std::string self = std::to_string(::getpid());
  // Back-dating a file to an hour ago puts its last change before the live child started. That
  // makes its writer look like an earlier process whose number was later reused.
  const auto an_hour_ago = fs::file_time_type::clock::now() - 1h;

  const std::vector<std::string> stale = {
      "lib-1.0." + g + tag,         // a library's or a jar's: x.jar → x.<pid>.<hex>.part
      "mod-1.0.jar." + g + tag,     // the file task's: x.jar → x.jar.<pid>.<hex>.part
      "ab/abcdef0123." + g + tag,   // an asset object's, one level down
      "reused-1.0.jar." + l + tag,  // the number now belongs to a later process
  };
  const std::vector<std::string> kept = {
      "writing-1.0.jar." + l + tag,  // running since before its last change
      "mine-1.0.jar." + self + tag,  // this process's, however old
      "x.part",
      "notes.part",                         // a player's own
      "x." + g + ".part",                   // no writer's tag
      "x." + g + ".0123.part",              // a short tag
      "x." + g + ".0123456789ABCDEF.part",  // an upper-case tag
      "x.0" + g + tag,                      // a number no writer writes
      "." + g + tag,                        // no name before the number
      "x.y" + g + tag,                      // no number
      "ab/cd/deeper." + g + tag,            // below the depth asked for
  };
  for (const auto& name : stale) testing::spit(folder / name, "half");
  for (const auto& name : kept) testing::spit(folder / name, "half");
  // With its last change older than the live process, this file cannot be that process's own, so
  // it counts as stale. "writing-1.0.jar", changed after the process started, is kept.
  fs::last_write_time(folder / ("reused-1.0.jar." + l + tag), an_hour_ago);
  // Back-dated as well, yet kept: a file named with the test's own process number is never swept,
  // however old it is.
  fs::last_write_time(folder / ("mine-1.0.jar." + self + tag), an_hour_ago);
  // A link with a writer's name is not a writer's file, nor is a folder.
  testing::spit(dir.path() / "elsewhere.jar", "not ours");
  // A symbolic link with a writer-style name, pointing outside the folder. The sweep must leave
  // both the link and the file it points to as they are.
  fs::create_symlink(dir.path() / "elsewhere.jar", folder / ("link.jar." + g + tag));
  // A directory with a writer-style name must also be left in place.
  fs::create_directories(folder / ("folder." + g + tag));

  // Depth 1 covers the folder's own entries and one folder below them, so "ab/abcdef0123..." goes
  // while "ab/cd/deeper..." stays. The return value counts the files removed: here the four stale
  // ones.
  EXPECT_EQ(remove_part_leftovers(folder, 1), stale.size());
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(folder / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;
  EXPECT_TRUE(fs::is_symlink(folder / ("link.jar." + g + tag)));
  EXPECT_EQ(testing::slurp(dir.path() / "elsewhere.jar"), "not ours");
  EXPECT_TRUE(fs::is_directory(folder / ("folder." + g + tag)));

  // Deeper when asked; a missing folder is nothing to sweep.
  EXPECT_EQ(remove_part_leftovers(folder, 2), 1u);
  EXPECT_FALSE(fs::exists(folder / ("ab/cd/deeper." + g + tag)));
  // With the default depth, a folder that does not exist returns 0 rather than an error.
  EXPECT_EQ(remove_part_leftovers(dir.path() / "missing"), 0u);

  ::kill(live, SIGKILL);
  ::waitpid(live, nullptr, 0);
}

TEST(VerifySha1, ChecksDigestsInAnyCase) {
  TempDir dir;
  const fs::path file = dir.path() / "a.bin";
  const std::string body = "hello world";
  testing::spit(file, body);
  // The fake's helper computes the expected digest as lower-case hex.
  const std::string sha1 = fakes::sha1_hex(body);

  EXPECT_TRUE(verify_sha1(file, sha1));
  std::string upper = sha1;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // The expected digest is compared without regard to case and with surrounding white space
  // ignored, so an upper-case digest padded with spaces and a newline still matches.
  EXPECT_TRUE(verify_sha1(file, "  " + upper + "\n"));
  // White space only: passes without opening anything, even a missing file.
  EXPECT_TRUE(verify_sha1(dir.path() / "missing", "   "));

  // Forty zeros has the right length for a SHA-1 digest but does not match.
  auto mismatch = verify_sha1(file, std::string(40, '0'));
  ASSERT_FALSE(mismatch);
  // A wrong digest is a Message error whose text names the file, the expected digest and the
  // digest actually computed, in that order.
  EXPECT_EQ(mismatch.error().kind(), CoreError::Kind::Message);
  EXPECT_EQ(mismatch.error().text(), "SHA1 mismatch " + file.string() + ": expected " +
                                         std::string(40, '0') + ", got " + sha1);

  auto missing = verify_sha1(dir.path() / "missing", sha1);
  ASSERT_FALSE(missing);
  // A file that cannot be opened is reported as an Io error, not as a mismatch.
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::Io);
}

TEST(FileMatches, SizeThenSha512ElseSha256) {
  TempDir dir;
  const fs::path file = dir.path() / "m.jar";
  // Five thousand bytes, so the size cases can sit one byte either side of the true length.
  const std::string body(5000, 'x');
  testing::spit(file, body);
  const std::string sha512 = fakes::sha512_hex(body);
  const std::string sha256 = fakes::sha256_hex(body);
  const std::string wrong512(128, 'a');
  const std::string wrong256(64, 'a');
  std::string upper512 = sha512;
  for (char& c : upper512) c = static_cast<char>(std::toupper(c));

  struct Case {
    std::optional<std::string> sha512;
    std::optional<std::string> sha256;
    std::optional<std::uint64_t> size;
    bool expected;
  };
  // The size is checked first, then SHA-512 if one is given, and SHA-256 only when there is no
  // SHA-512. With no checks at all the file matches. For example, {sha512, wrong256} passes
  // because the SHA-256 digest is never read.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt, true},
      {std::nullopt, std::nullopt, 5000, true},  // size alone
      {std::nullopt, std::nullopt, 4999, false},
      {sha512, wrong256, std::nullopt, true},  // SHA-512 decides; SHA-256 not looked at
      {wrong512, sha256, std::nullopt, false},
      {std::nullopt, sha256, 5000, true},
      {std::nullopt, wrong256, 5000, false},
      {" " + upper512 + " ", std::nullopt, std::nullopt, true},
      {sha512, std::nullopt, 1, false},  // size first
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The result holds a bool: a mismatch is a successful `false`, not an error.
    auto result = file_matches(file, cases[i].sha512, cases[i].sha256, cases[i].size);
    ASSERT_TRUE(result) << i;
    EXPECT_EQ(*result, cases[i].expected) << i;
  }
  // A missing file is an error result, so `EXPECT_FALSE` sees an empty result rather than a
  // `false` value.
  EXPECT_FALSE(file_matches(dir.path() / "none", std::nullopt, std::nullopt, std::nullopt));
}

// ---- Against the loopback hosts ------------------------------------------------------------

class DownloadHostsTest : public ::testing::Test {
 protected:
  // Four assets keep the synthetic version small. The hosts are started before the development
  // environment is built over their server.
  DownloadHostsTest() : hosts_(fakes::make_synthetic_version({.asset_count = 4})) {
    hosts_.start();
    // The client is built after `env_` so that it picks up the settings the environment provides.
    env_ = std::make_unique<fakes::DevEnv>(std::vector<const fakes::FakeServer*>{&hosts_.server()});
    // A client reads the development settings when it is built.
    client_.emplace();
  }

  // The first library of the synthetic version, used by most of the tests below.
  const fakes::SyntheticLibrary& library() const { return hosts_.version().libraries.front(); }
  void expect_tampered_file_never_replaces(const fs::path& target);

  // Members are destroyed in reverse order, so the client goes first, then the environment, then
  // the hosts it points at.
  fakes::GameHostsFake hosts_;
  std::unique_ptr<fakes::DevEnv> env_;
  std::optional<http::Client> client_;
  // Records every wait the download code asks for, so the retry schedule can be compared exactly.
  RecordingSleeper sleeper_;
  TempDir dir_;
};

TEST_F(DownloadHostsTest, FetchSendsIdentityAndReturnsTheBytes) {
  auto body = fetch_with_mirrors(*client_, library().url, sleeper_.sleeper());
  ASSERT_TRUE(body) << body.error().display();
  EXPECT_EQ(*body, library().body);
  // Requests are grouped by host name, so the count covers only the origin host, not the mirror.
  auto requests = hosts_.requests_to("libraries.minecraft.net");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // Each request asks for the identity encoding, so the body arrives uncompressed and exactly as
  // stored.
  EXPECT_EQ(requests[0].header("Accept-Encoding"), "identity");
  // The first attempt succeeded, so nothing was waited for.
  EXPECT_TRUE(sleeper_.waits.empty());
}

TEST_F(DownloadHostsTest, LibraryFallsBackToTheMirrorAfterFourAttempts) {
  // Every request to the library host answers 503.
  hosts_.fault_host("libraries.minecraft.net", {.kind = Fault::Kind::Status, .status = 503});
  auto body = fetch_with_mirrors(*client_, library().url, sleeper_.sleeper());
  ASSERT_TRUE(body) << body.error().display();
  EXPECT_EQ(*body, library().body);
  // Four attempts on the origin URL before the mirror is tried.
  EXPECT_EQ(hosts_.count(library().url), 4u);
  auto mirror = hosts_.requests_to("mirror.veldoran.net");
  ASSERT_EQ(mirror.size(), 1u);
  // The mirror is asked for the same library path under its "/maven" prefix.
  EXPECT_EQ(mirror[0].path, "/maven/" + library().path);
  // No wait between the last attempt on the URL and the first on the mirror.
  EXPECT_EQ(sleeper_.waits, (std::vector<std::chrono::milliseconds>{450ms, 900ms, 1350ms}));
}

TEST_F(DownloadHostsTest, EveryCandidateFailingGivesTheHintWithTheLastError) {
  // The first asset's URL, whose host has a mirror.
  const std::string url = fakes::asset_url(hosts_.version().assets.begin()->first);
  hosts_.fault_host("resources.download.minecraft.net",
                    {.kind = Fault::Kind::Status, .status = 500});
  // The mirror fails too, with a different status, so the text shows which error is reported.
  hosts_.fault_host("mirror.veldoran.net", {.kind = Fault::Kind::Status, .status = 502});
  auto body = fetch_with_mirrors(*client_, url, sleeper_.sleeper());
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind(), CoreError::Kind::Network);
  const std::string mirror_url = *mirror_url_for(url);
  // The message names the original URL but carries the last error, the mirror's 502, followed by
  // the hint that the game's servers cannot be reached.
  EXPECT_EQ(body.error().display(),
            "сеть: не удалось скачать " + url + ": HTTP status 502 for url (" + mirror_url +
                "). Проверьте интернет/антивирус/VPN — сервера Minecraft (Mojang) недоступны.");
  // Each candidate gets its full four attempts.
  EXPECT_EQ(hosts_.requests_to("resources.download.minecraft.net").size(), 4u);
  EXPECT_EQ(hosts_.requests_to("mirror.veldoran.net").size(), 4u);
  // The backoff starts again at 450 ms for the mirror: three waits per candidate, none between the
  // candidates.
  EXPECT_EQ(sleeper_.waits,
            (std::vector<std::chrono::milliseconds>{450ms, 900ms, 1350ms, 450ms, 900ms, 1350ms}));
}

TEST_F(DownloadHostsTest, UrlWithoutMirrorGetsOnlyItsOwnAttempts) {
  // A separate loopback server for a host that has no mirror, answering 404 to every path.
  fakes::FakeServer other({"maven.example.org"});
  other.http().Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no", "text/plain");
  });
  other.start();
  // A new environment that routes both servers. A new client is built after it so that it reads
  // these settings rather than those of the fixture's client.
  fakes::DevEnv env({&hosts_.server(), &other});
  http::Client client;
  auto body = fetch_with_mirrors(client, "https://maven.example.org/a/b.jar", sleeper_.sleeper());
  ASSERT_FALSE(body);
  // Only the URL's own four attempts, with three waits between them; the game hosts and the mirror
  // are never contacted.
  EXPECT_EQ(other.requests().size(), 4u);
  EXPECT_TRUE(hosts_.requests().empty());
  EXPECT_EQ(sleeper_.waits.size(), 3u);
}

TEST_F(DownloadHostsTest, BrokenTransferIsRetriedAndTheFileCommittedWhole) {
  const fs::path target = dir_.path() / "libraries" / library().path;
  // Only the first response is cut short (`times = 1`); the retry gets the whole body.
  hosts_.fault_url(library().url, {.kind = Fault::Kind::Truncate, .times = 1});
  auto done = download_to_part_file(*client_, library().url, target, {.sha1 = library().sha1},
                                    sleeper_.sleeper());
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(testing::slurp(target), library().body);
  // Nothing named ".part" remains after the commit.
  EXPECT_EQ(part_files_under(dir_.path()), std::vector<std::string>{});
  EXPECT_EQ(hosts_.count(library().url), 2u);
  // One retry, and so a single 450 ms wait.
  EXPECT_EQ(sleeper_.waits, (std::vector<std::chrono::milliseconds>{450ms}));
}

TEST_F(DownloadHostsTest, TamperedFileNeverReplacesTheTarget) {
  // The second target's own name ends in ".part", so its temporary name becomes "cache.part.part"
  // and cannot collide with it.
  for (const fs::path& target :
       {dir_.path() / "libraries" / library().path, dir_.path() / "libraries" / "cache.part"}) {
    SCOPED_TRACE(target.string());
    // The helper leaves its last faults in place, so each round starts clean.
    hosts_.clear_faults();
    expect_tampered_file_never_replaces(target);
  }
}

void DownloadHostsTest::expect_tampered_file_never_replaces(const fs::path& target) {
  // An earlier copy that must survive every failed attempt below.
  testing::spit(target, "the earlier file");
  const std::string tampered = "tampered bytes";
  // The URL answers with other bytes, so the download completes but its digest is wrong.
  hosts_.fault_url(library().url, {.kind = Fault::Kind::Replace, .body = tampered});
  auto done = download_to_part_file(*client_, library().url, target, {.sha1 = library().sha1},
                                    sleeper_.sleeper());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), CoreError::Kind::Message);
  // The mismatch text names the target path, not the temporary file, together with the digest of
  // the bytes actually served.
  EXPECT_EQ(done.error().text(), "SHA1 mismatch " + target.string() + ": expected " +
                                     library().sha1 + ", got " + fakes::sha1_hex(tampered));
  EXPECT_EQ(testing::slurp(target), "the earlier file");
  // The target itself is excluded here because "cache.part" would otherwise count as a leftover.
  EXPECT_EQ(part_files_under(dir_.path(), target), std::vector<std::string>{});

  // A failed transfer leaves the target as it was, too.
  hosts_.clear_faults();
  // Both the origin and the mirror refuse, and no digest is given, so the failure is a Network
  // error rather than a mismatch.
  hosts_.fault_host("libraries.minecraft.net", {.status = 503});
  hosts_.fault_host("mirror.veldoran.net", {.status = 503});
  done = download_to_part_file(*client_, library().url, target, {}, sleeper_.sleeper());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), CoreError::Kind::Network);
  // A transfer that never completes also leaves the earlier file and no temporary file behind.
  EXPECT_EQ(testing::slurp(target), "the earlier file");
  EXPECT_EQ(part_files_under(dir_.path(), target), std::vector<std::string>{});
}

TEST_F(DownloadHostsTest, DownloadCreatesFoldersAndReplacesAnOldFile) {
  const auto& assets = hosts_.version().assets;
  const auto& [hash, body] = *assets.begin();
  // Asset objects are stored under a folder named after the first two characters of their hash;
  // neither folder exists yet.
  const fs::path target = dir_.path() / "assets" / "objects" / hash.substr(0, 2) / hash;
  // No checks and no sleeper are passed here, so the default options and default sleeper are used.
  ASSERT_TRUE(download_to_part_file(*client_, fakes::asset_url(hash), target));
  EXPECT_EQ(testing::slurp(target), body);

  const fs::path jar = dir_.path() / "versions" / "x" / "x.jar";
  testing::spit(jar, "old");
  // With the correct SHA-1 and size, the new bytes replace the existing "old" file.
  ASSERT_TRUE(download_to_part_file(*client_, hosts_.version().client_url, jar,
                                    {.sha1 = fakes::sha1_hex(hosts_.version().client_jar),
                                     .size = hosts_.version().client_jar.size()}));
  EXPECT_EQ(testing::slurp(jar), hosts_.version().client_jar);
}

// A link planted where a download writes its bytes (someone else's, or left by a folder copied
// from elsewhere) must not carry those bytes out of the game folder.
TEST_F(DownloadHostsTest, ALinkPlantedAtTheTemporaryNameIsReplacedNotFollowed) {
  const fs::path game = dir_.path() / "game";
  const fs::path outside = dir_.path() / "outside";
  const fs::path target = game / "libraries" / "lib0.jar";
  struct Routine {
    std::string name;
    // For `stream_to_file` this is the target itself: it has no separate temporary name.
    fs::path written;  // where the bytes go before the target gets them
    std::function<bool()> run;
  };
  const std::vector<Routine> routines = {
      {"download_to_part_file", part_file_path(target),
       [&] {
         return download_to_part_file(*client_, library().url, target, {.sha1 = library().sha1},
                                      sleeper_.sleeper())
             .has_value();
       }},
      {"download_file_task", jar_part_file_path(target),
       [&] {
         // A size and a SHA-512 digest, so the file task checks the body on both.
         const DownloadTask task{.size = library().body.size(),
                                 .file_name = "lib0.jar",
                                 .url = library().url,
                                 .path = target,
                                 .sha512 = fakes::sha512_hex(library().body)};
         return download_file_task(*client_, task, sleeper_.sleeper()).has_value();
       }},
      {"stream_to_file", target,
       [&] { return stream_to_file(*client_, library().url, target).has_value(); }},
  };
  for (const auto& routine : routines) {
    // A link to a file that exists, and one to a name that does not yet.
    for (const char* victim : {"victim.txt", "created.txt"}) {
      SCOPED_TRACE(routine.name + " -> " + victim);
      // Each round starts from empty folders, so the link made in the previous round is gone.
      fs::remove_all(game);
      fs::remove_all(outside);
      testing::spit(outside / "victim.txt", "keep");
      fs::create_directories(routine.written.parent_path());
      // `created.txt` does not exist, so this link dangles. Opening it for writing would create a
      // file outside the game folder.
      fs::create_symlink(outside / victim, routine.written);

      ASSERT_TRUE(routine.run());
      EXPECT_EQ(testing::slurp(target), library().body);
      // The target ends up a regular file holding the body, not the planted link.
      EXPECT_FALSE(fs::is_symlink(target));
      EXPECT_EQ(testing::slurp(outside / "victim.txt"), "keep");
      // Neither the existing file outside nor the dangling link's name received any bytes.
      EXPECT_FALSE(fs::exists(outside / "created.txt"));
      if (routine.written != target) {
        // Each download writes under a name of its own, so the link is not even opened: it
        // stays as it was, pointing where it pointed.
        ASSERT_TRUE(fs::is_symlink(fs::symlink_status(routine.written)));
        // The link still points where it was planted: nothing replaced or followed it.
        EXPECT_EQ(fs::read_symlink(routine.written), outside / victim);
      }
    }
  }
}

TEST_F(DownloadHostsTest, FileTaskStreamsChecksAndCommits) {
  DownloadTask task{.size = library().body.size(),
                    .file_name = "lib0.jar",
                    .url = library().url,
                    .path = dir_.path() / "mods" / "lib0.jar",
                    .sha512 = fakes::sha512_hex(library().body),
                    .sha256 = std::nullopt};
  // The task has a size and a matching SHA-512 digest, so a single request is enough and no retry
  // happens.
  ASSERT_TRUE(download_file_task(*client_, task, sleeper_.sleeper()));
  EXPECT_EQ(testing::slurp(task.path), library().body);
  EXPECT_EQ(part_files_under(dir_.path()), std::vector<std::string>{});
  EXPECT_TRUE(sleeper_.waits.empty());
  auto requests = hosts_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The file task also asks for the identity encoding.
  EXPECT_EQ(requests[0].header("Accept-Encoding"), "identity");
}

TEST_F(DownloadHostsTest, FileTaskWithBadDigestFailsFourTimesAndLeavesNothing) {
  // No size and no SHA-512, so the invented SHA-256 decides, and it fails on every attempt.
  DownloadTask task{.size = std::nullopt,
                    .file_name = "bad.jar",
                    .url = library().url,
                    .path = dir_.path() / "mods" / "bad.jar",
                    .sha512 = std::nullopt,
                    .sha256 = std::string(64, 'b')};
  auto done = download_file_task(*client_, task, sleeper_.sleeper());
  ASSERT_FALSE(done);
  // After the last attempt the error names the task's file name, not the URL, and adds the
  // hash-or-size hint.
  EXPECT_EQ(done.error().display(),
            "сеть: не удалось скачать bad.jar: Хеш/размер не совпал: bad.jar. Проверьте "
            "интернет, отключите VPN/антивирус и повторите.");
  EXPECT_FALSE(fs::exists(task.path));
  EXPECT_EQ(part_files_under(dir_.path()), std::vector<std::string>{});
  EXPECT_EQ(hosts_.count(library().url), 4u);
  // The file task's backoff grows in 500 ms steps, unlike the 450 ms steps of the mirror fetch.
  EXPECT_EQ(sleeper_.waits, (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 1500ms}));
}

TEST_F(DownloadHostsTest, FileTaskNeverUsesTheMirror) {
  // The library host has a mirror, yet the file task must not fall back to it.
  hosts_.fault_host("libraries.minecraft.net", {.status = 500});
  DownloadTask task{.size = std::nullopt,
                    .file_name = "m.jar",
                    .url = library().url,
                    .path = dir_.path() / "mods" / "m.jar"};
  auto done = download_file_task(*client_, task, sleeper_.sleeper());
  ASSERT_FALSE(done);
  // The status of the last attempt is kept in the text.
  EXPECT_NE(done.error().text().find("HTTP status 500"), std::string::npos);
  EXPECT_TRUE(hosts_.requests_to("mirror.veldoran.net").empty());
  EXPECT_FALSE(fs::exists(task.path));
}

TEST_F(DownloadHostsTest, FileTaskReportsABrokenTransferWithItsHint) {
  // With no `times`, every response is cut short, so all attempts break.
  hosts_.fault_url(library().url, {.kind = Fault::Kind::Truncate});
  // No size and no digests: the failure comes from the transfer alone.
  DownloadTask task{.file_name = "cut.jar", .url = library().url, .path = dir_.path() / "cut.jar"};
  auto done = download_file_task(*client_, task, sleeper_.sleeper());
  ASSERT_FALSE(done);
  // The text wraps the break wording of `download_error_text` after the task's file name.
  EXPECT_TRUE(done.error().text().starts_with("не удалось скачать cut.jar: обрыв загрузки ("))
      << done.error().text();
  EXPECT_FALSE(fs::exists(task.path));
  EXPECT_EQ(part_files_under(dir_.path()), std::vector<std::string>{});
}

TEST_F(DownloadHostsTest, SizeCheckAndNonHttpUrlsAreRefused) {
  const fs::path target = dir_.path() / "x.jar";
  // The expected size is one byte more than the body, so even a complete transfer fails.
  auto wrong_size = download_to_part_file(*client_, library().url, target,
                                          {.size = library().body.size() + 1}, sleeper_.sleeper());
  ASSERT_FALSE(wrong_size);
  EXPECT_TRUE(wrong_size.error().text().starts_with("size mismatch")) << wrong_size.error().text();
  // A size mismatch leaves no target.
  EXPECT_FALSE(fs::exists(target));

  // A folder that cannot be made is a file-system error, not a network one.
  std::ofstream(dir_.path() / "plain-file") << "x";
  auto no_folder = download_to_part_file(
      *client_, library().url, dir_.path() / "plain-file" / "x.jar", {}, sleeper_.sleeper());
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().kind(), CoreError::Kind::Io);

  // A URL from remote data never reads a local file.
  auto local = fetch_with_mirrors(*client_, "file:///etc/hostname", sleeper_.sleeper());
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error().kind(), CoreError::Kind::Network);
  auto local_file =
      download_to_part_file(*client_, "file:///etc/hostname", target, {}, sleeper_.sleeper());
  ASSERT_FALSE(local_file);
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(DownloadHostsTest, ABodyLongerThanTheExpectedSizeIsStoppedThere) {
  // Far longer than the file: the stream must stop at the file's size, not store it all.
  const std::string padded = library().body + std::string(4 << 20, 'x');
  hosts_.fault_url(library().url, {.kind = Fault::Kind::Replace, .body = padded});
  // The error names the expected size that the stream was cut at.
  const std::string limit = "exceeds " + std::to_string(library().body.size()) + " bytes";

  DownloadTask task{.size = library().body.size(),
                    .file_name = "long.jar",
                    .url = library().url,
                    .path = dir_.path() / "long.jar"};
  // The file task has no mirror, so every attempt meets the same padded body and the task fails.
  auto task_done = download_file_task(*client_, task, sleeper_.sleeper());
  ASSERT_FALSE(task_done);
  EXPECT_NE(task_done.error().text().find(limit), std::string::npos) << task_done.error().text();
  EXPECT_FALSE(fs::exists(task.path));

  // With a mirror the file is taken from there.
  const fs::path target = dir_.path() / "long-with-mirror.jar";
  // The fault is tied to the origin URL only, so the mirror's URL serves the true body and the
  // download succeeds from there.
  auto mirrored = download_to_part_file(*client_, library().url, target,
                                        {.size = library().body.size()}, sleeper_.sleeper());
  ASSERT_TRUE(mirrored) << mirrored.error().text();
  EXPECT_EQ(testing::slurp(target), library().body);
}

// A host that sends a file without end, where nothing names the file's size, is stopped at the
// ceiling of the file's kind: once, with no retry and no mirror (no other copy can be shorter),
// and nothing of it is kept. A size above the ceiling is refused before anything is asked.
TEST_F(DownloadHostsTest, ABodyWithoutEndStopsAtTheCeilingOfItsKind) {
  // The URL streams bytes without end and gives no length.
  hosts_.fault_url(library().url, {.kind = Fault::Kind::Endless});
  // Should the limit not hold, the disk this test may fill ends far sooner than the body.
  testing::FileSizeLimit guard(256 * size_ceiling::kMiB);
  const fs::path target = dir_.path() / "libraries" / "lib0.jar";
  // 256 KiB, that is 262144 bytes, the figure that appears in the texts below.
  constexpr std::uint64_t kSmallCeiling = 256 * 1024;
  struct Case {
    std::string name;
    std::function<Result<void>()> run;
    CoreError::Kind kind;
    std::string text;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"no size: the default ceiling (metadata)",
       [&] {
         return download_to_part_file(*client_, library().url, target, {}, sleeper_.sleeper());
       },
       CoreError::Kind::Message,
       "не удалось скачать " + library().url + ": файл больше 64 МБ — загрузка остановлена", 1},
      {"no size: a ceiling of bytes",
       [&] {
         return download_to_part_file(*client_, library().url, target,
                                      {.sha1 = library().sha1, .ceiling = kSmallCeiling},
                                      sleeper_.sleeper());
       },
       CoreError::Kind::Message,
       "не удалось скачать " + library().url + ": файл больше 262144 байт — загрузка остановлена",
       1},
      {"a size above the ceiling",
       [&] {
         return download_to_part_file(*client_, library().url, target,
                                      {.size = kSmallCeiling + 1, .ceiling = kSmallCeiling},
                                      sleeper_.sleeper());
       },
       CoreError::Kind::Message,
       "не удалось скачать " + library().url + ": файл больше 262144 байт — загрузка остановлена",
       0},
      {"file task, no size",
       [&] {
         const DownloadTask task{.file_name = "lib0.jar",
                                 .url = library().url,
                                 .path = target,
                                 .ceiling = kSmallCeiling};
         return download_file_task(*client_, task, sleeper_.sleeper());
       },
       CoreError::Kind::Network,
       "не удалось скачать lib0.jar: файл больше 262144 байт — загрузка остановлена.", 1},
      {"file task, a size above the ceiling",
       [&] {
         const DownloadTask task{.size = 2 * kSmallCeiling,
                                 .file_name = "lib0.jar",
                                 .url = library().url,
                                 .path = target,
                                 .ceiling = kSmallCeiling};
         return download_file_task(*client_, task, sleeper_.sleeper());
       },
       CoreError::Kind::Network,
       "не удалось скачать lib0.jar: файл больше 262144 байт — загрузка остановлена.", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests are counted per case, so a count of 1 shows that no retry and no mirror were used.
    hosts_.clear_requests();
    auto done = c.run();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind(), c.kind);
    EXPECT_EQ(done.error().text(), c.text);
    EXPECT_EQ(hosts_.requests().size(), c.requests);
    // A ceiling stop is never retried, so nothing is waited for.
    EXPECT_TRUE(sleeper_.waits.empty());
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(part_files_under(dir_.path()), std::vector<std::string>{});
  }
}

// Two installs at once (the page preparing a version while the player presses Play) download
// the same files into the same places. Every download must succeed and leave the whole file:
// none may find its temporary file taken, removed or renamed away by another.
TEST_F(DownloadHostsTest, DownloadsOfOneTargetAtOnceAllSucceed) {
  // Each of the eight threads runs both routines against the same two targets.
  constexpr int kWriters = 8;
  const fs::path part_target = dir_.path() / "libraries" / "shared.jar";
  const fs::path task_target = dir_.path() / "mods" / "shared.jar";
  // Every answer held back a little, so that the writers' files exist side by side.
  hosts_.delay_each_request(std::chrono::milliseconds(30));
  // One slot per routine per thread; each thread writes only its own two slots, so no lock is
  // needed. An empty string means success.
  std::vector<std::string> failures(2 * kWriters);
  {
    // `jthread` joins when the block ends, so every writer has finished before the failures are
    // checked.
    std::vector<std::jthread> writers;
    for (int i = 0; i < kWriters; ++i) {
      writers.emplace_back([&, i] {
        // Each thread has its own client rather than sharing the fixture's.
        http::Client client;
        // No pause between retries, so a retry cannot stretch the test.
        const auto no_wait = [](std::chrono::milliseconds) {};
        auto part =
            download_to_part_file(client, library().url, part_target,
                                  {.sha1 = library().sha1, .size = library().body.size()}, no_wait);
        if (!part) failures[2 * i] = part.error().display();
        const DownloadTask task{.size = library().body.size(),
                                .file_name = "shared.jar",
                                .url = library().url,
                                .path = task_target,
                                .sha512 = fakes::sha512_hex(library().body)};
        auto file = download_file_task(client, task, no_wait);
        if (!file) failures[2 * i + 1] = file.error().display();
      });
    }
  }
  // All sixteen slots must still be empty.
  EXPECT_EQ(failures, std::vector<std::string>(2 * kWriters));
  EXPECT_EQ(testing::slurp(part_target), library().body);
  EXPECT_EQ(testing::slurp(task_target), library().body);
  // No writer's temporary file remains once all have committed.
  EXPECT_EQ(part_files_under(dir_.path()), std::vector<std::string>{});
}

// A launcher killed mid-download leaves its temporary file; the next download of the same
// target removes it, but never a file another running process is still writing, nor a file
// that only resembles one.
TEST_F(DownloadHostsTest, LeftoversOfGoneWritersAreRemovedByTheNextDownload) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const fs::path folder = dir_.path() / "libraries";
  const fs::path target = folder / "lib0.jar";
  const std::string tag = ".0123456789abcdef.part";
  // The only leftover for this target: the target's name without its extension, the ended
  // process's number and a full tag.
  const std::vector<std::string> stale = {"lib0." + std::to_string(gone) + tag};
  const std::vector<std::string> kept = {
      "lib0.1" + tag,                                 // a running process's (init)
      "lib0." + std::to_string(gone) + ".0123.part",  // not one of ours
      "lib0x." + std::to_string(gone) + tag,          // another target's name
      "other." + std::to_string(gone) + tag,
  };
  for (const auto& name : stale) testing::spit(folder / name, "half");
  for (const auto& name : kept) testing::spit(folder / name, "half");

  // Before downloading, this download sweeps only the leftovers of its own target.
  ASSERT_TRUE(download_to_part_file(*client_, library().url, target, {.sha1 = library().sha1},
                                    sleeper_.sleeper()));
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(folder / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;

  // The file task's names ("lib0.jar.<pid>.<hex>.part") likewise.
  const std::string jar_stale = "lib0.jar." + std::to_string(gone) + tag;
  testing::spit(folder / jar_stale, "half");
  const DownloadTask task{
      .size = library().body.size(), .file_name = "lib0.jar", .url = library().url, .path = target};
  // The file task sweeps its own form of the name and leaves the kept files alone.
  ASSERT_TRUE(download_file_task(*client_, task, sleeper_.sleeper()));
  EXPECT_FALSE(fs::exists(folder / jar_stale));
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;
}

TEST_F(DownloadHostsTest, StreamToFileReportsProgressAndRemovesFailedFiles) {
  const fs::path file = dir_.path() / "big.bin";
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> seen;
  auto head = stream_to_file(*client_, hosts_.version().client_url, file,
                             [&](std::uint64_t got, std::optional<std::uint64_t> total) {
                               seen.emplace_back(got, total);
                             });
  ASSERT_TRUE(head) << head.error().display();
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(testing::slurp(file), hosts_.version().client_jar);
  ASSERT_FALSE(seen.empty());
  // The last report gives the whole size as both the received count and the total.
  EXPECT_EQ(seen.back().first, hosts_.version().client_jar.size());
  EXPECT_EQ(seen.back().second, hosts_.version().client_jar.size());

  // This path does not exist on the fake data host, so the request fails.
  auto missing = stream_to_file(*client_, "https://piston-data.mojang.com/nothing", file);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::Network);
  // The file still existed from the successful call above, yet the failed stream leaves none.
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace veldoran::core::mc

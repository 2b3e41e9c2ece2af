// Archive unpacking (natives jars, the JDK) and the path checks for names from remote data:
// nothing may land outside the target folder, whatever the archive or the JSON says.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "core/archive/archive_extract.h"
#include "core/common/safe_path.h"
#include "tests/fakes/lib/archive_builder.h"
#include "tests/unit/full_disk.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::mc {
namespace {

namespace fs = std::filesystem;
using fakes::ArchiveItem;

class Sandbox {
 public:
  // sandbox/outside is a sibling of sandbox/root: a successful escape lands in one of them.
  Sandbox() {
    fs::create_directories(base() / "root");
    fs::create_directories(base() / "outside");
  }
  fs::path root() const { return base() / "root"; }
  fs::path base() const { return dir_.path(); }
  fs::path outside() const { return base() / "outside"; }

  fs::path write_archive(const std::string& name, const std::string& bytes) const {
    const fs::path path = base() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Every path under the sandbox except those under root and the archives themselves.
  std::vector<std::string> strays() const {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(base());
         it != fs::recursive_directory_iterator(); ++it) {
      const fs::path rel = fs::relative(it->path(), base());
      const std::string first = rel.begin()->string();
      if (first == "root" || first == "outside" || rel.extension() == ".zip" ||
          rel.extension() == ".gz" || rel.extension() == ".bin") {
        continue;
      }
      out.push_back(rel.string());
    }
    for (auto& entry : fs::recursive_directory_iterator(outside())) {
      out.push_back(fs::relative(entry.path(), base()).string());
    }
    return out;
  }

 private:
  testing::TempDir dir_;
};

// Every path under `folder`, relative and sorted.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    out.push_back(fs::relative(entry.path(), folder).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Those of `names` that exist under `root`, links counted as themselves.
std::vector<std::string> existing(const fs::path& root, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& name : names) {
    if (fs::exists(fs::symlink_status(root / name))) out.push_back(name);
  }
  return out;
}

// Every symbolic link under `root` that resolves outside it.
std::vector<std::string> links_leading_out(const fs::path& root) {
  const fs::path real_root = fs::canonical(root);
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_symlink()) continue;
    const fs::path rel = fs::weakly_canonical(entry.path()).lexically_relative(real_root);
    if (rel.empty() || *rel.begin() == "..") out.push_back(entry.path().string());
  }
  return out;
}

// The zip with the checksum of its entry `name` changed wherever the archive records it (local
// header, data descriptor, central directory), so the data no longer matches it.
std::string with_wrong_crc(std::string zip, const std::string& name) {
  const std::string central("PK\x01\x02", 4);
  for (std::size_t at = zip.find(central); at != std::string::npos;
       at = zip.find(central, at + 1)) {
    const auto byte = [&](std::size_t offset) {
      return static_cast<unsigned>(static_cast<unsigned char>(zip[at + offset]));
    };
    const std::size_t name_length = byte(28) | byte(29) << 8;
    if (zip.compare(at + 46, name_length, name) != 0) continue;
    const std::string crc = zip.substr(at + 16, 4);
    std::string wrong = crc;
    for (char& c : wrong) c = static_cast<char>(~c);
    for (std::size_t hit = zip.find(crc); hit != std::string::npos; hit = zip.find(crc, hit + 4)) {
      zip.replace(hit, 4, wrong);
    }
    return zip;
  }
  ADD_FAILURE() << "no central directory entry " << name;
  return zip;
}

TEST(SafePath, RefusesEverythingThatCouldLeaveTheRoot) {
  const std::vector<std::string> refused = {
      "",
      "/etc/passwd",
      "\\windows\\x",
      "../x",
      "a/../../x",
      "a\\..\\..\\x",
      "..",
      "a/..",
      "C:/x",
      "c:\\x",
      ".",
      "./",
      "a/\x01/b",
      std::string("a\0b", 3),
      "\\\\server\\share\\x",  // a network path
      "D:relative",            // drive-relative
      "a/..\\b",
      "a/\x7f",
      "a/b\n",
  };
  for (const auto& path : refused) {
    EXPECT_FALSE(is_safe_relative_path(path)) << path;
    auto joined = join_inside("/game", path);
    ASSERT_FALSE(joined) << path;
    EXPECT_EQ(joined.error().kind(), CoreError::Kind::Message);
  }
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar", "/game/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar"},
      {"a\\b/c", "/game/a/b/c"},
      {"./a//b/", "/game/a/b"},
      {"..a/b..", "/game/..a/b.."},
  };
  for (const auto& [path, expected] : accepted) {
    auto joined = join_inside("/game", path);
    ASSERT_TRUE(joined) << path;
    EXPECT_EQ(*joined, fs::path(expected));
  }
  EXPECT_EQ(normalize_relative("a\\b/./c"), "a/b/c");
  EXPECT_EQ(normalize_relative("../a"), "");
}

TEST(SafePath, NamesAndHashes) {
  for (std::string name : {"1.20.4", "fabric-loader-0.15.6-1.20.4", "legacy", "a b"}) {
    EXPECT_TRUE(is_safe_name(name)) << name;
  }
  EXPECT_TRUE(is_safe_name(std::string(255, 'a')));
  for (const std::string& name :
       std::vector<std::string>{"", ".", "..", "a/b", "a\\b", "x\n", std::string(256, 'a'), "a\x7f",
                                "\tx", std::string("a\0b", 3), "../1.20.4"}) {
    EXPECT_FALSE(is_safe_name(name)) << name;
  }
  EXPECT_TRUE(is_sha1_hex("0123456789abcdefABCDEF0123456789abcdef01"));
  EXPECT_FALSE(is_sha1_hex("0123456789abcdef0123456789abcdef0123456"));    // 39
  EXPECT_FALSE(is_sha1_hex("0123456789abcdef0123456789abcdef012345678"));  // 41
  EXPECT_FALSE(is_sha1_hex("../3456789abcdef0123456789abcdef01234567"));
  EXPECT_FALSE(is_sha1_hex("g123456789abcdef0123456789abcdef01234567"));
  EXPECT_FALSE(is_sha1_hex(" 123456789abcdef0123456789abcdef01234567"));
  EXPECT_FALSE(is_sha1_hex("+123456789abcdef0123456789abcdef01234567"));
  EXPECT_FALSE(is_sha1_hex(std::string("0123456789abcdef0123456789abcdef0123456\0", 40)));
  EXPECT_FALSE(is_sha1_hex(""));
}

TEST(ExtractArchive, ZipNamesThatLeaveTheFolderAreNotWritten) {
  Sandbox box;
  const auto archive = box.write_archive(
      "n.zip",
      fakes::make_zip({
          ArchiveItem::file("linux/x64/org/lwjgl/liblwjgl.so", "good"),
          ArchiveItem::file("../evil1.so", "bad"),
          ArchiveItem::file("/tmp/../" + box.outside().string().substr(1) + "/evil2.so", "bad"),
          ArchiveItem::file(box.outside().string() + "/evil3.so", "bad"),
          ArchiveItem::file("a/../../evil4.so", "bad"),
          ArchiveItem::file("a\\..\\..\\evil5.so", "bad"),
          ArchiveItem::file("..\\outside\\evil6.so", "bad"),
          ArchiveItem::file("win\\style\\name.so", "backslashes"),
      }));
  auto report = extract_archive(archive, box.root());
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->files, 2u);
  EXPECT_EQ(report->refused.size(), 6u);
  EXPECT_EQ(testing::slurp(box.root() / "linux/x64/org/lwjgl/liblwjgl.so"), "good");
  EXPECT_EQ(testing::slurp(box.root() / "win/style/name.so"), "backslashes");
  EXPECT_EQ(box.strays(), std::vector<std::string>{});
}

TEST(ExtractArchive, LinksMayNotLeadOutAndNothingIsWrittenThroughThem) {
  Sandbox box;
  const auto archive = box.write_archive(
      "jdk.tar.gz",
      fakes::make_tar_gz({
          ArchiveItem::directory("jdk/"),
          ArchiveItem::directory("jdk/legal/java.base/"),
          ArchiveItem::file("jdk/legal/java.base/LICENSE", "license"),
          ArchiveItem::symlink("jdk/legal/java.desktop", "java.base"),  // inside: kept
          ArchiveItem::symlink("jdk/abs", box.outside().string()),      // absolute
          ArchiveItem::symlink("jdk/up", "../../outside"),              // leaves
          ArchiveItem::symlink("jdk/dot", "."),                         // inside
          ArchiveItem::file("jdk/dot/../../outside/through.txt", "bad"),
          ArchiveItem::symlink("jdk/dot/esc", "../.."),  // through a link
          ArchiveItem::file("jdk/legal/java.desktop/through-link.txt", "bad"),
          ArchiveItem::hardlink("jdk/hard-out", "../outside/x"),
          ArchiveItem::hardlink("jdk/hard-in", "jdk/legal/java.base/LICENSE"),
      }));
  auto report = extract_archive(archive, box.root());
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_TRUE(fs::is_symlink(box.root() / "jdk/legal/java.desktop"));
  EXPECT_EQ(testing::slurp(box.root() / "jdk/legal/java.desktop/LICENSE"), "license");
  EXPECT_EQ(testing::slurp(box.root() / "jdk/hard-in"), "license");
  EXPECT_EQ(existing(box.root(), {"jdk/abs", "jdk/up", "jdk/dot/esc", "jdk/hard-out",
                                  "jdk/legal/java.base/through-link.txt"}),
            std::vector<std::string>{});
  EXPECT_GE(report->refused.size(), 5u);
  EXPECT_EQ(box.strays(), std::vector<std::string>{});
}

// A link checked by its text alone can still lead out: ".." after a component that is itself
// a link climbs from wherever that link points, not from where its name sits.
TEST(ExtractArchive, LinksClimbingThroughOtherLinksAreRefused) {
  Sandbox box;
  const auto archive = box.write_archive(
      "chain.tar.gz",
      fakes::make_tar_gz({
          ArchiveItem::directory("jdk/"), ArchiveItem::directory("jdk/sub/"),
          ArchiveItem::symlink("jdk/sub/up", ".."),                 // jdk: inside
          ArchiveItem::symlink("jdk/sub/out", "up/../../outside"),  // text says jdk/outside
          ArchiveItem::symlink("jdk/sub/out2", "./up/./../../outside"),
          ArchiveItem::symlink("jdk/legal", "../jdk/sub/../sub"),  // harmless, but the same shape
          ArchiveItem::symlink("jdk/sub/LICENSE", "../../jdk/sub/up"),  // leading "..": kept
      }));
  auto report = extract_archive(archive, box.root());
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_TRUE(fs::is_symlink(box.root() / "jdk/sub/up"));
  EXPECT_TRUE(fs::is_symlink(box.root() / "jdk/sub/LICENSE"));
  EXPECT_EQ(existing(box.root(), {"jdk/sub/out", "jdk/sub/out2", "jdk/legal"}),
            std::vector<std::string>{});
  EXPECT_EQ(links_leading_out(box.root()), std::vector<std::string>{});
  EXPECT_EQ(report->refused.size(), 3u);
}

// A hard link to a symbolic link is a second link with the same text somewhere else: text that
// stays inside from the first place may lead out from the second.
TEST(ExtractArchive, HardLinksToLinksAreJudgedWhereTheyLand) {
  Sandbox box;
  const auto archive = box.write_archive(
      "hard.tar.gz",
      fakes::make_tar_gz({
          ArchiveItem::directory("jdk/"), ArchiveItem::directory("jdk/conf/"),
          ArchiveItem::directory("jdk/lib/deep/"),
          ArchiveItem::symlink("jdk/lib/deep/top", "../../.."),       // the folder itself: inside
          ArchiveItem::hardlink("jdk/top-copy", "jdk/lib/deep/top"),  // from jdk/: the sandbox
          ArchiveItem::hardlink("top-copy", "jdk/lib/deep/top"),
          ArchiveItem::symlink("jdk/lib/conf", "../conf"),
          ArchiveItem::hardlink("jdk/lib/deep/conf", "jdk/lib/conf"),  // jdk/lib/conf: inside
      }));
  auto report = extract_archive(archive, box.root());
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_TRUE(fs::is_symlink(box.root() / "jdk/lib/deep/top"));
  EXPECT_TRUE(fs::is_symlink(box.root() / "jdk/lib/deep/conf"));
  EXPECT_EQ(existing(box.root(), {"jdk/top-copy", "top-copy"}), std::vector<std::string>{});
  EXPECT_EQ(report->refused, (std::vector<std::string>{"jdk/top-copy", "top-copy"}));
  EXPECT_EQ(links_leading_out(box.root()), std::vector<std::string>{});
}

TEST(ExtractArchive, KeepsExecutableBitsAndDropsSetuid) {
  Sandbox box;
  const auto archive =
      box.write_archive("perm.tar.gz", fakes::make_tar_gz({
                                           ArchiveItem::file("jdk/bin/java", "#!/bin/sh\n", 0755),
                                           ArchiveItem::file("jdk/bin/suid", "x", 04755),
                                           ArchiveItem::file("jdk/lib/sgid", "x", 02750),
                                           ArchiveItem::file("jdk/lib/unreadable", "x", 0000),
                                       }));
  ASSERT_TRUE(extract_archive(archive, box.root()));
  auto mode = [&](const char* name) { return fs::status(box.root() / name).permissions(); };
  EXPECT_EQ(mode("jdk/bin/java") & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(mode("jdk/bin/suid"), fs::perms(0755));
  EXPECT_EQ(mode("jdk/lib/sgid"), fs::perms(0750));
  EXPECT_EQ(mode("jdk/lib/unreadable"), fs::perms(0600));
  EXPECT_EQ(::access((box.root() / "jdk/bin/java").c_str(), X_OK), 0);
}

TEST(ExtractArchive, FilterSkipsAndLaterEntriesReplaceEarlierFiles) {
  Sandbox box;
  fs::create_directories(box.root());
  std::ofstream(box.root() / "libopenal.so") << "old";
  const auto archive =
      box.write_archive("n.zip", fakes::make_zip({
                                     ArchiveItem::file("META-INF/MANIFEST.MF", "m"),
                                     ArchiveItem::directory("sub/"),
                                     ArchiveItem::file("libopenal.so", "new"),
                                 }));
  std::vector<std::pair<std::string, bool>> seen;
  auto report =
      extract_archive(archive, box.root(), {.accept = [&](std::string_view name, bool is_dir) {
                        seen.emplace_back(std::string(name), is_dir);
                        return !is_dir && !name.starts_with("META-INF/");
                      }});
  ASSERT_TRUE(report);
  EXPECT_EQ(report->files, 1u);
  EXPECT_EQ(testing::slurp(box.root() / "libopenal.so"), "new");
  EXPECT_FALSE(fs::exists(box.root() / "META-INF"));
  EXPECT_FALSE(fs::exists(box.root() / "sub"));
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                      {"META-INF/MANIFEST.MF", false}, {"sub", true}, {"libopenal.so", false}}));
}

TEST(ExtractArchive, ExistingLinkInTheTargetIsNotFollowed) {
  Sandbox box;
  fs::create_symlink(box.outside(), box.root() / "natives");
  const auto archive =
      box.write_archive("n.zip", fakes::make_zip({ArchiveItem::file("natives/libx.so", "bad")}));
  auto report = extract_archive(archive, box.root());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->files, 0u);
  EXPECT_EQ(box.strays(), std::vector<std::string>{});
}

TEST(ExtractArchive, AFileThatCannotBeWrittenIsAnErrorNotASkip) {
  Sandbox box;
  const auto archive = box.write_archive(
      "n.zip", fakes::make_zip({
                   ArchiveItem::file("libgood.so", "good"),
                   ArchiveItem::file(std::string(300, 'n') + "/libmissing.so", "lost"),
               }));
  auto report = extract_archive(archive, box.root());
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind(), CoreError::Kind::Io);
}

// How the disk runs out under the extractor: a real small filesystem where this process may
// mount one, and a file-size limit everywhere else.
enum class FullDisk { SmallTmpfs, FileSizeLimit };

class ExtractOntoAFullDisk : public ::testing::TestWithParam<FullDisk> {};

// Reported as success, a short write left zero-filled libraries that looked installed and were
// never repaired.
TEST_P(ExtractOntoAFullDisk, FailsWithTheSystemTextAndLeavesNoPartialFile) {
  Sandbox box;
  const auto archive = box.write_archive(
      "n.zip", fakes::make_zip({
                   ArchiveItem::file("libgood.so", "good"),
                   ArchiveItem::file("sub/libbig.so", std::string(512 * 1024, 'x')),
                   ArchiveItem::file("liblater.so", "later"),
               }));
  constexpr std::size_t kRoom = 64 * 1024;
  fs::path root = box.root();
  std::unique_ptr<testing::SmallDisk> disk;
  std::optional<testing::FileSizeLimit> limit;
  int expected_errno = 0;
  if (GetParam() == FullDisk::SmallTmpfs) {
    root = box.base() / "disk";
    std::string why;
    disk = testing::SmallDisk::mount(root, kRoom, why);
    if (!disk) GTEST_SKIP() << "cannot mount a small filesystem here: " << why;
    expected_errno = ENOSPC;
  } else {
    limit.emplace(kRoom);
    expected_errno = EFBIG;
  }
  testing::spit(root / "sub/libbig.so", "from an earlier install");
  auto report = extract_archive(archive, root);
  limit.reset();

  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind(), CoreError::Kind::Io);
  EXPECT_THAT(report.error().text(), ::testing::HasSubstr(std::strerror(expected_errno)));
  // What came before stays, the earlier copy of the file being written included; what was
  // being written is gone.
  EXPECT_EQ(testing::slurp(root / "libgood.so"), "good");
  EXPECT_EQ(testing::slurp(root / "sub/libbig.so"), "from an earlier install");
  EXPECT_EQ(listing(root), (std::vector<std::string>{"libgood.so", "sub", "sub/libbig.so"}));
}

INSTANTIATE_TEST_SUITE_P(Ways, ExtractOntoAFullDisk,
                         ::testing::Values(FullDisk::SmallTmpfs, FullDisk::FileSizeLimit),
                         [](const auto& info) {
                           return info.param == FullDisk::SmallTmpfs ? "SmallTmpfs"
                                                                     : "FileSizeLimit";
                         });

// The reader reports a checksum mismatch as a warning; the bad bytes must not become a file.
TEST(ExtractArchive, AZipEntryWithAWrongChecksumFailsAndIsNotKept) {
  Sandbox box;
  const std::string zip = fakes::make_zip({
      ArchiveItem::file("libgood.so", "good"),
      ArchiveItem::file("libbad.so", "the bytes of a native library " + std::string(4096, 'q')),
      ArchiveItem::file("liblater.so", "later"),
  });
  const auto archive = box.write_archive("crc.zip", with_wrong_crc(zip, "libbad.so"));
  auto report = extract_archive(archive, box.root());
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind(), CoreError::Kind::Message);
  EXPECT_THAT(report.error().text(), ::testing::HasSubstr("CRC"));
  EXPECT_EQ(listing(box.root()), std::vector<std::string>{"libgood.so"});
}

TEST(ExtractArchive, BrokenOrMissingArchivesAreErrors) {
  Sandbox box;
  const auto junk = box.write_archive("junk.bin", "this is not an archive at all");
  auto broken = extract_archive(junk, box.root());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), CoreError::Kind::Message);

  std::string zip = fakes::make_zip({ArchiveItem::file("a.so", std::string(100000, 'a'))});
  zip.resize(zip.size() / 2);
  const auto truncated = box.write_archive("cut.zip", zip);
  EXPECT_FALSE(extract_archive(truncated, box.root()));

  auto missing = extract_archive(box.base() / "none.zip", box.root());
  ASSERT_FALSE(missing);
}

}  // namespace
}  // namespace veldoran::core::mc

// The process's parsed certificate authorities: one parse per source, shared until the file
// changes; for a source that cannot be read, the reason, remembered the same way.
#include "core/net/trust_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "tests/fakes/lib/tls_material.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::http {
namespace {

namespace fs = std::filesystem;

// Moves the file's time on, as a rewrite a second later would.
void touch_later(const fs::path& file) {
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(1));
}

TEST(TrustStoreTest, ParsedOnceAndSharedUntilTheFileChanges) {
  veldoran::testing::TempDir dir;
  const auto ca = dir.path() / "ca.pem";
  fs::copy_file(fakes::test_ca_cert(), ca);

  const auto first = trust_store(ca.string());
  ASSERT_TRUE(first);
  EXPECT_EQ(trust_store(ca.string()), first) << "the same file is not parsed again";

  touch_later(ca);
  const auto reloaded = trust_store(ca.string());
  ASSERT_TRUE(reloaded);
  EXPECT_NE(reloaded, first) << "a changed file is parsed again";
  EXPECT_EQ(trust_store(ca.string()), reloaded);
}

TEST(TrustStoreTest, SystemSourcesAreParsedOnce) {
  const auto system = trust_store(std::nullopt);
  ASSERT_TRUE(system);
  EXPECT_EQ(trust_store(std::nullopt), system);
}

// Such a file fails every request that needs it, in libcurl's own words.
TEST(TrustStoreTest, NothingForAFileThatCannotBeRead) {
  veldoran::testing::TempDir dir;
  const struct {
    const char* name;
    const char* content;  // nullptr: no file
  } cases[] = {
      {"missing.pem", nullptr},
      {"empty.pem", ""},
      {"garbage.pem", "not a certificate\n"},
      {"broken.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"},
  };
  for (const auto& c : cases) {
    const auto file = dir.path() / c.name;
    if (c.content != nullptr) std::ofstream(file) << c.content;
    const auto trust = trust_store(file.string());
    ASSERT_FALSE(trust) << c.name;
    EXPECT_EQ(trust.error(), "error setting certificate file: " + file.string()) << c.name;
  }
}

// A FIFO, a device or a folder in the file's place is refused at once, as a missing file is,
// and the refusal is remembered: nothing waits for a FIFO's writer while the store is locked.
TEST(TrustStoreTest, AFileThatIsNotARegularOneIsRefusedAtOnce) {
  veldoran::testing::TempDir dir;
  const auto fifo = dir.path() / "fifo.pem";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(dir.path() / "folder.pem");
  for (const fs::path& file : {fifo, dir.path() / "folder.pem", fs::path("/dev/null")}) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      const auto started = std::chrono::steady_clock::now();
      const auto trust = veldoran::testing::finishes_despite_fifo(
          fifo, [&] { return trust_store(file.string()); });
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << file;
      ASSERT_FALSE(trust) << file;
      EXPECT_EQ(trust.error(), "error setting certificate file: " + file.string()) << file;
    }
  }
}

// A source that cannot be read is not read again while it stays as it was: a file repaired in
// place behind the store's back, its size and time as before, still fails. Once its time moves
// on it is read at once.
TEST(TrustStoreTest, AFailureIsRememberedUntilTheFileChanges) {
  veldoran::testing::TempDir dir;
  const auto ca = dir.path() / "ca.pem";
  const std::string good = veldoran::testing::slurp(fakes::test_ca_cert());
  veldoran::testing::spit(ca, std::string(good.size(), 'x'));
  const auto stamp = fs::last_write_time(ca);
  ASSERT_FALSE(trust_store(ca.string()));

  std::ofstream(ca, std::ios::binary | std::ios::trunc) << good;
  fs::last_write_time(ca, stamp);
  EXPECT_FALSE(trust_store(ca.string())) << "the same file was read again";

  touch_later(ca);
  EXPECT_TRUE(trust_store(ca.string())) << "the repaired file was not read";
}

// A file that could not be read and then can is parsed as soon as it can.
TEST(TrustStoreTest, AFileThatBecomesReadableIsParsed) {
  veldoran::testing::TempDir dir;
  const auto ca = dir.path() / "ca.pem";
  EXPECT_FALSE(trust_store(ca.string()));
  fs::copy_file(fakes::test_ca_cert(), ca);
  EXPECT_TRUE(trust_store(ca.string()));
}

}  // namespace
}  // namespace veldoran::core::http

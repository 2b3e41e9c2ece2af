#include "platform/protect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "tests/unit/test_support.h"

namespace veldoran::platform {
namespace {

using veldoran::testing::ScopedEnv;
using veldoran::testing::slurp;
using veldoran::testing::spit;
using veldoran::testing::TempDir;

class ProtectTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv local{"LOCALAPPDATA", (dir.path() / "local").string()};
  ScopedEnv no_service{"VELDORAN_NO_SECRET_SERVICE", "1"};
  std::filesystem::path key_file = dir.path() / "local" / "veldoran" / ".protect-key";
};

TEST_F(ProtectTest, RoundTripsAnyText) {
  for (std::string plain : {std::string("veldoran.sid=s%3Aabc.def"), std::string(""),
                            std::string("Кириллица и \"кавычки\""), std::string(5000, 'x'),
                            std::string("nul\0inside", 10)}) {
    auto sealed = protect(plain);
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(is_protected(*sealed));
    EXPECT_EQ(sealed->find(plain.empty() ? "\x01" : plain), std::string::npos);
    EXPECT_EQ(unprotect(*sealed), plain);
  }
}

TEST_F(ProtectTest, SameTextSealsDifferentlyEachTime) {
  auto a = protect("cookie"), b = protect("cookie");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

TEST_F(ProtectTest, KeyFileIsPrivateAndReused) {
  auto sealed = protect("cookie");
  ASSERT_TRUE(sealed);
  struct stat st {};
  ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  const std::string key = slurp(key_file);
  ASSERT_TRUE(protect("again"));
  EXPECT_EQ(slurp(key_file), key);
}

TEST_F(ProtectTest, RefusesPlainTamperedAndForeignTexts) {
  auto sealed = protect("cookie");
  ASSERT_TRUE(sealed);
  EXPECT_FALSE(is_protected("veldoran.sid=abc"));
  EXPECT_EQ(unprotect("veldoran.sid=abc"), std::nullopt);
  EXPECT_EQ(unprotect("vprot1:"), std::nullopt);
  EXPECT_EQ(unprotect("vprot1:@@@@"), std::nullopt);
  EXPECT_EQ(unprotect("vprot1:AAAA"), std::nullopt);  // shorter than nonce and tag

  std::string tampered = *sealed;
  char& c = tampered[tampered.size() / 2];
  c = c == 'A' ? 'B' : 'A';
  EXPECT_EQ(unprotect(tampered), std::nullopt);

  // Sealed under another user's key.
  TempDir other;
  ScopedEnv other_local{"LOCALAPPDATA", other.path().string()};
  EXPECT_EQ(unprotect(*sealed), std::nullopt);
}

TEST_F(ProtectTest, DamagedKeyFileIsReplaced) {
  spit(key_file, "short");
  auto sealed = protect("cookie");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(unprotect(*sealed), "cookie");
  EXPECT_EQ(std::filesystem::file_size(key_file), 32u);
}

TEST(ProtectWithoutSecretService, DoesNotHangOnAnUnreachableBus) {
  TempDir dir;
  ScopedEnv local{"LOCALAPPDATA", dir.path().string()};
  ScopedEnv service{"VELDORAN_NO_SECRET_SERVICE", std::nullopt};
  // A bus address that nothing listens on: the lookup fails or times out within its bound.
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus-here").string()};
  const auto start = std::chrono::steady_clock::now();
  auto sealed = protect("cookie");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(unprotect(*sealed), "cookie");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace veldoran::platform

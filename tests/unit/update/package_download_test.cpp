#include "core/update/package_download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/fakes/lib/archive_builder.h"
#include "tests/fakes/lib/fake_server.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::update {
namespace {
namespace fs = std::filesystem;
using testing::slurp;
using testing::spit;

struct Progress {
  std::vector<std::tuple<std::uint64_t, bool, std::uint64_t>> calls;
  DownloadProgress sink() {
    return [this](std::uint64_t d, bool k, std::uint64_t t) { calls.emplace_back(d, k, t); };
  }
};

class PackageDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& http = server_.http();
    http.Get("/pkg.zip", [this](const httplib::Request& req, httplib::Response& res) {
      cookie_ = req.get_header_value("Cookie");
      user_agent_ = req.get_header_value("User-Agent");
      res.set_content(body_, "application/zip");
    });
    http.Get("/chunked.zip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/zip", [this](size_t, httplib::DataSink& sink) {
        sink.write(body_.data(), body_.size());
        sink.done();
        return true;
      });
    });
    http.Get("/cut.zip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(body_.size() * 10, "application/zip",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset > 0) return false;
                                 sink.write(body_.data(), body_.size());
                                 return true;
                               });
    });
    // A body that never ends, without a length.
    http.Get("/endless.zip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/zip", [this](size_t, httplib::DataSink& sink) {
        return !stopping_ && sink.write(body_.data(), body_.size());
      });
    });
    // A body of 1000 bytes, announced so, that comes at one byte a second.
    http.Get("/trickle.zip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/zip",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset > 0) {
                                   for (int i = 0; i < 10 && !stopping_; ++i) {
                                     std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                   }
                                 }
                                 return !stopping_ && sink.write(body_.data() + offset, 1);
                               });
    });
    // A body without end that comes steadily, a little at a time. (These two may still run while
    // the fixture goes: they touch none of its members but the flag.)
    http.Get("/steady.zip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/zip", [this](size_t, httplib::DataSink& sink) {
        static const std::string piece(4096, 's');
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return !stopping_ && sink.write(piece.data(), piece.size());
      });
    });
    // An answer whose head never comes.
    http.Get("/silent.zip", [this](const httplib::Request&, httplib::Response& res) {
      for (int i = 0; i < 300 && !stopping_; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      res.set_content("late", "application/zip");
    });
    http.Get("/missing.zip", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no", "text/plain");
    });
    server_.start();
    env_ = std::make_unique<fakes::DevEnv>(std::vector<const fakes::FakeServer*>{&server_});
  }

  void TearDown() override { stopping_ = true; }

  std::atomic<bool> stopping_ = false;
  fakes::FakeServer server_{{"downloads.veldoran.net"}};
  std::unique_ptr<fakes::DevEnv> env_;
  testing::TempDir tmp_;
  std::string body_ = std::string(200 * 1024, 'z');
  std::string cookie_;
  std::string user_agent_;
};

TEST_F(PackageDownload, WholeFileWithProgressAndCookie) {
  const fs::path dest = tmp_.path() / "updates" / "Veldoran-1.2.zip";
  Progress progress;
  auto got = download_to_file("https://downloads.veldoran.net/pkg.zip", dest, "veldoran.sid=s1",
                              progress.sink());
  ASSERT_TRUE(got) << got.error().shown();
  EXPECT_EQ(slurp(dest), body_);
  EXPECT_FALSE(fs::exists(tmp_.path() / "updates" / "Veldoran-1.2.part"));
  EXPECT_EQ(cookie_, "veldoran.sid=s1");
  EXPECT_EQ(user_agent_, "Veldoran-Updater-Rust/0.1");
  ASSERT_FALSE(progress.calls.empty());
  EXPECT_EQ(progress.calls.back(),
            std::make_tuple(std::uint64_t{body_.size()}, true, std::uint64_t{body_.size()}));

  ASSERT_TRUE(download_to_file("https://downloads.veldoran.net/pkg.zip", dest, "", {}));
  EXPECT_EQ(cookie_, "");
}

TEST_F(PackageDownload, UnknownLengthIsReportedAsUnknown) {
  const fs::path dest = tmp_.path() / "p.zip";
  Progress progress;
  ASSERT_TRUE(
      download_to_file("https://downloads.veldoran.net/chunked.zip", dest, "", progress.sink()));
  for (const auto& [done, known, total] : progress.calls) EXPECT_FALSE(known);
  std::vector<std::string> logged;
  auto sink = log_every_5_percent([&](std::string line) { logged.push_back(line); });
  sink(10, false, 0);
  EXPECT_TRUE(logged.empty());
  for (int i = 1; i <= 20; ++i) sink(i * 3, true, 60);
  EXPECT_EQ(logged.front(), "download 5%");
  EXPECT_EQ(logged.back(), "download 100%");
  EXPECT_EQ(logged.size(), 20u);
}

TEST_F(PackageDownload, FailuresLeaveAnEarlierCompleteFileAndNoPart) {
  const fs::path dest = tmp_.path() / "Veldoran-2.zip";
  const fs::path part = tmp_.path() / "Veldoran-2.part";
  spit(dest, "earlier");
  const DownloadLimits small{
      .max_bytes = 100 * 1024, .low_speed_bytes = 1024, .low_speed_time = std::chrono::seconds(2)};
  struct Case {
    const char* path;
    DownloadError::Kind kind;
    std::string text;
  } cases[] = {
      {"/missing.zip", DownloadError::Kind::Network, ": status code 404"},
      // Cut after the first piece.
      {"/cut.zip", DownloadError::Kind::Io, ""},
      // Announced longer than the bound: refused before the body.
      {"/pkg.zip", DownloadError::Kind::Io, "exceeds 102400 bytes"},
      // Never ends: cut at the bound, the disk is not filled.
      {"/endless.zip", DownloadError::Kind::Io, "exceeds 102400 bytes"},
      // One byte a second: given up once the low-speed time has passed.
      {"/trickle.zip", DownloadError::Kind::Io, "timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto started = std::chrono::steady_clock::now();
    auto got = download_to_file("https://downloads.veldoran.net" + std::string(c.path), dest, "",
                                {}, small);
    ASSERT_FALSE(got);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_EQ(got.error().kind, c.kind) << got.error().shown();
    EXPECT_NE(got.error().shown().find(c.text), std::string::npos) << got.error().shown();
    EXPECT_FALSE(fs::exists(part));
    EXPECT_EQ(slurp(dest), "earlier");
  }
  // A body of exactly the bound is whole.
  auto exact = download_to_file("https://downloads.veldoran.net/pkg.zip", dest, "", {},
                                {.max_bytes = body_.size()});
  ASSERT_TRUE(exact) << exact.error().shown();
  EXPECT_EQ(slurp(dest), body_);
}

// A cancel ends the download within about a second whatever the line does at that moment: a
// body coming steadily, one byte a second, an answer whose head never comes. Nothing of it stays.
TEST_F(PackageDownload, ACancelEndsTheTransferWithinASecond) {
  const fs::path dest = tmp_.path() / "Veldoran-3.zip";
  for (const std::string path : {"/steady.zip", "/trickle.zip", "/silent.zip"}) {
    SCOPED_TRACE(path);
    std::atomic<bool> cancel = false;
    std::thread canceller([&cancel] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      cancel = true;
    });
    const auto started = std::chrono::steady_clock::now();
    auto got = download_to_file("https://downloads.veldoran.net" + path, dest, "", {}, {},
                                [&cancel] { return cancel.load(); });
    const auto took = std::chrono::steady_clock::now() - started;
    canceller.join();
    ASSERT_FALSE(got);
    EXPECT_LT(took, std::chrono::milliseconds(500 + 1500));
    EXPECT_NE(got.error().text.find("request cancelled for url (https://downloads.veldoran.net" +
                                    path + ")"),
              std::string::npos)
        << got.error().shown();
    EXPECT_FALSE(fs::exists(tmp_.path() / "Veldoran-3.part"));
    EXPECT_FALSE(fs::exists(dest));
  }
}

TEST(PackageCheck, SizeBoundOfTheSiteAnswer) {
  struct Case {
    std::optional<std::uint64_t> size;
    std::optional<std::string> update_download_url;
    std::uint64_t bound;
  } cases[] = {
      {5'000'000, std::nullopt, 5'000'000},
      {std::nullopt, std::nullopt, kPackageCeilingBytes},
      {0, std::nullopt, kPackageCeilingBytes},
      // The size is that of the `downloadUrl` file, not of the one fetched in its place.
      {5'000'000, "https://veldoran.net/p.zip", kPackageCeilingBytes},
      {5'000'000, "  ", 5'000'000},
  };
  for (const auto& c : cases) {
    RemoteMeta meta;
    meta.size = c.size;
    meta.update_download_url = c.update_download_url;
    EXPECT_EQ(package_size_limit(meta), c.bound);
  }
}

TEST(PackageCheck, Sha256OfAFile) {
  testing::TempDir tmp;
  const fs::path file = tmp.path() / "p.zip";
  spit(file, "package");
  const std::string digest = fakes::sha256_hex("package");
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(sha256_file(file, digest));
  EXPECT_TRUE(sha256_file(file, upper));
  auto blank = sha256_file(file, digest + " ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().shown(),
            "SHA-256 не совпал (ожидали " + digest + " , получили " + digest + ")");
  auto missing = sha256_file(tmp.path() / "none.zip", digest);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, DownloadError::Kind::Io);
}

TEST(PackageCheck, TemporaryNames) {
  EXPECT_EQ(download_part_path("/u/Veldoran-1.5.90.zip"), fs::path("/u/Veldoran-1.5.90.part"));
  EXPECT_EQ(download_part_path("/u/Update"), fs::path("/u/Update.part"));
}

}  // namespace
}  // namespace veldoran::core::update

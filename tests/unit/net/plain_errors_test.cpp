// The plain words for the failures of the network and the disk: a table of the technical texts
// as libcurl, the HTTP module and the system word them, and the texts that real fetches give
// against loopback servers that refuse, stall, cut, reset or fail TLS, and against a full disk.
#include "core/net/plain_errors.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "core/update/package_download.h"
#include "core/update/remote_check.h"
#include "tests/fakes/lib/fake_server.h"
#include "tests/unit/full_disk.h"
#include "tests/unit/test_support.h"

namespace veldoran::core {
namespace {

using namespace std::chrono_literals;

const std::string kCheckLine = " Проверьте подключение к интернету.";
const std::string kConnect = "Не удалось подключиться к серверу www.veldoran.net." + kCheckLine;
const std::string kStalled =
    "Скачивание остановилось: сервер перестал присылать данные." + kCheckLine;
const std::string kBroken = "Соединение с сервером оборвалось во время скачивания." + kCheckLine;
const std::string kSecure =
    "Не удалось установить защищённое соединение с сервером veldoran.net. Проверьте, верны ли "
    "дата и время на компьютере.";

std::string curl_text(CURLcode code) {
  return curl_easy_strerror(code);
}

TEST(PlainErrors, CausesAsLibcurlAndTheSystemWordThem) {
  const std::string check =
      "сеть: https://www.veldoran.net/api/launcher/version?format=zip&engine=tauri: error sending "
      "request for url (https://www.veldoran.net/api/launcher/version?format=zip&engine=tauri): ";
  const std::string package = "сеть: error sending request for url (https://cdn.example/p.zip): ";
  const std::string disk = std::make_error_code(std::errc::no_space_on_device).message();
  struct Case {
    std::string technical;
    std::optional<std::string> plain;
  };
  const Case cases[] = {
      // CURLE_COULDNT_CONNECT with its detail, and without one.
      {check + "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
       kConnect},
      {package + curl_text(CURLE_COULDNT_CONNECT),
       "Не удалось подключиться к серверу cdn.example." + kCheckLine},
      // CURLE_COULDNT_RESOLVE_HOST, as the launcher's page met it offline.
      {check + "Could not resolve host: www.veldoran.net",
       "Не найден сервер www.veldoran.net." + kCheckLine},
      {"error sending request for url (https://veldoran.net/api/launcher/rust-beta/version): Could "
       "not resolve host: veldoran.net",
       "Не найден сервер veldoran.net." + kCheckLine},
      {package + curl_text(CURLE_COULDNT_RESOLVE_HOST),
       "Не найден сервер cdn.example." + kCheckLine},
      // CURLE_OPERATION_TIMEDOUT before an answer.
      {check + "operation timed out", "Сервер www.veldoran.net не ответил вовремя." + kCheckLine},
      // TLS: the handshake and the certificate.
      {package + "OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to cdn.example:443",
       "Не удалось установить защищённое соединение с сервером cdn.example. Проверьте, верны ли "
       "дата и время на компьютере."},
      {package + "SSL certificate problem: certificate has expired",
       "Не удалось установить защищённое соединение с сервером cdn.example. Проверьте, верны ли "
       "дата и время на компьютере."},
      {package + curl_text(CURLE_PEER_FAILED_VERIFICATION),
       "Не удалось установить защищённое соединение с сервером cdn.example. Проверьте, верны ли "
       "дата и время на компьютере."},
      // A reset before the answer, and a cause of libcurl's that has no words of its own.
      {package + "Recv failure: Connection reset by peer",
       "Соединение с сервером cdn.example оборвалось." + kCheckLine},
      {package + curl_text(CURLE_GOT_NOTHING),
       "Не удалось связаться с сервером cdn.example." + kCheckLine},
      // CURLE_OPERATION_TIMEDOUT after the head (the low-speed limit): the download stalled.
      {"io: error decoding response body: operation timed out", kStalled},
      {"io: error reading a body from connection: operation timed out", kStalled},
      // CURLE_RECV_ERROR and CURLE_PARTIAL_FILE in the body, as the HTTP module words them, also
      // inside the launcher's wording of a body it could not read.
      {"io: error decoding response body: Recv failure: Connection reset by peer", kBroken},
      {"io: error reading a body from connection: " + curl_text(CURLE_RECV_ERROR) +
           " (connection reset)",
       kBroken},
      {"io: error decoding response body: transfer closed with 10 bytes remaining to read "
       "(unexpected end of file)",
       kBroken},
      {"сеть: обрыв загрузки (error decoding response body: OpenSSL SSL_read: "
       "SSL_ERROR_SYSCALL, errno 104 (connection reset)). Проверьте интернет, отключите "
       "VPN/антивирус и повторите — лаунчер сам перезапросит файл",
       kBroken},
      // A body that came whole but is not what was asked for is no break of the line.
      {"сеть: обрыв загрузки (error decoding response body: [json.exception.parse_error.101] "
       "parse error at line 1, column 1: syntax error while parsing value - invalid literal; "
       "last read: '<'). Проверьте интернет, отключите VPN/антивирус и повторите — лаунчер сам "
       "перезапросит файл",
       std::nullopt},
      {"сеть: error decoding response body: " + curl_text(CURLE_BAD_CONTENT_ENCODING),
       std::nullopt},
      // A body past its bound.
      {"io: error decoding response body: body of url (https://x/p.zip) exceeds 10 bytes",
       "Сервер прислал больше данных, чем обещал: скачивание остановлено."},
      // An answer that refused the download.
      {"сеть: https://veldoran.net/p.zip: status code 404",
       "Сервер veldoran.net ответил ошибкой 404."},
      // ENOSPC and EDQUOT, framed or as libarchive words them, without a folder to name.
      {"io: " + disk, "На диске не хватает места. Освободите на нём место и повторите."},
      {"Write failed: " + disk, "На диске не хватает места. Освободите на нём место и повторите."},
      {"io: " + std::make_error_code(std::errc(EDQUOT)).message(),
       "На диске не хватает места. Освободите на нём место и повторите."},
      // Not a common cause: left to the caller.
      {"сеть: HTTP 304", std::nullopt},
      {"SHA-256 не совпал (ожидали aa, получили bb)", std::nullopt},
      {"ответ сервера: нет sha256 или downloadUrl", std::nullopt},
      {"io: Permission denied", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plain_cause(c.technical), c.plain) << c.technical;
  }
}

TEST(PlainErrors, AFullDiskNamesTheFolderWhoseDiskItIs) {
  const std::string disk = std::make_error_code(std::errc::no_space_on_device).message();
  EXPECT_EQ(plain_cause("Write failed: " + disk, "/home/игрок/.local/share/Veldoran"),
            "На диске не хватает места. Освободите место на диске с папкой:\n"
            "/home/игрок/.local/share/Veldoran");
  // A folder changes nothing of a network cause.
  EXPECT_EQ(plain_cause("io: error decoding response body: operation timed out", "/x"), kStalled);
}

// The launcher's reading of its errors: only network failures with a common cause change.
TEST(PlainErrors, OnlyANetworkFailureWithACommonCauseBecomesPlain) {
  const std::string offline =
      "error sending request for url (https://veldoran.net/api/launcher/rust-beta/version): Could "
      "not resolve host: veldoran.net";
  EXPECT_EQ(plain_error(CoreError::network(offline)),
            CoreError::message("Не найден сервер veldoran.net." + kCheckLine));
  for (const CoreError& kept :
       {CoreError::network("HTTP 404 Not Found"), CoreError::io("No space left on device"),
        CoreError::message("Неверный логин или пароль"), CoreError::json("parse error")}) {
    EXPECT_EQ(plain_error(kept), kept) << kept.display();
  }
}

// The texts the real fetches give, as the player reads them.
class PlainErrorsOfRealFetches : public ::testing::Test {
 protected:
  void SetUp() override {
    // Headers, then nothing; and a few bytes, then nothing: both stall.
    site.http().Get("/head-only.zip", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/zip",
                               [](std::size_t, std::size_t, httplib::DataSink&) {
                                 std::this_thread::sleep_for(3s);
                                 return false;
                               });
    });
    site.http().Get("/some.zip", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/zip",
                               [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write("PK\x03\x04", 4);
                                 std::this_thread::sleep_for(3s);
                                 return false;
                               });
    });
    site.http().Get("/cut.zip", [](const httplib::Request& req, httplib::Response& res) {
      fakes::serve_broken(req, res, std::string(200'000, 'p'), fakes::BodyBreak::Cut);
    });
    site.http().Get("/reset.zip", [](const httplib::Request& req, httplib::Response& res) {
      fakes::serve_broken(req, res, std::string(200'000, 'p'), fakes::BodyBreak::Reset);
    });
    site.http().Get("/big.zip", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(512 * 1024, 'p'), "application/zip");
    });
    site.start();
  }

  update::DownloadResult<void> fetch(const char* path, const std::filesystem::path& to,
                                     const update::DownloadLimits& limits = {}) {
    return update::download_to_file(std::string("https://veldoran.net") + path, to, "", nullptr,
                                    limits);
  }

  fakes::FakeServer site{{"veldoran.net", "www.veldoran.net"}};
  testing::TempDir dir;
};

TEST_F(PlainErrorsOfRealFetches, AClosedPortIsCannotConnect) {
  // The site's names lead to a port where no one listens.
  fakes::DevEnv env({}, {"veldoran.net:443:127.0.0.1:9", "www.veldoran.net:443:127.0.0.1:9"});
  testing::RecordingSleeper sleeper;
  auto meta = update::fetch_remote_meta("https://veldoran.net", "1.0.0", sleeper.sleeper());
  ASSERT_FALSE(meta);
  const std::string technical = meta.error().shown();
  EXPECT_NE(technical.find("Failed to connect"), std::string::npos) << technical;
  EXPECT_EQ(plain_cause(technical), kConnect);
}

TEST_F(PlainErrorsOfRealFetches, AnUntrustedCertificateIsNoSecureConnection) {
  fakes::DevEnv env({&site});
  unsetenv("VELDORAN_EXTRA_CA");
  auto got = fetch("/some.zip", dir.path() / "p.zip");
  ASSERT_FALSE(got);
  EXPECT_EQ(plain_cause(got.error().shown()), kSecure) << got.error().shown();
}

TEST_F(PlainErrorsOfRealFetches, ADownloadThatStopsComingIsStalled) {
  fakes::DevEnv env({&site});
  update::DownloadLimits limits;
  limits.low_speed_time = 1s;
  for (const char* path : {"/head-only.zip", "/some.zip"}) {
    auto got = fetch(path, dir.path() / "p.zip", limits);
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(plain_cause(got.error().shown()), kStalled) << path << ": " << got.error().shown();
  }
}

TEST_F(PlainErrorsOfRealFetches, ACutOrResetDownloadBrokeOff) {
  fakes::DevEnv env({&site});
  for (const char* path : {"/cut.zip", "/reset.zip"}) {
    auto got = fetch(path, dir.path() / "p.zip");
    ASSERT_FALSE(got) << path;
    EXPECT_TRUE(got.error().body_broke_off) << path << ": " << got.error().shown();
    EXPECT_EQ(plain_cause(got.error().shown()), kBroken) << path << ": " << got.error().shown();
  }
}

TEST_F(PlainErrorsOfRealFetches, ADiskThatFillsWhileDownloadingIsFull) {
  fakes::DevEnv env({&site});
  const std::filesystem::path folder = dir.path() / "small";
  std::string why;
  auto disk = testing::SmallDisk::mount(folder, 64 * 1024, why);
  if (!disk) GTEST_SKIP() << "cannot mount a small filesystem here: " << why;
  auto got = fetch("/big.zip", folder / "updates" / "p.zip");
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().body_broke_off) << got.error().shown();
  EXPECT_EQ(plain_cause(got.error().shown(), folder),
            "На диске не хватает места. Освободите место на диске с папкой:\n" + folder.string())
      << got.error().shown();
}

}  // namespace
}  // namespace veldoran::core

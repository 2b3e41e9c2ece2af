// The windows' plain words for the failures of the network and the disk: a table of the
// technical texts as libcurl, the HTTP module and the system word them, and the texts that the
// real fetches of `Update` give against loopback servers that refuse, stall or fail TLS.
#include "updater/plain_errors.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "core/common/error.h"
#include "core/update/package_download.h"
#include "core/update/remote_check.h"
#include "tests/fakes/lib/fake_server.h"
#include "tests/unit/test_support.h"

namespace veldoran::updater {
namespace {

using namespace std::chrono_literals;

const std::string kConnect =
    "не удалось подключиться к серверу www.veldoran.net: проверьте подключение к интернету.";
const std::string kStalled =
    "скачивание остановилось: сервер перестал присылать данные. Проверьте подключение к интернету.";

// Uses libcurl's own wording for a code, so these cases follow whatever text the linked libcurl
// gives rather than a copy typed here.
std::string curl_text(CURLcode code) {
  return curl_easy_strerror(code);
}

TEST(PlainErrors, CausesAsLibcurlAndTheSystemWordThem) {
  // The check's texts carry the address twice, once before "error sending request for url" and
  // once in "url (…)"; the host is read from the second.
  const std::string check =
      "сеть: https://www.veldoran.net/api/launcher/version?format=zip&engine=tauri: error sending "
      "request for url (https://www.veldoran.net/api/launcher/version?format=zip&engine=tauri): ";
  // Here the only address is the one in "url (…)", so the host in the sentence becomes
  // cdn.example.
  const std::string package = "сеть: error sending request for url (https://cdn.example/p.zip): ";
  // The system's message for ENOSPC; `sentence_for` looks for "No space left on device" before
  // anything else, so this case needs the message to contain that phrase.
  const std::string disk = std::make_error_code(std::errc::no_space_on_device).message();
  struct Case {
    std::string technical;
    std::string shown;
  };
  // Order of the checks matters. "SSL_ERROR_SYSCALL in connection to cdn.example:443" matches none
  // of the resolve, connect or timeout phrases, so it reaches the "SSL" test. With a heading
  // before the frame, the earliest frame's end decides what is kept: everything up to and
  // including "io: " or "сеть: ". Texts that match no phrase, or that lack both "error sending
  // request for url" and the body phrases, come back unchanged.
  const Case cases[] = {
      // CURLE_COULDNT_CONNECT with its detail, and without one.
      {check + "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
       "сеть: " + kConnect},
      {package + curl_text(CURLE_COULDNT_CONNECT),
       "сеть: не удалось подключиться к серверу cdn.example: проверьте подключение к интернету."},
      // CURLE_COULDNT_RESOLVE_HOST.
      {check + "Could not resolve host: www.veldoran.net",
       "сеть: не найден сервер www.veldoran.net: проверьте подключение к интернету."},
      {package + curl_text(CURLE_COULDNT_RESOLVE_HOST),
       "сеть: не найден сервер cdn.example: проверьте подключение к интернету."},
      // CURLE_OPERATION_TIMEDOUT before an answer.
      {check + "operation timed out",
       "сеть: сервер www.veldoran.net не ответил вовремя: проверьте подключение к интернету."},
      // TLS: the handshake and the certificate.
      {package + "OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to cdn.example:443",
       "сеть: не удалось установить защищённое соединение с сервером cdn.example. Проверьте, верны "
       "ли дата и время на компьютере."},
      {package + "SSL certificate problem: certificate has expired",
       "сеть: не удалось установить защищённое соединение с сервером cdn.example. Проверьте, верны "
       "ли дата и время на компьютере."},
      {package + curl_text(CURLE_PEER_FAILED_VERIFICATION),
       "сеть: не удалось установить защищённое соединение с сервером cdn.example. Проверьте, верны "
       "ли дата и время на компьютере."},
      // CURLE_OPERATION_TIMEDOUT after the head (the low-speed limit): the download stalled.
      {"io: error decoding response body: operation timed out", "io: " + kStalled},
      {"io: error reading a body from connection: operation timed out", "io: " + kStalled},
      // CURLE_RECV_ERROR and CURLE_PARTIAL_FILE in the body.
      {"io: error decoding response body: Recv failure: Connection reset by peer",
       "io: соединение с сервером оборвалось во время скачивания."},
      {"io: error decoding response body: transfer closed with 10 bytes remaining to read "
       "(unexpected end of file)",
       "io: соединение с сервером оборвалось во время скачивания."},
      // ENOSPC, also after a heading of the caller's.
      {"io: " + disk, "io: на диске не хватает места: освободите место на нём."},
      {"Не удалось проверить обновление\n\nio: " + disk,
       "Не удалось проверить обновление\n\nio: на диске не хватает места: освободите место на "
       "нём."},
      {"Не удалось проверить обновление\n\n" + check + "operation timed out",
       "Не удалось проверить обновление\n\nсеть: сервер www.veldoran.net не ответил вовремя: "
       "проверьте подключение к интернету."},
      // Not a transport cause: as it stands.
      {"сеть: https://veldoran.net/p.zip: status code 404",
       "сеть: https://veldoran.net/p.zip: status code 404"},
      {"io: error decoding response body: body of url (https://x/p.zip) exceeds 10 bytes",
       "io: error decoding response body: body of url (https://x/p.zip) exceeds 10 bytes"},
      {"SHA-256 не совпал (ожидали aa, получили bb)",
       "SHA-256 не совпал (ожидали aa, получили bb)"},
      {"ответ сервера: нет sha256 или downloadUrl", "ответ сервера: нет sha256 или downloadUrl"},
  };
  // Streaming the technical text names the failing case among the many that share one expected
  // sentence.
  for (const auto& c : cases) {
    EXPECT_EQ(plain_error_text(c.technical), c.shown) << c.technical;
  }
}

// The texts the real fetches give, as `Update` shows them.
class PlainErrorsOfRealFetches : public ::testing::Test {
 protected:
  // Both routes must be added before `site.start()`; each promises 1000 bytes, so the client waits
  // for a body that never finishes.
  void SetUp() override {
    // Headers, then nothing; and a few bytes, then nothing: both stall.
    site.http().Get("/head-only.zip", [](const httplib::Request&, httplib::Response& res) {
      // Headers go out, then the provider sleeps 3 s and returns false, ending the response with
      // no body byte sent.
      res.set_content_provider(1000, "application/zip",
                               [](std::size_t, std::size_t, httplib::DataSink&) {
                                 std::this_thread::sleep_for(3s);
                                 return false;
                               });
    });
    site.http().Get("/some.zip", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/zip",
                               [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // Only the first call, at offset 0, writes four bytes. The next
                                 // call stalls like the route above, so this case stalls after
                                 // part of the body has arrived.
                                 if (offset == 0) return sink.write("PK\x03\x04", 4);
                                 std::this_thread::sleep_for(3s);
                                 return false;
                               });
    });
    site.start();
  }

  fakes::FakeServer site{{"veldoran.net", "www.veldoran.net"}};
  testing::TempDir dir;
};

TEST_F(PlainErrorsOfRealFetches, AClosedPortIsCannotConnect) {
  // The site's names lead to a port where no one listens.
  fakes::DevEnv env({}, {"veldoran.net:443:127.0.0.1:9", "www.veldoran.net:443:127.0.0.1:9"});
  testing::RecordingSleeper sleeper;
  auto meta = core::update::fetch_remote_meta("https://veldoran.net", "1.0.0", sleeper.sleeper());
  ASSERT_FALSE(meta);
  const std::string technical = meta.error().shown();
  // Asserts that the real text carries libcurl's "Failed to connect" detail, so the table case
  // above matches what a live fetch produces.
  EXPECT_NE(technical.find("Failed to connect"), std::string::npos) << technical;
  EXPECT_EQ(plain_error_text(technical), "сеть: " + kConnect);
}

TEST_F(PlainErrorsOfRealFetches, AnUntrustedCertificateIsNoSecureConnection) {
  fakes::DevEnv env({&site});
  // Cleared after `env` is built, so the download runs without this variable. The fake server's
  // certificate is then expected to fail, and the host in the sentence comes from the URL:
  // veldoran.net.
  unsetenv("VELDORAN_EXTRA_CA");
  auto got = core::update::download_to_file("https://veldoran.net/some.zip", dir.path() / "p.zip",
                                            "", nullptr);
  ASSERT_FALSE(got);
  EXPECT_EQ(plain_error_text(got.error().shown()),
            "сеть: не удалось установить защищённое соединение с сервером veldoran.net. Проверьте, "
            "верны ли дата и время на компьютере.")
      << got.error().shown();
}

TEST_F(PlainErrorsOfRealFetches, ADownloadThatStopsComingIsStalled) {
  fakes::DevEnv env({&site});
  core::update::DownloadLimits limits;
  // One second is shorter than the 3 s each route sleeps, so the client's low-speed limit ends the
  // transfer before the server gives up.
  limits.low_speed_time = 1s;
  // One path stalls before any body byte and one after four. Both are expected to read as the same
  // "stalled" sentence, because the error has "timed out" after a body phrase.
  for (const char* path : {"/head-only.zip", "/some.zip"}) {
    auto got = core::update::download_to_file(std::string("https://veldoran.net") + path,
                                              dir.path() / "p.zip", "", nullptr, limits);
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(plain_error_text(got.error().shown()), "io: " + kStalled)
        << path << ": " << got.error().shown();
  }
}

}  // namespace
}  // namespace veldoran::updater

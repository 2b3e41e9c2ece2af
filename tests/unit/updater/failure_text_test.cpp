// The error window's text of a failed run of `Update`: the step that failed first, then why in
// plain words, or the technical text with its frame in words and a capital letter. The check's
// answers that are not the site's come from a real loopback server that answers every request
// alike, as a network's sign-in page does.
#include "updater/failure_text.h"

#include <gtest/gtest.h>

#include "core/net/plain_errors.h"
#include "core/update/remote_check.h"
#include "tests/fakes/lib/fake_server.h"

namespace veldoran::updater {
namespace {

using core::update::FailureCause;
using core::update::FlowFailure;
using core::update::FlowStep;

TEST(FailureWindowText, NamesTheStepThenSaysWhy) {
  const std::string root = "/home/игрок/.local/share/Veldoran";
  struct Case {
    FlowFailure failure;
    std::string heading;
    std::string text;
    bool technical;
  };
  const Case cases[] = {
      // The check on a fresh home: nothing to name but the server.
      {{FlowStep::Check,
        "сеть: https://www.veldoran.net/api/launcher/version: error sending request for url "
        "(https://www.veldoran.net/api/launcher/version): Failed to connect to 127.0.0.1 port 9",
        {}},
       "Не удалось проверить обновление",
       "Не удалось подключиться к серверу www.veldoran.net. "
       "Проверьте подключение к интернету.",
       false},
      // The download: a cut line and a stall, framed "io: " by the download, are network causes.
      {{FlowStep::Download,
        "io: error decoding response body: transfer closed with 10 bytes remaining to read "
        "(unexpected end of file)",
        root},
       "Не удалось скачать обновление",
       "Соединение с сервером оборвалось во время скачивания. "
       "Проверьте подключение к интернету.",
       false},
      {{FlowStep::Download, "io: error decoding response body: operation timed out", root},
       "Не удалось скачать обновление",
       "Скачивание остановилось: сервер перестал присылать "
       "данные. Проверьте подключение к интернету.",
       false},
      // A full disk while downloading and while unpacking: the install folder's disk.
      {{FlowStep::Download, "io: No space left on device", root},
       "Не удалось скачать обновление",
       "На диске не хватает места. Освободите место на диске с "
       "папкой:\n" +
           root,
       false},
      {{FlowStep::Install, "Write failed: No space left on device", root},
       "Не удалось установить обновление",
       "На диске не хватает места. Освободите место на диске "
       "с папкой:\n" +
           root,
       false},
      // Reasons of our own, already in Russian, begin with a capital letter.
      {{FlowStep::Install, "папка установки не распознана: /home/игрок/Фото", "/home/игрок/Фото"},
       "Не удалось установить обновление",
       "Папка установки не распознана: /home/игрок/Фото",
       true},
      {{FlowStep::Install, "SHA-256 не совпал (ожидали aa, получили bb)", root},
       "Не удалось установить обновление",
       "SHA-256 не совпал (ожидали aa, получили bb)",
       true},
      {{FlowStep::Check, "недопустимая версия: 9/../../evil", root},
       "Не удалось проверить обновление",
       "Недопустимая версия: 9/../../evil",
       true},
      // Other technical texts keep their words, the frame said in Russian.
      {{FlowStep::Download, "io: Permission denied", root},
       "Не удалось скачать обновление",
       "Ошибка диска: Permission denied",
       true},
      {{FlowStep::Download, "сеть: HTTP 304", root},
       "Не удалось скачать обновление",
       "Ошибка сети: HTTP 304",
       true},
      {{FlowStep::Download, "io: error decoding response body: Unrecognized content encoding",
        root},
       "Не удалось скачать обновление",
       "Ошибка сети: error decoding response body: "
       "Unrecognized content encoding",
       true},
  };
  for (const auto& c : cases) {
    const FailureWindowText shown = failure_window_text(c.failure);
    EXPECT_EQ(shown.heading, c.heading) << c.failure.text;
    EXPECT_EQ(shown.text, c.text) << c.failure.text;
    EXPECT_EQ(shown.technical, c.technical) << c.failure.text;
  }
}

// The cause the flow knew from the error itself speaks over the technical words, whatever they
// are: the library's English, the system's words in the player's language, the digests.
TEST(FailureWindowText, AKnownCauseIsSaidInPlainWords) {
  const std::string root = "/home/игрок/games/V";
  const std::string full_disk =
      "На диске не хватает места. Освободите место на диске с папкой:\n" + root;
  struct Case {
    FlowFailure failure;
    std::string text;
  };
  const Case cases[] = {
      // libstdc++'s copy once said EIO here; the write's own error is what counts.
      {{FlowStep::Install, "Input/output error", root, FailureCause::DiskFull}, full_disk},
      {{FlowStep::Install, "io: На устройстве не осталось свободного места", root,
        FailureCause::DiskFull},
       full_disk},
      {{FlowStep::Download, "io: Disk quota exceeded", root, FailureCause::DiskFull}, full_disk},
      {{FlowStep::Install, "Unrecognized archive format", root, FailureCause::PackageDamaged},
       std::string(kDamagedPackageText)},
      {{FlowStep::Install, "ZIP bad CRC: 0x1234 should be 0x5678", root,
        FailureCause::PackageDamaged},
       std::string(kDamagedPackageText)},
      {{FlowStep::Install,
        "SHA-256 не совпал (ожидали "
        "0000000000000000000000000000000000000000000000000000000000000000"
        ", получили 0d59f3fc0000000000000000000000000000000000000000000000000000000)",
        root, FailureCause::PackageChanged},
       std::string(kChangedPackageText)},
  };
  for (const auto& c : cases) {
    const FailureWindowText shown = failure_window_text(c.failure);
    EXPECT_EQ(shown.heading, c.failure.step == FlowStep::Download
                                 ? "Не удалось скачать обновление"
                                 : "Не удалось установить обновление")
        << c.failure.text;
    EXPECT_EQ(shown.text, c.text) << c.failure.text;
    EXPECT_FALSE(shown.technical) << c.failure.text;
    EXPECT_EQ(shown.text.find(c.failure.text), std::string::npos) << c.failure.text;
  }
}

// Whatever the site's name answers in place of its version data, the window says in plain words
// that something else came and that the network may want a sign-in through a browser; the
// failure keeps the technical text for the log and standard error. A refusal by status is the
// network's own failure and keeps its words.
TEST(FailureWindowText, AnAnswerThatIsNotTheSitesIsSaidPlainly) {
  using Answer = fakes::RawHttpsServer::Answer;
  const std::string html = "text/html; charset=utf-8";
  const std::string json = "application/json";
  const std::string sha(64, 'a');
  const std::string url = R"("downloadUrl":"https://veldoran.net/d/Veldoran-1.2.0.zip")";
  struct Case {
    std::string name;
    Answer answer;
    // In the failure's technical text.
    std::string technical;
    bool foreign = true;
  };
  const Case cases[] = {
      {"a network's sign-in page",
       {200,
        {{"Content-Type", html}},
        "<!doctype html><html><body><h1>Wi-Fi вокзала</h1><a href=/login>Войти</a></body></html>"},
       "ответ сервера: Failed to read JSON: "},
      {"broken JSON",
       {200, {{"Content-Type", json}}, R"({"version":"1.2.0","sha256":")" + sha},
       "ответ сервера: Failed to read JSON: "},
      {"no version",
       {200, {{"Content-Type", json}}, R"({"sha256":")" + sha + R"(",)" + url + "}"},
       "version"},
      {"a version of the wrong type",
       {200, {{"Content-Type", json}}, R"({"version":120,"sha256":")" + sha + R"(",)" + url + "}"},
       "version"},
      {"an empty body",
       {200, {{"Content-Type", json}}, ""},
       "ответ сервера: Failed to read JSON: "},
      {"an empty digest",
       {200, {{"Content-Type", json}}, R"({"version":"1.2.0","sha256":"",)" + url + "}"},
       "ответ сервера: нет sha256 или downloadUrl"},
      {"a redirect that leads nowhere",
       {302, {{"Content-Length", "0"}}, ""},
       "ответ сервера: HTTP 302"},
      {"a refusal by status",
       {404, {{"Content-Type", html}}, "<html>Not found</html>"},
       ": status code 404",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::RawHttpsServer site({"veldoran.net", "www.veldoran.net"}, c.answer);
    fakes::DevEnv env({}, {site.connect_to_entries()});
    auto meta = core::update::fetch_remote_meta("https://veldoran.net", "1.0.0",
                                                [](std::chrono::milliseconds) {});
    ASSERT_FALSE(meta);
    const FlowFailure failure = core::update::check_failure(meta.error());
    EXPECT_EQ(failure.step, FlowStep::Check);
    EXPECT_NE(failure.text.find(c.technical), std::string::npos) << failure.text;
    // Every address of every round was asked: a page is no reason to stop early.
    EXPECT_EQ(site.requests().size(), 12u);
    const FailureWindowText shown = failure_window_text(failure);
    EXPECT_EQ(shown.heading, "Не удалось проверить обновление");
    EXPECT_FALSE(shown.technical);
    if (c.foreign) {
      EXPECT_EQ(failure.cause, FailureCause::ForeignAnswer);
      EXPECT_EQ(shown.text, core::kForeignAnswerText);
    } else {
      EXPECT_EQ(shown.text, "Сервер www.veldoran.net ответил ошибкой 404.");
    }
    EXPECT_EQ(shown.text.find("JSON"), std::string::npos);
  }
}

}  // namespace
}  // namespace veldoran::updater

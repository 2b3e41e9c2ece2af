// The HTTP module against loopback HTTPS fakes reached under real host names.
#include "core/net/http.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/fakes/lib/fake_server.h"
#include "tests/fakes/lib/tls_material.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::http {
namespace {

using fakes::DevEnv;
using fakes::FakeServer;
using namespace std::chrono_literals;

class HttpTest : public ::testing::Test {
 protected:
  // Every route is registered before the servers start. The DevEnv is built last because its extra
  // entries need other_port's port, which is read only after start().
  void SetUp() override {
    site.http().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      // Lets the first test show that response header lookup ignores case: "set-cookie" finds
      // Set-Cookie.
      res.set_header("Set-Cookie", "a=1");
      res.set_content("hello", "text/plain");
    });
    site.http().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      // 201 rather than 200, so a followed redirect that ends here can be told apart from the
      // redirect answer itself.
      res.status = 201;
      res.set_content(req.body, "application/json");
    });
    site.http().Post("/form", [](const httplib::Request& req, httplib::Response& res) {
      std::string seen;
      // Each part becomes "name=filename|type|content;", so a plain field gives "caption=||hi;".
      // req.files is keyed by field name, so caption comes out before shot.
      for (const auto& [field, part] : req.files)
        seen +=
            part.name + "=" + part.filename + "|" + part.content_type + "|" + part.content + ";";
      res.set_content(seen, "text/plain");
    });
    site.http().Delete("/form", [](const httplib::Request& req, httplib::Response& res) {
      // Echoes the method, the Content-Type (empty when absent) and the body size. A request with
      // no header and no body therefore reads "DELETE [] 0".
      res.set_content(req.method + " [" + req.get_header_value("Content-Type") + "] " +
                          std::to_string(req.body.size()),
                      "text/plain");
    });
    site.http().Get("/to-other", [](const httplib::Request&, httplib::Response& res) {
      // Absolute Location on another origin, with set_redirect's default status of 302; the
      // same-origin-only test expects that 302 back.
      res.set_redirect("https://other.example/landing");
    });
    site.http().Get("/to-self", [](const httplib::Request&, httplib::Response& res) {
      // Relative Location with 307, so the followed request stays on the same origin.
      res.set_redirect("/hello", 307);
    });
    site.http().Get("/loop", [](const httplib::Request&, httplib::Response& res) {
      // Points at itself, so only the client's max_redirects ends the chain.
      res.set_redirect("/loop");
    });
    site.http().Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
      // A target outside http and https; the client is expected to return this 302 rather than
      // follow it.
      res.set_redirect("file:///etc/passwd");
    });
    site.http().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      // 1.5 s is well past the 300 ms total_timeout that the transport test gives its client.
      std::this_thread::sleep_for(1500ms);
      res.set_content("late", "text/plain");
    });
    site.http().Get("/big", [](const httplib::Request&, httplib::Response& res) {
      // Exactly 300,000 bytes. This is the boundary in the limit cases: a limit of 299,999 fails
      // and 300,000 passes.
      res.set_content(std::string(300'000, 'x'), "application/octet-stream");
    });
    // Bodies that do not end by themselves: chunks until the client goes away, with a bound
    // far above every limit so that a client without one still ends.
    site.http().Get("/endless", [](const httplib::Request&, httplib::Response& res) {
      // write_endless already takes (offset, sink), so it is passed straight in as the chunked
      // provider.
      res.set_chunked_content_provider("application/json", write_endless);
    });
    site.http().Get("/huge", [](const httplib::Request&, httplib::Response& res) {
      // Content-Length announces 10 GiB (10 << 30 bytes), but write_endless stops at kServerBound.
      // A client can therefore refuse on the announced size before many bytes arrive.
      res.set_content_provider(std::size_t{10} << 30, "application/octet-stream",
                               [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 return write_endless(offset, sink);
                               });
    });
    site.http().Get("/huge-error", [](const httplib::Request&, httplib::Response& res) {
      // An error status with an oversized body, to check that the head callback still sees the 503
      // before the body is refused.
      res.status = 503;
      res.set_content_provider(std::size_t{10} << 30, "text/html",
                               [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 return write_endless(offset, sink);
                               });
    });
    site.http().Get("/endless-redirect", [](const httplib::Request&, httplib::Response& res) {
      // A redirect whose body never ends; the cases expect the body limit error rather than a
      // follow to /hello.
      res.status = 302;
      res.set_header("Location", "/hello");
      res.set_chunked_content_provider("text/html", write_endless);
    });
    // One handler serves all three paths. substr(7) drops "/moved-", so "/moved-308" gives 308 as
    // the redirect status. X-Target lets each case choose where the redirect leads.
    for (const char* path : {"/moved-307", "/moved-308", "/moved-302"}) {
      site.http().Post(path, [](const httplib::Request& req, httplib::Response& res) {
        const std::string target = req.get_header_value("X-Target");
        res.set_redirect(target, std::stoi(req.path.substr(7)));
      });
    }
    // The GET landing that cross-origin redirects end on; its "landed" body tells the caller the
    // redirect was followed.
    other.http().Get("/landing", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("landed", "text/plain");
    });
    // Echoes the body, so any POST body that reached other.example would show in the response and
    // in the log.
    other.http().Post("/landing", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body, "text/plain");
    });
    other_port.http().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body, "text/plain");
    });
    site.start();
    other.start();
    other_port.start();
    // The other port, and plain http, reach the second server of the site's name.
    const std::string port = std::to_string(other_port.port());
    env = std::make_unique<DevEnv>(std::vector<const FakeServer*>{&site, &other},
                                   std::vector<std::string>{"veldoran.net:8443:127.0.0.1:" + port,
                                                            "veldoran.net:80:127.0.0.1:" + port});
  }

  // 64 << 20 = 67,108,864 bytes. At 64 KiB a chunk, that is 1024 chunks before a fake stops
  // writing.
  static constexpr std::size_t kServerBound = std::size_t{64} << 20;

  // offset is the count of bytes already sent. Past the bound it returns false to end the body;
  // otherwise it returns sink.write's result, so a client that hung up also ends it. After 1024
  // chunks the offset reaches 67,108,864 and writing stops.
  static bool write_endless(std::size_t offset, httplib::DataSink& sink) {
    // A function-local static, built once and shared by every call on every server thread; its
    // initialisation is thread-safe in C++11.
    static const std::string chunk(64 * 1024, ' ');
    if (offset >= kServerBound) return false;
    return sink.write(chunk.data(), chunk.size());
  }

  FakeServer site{{"veldoran.net", "www.veldoran.net"}};
  FakeServer other{{"other.example"}};
  // The site's host name on another port: another origin all the same.
  FakeServer other_port{{"veldoran.net"}};
  // Lives for the whole test; tests that build their own DevEnv make it alongside this one.
  std::unique_ptr<DevEnv> env;
};

// The recorded host is the real name even though the connection goes to loopback. Both User-Agent
// from the client options and X-Test from the request arrive unchanged.
TEST_F(HttpTest, ReachesFakeUnderRealHostNameWithHeadersInOrder) {
  Client client({.user_agent = "UA/1"});
  auto res = client.send({.url = "https://veldoran.net/hello",
                          .headers = {{"Accept", "application/json"}, {"X-Test", "1"}}});
  ASSERT_TRUE(res) << res.error().display();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "hello");
  EXPECT_EQ(res->header("set-cookie"), "a=1");
  auto recorded = site.requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].host, "veldoran.net");
  EXPECT_EQ(recorded[0].header("User-Agent"), "UA/1");
  EXPECT_EQ(recorded[0].header("X-Test"), "1");
  // Nothing asks for compressed answers: bytes written are the bytes served.
  EXPECT_FALSE(recorded[0].header("Accept-Encoding").has_value());
}

// One Client sends three POSTs, and each echo must carry its own index, so no body or header is
// left over between sends.
TEST_F(HttpTest, PostsBodyAndReusesOneClient) {
  Client client;
  for (int i = 0; i < 3; ++i) {
    auto res = client.send({.method = "POST",
                            .url = "https://veldoran.net/echo",
                            .headers = {{"Content-Type", "application/json"}},
                            .body = R"({"n":)" + std::to_string(i) + "}"});
    ASSERT_TRUE(res) << res.error().display();
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(res->body, R"({"n":)" + std::to_string(i) + "}");
  }
}

// Form entries are {name, filename, content_type, content}. The binary content gets an explicit
// length of 6 so the string keeps the bytes past its embedded zero.
TEST_F(HttpTest, SendsAMultipartFormAndTheNextRequestIsPlainAgain) {
  Client client;
  auto form = client.send({.method = "POST",
                           .url = "https://veldoran.net/form",
                           .form = {{"caption", "", "", "hi"},
                                    {"shot", "a.png", "image/png", std::string("\x89PNG\0x", 6)}}});
  ASSERT_TRUE(form) << form.error().display();
  EXPECT_EQ(form->body, "caption=||hi;shot=a.png|image/png|" + std::string("\x89PNG\0x", 6) + ";");
  // The DELETE on the same client must carry no multipart Content-Type or body from the form
  // before it.
  auto plain = client.send({.method = "DELETE", .url = "https://veldoran.net/form"});
  ASSERT_TRUE(plain) << plain.error().display();
  EXPECT_EQ(plain->body, "DELETE [] 0");
  auto get = client.send({.url = "https://veldoran.net/hello"});
  ASSERT_TRUE(get);
  EXPECT_EQ(get->body, "hello");
}

// The third field, true, marks Cookie as sensitive. The redirect to other.example drops it but
// keeps X-Keep, which has no flag.
TEST_F(HttpTest, CrossOriginRedirectDropsSensitiveHeaders) {
  Client client;
  auto res = client.send({.url = "https://veldoran.net/to-other",
                          .headers = {{"Cookie", "veldoran.sid=secret", true}, {"X-Keep", "k"}}});
  ASSERT_TRUE(res) << res.error().display();
  EXPECT_EQ(res->body, "landed");
  auto landed = other.requests();
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_FALSE(landed[0].header("Cookie").has_value());
  EXPECT_EQ(landed[0].header("X-Keep"), "k");
}

// With same_origin_redirects_only, the foreign 302 comes back as the answer and other is never
// contacted. A same-origin 307 is still followed, and it keeps the sensitive cookie.
TEST_F(HttpTest, SameOriginOnlyClientStopsAtForeignRedirect) {
  Client client({.same_origin_redirects_only = true});
  auto res = client.send({.url = "https://veldoran.net/to-other"});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302);
  EXPECT_TRUE(other.requests().empty());

  auto same = client.send({.url = "https://veldoran.net/to-self",
                           .headers = {{"Cookie", "veldoran.sid=secret", true}}});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->body, "hello");
  EXPECT_EQ(site.requests().back().header("Cookie"), "veldoran.sid=secret");
}

// With max_redirects of 3, the /loop chain ends in an error. A redirect to file: is not an error;
// the client returns the 302 itself.
TEST_F(HttpTest, RedirectsAreBoundedAndOnlyHttp) {
  Client client({.max_redirects = 3});
  auto loop = client.send({.url = "https://veldoran.net/loop"});
  ASSERT_FALSE(loop);
  EXPECT_NE(loop.error().text().find("too many redirects"), std::string::npos);

  auto to_file = client.send({.url = "https://veldoran.net/to-file"});
  ASSERT_TRUE(to_file);
  EXPECT_EQ(to_file->status, 302);
}

// Each URL, including one without any scheme, fails with kind Network, and no transfer is made.
TEST_F(HttpTest, RefusesSchemesOtherThanHttp) {
  Client client;
  for (const char* url : {"file:///etc/passwd", "ftp://veldoran.net/x", "gopher://x", "nonsense"}) {
    auto res = client.send({.url = url});
    ASSERT_FALSE(res) << url;
    EXPECT_EQ(res.error().kind(), CoreError::Kind::Network);
  }
}

// rfind(prefix, 0) == 0 checks that a text starts with the prefix. The timeout and refusal texts
// must both begin with "error sending request for url (...)" and the URL.
TEST_F(HttpTest, TransportFailuresKeepTheWordingRulesMatchOn) {
  Client fast({.total_timeout = 300ms});
  auto slow = fast.send({.url = "https://veldoran.net/slow"});
  ASSERT_FALSE(slow);
  EXPECT_NE(slow.error().text().find("timed out"), std::string::npos) << slow.error().text();
  EXPECT_NE(slow.error().text().find("error sending request for url (https://veldoran.net/slow)"),
            std::string::npos)
      << slow.error().text();

  // No one listens on this port.
  Client client;
  // Nothing listens on loopback port 1, so the connection is refused at once.
  auto refused = client.send({.url = "https://127.0.0.1:1/x"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().text().rfind("error sending request for url (https://127.0.0.1:1/x)", 0), 0u)
      << refused.error().text();
  // display() prepends the Network kind's label to the text, which text() leaves out.
  EXPECT_EQ(refused.error().display().rfind("сеть: ", 0), 0u);
}

TEST_F(HttpTest, TlsIsVerified) {
  // Built with only site, and VELDORAN_EXTRA_CA is unset after it. The fake's certificate then has
  // no authority the client accepts, and the request must fail.
  DevEnv no_extra_ca({&site});
  unsetenv("VELDORAN_EXTRA_CA");
  Client client;
  auto res = client.send({.url = "https://veldoran.net/hello"});
  EXPECT_FALSE(res);
}

// The trust is parsed once and shared, yet follows its file: a CA file that changes is read
// again, and one that cannot be read fails the request in libcurl's words, as it did before
// the trust was shared.
TEST_F(HttpTest, TrustFollowsTheCaFile) {
  veldoran::testing::TempDir dir;
  const auto ca = dir.path() / "ca.pem";
  DevEnv with_file({&site});
  veldoran::testing::ScopedEnv extra_ca("VELDORAN_EXTRA_CA", ca.string());
  // A new Client for each send, so each one takes the trust from state shared across clients.
  // refusal yields "(answered)" when a send succeeds, so failure messages print either outcome.
  auto send = [] { return Client().send({.url = "https://veldoran.net/hello"}); };
  auto refusal = [&] {
    auto res = send();
    return res ? std::string("(answered)") : res.error().text();
  };

  // The file does not exist yet.
  EXPECT_NE(refusal().find("error setting certificate file: " + ca.string()), std::string::npos)
      << "no CA file: " << refusal();
  // A file is now present, but it holds no certificate.
  std::ofstream(ca) << "not a certificate\n";
  EXPECT_NE(refusal().find("error setting certificate file: " + ca.string()), std::string::npos)
      << "a file without certificates: " << refusal();
  {
    // Some other authority than the one that signed the fake's certificate: the first of the
    // system's bundle.
    std::ifstream bundle("/etc/ssl/certs/ca-certificates.crt");
    // Copies the bundle up to the first END line. The block closes out before the next request, so
    // the file is flushed by then.
    std::ofstream out(ca);
    for (std::string line; std::getline(bundle, line);) {
      out << line << "\n";
      if (line.starts_with("-----END CERTIFICATE-----")) break;
    }
  }
  EXPECT_NE(refusal().find("certificate"), std::string::npos) << "another authority: " << refusal();
  std::filesystem::copy_file(veldoran::fakes::test_ca_cert(), ca,
                             std::filesystem::copy_options::overwrite_existing);
  // Moves the time forward one second, so the new content is seen as a change even if the copy
  // lands within the earlier write's timestamp.
  std::filesystem::last_write_time(ca,
                                   std::filesystem::last_write_time(ca) + std::chrono::seconds(1));
  auto trusted = send();
  ASSERT_TRUE(trusted) << trusted.error().display();
  EXPECT_EQ(trusted->body, "hello");
  // An unchanged file that has already been trusted keeps working.
  EXPECT_TRUE(send()) << "the same file again";
}

// A CA file that cannot be read fails every connection without being read again for each:
// repaired in place behind the client's back, with its size and time as before, it still
// fails (had anyone read it, the request would now pass), and it is read as soon as its time
// moves on.
TEST_F(HttpTest, AnUnreadableCaFileIsNotReadAgainForEachConnection) {
  veldoran::testing::TempDir dir;
  const auto ca = dir.path() / "ca.pem";
  const std::string good = veldoran::testing::slurp(veldoran::fakes::test_ca_cert());
  // Garbage of the good certificate's exact size, so the repair below leaves the size unchanged.
  veldoran::testing::spit(ca, std::string(good.size(), 'x'));
  // Saved, so the repaired file can be given back its original time.
  const auto stamp = std::filesystem::last_write_time(ca);
  DevEnv with_file({&site});
  veldoran::testing::ScopedEnv extra_ca("VELDORAN_EXTRA_CA", ca.string());
  auto send = [] { return Client().send({.url = "https://veldoran.net/hello"}); };

  const auto first = send();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text(),
            "error sending request for url (https://veldoran.net/hello): "
            "error setting certificate file: " +
                ca.string());

  // Size and time now match the first read; only the content differs.
  std::ofstream(ca, std::ios::binary | std::ios::trunc) << good;
  std::filesystem::last_write_time(ca, stamp);
  // Three more sends, all failing with the first text, show that the file was not parsed again.
  for (int i = 0; i < 3; ++i) {
    const auto again = send();
    ASSERT_FALSE(again) << "the unchanged file was read again";
    EXPECT_EQ(again.error().text(), first.error().text());
  }
  {
    // Plain HTTP needs no authority and still goes through.
    httplib::Server plain;
    plain.Get("/plain", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("plain", "text/plain");
    });
    // Binds to any free loopback port. The jthread joins when the block ends.
    const int port = plain.bind_to_any_port("127.0.0.1");
    std::jthread serving([&] { plain.listen_after_bind(); });
    const auto answer =
        Client().send({.url = "http://127.0.0.1:" + std::to_string(port) + "/plain"});
    // Stopped before the ASSERTs, so an early return cannot leave the jthread's join waiting on a
    // running listen.
    plain.stop();
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer->body, "plain");
  }

  // One second past the stamp is enough for the file to be read again and trusted.
  std::filesystem::last_write_time(ca, stamp + std::chrono::seconds(1));
  const auto repaired = send();
  ASSERT_TRUE(repaired) << repaired.error().text();
  EXPECT_EQ(repaired->body, "hello");
}

// A FIFO named as the CA file fails the connection at once with a missing file's error, and
// the next connection as well: waiting there for a writer would hold the trust's lock, and every
// connection of the process with it. A regular PEM file put there is trusted.
TEST_F(HttpTest, ACaFileThatIsAFifoFailsAtOnceAsAMissingOne) {
  veldoran::testing::TempDir dir;
  const auto ca = dir.path() / "ca.pem";
  DevEnv with_file({&site});
  veldoran::testing::ScopedEnv extra_ca("VELDORAN_EXTRA_CA", ca.string());
  auto send = [] { return Client().send({.url = "https://veldoran.net/hello"}); };

  // Taken with no file present; its text is the expected error for the FIFO.
  const auto missing = send();
  ASSERT_FALSE(missing);
  // 0600 lets only the owner open the FIFO; mkfifo returns 0 on success.
  ASSERT_EQ(::mkfifo(ca.c_str(), 0600), 0);
  for (const char* connection : {"first", "second"}) {
    const auto started = std::chrono::steady_clock::now();
    const auto res = veldoran::testing::finishes_despite_fifo(ca, send);
    // Each of the two connections must finish within one second.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << connection;
    ASSERT_FALSE(res) << connection;
    EXPECT_EQ(res.error().text(), missing.error().text()) << connection;
  }

  // copy_file without overwrite_existing fails when the target exists, so the FIFO is removed
  // first.
  std::filesystem::remove(ca);
  std::filesystem::copy_file(veldoran::fakes::test_ca_cert(), ca);
  const auto trusted = send();
  ASSERT_TRUE(trusted) << trusted.error().text();
  EXPECT_EQ(trusted->body, "hello");
}

// A trusted authority does not stand in for the host check: a name the certificate does not
// carry is refused over the shared trust as well.
TEST_F(HttpTest, TrustedCertificateForAnotherHostIsRefused) {
  DevEnv env({&site}, {"other.example:443:127.0.0.1:" + std::to_string(site.port())});
  Client client;
  ASSERT_TRUE(client.send({.url = "https://veldoran.net/hello"}));
  auto res = client.send({.url = "https://other.example/hello"});
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().text().find("other.example"), std::string::npos) << res.error().text();
}

// The CR LF in the value is refused before any connection, so site logs nothing.
TEST_F(HttpTest, InvalidHeaderValueFailsWithoutSending) {
  Client client;
  auto res = client.send({.url = "https://veldoran.net/hello",
                          .headers = {{"Cookie", "veldoran.sid=a\r\nX-Injected: 1"}}});
  ASSERT_FALSE(res);
  EXPECT_TRUE(site.requests().empty());
}

// stream takes the request, a body callback that returns true to keep going, and an optional head
// callback that sees the status before any body. Its result is the head; chunks summing to 300,000
// show the body is not kept.
TEST_F(HttpTest, StreamsBodyInChunksAndCanAbort) {
  Client client;
  std::size_t total = 0;
  long seen_status = 0;
  auto head = client.stream(
      {.url = "https://veldoran.net/big"},
      [&](std::string_view chunk) {
        total += chunk.size();
        return true;
      },
      [&](const ResponseHead& h) {
        seen_status = h.status;
        return true;
      });
  ASSERT_TRUE(head) << head.error().display();
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(seen_status, 200);
  EXPECT_EQ(total, 300'000u);

  // Returning false from the first chunk aborts the transfer, and stream returns an error.
  auto aborted =
      client.stream({.url = "https://veldoran.net/big"}, [](std::string_view) { return false; });
  EXPECT_FALSE(aborted);
}

// Each case sends, then streams the same request. Both must agree on success and on the error
// text, and the streamed total never passes the limit. For /big with 299,999 the text ends
// "exceeds 299999 bytes".
TEST_F(HttpTest, BodiesPastTheirLimitEndTheTransferWithAnError) {
  struct Case {
    const char* what;
    std::string path;
    std::uint64_t limit;
    bool ok;
  };
  const Case cases[] = {
      {"endless chunked body, default limit", "/endless", kDefaultMaxBodyBytes, false},
      {"announced 10 GiB", "/huge", kDefaultMaxBodyBytes, false},
      {"endless body of a redirect", "/endless-redirect", kDefaultMaxBodyBytes, false},
      {"body one byte over", "/big", 299'999, false},
      {"body exactly at the limit", "/big", 300'000, true},
      {"announced 10 GiB, small limit", "/huge", 1024, false},
  };
  Client client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Request request{.url = "https://veldoran.net" + c.path, .max_body_bytes = c.limit};
    auto sent = client.send(request);
    ASSERT_EQ(sent.has_value(), c.ok) << (sent ? "" : sent.error().text());

    std::uint64_t streamed = 0;
    auto head = client.stream(request, [&](std::string_view chunk) {
      streamed += chunk.size();
      return true;
    });
    ASSERT_EQ(head.has_value(), c.ok);
    EXPECT_LE(streamed, c.limit);
    if (c.ok) continue;
    EXPECT_EQ(sent.error().kind(), CoreError::Kind::Network);
    const std::string expected = "error decoding response body: body of url (https://veldoran.net" +
                                 c.path + ") exceeds " + std::to_string(c.limit) + " bytes";
    EXPECT_EQ(sent.error().text(), expected);
    EXPECT_EQ(head.error().text(), expected);
  }
  // The head of an answer too long to take is still seen: its status may be what matters.
  long status = 0;
  auto refused = client.stream(
      {.url = "https://veldoran.net/huge-error"}, [](std::string_view) { return true; },
      [&](const ResponseHead& h) {
        status = h.status;
        return true;
      });
  ASSERT_FALSE(refused);
  EXPECT_EQ(status, 503);

  // A stream to disk may lift the limit.
  std::uint64_t streamed = 0;
  // kNoBodyLimit lifts the limit. The receiver stops once it has seen twice the default, which
  // shows more than the default got through; the error then names the receiver.
  auto unlimited =
      client.stream({.url = "https://veldoran.net/huge", .max_body_bytes = kNoBodyLimit},
                    [&](std::string_view chunk) {
                      streamed += chunk.size();
                      return streamed < kDefaultMaxBodyBytes * 2;
                    });
  ASSERT_FALSE(unlimited);
  EXPECT_NE(unlimited.error().text().find("aborted by the receiver"), std::string::npos);
  EXPECT_GE(streamed, kDefaultMaxBodyBytes * 2);
}

// A throw from either callback comes back as "aborted by the receiver for url (...): " followed by
// what(). The same client still answers afterwards.
TEST_F(HttpTest, ExceptionsOfReceiversComeBackAsErrors) {
  Client client;
  auto from_body = client.stream({.url = "https://veldoran.net/big"},
                                 [](std::string_view) -> bool { throw std::bad_alloc(); });
  ASSERT_FALSE(from_body);
  EXPECT_EQ(from_body.error().text(),
            "aborted by the receiver for url (https://veldoran.net/big): std::bad_alloc");

  auto from_head = client.stream(
      {.url = "https://veldoran.net/hello"}, [](std::string_view) { return true; },
      [](const ResponseHead&) -> bool { throw std::runtime_error("no room"); });
  ASSERT_FALSE(from_head);
  EXPECT_EQ(from_head.error().text(),
            "aborted by the receiver for url (https://veldoran.net/hello): no room");

  // The client is whole afterwards.
  auto after = client.send({.url = "https://veldoran.net/hello"});
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_EQ(after->body, "hello");
}

// Each case clears all three logs, then POSTs a body with X-Target naming where the redirect
// leads. Cross-origin 307 and 308 come back unfollowed, with an empty body; only the same-origin
// 307 delivers the body to /echo.
TEST_F(HttpTest, ARequestBodyNeverFollowsARedirectToAnotherOrigin) {
  struct Case {
    const char* what;
    std::string from;
    std::string to;
    long status;  // of the answer
    std::string body;
    bool arrives;  // whether the body reached the redirect's target
  };
  const Case cases[] = {
      {"307 to another host", "/moved-307", "https://other.example/landing", 307, "", false},
      {"308 to another host", "/moved-308", "https://other.example/landing", 308, "", false},
      {"307 to another port", "/moved-307", "https://veldoran.net:8443/echo", 307, "", false},
      {"308 to another scheme", "/moved-308", "http://veldoran.net/echo", 308, "", false},
      {"307 on the same origin", "/moved-307", "/echo", 201, "password=secret", true},
      // A 302 turns the POST into a GET without body, which may go anywhere.
      {"302 to another host", "/moved-302", "https://other.example/landing", 200, "landed", false},
  };
  Client client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    site.clear_requests();
    other.clear_requests();
    other_port.clear_requests();
    auto res = client.send({.method = "POST",
                            .url = "https://veldoran.net" + c.from,
                            .headers = {{"X-Target", c.to}},
                            .body = "password=secret"});
    ASSERT_TRUE(res) << res.error().text();
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
    std::vector<fakes::RecordedRequest> elsewhere = other.requests();
    // other_port is included because :8443 and plain http lead there.
    for (auto& r : other_port.requests()) elsewhere.push_back(r);
    for (const auto& r : elsewhere) EXPECT_NE(r.body, "password=secret") << r.path;
    const auto at_site = site.requests();
    // Arrival means site saw the original POST plus a second request, the followed one, carrying
    // the same body.
    const bool arrived = at_site.size() == 2 && at_site[1].body == "password=secret";
    EXPECT_EQ(arrived, c.arrives);
  }
}

// Letters, digits and *-._ pass through, a space becomes '+', and every other byte becomes %XX in
// upper-case hex, '~' included. For example, "a&b" becomes "a%26b", and the empty string stays
// empty.
TEST(HttpHelpers, FormEncodeKeepsOnlyTheUnreservedSet) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"abcXYZ019*-._", "abcXYZ019*-._"},
      {"a b", "a+b"},
      {"a&b=c/d?", "a%26b%3Dc%2Fd%3F"},
      {"~", "%7E"},
      {"Привет", "%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(form_encode(c.in), c.out) << c.in;
}

// origin_of lower-cases scheme and host, drops path and query, and keeps a port that is written
// out. A URL without an authority, or a relative one, gives an empty result. is_valid_header_value
// accepts tab, space and visible ASCII, and refuses LF and DEL.
TEST(HttpHelpers, OriginAndHeaderValueChecks) {
  EXPECT_EQ(origin_of("HTTPS://Veldoran.NET/api/x?y=1"), "https://veldoran.net");
  EXPECT_EQ(origin_of("http://localhost:8080/x"), "http://localhost:8080");
  EXPECT_FALSE(origin_of("javascript:alert(1)"));
  EXPECT_FALSE(origin_of("/relative/path"));
  EXPECT_TRUE(is_valid_header_value("a\tb ~"));
  EXPECT_FALSE(is_valid_header_value("a\nb"));
  EXPECT_FALSE(is_valid_header_value(std::string("a\x7f", 2)));
}

}  // namespace
}  // namespace veldoran::core::http

// The API client against loopback fakes reached under the site's real host name.
#include "core/site/api_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/fakes/lib/fake_server.h"
#include "tests/fakes/lib/site_fake.h"
#include "tests/unit/test_support.h"

namespace veldoran::core {
namespace {

using fakes::DevEnv;
using fakes::FakeServer;
using fakes::RawHttpsServer;
using fakes::ScriptedAnswer;
using fakes::SiteFake;
using std::chrono::milliseconds;

// Every request built by request_for carries this session cookie unless a test passes another, and
// the wire tests compare the received Cookie header against it verbatim.
constexpr const char* kCookie = "veldoran.sid=abc123";

// Starts from settings_defaults so that only the API base URL and the session cookie differ
// between tests; the result is shared and immutable, as ApiRequest holds it.
std::shared_ptr<const Settings> settings_with(std::string api_url, std::string cookie) {
  Settings s = settings_defaults();
  s.api_url = std::move(api_url);
  s.session_cookie = std::move(cookie);
  return std::make_shared<const Settings>(std::move(s));
}

// Each call builds a fresh HTTP client, so no connection or cookie state carries between requests
// in a test. EXPECT rather than ASSERT is used because gtest's ASSERT only works in void
// functions; on failure the client is null and the later send fails visibly.
ApiRequest request_for(std::string path, std::string cookie = kCookie,
                       std::string api_url = "https://veldoran.net") {
  auto client = build_http_client();
  EXPECT_TRUE(client.has_value());
  ApiRequest request;
  // A failed build leaves a null client instead of throwing, so the test keeps running and reports
  // the expectation above.
  request.client = client.value_or(nullptr);
  request.settings = settings_with(std::move(api_url), std::move(cookie));
  request.path = std::move(path);
  return request;
}

using testing::RecordingSleeper;

// A loopback port that nobody listens on.
int closed_port() {
  // Binding a zero-initialised address asks the kernel for a free ephemeral loopback port; closing
  // the socket afterwards leaves that port with no listener, so connecting to it is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // getsockname fills in the port the kernel chose, which bind itself does not report.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The port comes back in network byte order and is converted for use in a host:port string.
  return ntohs(addr.sin_port);
}

// The library server records a request only after it has answered it.
std::vector<fakes::RecordedRequest> settled_requests(const FakeServer& server, std::size_t want) {
  // Polls every 5 ms for up to 5 seconds; if the count is never reached it returns what it has, so
  // the caller's size assertion reports the shortfall instead of hanging.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto seen = server.requests();
  while (seen.size() < want && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(milliseconds(5));
    seen = server.requests();
  }
  return seen;
}

// Keeps names in arrival order and with duplicates, which the header-order check relies on.
std::vector<std::string> header_names(const fakes::RecordedRequest& r) {
  std::vector<std::string> names;
  for (const auto& [name, value] : r.headers) names.push_back(name);
  return names;
}

// Normalisation trims Unicode white space, keeps only the part before the first semicolon, and
// prefixes the session cookie name when the value does not already start with it; for example "
// abc ;x" trims to "abc" and becomes the named pair. White space inside the value is kept.
TEST(ApiClientText, NormalizeSessionCookie) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"   \t ", ""},
      {"veldoran.sid=abc", "veldoran.sid=abc"},
      {"  veldoran.sid=abc; Path=/; HttpOnly  ", "veldoran.sid=abc"},
      {"abc", "veldoran.sid=abc"},
      {"abc; Path=/", "veldoran.sid=abc"},
      {" abc ;x", "veldoran.sid=abc"},
      // White space is Unicode's: no-break, ideographic and line-tabulation spaces go too.
      {"\u00a0\u3000abc\v\u0085", "veldoran.sid=abc"},
      {"\u2003\u2028", ""},
      {"a\u00a0b", "veldoran.sid=a\u00a0b"},
      // The name is case-sensitive: another spelling is a bare value.
      {"Veldoran.sid=abc", "veldoran.sid=Veldoran.sid=abc"},
  };
  // Streaming the input into the failure message identifies which case failed.
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_session_cookie(in), want) << in;
}

// The session cookie is looked up only in Set-Cookie headers, cut at its first semicolon with
// trailing white space dropped, and a header containing disallowed bytes is skipped in favour of a
// later one.
TEST(ApiClientText, SessionCookieFromResponseHeaders) {
  using H = std::vector<http::Header>;
  struct Case {
    H headers;
    std::optional<std::string> want;
  };
  // A missing session cookie yields nullopt, not an empty string, so callers can tell "no new
  // session" apart from a blank one.
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{{"Content-Type", "application/json"}}, std::nullopt},
      {{{"Set-Cookie", "theme=dark; Path=/"}}, std::nullopt},
      // Another cookie first, then the session with attributes.
      {{{"Set-Cookie", "theme=dark; Path=/"},
        {"Set-Cookie", "veldoran.sid=s%3Aabc.def; Path=/; HttpOnly; Secure; SameSite=Lax"}},
       "veldoran.sid=s%3Aabc.def"},
      // Header names are not case-sensitive; the first match wins.
      {{{"set-cookie", "veldoran.sid=first; Path=/"}, {"SET-COOKIE", "veldoran.sid=second"}},
       "veldoran.sid=first"},
      // Found anywhere in the value.
      {{{"Set-Cookie", "x=1, veldoran.sid=inner ; Path=/"}}, "veldoran.sid=inner"},
      // Bytes outside tab and 32–126 disqualify a header, the next one is taken.
      {{{"Set-Cookie", "veldoran.sid=bad\x01; Path=/"}, {"Set-Cookie", "veldoran.sid=good"}},
       "veldoran.sid=good"},
      {{{"Set-Cookie", "veldoran.sid=\xd0\xb6; Path=/"}}, std::nullopt},
      {{{"Set-Cookie", "veldoran.sid=tab\tok"}}, "veldoran.sid=tab\tok"},
      // The name itself is case-sensitive.
      {{{"Set-Cookie", "VELDORAN.SID=x"}}, std::nullopt},
  };
  // The cases are indexed because a header vector cannot be streamed into a failure message.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(session_cookie_from_response(cases[i].headers), cases[i].want) << "case " << i;
  }
}

TEST(ApiClientText, UrlBuilding) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"https://veldoran.net", "/api/login", "https://veldoran.net/api/login"},
      {"https://veldoran.net//", "/api/profile", "https://veldoran.net/api/profile"},
      {"https://veldoran.net", "https://cdn.example.org/x?y=1", "https://cdn.example.org/x?y=1"},
      {"https://veldoran.net", "httpfoo", "httpfoo"},
      // Only the four exact characters count as a whole URL.
      {"https://veldoran.net", "HTTPS://x", "https://veldoran.netHTTPS://x"},
      // Plain http to the maker's domains is upgraded; a local site keeps http.
      {"http://veldoran.net", "/api/login", "https://veldoran.net/api/login"},
      {"http://www.veldoran.net", "/a", "https://www.veldoran.net/a"},
      {"https://veldoran.net", "http://tg.veldoran.net/a", "https://tg.veldoran.net/a"},
      {"http://localhost", "/api/login", "http://localhost/api/login"},
      {"http://127.0.0.1", "/a", "http://127.0.0.1/a"},
      // A port does not keep the maker's domains on plain http.
      {"https://veldoran.net", "http://veldoran.net:8080/a", "https://veldoran.net:8080/a"},
      {"https://veldoran.net", "http://localhost:8080/a", "http://localhost:8080/a"},
  };
  // The base and path are shown on failure because several cases share a base.
  for (const auto& [base, path, want] : cases) {
    EXPECT_EQ(api_url_for(base, path), want) << base << " + " << path;
  }
}

// Both URLs are compared as origins after the base is upgraded, so an http base still matches its
// https address. Subdomains, look-alike suffixes and other ports are different origins, and plain
// http qualifies only for loopback hosts.
TEST(ApiClientText, CookieGoesOnlyToTheSiteOrigin) {
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"https://veldoran.net", "https://veldoran.net/api/x", true},
      {"http://veldoran.net", "https://veldoran.net/api/x", true},
      {"https://veldoran.net", "https://www.veldoran.net/api/x", false},
      {"https://veldoran.net", "https://evil.example/api/x", false},
      {"https://veldoran.net", "https://veldoran.net.evil.example/x", false},
      {"http://localhost", "http://localhost/api/x", true},
      {"http://localhost", "https://veldoran.net/api/x", false},
      // Another port is another origin; plain http only to a loopback host, any port.
      {"https://veldoran.net", "https://veldoran.net:8443/api/x", false},
      {"http://localhost:8080", "http://localhost:8080/api/x", true},
      {"http://[::1]:8080", "http://[::1]:8080/api/x", true},
      {"http://cdn.example.org", "http://cdn.example.org/api/x", false},
  };
  // The cookie decision is a pure function of the two strings, so it is tested without any server.
  for (const auto& [base, url, want] : cases) {
    EXPECT_EQ(cookie_allowed_for(base, url), want) << base << " → " << url;
  }
}

// site_error_text accepts only a string "error" and otherwise returns the fallback.
// site_error_value returns any value stored under "error", null included, and uses the fallback
// only when the key is absent.
TEST(ApiClientText, AnswerVocabulary) {
  EXPECT_EQ(need_auth_response(), (nlohmann::json{{"ok", false}, {"needAuth", true}}));
  const nlohmann::json with_text = {{"error", "Бан"}};
  const nlohmann::json with_number = {{"error", 5}};
  const nlohmann::json with_null = {{"error", nullptr}};
  EXPECT_EQ(site_error_text(with_text, "x"), "Бан");
  EXPECT_EQ(site_error_text(with_number, "x"), "x");
  EXPECT_EQ(site_error_text(nlohmann::json::array(), "x"), "x");
  EXPECT_EQ(site_error_value(with_number, "x"), 5);
  EXPECT_EQ(site_error_value(with_null, "x"), nullptr);
  EXPECT_EQ(site_error_value(nlohmann::json::object(), "x"), "x");
}

// Every URL in the message loses its query, whether it stands in parentheses or bare, and however
// many URLs there are; text without a URL passes through unchanged.
TEST(ApiClientText, ErrorsForTheLogLoseTheQueriesOfTheirAddresses) {
  const std::pair<std::string, std::string> cases[] = {
      {"error sending request for url (https://veldoran.net/api/launcher/auth/poll?code=AB%2FC): "
       "Couldn't connect to server",
       "error sending request for url (https://veldoran.net/api/launcher/auth/poll): Couldn't "
       "connect to server"},
      {"aborted by the receiver for url (https://veldoran.net/a?x=1&y=2)",
       "aborted by the receiver for url (https://veldoran.net/a)"},
      {"HTTP status 500 for url https://veldoran.net/b?t=1 and https://veldoran.net/c?u=2",
       "HTTP status 500 for url https://veldoran.net/b and https://veldoran.net/c"},
      {"operation timed out", "operation timed out"},
  };
  for (const auto& [text, logged] : cases) {
    // The text is wrapped as a network error because loggable_error_text takes a CoreError, not a
    // string.
    EXPECT_EQ(loggable_error_text(CoreError::network(text)), logged) << text;
  }
}

// [[…[]…]] with `depth` arrays, built without recursion.
nlohmann::json nested_arrays(int depth) {
  // depth 1 is a single empty array; each loop pass wraps the value once more, so depth 127 gives
  // 127 nested arrays.
  nlohmann::json value = nlohmann::json::array();
  // Moving the value into the new array avoids copying an ever-deeper tree on each pass.
  for (int i = 1; i < depth; ++i) value = nlohmann::json::array({std::move(value)});
  return value;
}

// read_lenient turns any unusable body into an empty object, while read_strict reports it as a
// network error. Nesting is capped so that 127 levels pass and 128 fail, and a NUL byte anywhere
// rejects the body instead of letting the parser stop early.
TEST(ApiClientBodies, LenientAndStrictReading) {
  struct Case {
    std::string body;
    nlohmann::json lenient;
    bool strict_ok;
  };
  const std::vector<Case> cases = {
      {"", nlohmann::json::object(), false},
      {"<!doctype html><html>Bad gateway</html>", nlohmann::json::object(), false},
      {"{\"a\":1", nlohmann::json::object(), false},
      {"{\"a\":1}", {{"a", 1}}, true},
      // The JSON library would stop at the NUL and miss the page after it.
      {std::string("{\"a\":1}\0<html>", 14), nlohmann::json::object(), false},
      {std::string("{\"a\":1}\0", 8), nlohmann::json::object(), false},
      {"[1,2]", {1, 2}, true},
      {" \"text\" ", "text", true},
      // Nesting that deep would overflow the stack of whoever copies or writes the value.
      {std::string(100'000, '[') + std::string(100'000, ']'), nlohmann::json::object(), false},
      {std::string(128, '[') + std::string(128, ']'), nlohmann::json::object(), false},
      {std::string(127, '[') + std::string(127, ']'), nested_arrays(127), true},
      // Brackets inside strings are text, not nesting.
      {"{\"s\":\"" + std::string(500, '[') + "\\\"{\"}",
       {{"s", std::string(500, '[') + "\"{"}},
       true},
  };
  // A fresh response per case with status 200 isolates the body handling from any status logic.
  for (const auto& c : cases) {
    ApiResponse response;
    response.status = 200;
    response.body = c.body;
    // Only the first 60 characters are shown, because some bodies are 200,000 characters long.
    const std::string shown = c.body.substr(0, 60);
    EXPECT_EQ(read_lenient(response), c.lenient) << shown;
    auto strict = read_strict(response);
    EXPECT_EQ(strict.has_value(), c.strict_ok) << shown;
    if (!strict) {
      // Strict failures are classed as network errors, so the retry and display paths treat them
      // like a broken transfer.
      EXPECT_EQ(strict.error().kind(), CoreError::Kind::Network);
      // The player sees the broken-transfer hint around the decoder's own description.
      EXPECT_TRUE(strict.error().display().starts_with(
          "сеть: обрыв загрузки (error decoding response body: "))
          << strict.error().display();
      EXPECT_TRUE(strict.error().display().ends_with("лаунчер сам перезапросит файл"));
    } else {
      // When strict reading succeeds it must agree exactly with the lenient result.
      EXPECT_EQ(*strict, c.lenient);
    }
  }
}

// The raw server answers every request with 200 and "{}" and records headers in wire order; DevEnv
// points the site's host name at it. The client's own headers must appear in a fixed relative
// order, with the transport's Host and User-Agent the only extras.
TEST(ApiClientWire, HeadersInOrderWithCookieAndUserAgent) {
  RawHttpsServer raw({"veldoran.net"}, {200, {}, "{}"});
  DevEnv env({}, {raw.connect_to_entries()});

  auto get = request_for("/api/auth/check");
  auto answer = send_request_once(get);
  ASSERT_TRUE(answer.has_value()) << answer.error().display();

  auto post = request_for("/api/login");
  post.method = "POST";
  // nlohmann::json stores object keys sorted, so the serialised body lists password before
  // username regardless of how it was written here.
  post.body = nlohmann::json{{"username", "player"}, {"password", "pass word"}};
  ASSERT_TRUE(send_request_once(post).has_value());

  auto requests = raw.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& g = requests[0];
  EXPECT_EQ(g.method, "GET");
  EXPECT_EQ(g.target, "/api/auth/check");
  EXPECT_EQ(g.host, "veldoran.net");
  const std::vector<std::string> own = {"Accept", "Cache-Control", "Pragma", "X-Veldoran-Launcher",
                                        "Cookie"};
  // Headers the transport adds are filtered out before comparing, so only the client's own order
  // is checked.
  std::vector<std::string> seen;
  for (const auto& name : header_names(g)) {
    if (std::find(own.begin(), own.end(), name) != own.end()) seen.push_back(name);
  }
  EXPECT_EQ(seen, own);
  EXPECT_EQ(g.header("Accept"), "application/json");
  EXPECT_EQ(g.header("Cache-Control"), "no-store");
  EXPECT_EQ(g.header("Pragma"), "no-cache");
  EXPECT_EQ(g.header("X-Veldoran-Launcher"), "Veldoran-Launcher/1.5.84");
  EXPECT_EQ(g.header("Cookie"), kCookie);
  EXPECT_EQ(g.header("User-Agent"), "Veldoran-Launcher-Rust/1.5.84");
  // A GET without a body must not claim a content type.
  EXPECT_FALSE(g.header("Content-Type").has_value());
  // Nothing beyond the transport's own headers and ours.
  for (const auto& name : header_names(g)) {
    // Any header outside this set means the client added something unlisted.
    const bool known = std::find(own.begin(), own.end(), name) != own.end() || name == "Host" ||
                       name == "User-Agent";
    EXPECT_TRUE(known) << "unexpected header " << name;
  }

  const auto& p = requests[1];
  EXPECT_EQ(p.method, "POST");
  EXPECT_EQ(p.header("Content-Type"), "application/json");
  EXPECT_EQ(p.body, R"({"password":"pass word","username":"player"})");
  EXPECT_EQ(p.header("Cookie"), kCookie);
}

// An empty cookie, or one with a control byte or line feed, is dropped from the request while the
// request itself still goes out with its other headers, so no injected header line reaches the
// server.
TEST(ApiClientWire, CookieLeftOutWhenEmptyOrNotAHeaderValue) {
  RawHttpsServer raw({"veldoran.net"}, {200, {}, "{}"});
  DevEnv env({}, {raw.connect_to_entries()});
  for (const std::string& cookie : {std::string(), std::string("veldoran.sid=a\x01z"),
                                    std::string("veldoran.sid=a\nX-Injected: 1")}) {
    // Each cookie goes through a fresh request and the whole send must succeed, not just the
    // header check.
    auto answer = send_request_once(request_for("/api/profile", cookie));
    ASSERT_TRUE(answer.has_value()) << answer.error().display();
  }
  for (const auto& r : raw.requests()) {
    EXPECT_FALSE(r.header("Cookie").has_value());
    EXPECT_FALSE(r.header("X-Injected").has_value());
    EXPECT_EQ(r.header("X-Veldoran-Launcher"), "Veldoran-Launcher/1.5.84");
  }
}

// A whole URL on another host and a redirect to it both reach the other server without the cookie.
// Requests to the site, including one sent with a whole URL and one whose base was given as http,
// carry it.
TEST(ApiClientWire, CookieNeverLeavesTheSiteOrigin) {
  FakeServer site({"veldoran.net"});
  FakeServer other({"cdn.example.org"});
  site.http().Get("/api/hop", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("https://cdn.example.org/landing");
  });
  site.http().Get("/api/same", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  other.http().Get("/landing", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  other.http().Get("/direct", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  site.start();
  other.start();
  DevEnv env({&site, &other});

  // A whole URL on another host, and a redirect to it.
  ASSERT_TRUE(send_request_once(request_for("https://cdn.example.org/direct")).has_value());
  // The redirect is followed: the final status comes from the landing page on the other server.
  auto hop = send_request_once(request_for("/api/hop"));
  ASSERT_TRUE(hop.has_value()) << hop.error().display();
  EXPECT_EQ(hop->status, 200);
  // A whole URL on the site itself, and the site asked over http: the cookie goes, over TLS.
  ASSERT_TRUE(send_request_once(request_for("https://veldoran.net/api/same")).has_value());
  auto upgraded = send_request_once(request_for("/api/same", kCookie, "http://veldoran.net"));
  ASSERT_TRUE(upgraded.has_value()) << upgraded.error().display();

  // The fake server records a request only after answering it, so the counts are polled until both
  // landings are settled.
  auto landed = settled_requests(other, 2);
  ASSERT_EQ(landed.size(), 2u);
  for (const auto& r : landed) {
    EXPECT_FALSE(r.header("Cookie").has_value()) << r.path;
    EXPECT_EQ(r.header("X-Veldoran-Launcher"), "Veldoran-Launcher/1.5.84");
  }
  // Site order is the redirecting request, the whole-URL request, then the upgraded one.
  auto at_site = settled_requests(site, 3);
  ASSERT_EQ(at_site.size(), 3u);
  EXPECT_EQ(at_site[0].header("Cookie"), kCookie);  // the redirecting request itself
  EXPECT_EQ(at_site[1].header("Cookie"), kCookie);
  EXPECT_EQ(at_site[2].header("Cookie"), kCookie);
}

// The provider announces 100 bytes but writes 6 and then stops, so the status line and headers
// arrive intact while the body is cut short. The answer therefore succeeds with body_error set,
// and strict reading turns that into a broken-transfer error.
TEST(ApiClientBodies, BodyBrokenOffAfterTheHead) {
  FakeServer site({"veldoran.net"});
  site.http().Get("/api/profile", [](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_content_provider(100, "application/json",
                             [](std::size_t, std::size_t, httplib::DataSink& sink) {
                               sink.write("{\"user", 6);
                               return false;
                             });
  });
  site.start();
  DevEnv env({&site});
  auto answer = send_request_once(request_for("/api/profile"));
  ASSERT_TRUE(answer.has_value()) << answer.error().display();
  EXPECT_EQ(answer->status, 200);
  ASSERT_TRUE(answer->body_error.has_value());
  EXPECT_EQ(read_lenient(*answer), nlohmann::json::object());
  auto strict = read_strict(*answer);
  ASSERT_FALSE(strict.has_value());
  EXPECT_TRUE(strict.error().display().starts_with("сеть: обрыв загрузки (error "))
      << strict.error().display();
}

// The server streams 64 KiB chunks of spaces. The client stops reading at kDefaultMaxBodyBytes,
// keeps at most that much body and records the overrun in body_error, naming the URL and the
// limit.
TEST(ApiClientBodies, AnswerPastTheSizeLimitIsABrokenBody) {
  FakeServer site({"veldoran.net"});
  // Endless but for a bound far past the limit, so a client without one still ends.
  site.http().Get("/api/feed", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json",
                                     [](std::size_t offset, httplib::DataSink& sink) {
                                       static const std::string chunk(64 * 1024, ' ');
                                       // 64 << 20 is 64 MiB, the bound that ends the stream even
                                       // for a client that never stops reading.
                                       if (offset >= (std::size_t{64} << 20)) return false;
                                       return sink.write(chunk.data(), chunk.size());
                                     });
  });
  site.start();
  DevEnv env({&site});
  auto answer = send_request_once(request_for("/api/feed"));
  ASSERT_TRUE(answer.has_value()) << answer.error().display();
  EXPECT_EQ(answer->status, 200);
  EXPECT_LE(answer->body.size(), http::kDefaultMaxBodyBytes);
  ASSERT_TRUE(answer->body_error.has_value());
  EXPECT_EQ(*answer->body_error,
            "error decoding response body: body of url (https://veldoran.net/api/feed) exceeds " +
                std::to_string(http::kDefaultMaxBodyBytes) + " bytes");
  EXPECT_EQ(read_lenient(*answer), nlohmann::json::object());
  EXPECT_FALSE(read_strict(*answer).has_value());
}

// A 307 redirect would repeat the method and body on the new host; the client instead returns the
// 307 itself, which is_success rejects, and the other server never receives the credentials.
TEST(ApiClientWire, SignInBodyNeverFollowsARedirectOffTheSite) {
  FakeServer site({"veldoran.net"});
  FakeServer other({"cdn.example.org"});
  site.http().Post("/api/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("https://cdn.example.org/api/login", 307);
  });
  other.http().Post("/api/login", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.body, "application/json");
  });
  site.start();
  other.start();
  DevEnv env({&site, &other});
  auto login = request_for("/api/login");
  login.method = "POST";
  login.body = nlohmann::json{{"username", "player"}, {"password", "secret"}};
  auto answer = send_request_once(login);
  ASSERT_TRUE(answer.has_value()) << answer.error().display();
  EXPECT_EQ(answer->status, 307);
  EXPECT_FALSE(is_success(*answer));
  EXPECT_TRUE(other.requests().empty());
}

// Statuses 5xx and 429 are retried with waits growing by 350 ms per retry, so 350 then 700; 401
// and 404 are returned at once. The last answer is returned even when it is still a failure. Zero
// attempts still makes one try, and two attempts allow one retry.
TEST(ApiClientRetry, ScheduleOnStatuses) {
  struct Case {
    std::vector<int> statuses;
    std::uint32_t attempts;
    long final_status;
    std::vector<milliseconds> waits;
  };
  const std::vector<Case> cases = {
      {{500, 500, 500}, 3, 500, {milliseconds(350), milliseconds(700)}},
      {{500, 200}, 3, 200, {milliseconds(350)}},
      {{429, 503, 201}, 3, 201, {milliseconds(350), milliseconds(700)}},
      {{404}, 3, 404, {}},
      {{401}, 3, 401, {}},
      {{503}, 0, 503, {}},
      {{502, 502}, 2, 502, {milliseconds(350)}},
  };
  for (const auto& c : cases) {
    SiteFake site;
    for (int status : c.statuses) {
      // Scripted answers are served in order, one per request to the path.
      site.script("GET", "/api/profile", {.status = status, .body = "{\"n\":1}"});
    }
    site.start();
    DevEnv env({&site.server()});
    RecordingSleeper sleeper;
    auto request = request_for("/api/profile");
    request.attempts = c.attempts;
    // The recording sleeper captures the waits instead of sleeping, so the schedule is checked
    // exactly and the test stays fast.
    auto answer = send_with_retry(request, sleeper.sleeper());
    ASSERT_TRUE(answer.has_value()) << answer.error().display();
    EXPECT_EQ(answer->status, c.final_status);
    EXPECT_EQ(answer->body, "{\"n\":1}");
    EXPECT_EQ(sleeper.waits, c.waits) << "statuses from " << c.statuses.front();
    // One request per wait plus the first, so no retry happens beyond the waits recorded.
    EXPECT_EQ(site.requests_to("/api/profile").size(), c.waits.size() + 1);
  }
}

// Every connection is refused, and unlike status retries a wait follows each of the three tries,
// including the last, giving 350, 700 and 1050 ms. The returned error is the last transport
// failure, showing the URL without a query.
TEST(ApiClientRetry, TransportFailuresWaitAfterEveryTryAndKeepTheLast) {
  // The resolve entry maps the site's port 443 to the closed loopback port, so the real host name
  // still appears in the request URL.
  DevEnv env({}, {"veldoran.net:443:127.0.0.1:" + std::to_string(closed_port())});
  RecordingSleeper sleeper;
  auto answer = get_with_retry(request_for("/").client, settings_with("https://veldoran.net", ""),
                               "/api/retention", sleeper.sleeper());
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(sleeper.waits,
            (std::vector<milliseconds>{milliseconds(350), milliseconds(700), milliseconds(1050)}));
  EXPECT_EQ(answer.error().kind(), CoreError::Kind::Network);
  EXPECT_TRUE(answer.error().display().starts_with(
      "сеть: error sending request for url (https://veldoran.net/api/retention)"))
      << answer.error().display();
}

// send_request_once returns a 503 as an ordinary answer and makes exactly one request.
TEST(ApiClientRetry, SingleSendDoesNotRetry) {
  SiteFake site;
  site.script("GET", "/api/profile", {.status = 503, .body = "busy"});
  site.start();
  DevEnv env({&site.server()});
  auto answer = send_request_once(request_for("/api/profile"));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 503);
  EXPECT_EQ(site.requests_to("/api/profile").size(), 1u);
}

// The fake answers after 700 ms while the client gives up after 200 ms in total, so the send fails
// and the error keeps the transport's "timed out" wording behind the network prefix.
TEST(ApiClientWire, TimeoutIsReportedInTheTransportWording) {
  SiteFake site;
  site.script("GET", "/api/profile", {.body = "{}", .delay = milliseconds(700)});
  site.start();
  DevEnv env({&site.server()});
  auto request = request_for("/api/profile");
  // The site's own 60 s limit with a shorter clock: the same client type, built by hand.
  http::ClientOptions quick;
  quick.total_timeout = milliseconds(200);
  // Replacing the client keeps the request otherwise identical to what request_for builds.
  request.client = std::make_shared<http::Client>(quick);
  auto answer = send_request_once(request);
  ASSERT_FALSE(answer.has_value());
  EXPECT_NE(answer.error().display().find("timed out"), std::string::npos)
      << answer.error().display();
  EXPECT_TRUE(answer.error().display().starts_with("сеть: "));
}

// The header helpers also work on a hand-built transport request. A cookie containing CR LF is
// refused by the transport itself before anything is sent, which the unchanged request count
// confirms.
TEST(ApiClientWire, HandBuiltRequestHeaders) {
  RawHttpsServer raw({"veldoran.net"}, {200, {}, "{}"});
  DevEnv env({}, {raw.connect_to_entries()});
  auto client = build_http_client();
  ASSERT_TRUE(client.has_value());

  http::Request good;
  good.url = "https://veldoran.net/launcher/updater-beta/download";
  good = request_header_launcher(std::move(good), "Veldoran-Launcher/1.5.84");
  good = request_header_cookie(std::move(good), kCookie);
  ASSERT_TRUE((*client)->send(good).has_value());
  auto requests = raw.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Cookie"), kCookie);
  EXPECT_EQ(requests[0].header("X-Veldoran-Launcher"), "Veldoran-Launcher/1.5.84");

  http::Request bad;
  bad.url = "https://veldoran.net/x";
  bad = request_header_cookie(std::move(bad), "veldoran.sid=a\r\nEvil: 1");
  auto refused = (*client)->send(bad);
  ASSERT_FALSE(refused.has_value());
  // Still one request: the refused send never reached the server.
  EXPECT_EQ(raw.requests().size(), 1u);
}

}  // namespace
}  // namespace veldoran::core

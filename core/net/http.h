// The one HTTP module: every network request of the launcher goes through it.
//
// Only http and https reach libcurl; TLS is always verified; redirects are followed by this
// module (bounded), and a redirect that leaves the request's scheme and host drops the
// headers marked `sensitive` (the session cookie) or, with `same_origin_redirects_only`, is
// not followed at all. A request body is never sent to another origin than the first: a
// redirect that would carry it there (307, 308) is not followed and is the answer.
//
// Every body has a size limit (`Request::max_body_bytes`), so a broken or hostile server
// cannot grow the launcher's memory without end. No exception thrown by a receiver leaves
// through libcurl: it ends the transfer and the call fails.
//
// Two development settings, read once from the environment, let tests reach loopback fakes
// under the real host names; nothing else in the code knows about tests:
//   VELDORAN_CONNECT_TO  entries "host:port:connect-host:connect-port" separated by ";"
//                        (libcurl's CURLOPT_CONNECT_TO form)
//   VELDORAN_EXTRA_CA    a PEM file of certificate authorities trusted besides the system's
//
// Transport failures are CoreError::network values whose text keeps the wording that later
// rules match on: "error sending request for url (URL): …", "operation timed out …"
// (contains "timed out"), "error decoding response body: …", "connection reset …".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"

namespace veldoran::core::http {

struct Header {
  std::string name;
  std::string value;
  // Dropped when a redirect leaves the original scheme and host.
  bool sensitive = false;
};

// The limit of a body held in memory when the caller sets none: a site answer or a JSON
// document of the game's or a loader's hosts is far smaller.
inline constexpr std::uint64_t kDefaultMaxBodyBytes = 8ull * 1024 * 1024;
// For a body streamed to disk whose size is not known beforehand.
inline constexpr std::uint64_t kNoBodyLimit = std::numeric_limits<std::uint64_t>::max();
// The low-speed limit of a large file streamed to disk (`ClientOptions::low_speed_bytes` and
// `low_speed_time`): a transfer that moves less than 1 KiB per second for 30 s has stalled. A
// slow line still does better; a dead or trickling one would otherwise never end.
inline constexpr long kLargeFileLowSpeedBytes = 1024;
inline constexpr std::chrono::seconds kLargeFileLowSpeedTime{30};

// One part of a multipart/form-data body: a file part when it has a file name, else a plain
// field.
struct FormFile {
  std::string field;
  std::string file_name;
  std::string content_type;
  std::string content;
};

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent in this order, after nothing else of the module's own (see ClientOptions).
  std::vector<Header> headers;
  std::optional<std::string> body;
  // When not empty, the body is multipart/form-data of these parts (libcurl writes the
  // boundary and the Content-Type header); `body` is then not sent. Treated as a body by
  // redirects.
  std::vector<FormFile> form;
  // The most body bytes accepted, by `send` and `stream` alike (redirect bodies count too).
  // A `Content-Length` announcing more (checked once `on_head` has seen the head), or a body
  // that grows past it, ends the transfer with the network error "error decoding response
  // body: body of url (URL) exceeds N bytes".
  std::uint64_t max_body_bytes = kDefaultMaxBodyBytes;
  // When set, asked while the transfer runs: often while data arrives, about once a second while
  // none does (connecting, a stalled body). True ends the transfer at once through libcurl's own
  // progress callback, and the call fails with the network error "request cancelled for url
  // (URL)".
  std::function<bool()> cancelled;
};

struct ClientOptions {
  // Whole request, connect to last body byte. Zero means no limit.
  std::chrono::milliseconds total_timeout{60'000};
  std::chrono::milliseconds connect_timeout{15'000};
  // Gives up on a transfer slower than `low_speed_bytes` per second for `low_speed_time`.
  // Zero disables the check.
  long low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  std::string user_agent;
  long max_redirects = 10;
  bool same_origin_redirects_only = false;
};

struct Response {
  long status = 0;
  // In the order received, of the final response only; names as the server wrote them.
  std::vector<Header> headers;
  std::string body;
  // The URL that answered, after redirects.
  std::string url;

  // Every value of the header `name`, compared without regard to ASCII case, in order.
  std::vector<std::string> header_values(std::string_view name) const;
  std::optional<std::string> header(std::string_view name) const;
};

// What `Client::stream` returns: the response without its body.
struct ResponseHead {
  long status = 0;
  std::vector<Header> headers;
  std::string url;
  std::optional<std::string> header(std::string_view name) const;
};

// Returns false to abort the transfer (the call then fails with "aborted by the receiver"); so
// does an exception, which the call catches.
using BodySink = std::function<bool(std::string_view chunk)>;
// Called once the final response's status and headers are known, before any body byte.
// Returns false to abort without reading the body.
using HeadSink = std::function<bool(const ResponseHead&)>;

// One connection-reusing client. Not thread-safe: one per thread or per command. RAII.
class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;

  // Sends the request and reads the whole body into memory. An answer of any HTTP status is
  // a success of this call.
  Result<Response> send(const Request& request);

  // Sends the request and hands the body to `on_body` chunk by chunk as it arrives.
  // `on_head` (optional) sees the status and headers first.
  Result<ResponseHead> stream(const Request& request, const BodySink& on_body,
                              const HeadSink& on_head = {});

  const ClientOptions& options() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The scheme and host of a URL, lower-cased ("https://veldoran.net"), or nothing when the
// URL is not an absolute http(s) URL.
std::optional<std::string> origin_of(std::string_view url);
// True for http and https URLs only.
bool is_http_url(std::string_view url);
// Percent-encodes a form value: letters, digits and "*-._" kept, space as "+", every other
// byte as upper-case %XX.
std::string form_encode(std::string_view value);
// True when the text is a valid HTTP header value: no byte below 32 other than tab, no 127.
bool is_valid_header_value(std::string_view value);
// The status code and its standard reason phrase ("404 Not Found"); the code alone for a code
// without a well-known phrase.
std::string status_text(long status);

}  // namespace veldoran::core::http

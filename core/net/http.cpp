/*
 * Sends HTTP and HTTPS requests through one libcurl easy handle per Client, following redirects
 * itself one hop at a time. run drives the loop. Each hop calls perform, which resets and
 * reconfigures the handle, installs the process trust store for https, and runs libcurl with a
 * Transfer whose callbacks collect status and headers, pass the head and body chunks to the
 * caller's sinks or a string, enforce the body limit and poll cancellation. After each hop run
 * decides from the status and Location whether to stop or to rewrite method, body and headers for
 * the next URL. send buffers the body in a Response, while stream hands it over chunk by chunk.
 */
#include "core/net/http.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>

#include "core/net/trust_store.h"

namespace veldoran::core::http {
namespace {

// Holds ';'-separated CURLOPT_CONNECT_TO entries; the second variable names an extra trust source
// passed to trust_store.
constexpr std::string_view kConnectToVar = "VELDORAN_CONNECT_TO";
constexpr std::string_view kExtraCaVar = "VELDORAN_EXTRA_CA";

// Folds ASCII only and ignores the locale, so header names and URL parts compare the same
// everywhere.
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// Spaces and tabs are trimmed at the front, and CR and LF also at the back, so the raw line "Name:
// v \r\n" ends up "Name: v".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Returns the first case-insensitive match; later duplicates are reachable only through
// Response::header_values.
std::optional<std::string> find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

// The body length a head announces; nothing when it announces none or one libcurl would
// refuse anyway.
std::optional<std::uint64_t> announced_length(const std::vector<Header>& headers) {
  auto value = find_header(headers, "Content-Length");
  if (!value) return std::nullopt;
  std::uint64_t length = 0;
  const char* end = value->data() + value->size();
  // from_chars accepts no sign and no spaces and fails above 2^64-1, and ptr must reach the end,
  // so "12x" or "-5" give nothing.
  auto [ptr, ec] = std::from_chars(value->data(), end, length);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return length;
}

void global_init() {
  static std::once_flag once;
  // Every Impl goes through this flag, so curl_global_init runs once per process, before the first
  // handle is made.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  // A variable set to the empty string counts as unset.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using MimePtr = std::unique_ptr<curl_mime, MimeDeleter>;

// On failure curl_slist_append returns null and leaves the old list intact, so ownership moves to
// the grown list only on success; otherwise the line is left out.
Slist append(Slist list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return list;
  (void)list.release();
  return Slist(grown);
}

// The connect-to map of the development settings, as libcurl takes it.
Slist connect_to_from_env() {
  // "x;; y" yields the entries "x" and "y": each piece is trimmed and blank pieces are skipped.
  Slist list;
  auto value = env(kConnectToVar);
  if (!value) return list;
  std::string_view rest = *value;
  while (!rest.empty()) {
    auto end = rest.find(';');
    auto entry = trim(rest.substr(0, end));
    if (!entry.empty()) list = append(std::move(list), std::string(entry));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return list;
}

// Only these codes are followed; 300 and 304 end the redirect loop.
bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* out = nullptr;
  if (curl_url_get(url, part, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string value(out);
  curl_free(out);
  return value;
}

std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  UrlHandle url(curl_url());
  if (!url) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  return url_part(url.get(), CURLUPART_URL);
}

std::string describe(CURLcode code, const char* detail) {
  // A timeout always reads the same way, whatever the buffer holds; otherwise the handle's own
  // detail is preferred over the generic text for the code.
  if (code == CURLE_OPERATION_TIMEDOUT) return "operation timed out";
  std::string text = (detail != nullptr && *detail != '\0') ? detail : curl_easy_strerror(code);
  if (code == CURLE_RECV_ERROR && text.find("reset") == std::string::npos) {
    text += " (connection reset)";
  }
  if (code == CURLE_PARTIAL_FILE) text += " (unexpected end of file)";
  return text;
}

}  // namespace

std::vector<std::string> Response::header_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& h : headers) {
    if (iequals(h.name, name)) values.push_back(h.value);
  }
  return values;
}

std::optional<std::string> Response::header(std::string_view name) const {
  return find_header(headers, name);
}

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  return find_header(headers, name);
}

// Scheme and host are lower-cased so URLs that differ only in case share an origin; the port is
// appended only when curl_url_get reports one, and any scheme but http or https gives nothing.
std::optional<std::string> origin_of(std::string_view text) {
  UrlHandle url(curl_url());
  if (!url) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  std::string lower_scheme, lower_host;
  for (char c : *scheme) lower_scheme += ascii_lower(c);
  for (char c : *host) lower_host += ascii_lower(c);
  if (lower_scheme != "http" && lower_scheme != "https") return std::nullopt;
  std::string origin = lower_scheme + "://" + lower_host;
  if (auto port = url_part(url.get(), CURLUPART_PORT)) origin += ":" + *port;
  return origin;
}

bool is_http_url(std::string_view url) {
  return origin_of(url).has_value();
}

// Letters, digits and *-._ stay, a space becomes '+', and every other byte, UTF-8 included,
// becomes upper-case %XX: "a b&é" gives "a+b%26%C3%A9".
std::string form_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size() * 3);
  for (unsigned char c : value) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string status_text(long status) {
  static const std::map<long, std::string_view> phrases = {
      {200, "OK"},
      {201, "Created"},
      {204, "No Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {304, "Not Modified"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {413, "Payload Too Large"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  const auto it = phrases.find(status);
  // A code missing from the table prints as the bare number, so 418 gives "418".
  if (it == phrases.end()) return std::to_string(status);
  return std::to_string(status) + " " + std::string(it->second);
}

bool is_valid_header_value(std::string_view value) {
  // Control characters other than tab, and DEL, are refused, so CR or LF in a value cannot start a
  // new header line; bytes 128 and above pass.
  return std::none_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 32 && c != '\t') || c == 127;
  });
}

struct Client::Impl {
  ClientOptions options;
  CURL* curl = nullptr;
  Slist connect_to;
  std::optional<std::string> extra_ca;
  // The parsed trust of the transfer under way; its connection's TLS context holds a
  // reference of its own.
  std::shared_ptr<X509_STORE> trust;

  explicit Impl(ClientOptions opts) : options(std::move(opts)) {
    global_init();
    curl = curl_easy_init();
    connect_to = connect_to_from_env();
    extra_ca = env(kExtraCaVar);
  }
  ~Impl() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }

  // State of one transfer, filled by libcurl's callbacks.
  struct Transfer {
    // Only one receiver is used: on_body when it is set, otherwise body, and when both are null
    // the chunks are only counted.
    const BodySink* on_body = nullptr;
    const HeadSink* on_head = nullptr;
    std::string* body = nullptr;
    long status = 0;
    std::vector<Header> headers;
    // Set at the blank line closing a final (non-1xx) head; perform combines it with body_started
    // to tell how far a failed transfer got.
    bool head_done = false;
    // True for a redirect that has a Location. Its body is still counted against max_body, but it
    // goes to no receiver, and on_head is not called.
    bool discard_body = false;
    bool aborted = false;
    // Points into the Request; it is polled only when perform installed the progress callback.
    const std::function<bool()>* cancelled = nullptr;
    bool cancel_seen = false;
    bool body_started = false;
    std::string url;
    // False for HEAD, whose Content-Length describes a body that never comes and so is not held
    // against max_body.
    bool expects_body = true;
    std::uint64_t max_body = kDefaultMaxBodyBytes;
    std::uint64_t received = 0;
    bool too_large = false;
    // What a receiver (or an allocation for it) threw; libcurl is C and must not see it.
    std::optional<std::string> receiver_error;

    // Runs one callback body, turning any exception into an ended transfer.
    template <typename Body>
    size_t guarded(Body&& body, size_t failure) noexcept {
      // failure is chosen per callback so that libcurl ends the transfer: 0 for headers,
      // CURL_WRITEFUNC_ERROR for bodies, 1 for progress.
      try {
        return body();
      } catch (const std::exception& e) {
        receiver_error = e.what();
      } catch (...) {
        receiver_error = "unknown exception";
      }
      return failure;
    }
  };

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    // Any value other than the line's length makes libcurl end the transfer.
    return t->guarded([&] { return read_header_line(*t, std::string_view(data, size * count)); },
                      0);
  }

  static size_t read_header_line(Transfer& t, std::string_view line) {
    if (line.starts_with("HTTP/")) {
      // A new response begins (an interim 1xx or the next hop): forget the previous headers.
      t.headers.clear();
      t.head_done = false;
      auto space = line.find(' ');
      // The status is the three characters after the first space: "HTTP/1.1 404 Not Found" gives
      // 404. A line without a space, or with no digits there, gives 0.
      t.status = space == std::string_view::npos
                     ? 0
                     : std::atol(std::string(line.substr(space + 1, 3)).c_str());
      return line.size();
    }
    auto trimmed = trim(line);
    if (trimmed.empty()) {
      // The blank line after a 1xx head does not end the response; the final head is still to
      // come.
      if (t.status >= 100 && t.status < 200) return line.size();
      t.head_done = true;
      t.discard_body = is_redirect_status(t.status) && find_header(t.headers, "Location");
      if (!t.discard_body && t.on_head != nullptr && *t.on_head) {
        ResponseHead head{t.status, t.headers, t.url};
        // A false from on_head stops before any body byte; returning 0 instead of the line length
        // makes libcurl fail the transfer.
        if (!(*t.on_head)(head)) {
          t.aborted = true;
          return 0;
        }
      }
      // Checked once the receiver has seen the head (libcurl's own size limit would refuse
      // before it): the status of a refused answer may tell the caller more than its size.
      if (t.expects_body && announced_length(t.headers).value_or(0) > t.max_body) {
        t.too_large = true;
        return 0;
      }
      return line.size();
    }
    // Lines without a colon are dropped; the value is trimmed, but the name is kept as sent.
    auto colon = trimmed.find(':');
    if (colon != std::string_view::npos) {
      t.headers.push_back(
          {std::string(trimmed.substr(0, colon)), std::string(trim(trimmed.substr(colon + 1)))});
    }
    return line.size();
  }

  static size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    return t->guarded([&] { return take_body_chunk(*t, std::string_view(data, size * count)); },
                      CURL_WRITEFUNC_ERROR);
  }

  static size_t take_body_chunk(Transfer& t, std::string_view chunk) {
    const size_t n = chunk.size();
    t.body_started = true;
    // libcurl holds an announced length against the limit, not the bytes that arrive: a
    // chunked or unannounced body is counted here, a discarded redirect body included.
    if (n > t.max_body - t.received) {
      t.too_large = true;
      return CURL_WRITEFUNC_ERROR;
    }
    t.received += n;
    // Discarded bytes were counted above, so an overlong redirect body still hits the limit.
    if (t.discard_body) return n;
    if (t.on_body != nullptr) {
      if (!(*t.on_body)(chunk)) {
        t.aborted = true;
        return CURL_WRITEFUNC_ERROR;
      }
    } else if (t.body != nullptr) {
      t.body->append(chunk);
    }
    return n;
  }

  // libcurl's progress callback: any value but 0 ends the transfer.
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    const size_t stop = t->guarded(
        [&]() -> size_t {
          t->cancel_seen = (*t->cancelled)();
          return t->cancel_seen ? 1 : 0;
        },
        1);
    return stop == 0 ? 0 : 1;
  }

  void configure_common(const std::string& url) {
    // curl_easy_reset clears every option of the previous hop, including callbacks, trust and
    // method, so each option a request needs is set again below.
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // run follows redirects instead of libcurl, so every hop passes through its origin checks;
    // only http and https are allowed on the wire.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 makes libcurl require that the certificate names the host being contacted.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connect_timeout.count()));
    // Both parts must be positive; libcurl then ends a transfer that stays below the byte rate for
    // the given time.
    if (options.low_speed_bytes > 0 && options.low_speed_time.count() > 0) {
      curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes);
      curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                       static_cast<long>(options.low_speed_time.count()));
    }
    if (!options.user_agent.empty()) {
      curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
    }
    if (connect_to) curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to.get());
  }

  // The process's parsed store instead of a parse of the same files for this connection:
  // libcurl loads nothing, and the new TLS context takes the store. Sources that cannot be
  // read fail an https request before it connects; plain http needs no trust.
  Result<void> configure_trust(const std::string& url) {
    // Cleared before the scheme check, so a plain-http hop after an https one holds no store.
    trust.reset();
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    const auto origin = origin_of(url);
    if (!origin || !origin->starts_with("https://")) return {};
    auto loaded = trust_store(extra_ca);
    if (!loaded) {
      return fail(
          CoreError::network("error sending request for url (" + url + "): " + loaded.error()));
    }
    trust = std::move(*loaded);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &Impl::use_trust);
    // The pointer lent to libcurl lives as long as trust, which is replaced only at the next
    // configure_trust.
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, trust.get());
    return {};
  }

  static CURLcode use_trust(CURL*, void* ssl_ctx, void* store) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
    return CURLE_OK;
  }

  // One hop: no redirect following here.
  Result<void> perform(const std::string& method, const std::string& url,
                       const std::vector<Header>& headers, const std::optional<std::string>& body,
                       const std::vector<FormFile>& form, Transfer& t) {
    configure_common(url);
    if (auto trusted = configure_trust(url); !trusted) return trusted;
    t.url = url;
    t.expects_body = method != "HEAD";
    Slist list;
    for (const auto& h : headers) {
      // Every value is checked before the transfer starts, so one bad header fails the request
      // before anything is sent.
      if (!is_valid_header_value(h.value)) {
        return fail(CoreError::network("builder error for url (" + url +
                                       "): invalid header value for " + h.name));
      }
      list = append(std::move(list), h.name + ": " + h.value);
    }
    // libcurl would otherwise wait for "100 Continue" before larger bodies.
    list = append(std::move(list), "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());

    // Only GET and HEAD have their own modes. Any other method goes out as a custom request line,
    // which the body branches below set again after they switch the handle to POST.
    if (method == "GET") {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    MimePtr mime;
    if (!form.empty()) {
      mime.reset(curl_mime_init(curl));
      for (const auto& file : form) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        curl_mime_name(part, file.field.c_str());
        if (!file.file_name.empty()) curl_mime_filename(part, file.file_name.c_str());
        if (!file.content_type.empty()) curl_mime_type(part, file.content_type.c_str());
        curl_mime_data(part, file.content.data(), file.content.size());
      }
      curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime.get());
      if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (body) {
      // Setting the size first makes COPYPOSTFIELDS copy that many bytes, so a body with zero
      // bytes in it goes out whole.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body->c_str());
      if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "POST") {
      // An empty POST gets an explicit size and an empty field, so libcurl sends no body instead
      // of reading one from its read callback.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    }

    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Impl::on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Impl::on_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    // Requests whose cancel function is empty skip the progress polling altogether.
    if (t.cancelled != nullptr && *t.cancelled) {
      curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Impl::on_progress);
      curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    std::array<char, CURL_ERROR_SIZE> detail{};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail.data());

    CURLcode code = curl_easy_perform(curl);
    if (mime) {
      // Unsetting the form leaves the handle in form mode: back to a plain request.
      curl_easy_setopt(curl, CURLOPT_MIMEPOST, nullptr);
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    // The header list and the error buffer belong to this frame, so they are unset before the
    // frame goes away.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    if (code == CURLE_OK) return {};
    // Checked from most specific to most general: a cancel, the size limit or a receiver's refusal
    // explains the failure better than the libcurl code.
    if (t.cancel_seen) return fail(CoreError::network("request cancelled for url (" + url + ")"));
    if (t.too_large) {
      return fail(CoreError::network("error decoding response body: body of url (" + url +
                                     ") exceeds " + std::to_string(t.max_body) + " bytes"));
    }
    if (t.receiver_error) {
      return fail(CoreError::network("aborted by the receiver for url (" + url +
                                     "): " + *t.receiver_error));
    }
    if (t.aborted) return fail(CoreError::network("aborted by the receiver for url (" + url + ")"));
    std::string cause = describe(code, detail.data());
    // head_done and body_started tell apart three cases: a failure inside the body, after the head
    // but before any body byte, or before any head arrived.
    if (t.head_done && t.body_started) {
      return fail(CoreError::network("error decoding response body: " + cause));
    }
    if (t.head_done) {
      return fail(CoreError::network("error reading a body from connection: " + cause));
    }
    return fail(CoreError::network("error sending request for url (" + url + "): " + cause));
  }

  Result<ResponseHead> run(const Request& request, std::string* body, const BodySink* on_body,
                           const HeadSink* on_head) {
    if (!is_http_url(request.url)) {
      return fail(CoreError::network("builder error for url (" + request.url +
                                     "): URL scheme is not allowed"));
    }
    // Copies, because redirects may rewrite method, body, form and headers while the request stays
    // as given.
    std::string method = request.method;
    std::string url = request.url;
    std::optional<std::string> req_body = request.body;
    std::vector<FormFile> form = request.form;
    std::vector<Header> headers = request.headers;
    const auto first_origin = origin_of(url);

    for (long hop = 0;; ++hop) {
      Transfer t;
      t.on_body = on_body;
      t.on_head = on_head;
      t.body = body;
      t.max_body = request.max_body_bytes;
      t.cancelled = &request.cancelled;
      // Cleared on every hop, so the buffered body holds only the last response's bytes.
      if (body != nullptr) body->clear();
      if (auto done = perform(method, url, headers, req_body, form, t); !done) {
        return fail(done.error());
      }
      ResponseHead head{t.status, std::move(t.headers), url};
      auto location = head.header("Location");
      // A redirect with no Location, or one that does not resolve to http or https, is returned as
      // the final response rather than as an error.
      if (!is_redirect_status(head.status) || !location) return head;

      auto next = resolve_location(url, *location);
      if (!next || !is_http_url(*next)) return head;
      // hop counts the redirects already taken: with max_redirects 2 the third redirect fails, and
      // with 0 the first one does.
      if (hop + 1 > options.max_redirects) {
        return fail(CoreError::network("error following redirect for url (" + url +
                                       "): too many redirects"));
      }
      // A 303 always turns into GET, while 301 and 302 do so only for POST; 307 and 308 keep the
      // method and body.
      if (head.status == 303 || ((head.status == 301 || head.status == 302) && method == "POST")) {
        method = "GET";
        req_body.reset();
        form.clear();
      }
      // Each target is compared with the first origin, not the previous hop; headers marked
      // sensitive are removed for good once a target leaves that origin.
      if (origin_of(*next) != first_origin) {
        // The body (a sign-in's password) was meant for the first origin only.
        if (options.same_origin_redirects_only || req_body || !form.empty()) return head;
        std::erase_if(headers, [](const Header& h) { return h.sensitive; });
      }
      url = *next;
    }
  }
};

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

const ClientOptions& Client::options() const {
  return impl_->options;
}

Result<Response> Client::send(const Request& request) {
  Response response;
  // Passing only the string makes every body chunk of the final hop land in response.body.
  auto head = impl_->run(request, &response.body, nullptr, nullptr);
  if (!head) return fail(head.error());
  response.status = head->status;
  response.headers = std::move(head->headers);
  response.url = std::move(head->url);
  return response;
}

Result<ResponseHead> Client::stream(const Request& request, const BodySink& on_body,
                                    const HeadSink& on_head) {
  // The sinks are borrowed for this call only; a false from either ends the request as a network
  // error.
  return impl_->run(request, nullptr, &on_body, &on_head);
}

}  // namespace veldoran::core::http

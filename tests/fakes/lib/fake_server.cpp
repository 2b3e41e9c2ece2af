#include "tests/fakes/lib/fake_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "tests/fakes/lib/tls_material.h"

namespace veldoran::fakes {
namespace {

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

std::optional<std::string> get_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void restore_env(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

// A request's part as one word of a log line: no blank or control character can break the
// line apart or forge another.
std::string log_word(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out += (byte <= 0x20 || byte == 0x7f) ? '_' : c;
  }
  return out.empty() ? "-" : out;
}

std::string entries_for(const std::vector<std::string>& hosts, int port) {
  std::string out;
  for (const auto& h : hosts) {
    if (!out.empty()) out += ';';
    out += h + ":443:127.0.0.1:" + std::to_string(port);
  }
  return out;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

FakeServer::FakeServer(std::vector<std::string> hosts) : hosts_(std::move(hosts)) {
  if (hosts_.empty()) throw std::invalid_argument("FakeServer needs a host name");
  ServerCert cert = make_server_cert(hosts_);
  server_ = std::make_unique<httplib::SSLServer>(cert.cert.c_str(), cert.key.c_str());
  // Headers and body go out in separate writes; without this every answer waits for the
  // client's delayed acknowledgement.
  server_->set_tcp_nodelay(true);
  // Recorded after the handler and before the answer is written, so that a test which has
  // its answer always finds the request in the record.
  server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    r.body = req.body;
    r.remote_port = req.remote_port;
    for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
    if (auto host = r.header("Host")) r.host = *host;
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(r));
  });
}

FakeServer::~FakeServer() {
  stop();
}

int FakeServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("FakeServer could not bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop that came before the accept loop runs would leave the loop running for ever.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return port_;
}

void FakeServer::stop() {
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string FakeServer::connect_to_entries() const {
  return entries_for(hosts_, port_);
}

void FakeServer::log_requests(std::function<void(const std::string&)> sink) {
  // The library calls its logger after the answer went out, with the status that was sent.
  server_->set_logger(
      [sink = std::move(sink)](const httplib::Request& req, const httplib::Response& res) {
        sink(log_word(req.method) + " " + log_word(req.get_header_value("Host")) + " " +
             log_word(req.path) + " " + std::to_string(res.status));
      });
}

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeServer::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void serve_endless(httplib::Response& res, std::string head) {
  auto first = std::make_shared<std::string>(std::move(head));
  auto filler = std::make_shared<const std::string>(64 * 1024, 'x');
  res.status = 200;
  res.set_chunked_content_provider("application/octet-stream",
                                   [first, filler](size_t, httplib::DataSink& sink) {
                                     if (!first->empty()) {
                                       if (!sink.write(first->data(), first->size())) return false;
                                       first->clear();
                                     }
                                     return sink.write(filler->data(), filler->size());
                                   });
}

namespace {

int port_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  return -1;
}

// This process's TCP socket between these two ports, or -1.
int socket_between(int local_port, int peer_port) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t local_size = sizeof local;
    socklen_t peer_size = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
      continue;
    }
    if (port_of(local) == local_port && port_of(peer) == peer_port) return fd;
  }
  return -1;
}

// Resets the connection at once: with a zero linger the socket's close sends a RST. Its
// descriptor is taken over by /dev/null rather than closed, so that the server, which still
// holds the number, later writes and closes nothing of anyone else's.
void reset_connection(int local_port, int peer_port) {
  const int fd = socket_between(local_port, peer_port);
  if (fd < 0) return;
  const linger abort_on_close{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return;
  ::dup2(null, fd);
  ::close(null);
}

}  // namespace

void serve_broken(const httplib::Request& req, httplib::Response& res, std::string body,
                  BodyBreak how) {
  auto shared = std::make_shared<const std::string>(std::move(body));
  const int local_port = req.local_port;
  const int peer_port = req.remote_port;
  res.status = 200;
  res.set_content_provider(
      shared->size(), "application/octet-stream",
      [shared, how, local_port, peer_port](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset == 0 && shared->size() > 1)
          return sink.write(shared->data(), shared->size() / 2);
        // The client has the head and the first half by now: the break comes mid-body.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (how == BodyBreak::Reset) reset_connection(local_port, peer_port);
        return false;
      });
}

std::string connect_to_entries(const std::vector<const FakeServer*>& servers) {
  std::string out;
  for (const auto* s : servers) {
    if (!out.empty()) out += ';';
    out += s->connect_to_entries();
  }
  return out;
}

DevEnv::DevEnv(const std::vector<const FakeServer*>& servers,
               const std::vector<std::string>& extra_entries)
    : connect_to_(connect_to_entries(servers)),
      old_connect_to_(get_env("VELDORAN_CONNECT_TO")),
      old_extra_ca_(get_env("VELDORAN_EXTRA_CA")) {
  for (const auto& e : extra_entries) {
    if (!connect_to_.empty()) connect_to_ += ';';
    connect_to_ += e;
  }
  setenv("VELDORAN_CONNECT_TO", connect_to_.c_str(), 1);
  setenv("VELDORAN_EXTRA_CA", test_ca_cert().c_str(), 1);
}

DevEnv::~DevEnv() {
  restore_env("VELDORAN_CONNECT_TO", old_connect_to_);
  restore_env("VELDORAN_EXTRA_CA", old_extra_ca_);
}

RawHttpsServer::RawHttpsServer(std::vector<std::string> hosts, Answer answer)
    : hosts_(std::move(hosts)), answer_(std::move(answer)) {
  ServerCert cert = make_server_cert(hosts_);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr ||
      SSL_CTX_use_certificate_file(ctx, cert.cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, cert.key.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("RawHttpsServer TLS set-up failed");
  }
  ssl_ctx_ = ctx;
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    throw std::runtime_error("RawHttpsServer could not bind");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

RawHttpsServer::~RawHttpsServer() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::string RawHttpsServer::connect_to_entries() const {
  return entries_for(hosts_, port_);
}

std::vector<RecordedRequest> RawHttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RawHttpsServer::serve() {
  while (!stopping_) {
    pollfd pfd{listen_fd_, POLLIN, 0};
    if (::poll(&pfd, 1, 100) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      // One request per connection: read the head, then the body by Content-Length.
      std::string data;
      char buf[4096];
      std::size_t head_end = std::string::npos;
      while (head_end == std::string::npos) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
        head_end = data.find("\r\n\r\n");
      }
      if (head_end != std::string::npos) {
        RecordedRequest r;
        std::string head = data.substr(0, head_end);
        std::size_t pos = head.find("\r\n");
        std::string request_line = head.substr(0, pos);
        auto sp1 = request_line.find(' ');
        auto sp2 = request_line.rfind(' ');
        r.method = request_line.substr(0, sp1);
        r.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
        r.path = r.target.substr(0, r.target.find('?'));
        while (pos != std::string::npos && pos < head.size()) {
          std::size_t next = head.find("\r\n", pos + 2);
          std::string line =
              head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
          auto colon = line.find(':');
          if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            r.headers.emplace_back(line.substr(0, colon), value);
          }
          pos = next;
        }
        if (auto host = r.header("Host")) r.host = *host;
        std::size_t want = 0;
        if (auto cl = r.header("Content-Length")) want = std::stoul(*cl);
        r.body = data.substr(head_end + 4);
        while (r.body.size() < want) {
          int n = SSL_read(ssl, buf, sizeof buf);
          if (n <= 0) break;
          r.body.append(buf, static_cast<std::size_t>(n));
        }
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(std::move(r));
        }
        std::string out = "HTTP/1.1 " + std::to_string(answer_.status) + " Scripted\r\n";
        for (const auto& [k, v] : answer_.headers) out += k + ": " + v + "\r\n";
        out += "Content-Length: " + std::to_string(answer_.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n" + answer_.body;
        SSL_write(ssl, out.data(), static_cast<int>(out.size()));
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
  }
}

}  // namespace veldoran::fakes

// A loopback HTTPS server standing in for a real host (the maker's site, the game's hosts …).
// It listens on 127.0.0.1 on a free port with a certificate for its host names signed by the
// test CA; `DevEnv` points the launcher's HTTP module at it under those names.
//
//   FakeServer site({"veldoran.net", "www.veldoran.net"});
//   site.http().Post("/api/login", [](const httplib::Request&, httplib::Response& res) {...});
//   site.start();
//   DevEnv env({&site});            // https://veldoran.net/... now reaches `site`
//   ... site.requests() ...         // every request, in arrival order
#pragma once

#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace veldoran::fakes {

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // path and query as sent
  std::string host;    // the Host header
  // The client's port: requests over one kept connection share it.
  int remote_port = 0;
  // Header names and values. For FakeServer in the server library's order (sorted by name);
  // RawHttpsServer keeps the order of the wire.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The parts of a multipart/form-data body (the site fake's routes; `body` is then empty).
  struct Part {
    std::string name, filename, content_type, content;
    bool operator==(const Part&) const = default;
  };
  std::vector<Part> parts;

  // The first value of a header, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

class FakeServer {
 public:
  explicit FakeServer(std::vector<std::string> hosts);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // Add routes before start(); handlers run on the server's threads.
  httplib::SSLServer& http() { return *server_; }
  // Before start(): once a request is answered, `sink` gets one line for it, "METHOD host path
  // status" (the path without its query), on the server's threads, so `sink` must be safe to
  // call from several at once. Nothing else of the request goes in: its headers, query and body
  // carry cookies, passwords, codes and tokens.
  void log_requests(std::function<void(const std::string&)> sink);
  // Binds to 127.0.0.1 on a free port and serves on a thread; returns the port.
  int start();
  void stop();

  int port() const { return port_; }
  const std::vector<std::string>& hosts() const { return hosts_; }
  // "host:443:127.0.0.1:port" for each host, joined by ";".
  std::string connect_to_entries() const;
  // Base URL of the first host, e.g. "https://veldoran.net".
  std::string base_url() const { return "https://" + hosts_.front(); }

  std::vector<RecordedRequest> requests() const;
  void clear_requests();

 private:
  std::vector<std::string> hosts_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

// Sets VELDORAN_CONNECT_TO to the servers' entries (plus `extra_entries`) and
// VELDORAN_EXTRA_CA to the test CA for the life of the object; restores the old values.
class DevEnv {
 public:
  explicit DevEnv(const std::vector<const FakeServer*>& servers,
                  const std::vector<std::string>& extra_entries = {});
  ~DevEnv();
  DevEnv(const DevEnv&) = delete;
  DevEnv& operator=(const DevEnv&) = delete;

  const std::string& connect_to() const { return connect_to_; }

 private:
  std::string connect_to_;
  std::optional<std::string> old_connect_to_;
  std::optional<std::string> old_extra_ca_;
};

// How `serve_broken` ends a body it has sent half of.
enum class BodyBreak {
  // The server closes the connection: the body ends before its announced length.
  Cut,
  // The connection is reset (a TCP RST), as by a line that drops or a middlebox.
  Reset,
};

// Answers 200 announcing the length of `body`, sends its first half, and a moment later breaks
// the connection that carries `req` the way `how` says.
void serve_broken(const httplib::Request& req, httplib::Response& res, std::string body,
                  BodyBreak how);

// The connect-to entries of several servers, joined by ";".
std::string connect_to_entries(const std::vector<const FakeServer*>& servers);

// Answers 200 with `head` followed by filler bytes without end (chunked, no length), as a
// broken or hostile host would: the body ends only when the client stops reading.
void serve_endless(httplib::Response& res, std::string head = {});

// A minimal HTTPS server that records each request's head exactly as it came over the wire
// (header order included) and answers every request with the same scripted response. For the
// tests that need the order of headers, which the library server does not keep.
class RawHttpsServer {
 public:
  struct Answer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };

  RawHttpsServer(std::vector<std::string> hosts, Answer answer);
  ~RawHttpsServer();
  RawHttpsServer(const RawHttpsServer&) = delete;
  RawHttpsServer& operator=(const RawHttpsServer&) = delete;

  int port() const { return port_; }
  std::string connect_to_entries() const;
  std::vector<RecordedRequest> requests() const;

 private:
  void serve();
  std::vector<std::string> hosts_;
  Answer answer_;
  int listen_fd_ = -1;
  int port_ = 0;
  void* ssl_ctx_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace veldoran::fakes

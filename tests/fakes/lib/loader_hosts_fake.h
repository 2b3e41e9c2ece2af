// Loopback stand-ins for the mod loaders' services, all on one server under their real host
// names: Fabric's metadata service and Maven repository, the Forge file host and Maven
// repository, the NeoForge Maven repository, and the maker's site's loader mirror. Files are
// put in by host and path; anything else answers 404. Every request is recorded.
//
//   LoaderHostsFake hosts;
//   hosts.put("meta.fabricmc.net", "/v2/versions/loader", R"([{"version":"0.16.10"}])");
//   hosts.start();
//   DevEnv env({&hosts.server()});
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/fakes/lib/fake_server.h"

namespace veldoran::fakes {

class LoaderHostsFake {
 public:
  LoaderHostsFake();

  // Serves `body` (status 200, or `status`) for GET host + path.
  void put(const std::string& host, const std::string& path, std::string body, int status = 200);
  // Serves `body` at a Maven address and its SHA-1 at the address + ".sha1", as a Maven
  // repository publishes it.
  void put_with_sha1(const std::string& host, const std::string& path, const std::string& body);
  void remove(const std::string& host, const std::string& path);

  int start() { return server_.start(); }
  FakeServer& server() { return server_; }
  // "host path" of every GET, in arrival order.
  std::vector<std::string> gets() const;

 private:
  FakeServer server_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::pair<int, std::string>> files_;
};

}  // namespace veldoran::fakes

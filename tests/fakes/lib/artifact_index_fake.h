// A loopback stand-in for the authlib-injector artifact index
// (https://authlib-injector.yushi.moe): "/artifact/latest.json" and the builds put by the test,
// everything else 404, each request recorded.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fakes/lib/fake_server.h"

namespace veldoran::fakes {

class ArtifactIndexFake {
 public:
  ArtifactIndexFake();
  int start();
  FakeServer& server() { return server_; }
  // The body of "/artifact/latest.json" (404 while none is set); a raw text, so that a test can
  // serve something that is not JSON.
  void set_latest(std::optional<std::string> body);
  void put(const std::string& path, std::string body);
  std::vector<RecordedRequest> requests() const { return server_.requests(); }

 private:
  struct State {
    std::mutex mutex;
    std::optional<std::string> latest;
    std::map<std::string, std::string> files;
  };
  FakeServer server_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace veldoran::fakes

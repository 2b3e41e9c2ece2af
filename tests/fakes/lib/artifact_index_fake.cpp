#include "tests/fakes/lib/artifact_index_fake.h"

namespace veldoran::fakes {

ArtifactIndexFake::ArtifactIndexFake() : server_({"authlib-injector.yushi.moe"}) {
  server_.http().Get(".*", [state = state_](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(state->mutex);
    if (req.path == "/artifact/latest.json" && state->latest) {
      res.set_content(*state->latest, "application/json");
      return;
    }
    if (auto it = state->files.find(req.path); it != state->files.end()) {
      res.set_content(it->second, "application/java-archive");
      return;
    }
    res.status = 404;
    res.set_content("{\"error\":\"not found\"}", "application/json");
  });
}

int ArtifactIndexFake::start() {
  return server_.start();
}

void ArtifactIndexFake::set_latest(std::optional<std::string> body) {
  std::lock_guard lock(state_->mutex);
  state_->latest = std::move(body);
}

void ArtifactIndexFake::put(const std::string& path, std::string body) {
  std::lock_guard lock(state_->mutex);
  state_->files[path] = std::move(body);
}

}  // namespace veldoran::fakes

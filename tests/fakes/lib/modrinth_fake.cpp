#include "tests/fakes/lib/modrinth_fake.h"

#include <algorithm>
#include <regex>
#include <thread>

#include "tests/fakes/lib/archive_builder.h"

namespace veldoran::fakes {
namespace {

constexpr const char* kApiHost = "api.modrinth.com";
constexpr const char* kCdnHost = "cdn.modrinth.com";

std::string host_of(const httplib::Request& req) {
  std::string host = req.get_header_value("Host");
  if (auto colon = host.find(':'); colon != std::string::npos) host.resize(colon);
  return host;
}

// The CDN names files with "+" written as "%2B", as the real one does.
std::string encode_file_name(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '+') {
      out += "%2B";
    } else if (c == ' ') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

ModrinthFake::ModrinthFake() : server_({kApiHost, kCdnHost}) {
  server_.http().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string host = host_of(req);
    std::chrono::milliseconds delay{0};
    {
      std::lock_guard lock(mutex_);
      if (auto found = delays_.find(req.path); host == kCdnHost && found != delays_.end()) {
        delay = found->second;
      }
    }
    // Outside the lock: other answers go out meanwhile.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    std::lock_guard lock(mutex_);
    if (auto failure = failures_.find(req.path); failure != failures_.end()) {
      res.status = failure->second;
      return;
    }
    if (host == kCdnHost && endless_.contains(req.path)) {
      auto file = cdn_.find(req.path);
      serve_endless(res, file == cdn_.end() ? std::string() : file->second);
      return;
    }
    if (host == kCdnHost) {
      auto file = cdn_.find(req.path);
      if (file == cdn_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(file->second, "application/java-archive");
      return;
    }
    std::smatch match;
    static const std::regex kProjectVersions("^/v2/project/([^/]+)/version$");
    static const std::regex kVersion("^/v2/version/([^/]+)$");
    static const std::regex kDependencies("^/v2/project/([^/]+)/dependencies$");
    if (std::regex_match(req.path, match, kProjectVersions)) {
      nlohmann::json list = nlohmann::json::array();
      for (auto it = versions_.rbegin(); it != versions_.rend(); ++it) {
        if (it->project_id == match[1].str()) list.push_back(version_json_locked(*it));
      }
      if (list.empty()) {
        res.status = 404;
        return;
      }
      res.set_content(list.dump(), "application/json");
      return;
    }
    if (std::regex_match(req.path, match, kVersion)) {
      for (const auto& version : versions_) {
        if (version.id == match[1].str()) {
          res.set_content(version_json_locked(version).dump(), "application/json");
          return;
        }
      }
      res.status = 404;
      return;
    }
    if (std::regex_match(req.path, match, kDependencies)) {
      nlohmann::json projects = nlohmann::json::array();
      nlohmann::json versions = nlohmann::json::array();
      for (const auto& version : versions_) {
        if (version.project_id != match[1].str()) continue;
        for (const auto& required : version.required_projects) {
          projects.push_back({{"id", required}, {"slug", required}, {"project_type", "mod"}});
          for (const auto& candidate : versions_) {
            if (candidate.project_id == required)
              versions.push_back(version_json_locked(candidate));
          }
        }
      }
      res.set_content(nlohmann::json{{"projects", projects}, {"versions", versions}}.dump(),
                      "application/json");
      return;
    }
    res.status = 404;
  });
}

ModrinthFake::~ModrinthFake() {
  stop();
}

int ModrinthFake::start() {
  return server_.start();
}

void ModrinthFake::stop() {
  server_.stop();
}

void ModrinthFake::add_version(ModrinthVersion version) {
  std::lock_guard lock(mutex_);
  for (const auto& file : version.files) {
    cdn_["/data/" + version.project_id + "/versions/" + version.id + "/" + file.filename] =
        file.body;
  }
  versions_.push_back(std::move(version));
}

void ModrinthFake::serve_cdn(const std::string& path, std::string body) {
  std::lock_guard lock(mutex_);
  cdn_[path] = std::move(body);
}

void ModrinthFake::serve_cdn_endless(const std::string& path) {
  std::lock_guard lock(mutex_);
  endless_.insert(path);
}

void ModrinthFake::delay_cdn(const std::string& path, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delays_[path] = delay;
}

void ModrinthFake::fail_path(const std::string& path, int status) {
  std::lock_guard lock(mutex_);
  failures_[path] = status;
}

void ModrinthFake::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

std::string ModrinthFake::file_url(const std::string& project_id, const std::string& version_id,
                                   const std::string& filename) {
  return std::string("https://") + kCdnHost + "/data/" + project_id + "/versions/" + version_id +
         "/" + encode_file_name(filename);
}

nlohmann::json ModrinthFake::version_json(const std::string& version_id) const {
  std::lock_guard lock(mutex_);
  for (const auto& version : versions_) {
    if (version.id == version_id) return version_json_locked(version);
  }
  return nullptr;
}

nlohmann::json ModrinthFake::version_json_locked(const ModrinthVersion& version) const {
  nlohmann::json files = nlohmann::json::array();
  for (const auto& file : version.files) {
    files.push_back({
        {"hashes",
         {{"sha1", sha1_hex(file.body)},
          {"sha512",
           file.announced_sha512.empty() ? sha512_hex(file.body) : file.announced_sha512}}},
        {"url", file_url(version.project_id, version.id, file.filename)},
        {"filename", file.filename},
        {"primary", file.primary},
        {"size", file.body.size()},
        {"file_type", nullptr},
    });
  }
  nlohmann::json dependencies = nlohmann::json::array();
  for (const auto& required : version.required_projects) {
    dependencies.push_back({{"version_id", nullptr},
                            {"project_id", required},
                            {"file_name", nullptr},
                            {"dependency_type", "required"}});
  }
  return {
      {"id", version.id},
      {"project_id", version.project_id},
      {"author_id", "DzLrfrbK"},
      {"featured", false},
      {"name", version.name},
      {"version_number", version.name},
      {"changelog", ""},
      {"changelog_url", nullptr},
      {"date_published", "2023-06-07T00:18:50.320813Z"},
      {"downloads", 0},
      {"version_type", "release"},
      {"status", "listed"},
      {"requested_status", nullptr},
      {"files", files},
      {"dependencies", dependencies},
      {"game_versions", {"1.20.1"}},
      {"loaders", {"fabric"}},
  };
}

std::vector<RecordedRequest> ModrinthFake::cdn_requests() const {
  auto all = server_.requests();
  std::erase_if(all, [](const RecordedRequest& r) { return r.host.rfind(kCdnHost, 0) != 0; });
  return all;
}

}  // namespace veldoran::fakes

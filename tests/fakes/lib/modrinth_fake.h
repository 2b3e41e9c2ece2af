// Loopback stand-ins for Modrinth: the catalogue API (api.modrinth.com) and its file CDN
// (cdn.modrinth.com), answering in the shapes of the real service.
//
//   ModrinthFake modrinth;
//   modrinth.add_version({.project_id = "AANobbMI", .id = "vgceLbdH",
//                         .files = {{"sodium-fabric-0.5.8+mc1.20.1.jar", jar_bytes}}});
//   modrinth.start();
//   DevEnv env({&modrinth.server()});
//
//   GET /v2/project/{id}/version        the project's versions, newest (last added) first
//   GET /v2/version/{id}                one version
//   GET /v2/project/{id}/dependencies   {projects, versions} of the versions' dependencies
//   GET cdn /data/{project}/versions/{version}/{file}   the file's bytes
// Files are served with their SHA-1, SHA-512 and size in "hashes"/"size"; any other CDN path
// can be served with `serve_cdn`. Unknown paths answer 404.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fakes/lib/fake_server.h"

namespace veldoran::fakes {

struct ModrinthFile {
  std::string filename;
  std::string body;
  bool primary = true;
  // When set, the catalogue announces this SHA-512 instead of the body's (a tampered CDN).
  std::string announced_sha512;
};

struct ModrinthVersion {
  std::string project_id;
  std::string id;
  std::string name = "test";
  std::vector<ModrinthFile> files;
  // Project ids this version requires.
  std::vector<std::string> required_projects;
};

class ModrinthFake {
 public:
  ModrinthFake();
  ~ModrinthFake();
  ModrinthFake(const ModrinthFake&) = delete;
  ModrinthFake& operator=(const ModrinthFake&) = delete;

  int start();
  void stop();
  FakeServer& server() { return server_; }

  void add_version(ModrinthVersion version);
  // Serves bytes at a CDN path (percent-decoded, e.g. "/data/x/versions/y/a+b.zip").
  void serve_cdn(const std::string& path, std::string body);
  // Serves at a CDN path its bytes (if any) followed by filler without end, with no length.
  void serve_cdn_endless(const std::string& path);
  // Holds every answer for a CDN path back by `delay` (a slow or distant mirror).
  void delay_cdn(const std::string& path, std::chrono::milliseconds delay);
  // Answers every request to a path (on either host) with `status` and no body.
  void fail_path(const std::string& path, int status);
  void clear_failures();

  // The version's JSON as the catalogue answers it.
  nlohmann::json version_json(const std::string& version_id) const;
  // The CDN URL of a file of a version.
  static std::string file_url(const std::string& project_id, const std::string& version_id,
                              const std::string& filename);

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  // Requests for paths on the CDN host.
  std::vector<RecordedRequest> cdn_requests() const;

 private:
  nlohmann::json version_json_locked(const ModrinthVersion& version) const;

  FakeServer server_;
  mutable std::mutex mutex_;
  std::vector<ModrinthVersion> versions_;
  std::map<std::string, std::string> cdn_;
  std::set<std::string> endless_;
  std::map<std::string, std::chrono::milliseconds> delays_;
  std::map<std::string, int> failures_;
};

}  // namespace veldoran::fakes

// Loopback stand-ins for the game maker's hosts (metadata, files, libraries, resources), our
// mirror, and the Java runtime service, serving a small synthetic game version built in code
// in the real formats: a version manifest, a version JSON with rules, arguments, natives
// classifiers and an asset index, jars made with libarchive, digests computed.
//
//   GameHostsFake hosts(make_synthetic_version({}));
//   hosts.start();
//   JavaRuntimeFake java({17});
//   java.start();
//   DevEnv env({&hosts.server(), &java.server()});
//   ... install into a temporary game root ...
//   hosts.requests_to("libraries.minecraft.net")
//
// Every file is served at its real URL; the mirror serves the same files under
// "https://mirror.veldoran.net/" + rest, "/maven/" + rest for libraries and "/assets/" + rest
// for asset objects. Failures can be scripted per URL or per host. A client that cannot map
// host names to loopback may ask for https://127.0.0.1:<port>/<host>/<path> instead.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fakes/lib/fake_server.h"

namespace veldoran::fakes {

// ---- The synthetic version -----------------------------------------------------------------

struct SyntheticVersionOptions {
  std::string id = "1.20.4";
  // Plain (non-native) libraries.
  std::size_t library_count = 3;
  std::size_t asset_count = 12;
  std::size_t asset_min_size = 32;
  std::size_t asset_max_size = 512;
  // The LWJGL 3 natives libraries ("natives-linux", "-arm64", "-windows") and a legacy
  // LWJGL 2 library with `classifiers` and a `natives` map.
  bool with_natives = true;
  std::uint32_t java_major = 17;
  std::uint32_t seed = 1;
  // The version's main class, and the client jar's bytes (a jar of one random class when
  // empty): a test that starts the installed game puts the tiny client here.
  std::string main_class = "net.minecraft.client.main.Main";
  std::string client_jar;
  // Versions the manifest lists after this one without serving them (older releases and
  // snapshots), so that it has the size of the real list, about 800 entries, where a client
  // times its download.
  std::size_t unserved_versions = 0;
};

struct SyntheticLibrary {
  std::string name;  // Maven coordinate
  std::string path;  // under "libraries"
  std::string url;
  std::string sha1;
  std::string body;
  // Whether the rules allow it on Linux and it is a natives archive for this machine.
  bool for_linux = true;
  bool natives_for_host = false;
};

struct SyntheticVersion {
  std::string id;
  std::string version_json_url;
  std::string version_json_text;  // the bytes served
  nlohmann::json version_json;
  std::string client_jar;
  std::string client_url;
  std::string asset_index_id;
  std::string asset_index_url;
  std::string asset_index_text;
  // hash → body
  std::map<std::string, std::string> assets;
  std::vector<SyntheticLibrary> libraries;
  // The native file names (".so") the host's natives archives hold, flattened.
  std::set<std::string> native_files;
  // URL → body: everything the game hosts serve (manifest included).
  std::map<std::string, std::string> files;
  std::string manifest_text;
};

SyntheticVersion make_synthetic_version(const SyntheticVersionOptions& options);

// The URL of an asset object on the resource host.
std::string asset_url(const std::string& hash);

// ---- The game hosts and the mirror ---------------------------------------------------------

// How one URL or host misbehaves.
struct Fault {
  enum class Kind {
    Status,    // answer `status` with a short body
    Truncate,  // announce the whole length, send half, close
    Replace,   // serve `body` in place of the real file
    Endless,   // serve the real file followed by filler bytes without end, with no length
  };
  Kind kind = Kind::Status;
  int status = 503;
  std::string body;
  // How many requests it applies to; negative: all.
  int times = -1;
};

class GameHostsFake {
 public:
  explicit GameHostsFake(SyntheticVersion version);
  ~GameHostsFake();

  // The host names served (the six game hosts and the mirror).
  static std::vector<std::string> host_names();

  int start();
  FakeServer& server() { return *server_; }
  const SyntheticVersion& version() const { return version_; }

  // Adds or replaces one served file.
  void put(const std::string& url, std::string body);
  // Scripts a fault for one exact URL (mirror URLs included).
  void fault_url(const std::string& url, Fault fault);
  // Scripts a fault for every URL of a host ("mirror.veldoran.net" for the mirror).
  void fault_host(const std::string& host, Fault fault);
  void clear_faults();
  // Holds every answer back by `delay` before it is sent, as a distant host would (zero: none).
  void delay_each_request(std::chrono::milliseconds delay);

  std::vector<RecordedRequest> requests() const { return server_->requests(); }
  std::vector<RecordedRequest> requests_to(const std::string& host) const;
  // The loopback form of a URL: "https://127.0.0.1:<port>/<host>/<path>".
  std::string loopback_url(const std::string& url) const;
  // Requests for one URL ("https://host/path").
  std::size_t count(const std::string& url) const;
  void clear_requests() { server_->clear_requests(); }

 private:
  struct State;
  SyntheticVersion version_;
  std::unique_ptr<FakeServer> server_;
  std::shared_ptr<State> state_;
};

// ---- The Java runtime service --------------------------------------------------------------

// A JDK archive as the runtime service would serve it: "jdk-<M>.0.99+<build>/bin/java" is a
// shell script answering "-version" like a JDK of major M and handing everything else to
// /usr/bin/java.
std::string make_fake_jdk_tar_gz(std::uint32_t major, std::uint32_t build = 1);
// The "-version" text such a JDK prints.
std::string fake_java_version_text(std::uint32_t major);
// Writes a stand-alone fake "java" script for `major` at `path` (executable).
void write_fake_java(const std::filesystem::path& path, std::uint32_t major);

class JavaRuntimeFake {
 public:
  // Serves api.adoptium.net and github.com for the given majors, one release each at first:
  //  - "/v3/assets/latest/<M>/hotspot": the latest release's packages (Linux and Windows,
  //    x64 and aarch64, JDK and JRE) in the service's own answer shape, narrowed by the
  //    query's os, architecture, image_type and vendor; each package names its `link` and
  //    SHA-256 `checksum`;
  //  - "/v3/binary/latest/<M>/ga/linux/<arch>/jdk/hotspot/normal/eclipse": a redirect to the
  //    latest release's Linux JDK;
  //  - the release assets on github.com: every release published so far stays downloadable.
  explicit JavaRuntimeFake(std::vector<std::uint32_t> majors);
  ~JavaRuntimeFake();

  int start();
  FakeServer& server() { return *server_; }

  // Replaces the latest release's archive (its published checksum stays that of the original).
  void replace_archive(std::uint32_t major, std::string archive);
  // Replaces the latest release's archive and publishes its checksum.
  void publish_archive(std::uint32_t major, std::string archive);
  // Serves the latest release's archive followed by filler bytes without end (its published
  // size and checksum stay those of the archive).
  void serve_endless_archive(std::uint32_t major);
  // Publishes `archive` as a new latest release (the next build) right after the next request
  // to the service that names `major` has been answered.
  void publish_release_after_next_request(std::uint32_t major, std::string archive);
  // Packages carry "checksum": null (the service's own form of a missing one).
  void omit_checksum(bool omit);
  // Makes the latest-assets query answer this status.
  void fail_release_query(int status);
  // Makes the archive addresses (the redirect and the release assets) answer this status.
  void fail_archive(int status);
  // The latest release's archive.
  std::string archive(std::uint32_t major) const;
  std::vector<RecordedRequest> requests() const { return server_->requests(); }
  // The requests for release assets (archive downloads) only.
  std::vector<RecordedRequest> archive_requests() const;

 private:
  struct State;
  std::unique_ptr<FakeServer> server_;
  std::shared_ptr<State> state_;
};

}  // namespace veldoran::fakes

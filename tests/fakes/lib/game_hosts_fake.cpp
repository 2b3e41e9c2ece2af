/*
 * Builds a synthetic game version with libraries, natives, a client jar, an asset index with
 * objects and the version manifest, as a map from URL to body. `GameHostsFake` serves that map
 * over a `FakeServer` on the game's host names, a mirror host and a loopback path form, and
 * injects per-URL or per-host faults. `JavaRuntimeFake` serves a JDK release query, a redirecting
 * "latest binary" address and release downloads from a set of published releases that tests can
 * replace, fail or extend after a request. Both keep their data in a shared `State` guarded by its
 * mutex, because the request handlers run on the server's threads while tests change the data from
 * theirs.
 */
#include "tests/fakes/lib/game_hosts_fake.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include "tests/fakes/lib/archive_builder.h"

namespace veldoran::fakes {

namespace {

constexpr const char* kMeta = "piston-meta.mojang.com";
constexpr const char* kMeta2 = "launchermeta.mojang.com";
constexpr const char* kData = "piston-data.mojang.com";
constexpr const char* kData2 = "launcher.mojang.com";
constexpr const char* kLibraries = "libraries.minecraft.net";
constexpr const char* kResources = "resources.download.minecraft.net";
constexpr const char* kMirror = "mirror.veldoran.net";

// The i-th entry of the older part of the version list: snapshots of weeks gone by, with a
// release now and then, newest first, as the real list has them.
nlohmann::json unserved_version_entry(std::size_t i) {
  const std::size_t year = 23 - i / 52 % 14;
  const std::size_t week = 52 - i % 52;
  const bool release = i % 9 == 0;
  const std::string id =
      release ? fmt::format("1.{}.{}", 19 - i / 90 % 19, i / 9 % 10)
              : fmt::format("{}w{:02}{}", year, week, static_cast<char>('a' + i % 3));
  const std::string digest = sha1_hex(id);
  const std::string time = fmt::format("20{}-{:02}-{:02}T10:{:02}:{:02}+00:00", year,
                                       1 + week * 12 / 53, 1 + i % 28, i % 60, i * 7 % 60);
  return {{"id", id},
          {"type", release ? "release" : "snapshot"},
          {"url", fmt::format("https://{}/v1/packages/{}/{}.json", kMeta, digest, id)},
          {"time", time},
          {"releaseTime", time},
          {"sha1", digest},
          {"complianceLevel", 1}};
}

// Each byte is drawn from the seeded engine, so the same seed and the same draw order always give
// the same bytes.
std::string random_bytes(std::mt19937& rng, std::size_t size) {
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng() & 0xff);
  return out;
}

// The port is dropped, so "host:443" and "host" both give "host".
std::string host_of(const httplib::Request& req) {
  std::string host = req.get_header_value("Host");
  if (auto colon = host.find(':'); colon != std::string::npos) host.resize(colon);
  return host;
}

bool host_is_arm64() {
#if defined(__aarch64__)
  return true;
#else
  return false;
#endif
}

nlohmann::json artifact_json(const std::string& path, const std::string& url,
                             const std::string& body) {
  return {{"path", path}, {"sha1", sha1_hex(body)}, {"size", body.size()}, {"url", url}};
}

std::string library_url(const std::string& path) {
  return std::string("https://") + kLibraries + "/" + path;
}

}  // namespace

// The object lives under the first two hex characters of its hash, e.g. hash "ab12…" maps to
// ".../ab/ab12…".
std::string asset_url(const std::string& hash) {
  return fmt::format("https://{}/{}/{}", kResources, hash.substr(0, 2), hash);
}

// `files` collects every URL the version refers to together with its exact bytes, and the server
// answers from that map. Hashes and sizes are always taken from the bytes that are stored, so
// downloads verify unless a fault changes them.
SyntheticVersion make_synthetic_version(const SyntheticVersionOptions& options) {
  std::mt19937 rng(options.seed);
  SyntheticVersion v;
  v.id = options.id;
  nlohmann::json libraries = nlohmann::json::array();

  // The JSON entry goes into the version's library list, the body into `files` under its URL, and
  // the metadata into `libraries`, all in the same order.
  auto add_library = [&](SyntheticLibrary lib, nlohmann::json json) {
    libraries.push_back(std::move(json));
    v.files[lib.url] = lib.body;
    v.libraries.push_back(std::move(lib));
  };

  for (std::size_t i = 0; i < options.library_count; ++i) {
    SyntheticLibrary lib;
    lib.name = fmt::format("com.veldoran.synthetic:lib{}:1.{}", i, i);
    lib.path = fmt::format("com/veldoran/synthetic/lib{}/1.{}/lib{}-1.{}.jar", i, i, i, i);
    lib.url = library_url(lib.path);
    lib.body = make_zip({ArchiveItem::file("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"),
                         ArchiveItem::file(fmt::format("com/veldoran/synthetic/Lib{}.class", i),
                                           random_bytes(rng, 200 + i % 300))});
    lib.sha1 = sha1_hex(lib.body);
    nlohmann::json json = {
        {"name", lib.name},
        {"downloads", {{"artifact", artifact_json(lib.path, lib.url, lib.body)}}}};
    add_library(std::move(lib), std::move(json));
  }

  if (options.with_natives) {
    const std::vector<std::string> lwjgl_files = {
        "org/lwjgl/liblwjgl.so", "org/lwjgl/opengl/liblwjgl_opengl.so",
        "org/lwjgl/stb/liblwjgl_stb.so", "org/lwjgl/glfw/libglfw.so",
        "org/lwjgl/openal/libopenal.so"};
    struct NativeJar {
      std::string classifier;
      std::string folder;
      std::string os;
      bool for_host;
    };
    const bool arm = host_is_arm64();
    // Exactly one of the two Linux jars is marked for the host, chosen by the build's
    // architecture; the Windows jar never is.
    const std::vector<NativeJar> jars = {
        {"natives-linux", "linux/x64/", "linux", !arm},
        {"natives-linux-arm64", "linux/arm64/", "linux", arm},
        {"natives-windows", "windows/x64/", "windows", false},
    };
    {
      SyntheticLibrary lib;
      lib.name = "org.lwjgl:lwjgl:3.3.3";
      lib.path = "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar";
      lib.url = library_url(lib.path);
      lib.body = make_zip({ArchiveItem::file("org/lwjgl/Version.class", random_bytes(rng, 300))});
      lib.sha1 = sha1_hex(lib.body);
      nlohmann::json json = {
          {"name", lib.name},
          {"downloads", {{"artifact", artifact_json(lib.path, lib.url, lib.body)}}}};
      add_library(std::move(lib), std::move(json));
    }
    for (const NativeJar& jar : jars) {
      std::vector<ArchiveItem> items = {
          ArchiveItem::file("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"),
          ArchiveItem::file("META-INF/native.so", "not a native of the game")};
      for (const std::string& file : lwjgl_files) {
        const bool windows = jar.os == "windows";
        std::string name = file;
        if (windows) {
          // Example: "org/lwjgl/liblwjgl.so" loses the "/lib" after its last slash to become
          // "org/lwjgl/lwjgl.so", then ".so" becomes ".dll", giving "org/lwjgl/lwjgl.dll";
          // "libglfw.so" likewise becomes "glfw.dll".
          name = name.substr(0, name.rfind('/') + 1) + name.substr(name.rfind('/') + 4);
          name.replace(name.size() - 3, 3, ".dll");
        }
        // Each entry's content names its jar and source file, so a test can tell which jar an
        // extracted file came from.
        items.push_back(ArchiveItem::file(jar.folder + name, jar.classifier + ":" + file));
        if (jar.folder.ends_with("x64/") || jar.folder.ends_with("arm64/")) {
          // Only the file name, e.g. "liblwjgl.so", is recorded: this is the set of natives
          // expected after extraction for the host's jar.
          if (jar.for_host) v.native_files.insert(file.substr(file.rfind('/') + 1));
        }
      }
      SyntheticLibrary lib;
      lib.name = "org.lwjgl:lwjgl:3.3.3:" + jar.classifier;
      lib.path = "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-" + jar.classifier + ".jar";
      lib.url = library_url(lib.path);
      lib.body = make_zip(items);
      lib.sha1 = sha1_hex(lib.body);
      lib.for_linux = jar.os == "linux";
      lib.natives_for_host = jar.for_host;
      nlohmann::json json = {
          {"name", lib.name},
          {"downloads", {{"artifact", artifact_json(lib.path, lib.url, lib.body)}}},
          {"rules", {{{"action", "allow"}, {"os", {{"name", jar.os}}}}}}};
      add_library(std::move(lib), std::move(json));
    }
    // LWJGL 2 style: natives only through `classifiers` and the `natives` map.
    {
      const std::string base = "org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/";
      const std::string linux_path =
          base + "lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar";
      const std::string windows_path =
          base + "lwjgl-platform-2.9.4-nightly-20150209-natives-windows.jar";
      const std::string linux_body =
          make_zip({ArchiveItem::file("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"),
                    ArchiveItem::file("liblwjgl64.so", "lwjgl2:liblwjgl64.so"),
                    ArchiveItem::file("libopenal64.so", "lwjgl2:libopenal64.so")});
      const std::string windows_body =
          make_zip({ArchiveItem::file("lwjgl64.dll", "lwjgl2:lwjgl64.dll")});
      // These natives go into the expected set only on x64, since this library offers no arm64
      // classifier.
      if (!arm) {
        v.native_files.insert("liblwjgl64.so");
        v.native_files.insert("libopenal64.so");
      }
      SyntheticLibrary lib;
      lib.name = "org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209";
      lib.path = linux_path;
      lib.url = library_url(linux_path);
      lib.body = linux_body;
      lib.sha1 = sha1_hex(linux_body);
      lib.natives_for_host = !arm;
      // The Windows classifier jar is served but gets no entry in `libraries`, since it is
      // reachable only through the `classifiers` map.
      v.files[library_url(windows_path)] = windows_body;
      nlohmann::json json = {
          {"name", lib.name},
          {"downloads",
           {{"classifiers",
             {{"natives-linux", artifact_json(linux_path, library_url(linux_path), linux_body)},
              {"natives-windows",
               artifact_json(windows_path, library_url(windows_path), windows_body)}}}}},
          {"extract", {{"exclude", {"META-INF/"}}}},
          {"natives", {{"linux", "natives-linux"}, {"windows", "natives-windows"}}},
          {"rules", {{{"action", "allow"}}, {{"action", "disallow"}, {"os", {{"name", "osx"}}}}}}};
      add_library(std::move(lib), std::move(json));
    }
    // Only for another operating system: never downloaded here.
    {
      SyntheticLibrary lib;
      lib.name = "ca.weblite:java-objc-bridge:1.1";
      lib.path = "ca/weblite/java-objc-bridge/1.1/java-objc-bridge-1.1.jar";
      lib.url = library_url(lib.path);
      lib.body = make_zip({ArchiveItem::file("ca/weblite/Bridge.class", random_bytes(rng, 100))});
      lib.sha1 = sha1_hex(lib.body);
      // Its only rule allows "osx", so a Linux launcher must skip it; it is still served in
      // `files`.
      lib.for_linux = false;
      nlohmann::json json = {
          {"name", lib.name},
          {"downloads", {{"artifact", artifact_json(lib.path, lib.url, lib.body)}}},
          {"rules", {{{"action", "allow"}, {"os", {{"name", "osx"}}}}}}};
      add_library(std::move(lib), std::move(json));
    }
  }

  // Client jar.
  v.client_jar = make_zip(
      {ArchiveItem::file("net/minecraft/client/main/Main.class", random_bytes(rng, 2048))});
  // The random client jar is generated even when an override is given, so the engine's later
  // draws, and with them every asset, stay the same whichever jar is used.
  if (!options.client_jar.empty()) v.client_jar = options.client_jar;
  // The URL embeds the sha1 of the jar actually served, so an overridden jar gets its own address.
  v.client_url = fmt::format("https://{}/v1/objects/{}/client.jar", kData, sha1_hex(v.client_jar));
  v.files[v.client_url] = v.client_jar;

  // Asset index and objects.
  nlohmann::json objects = nlohmann::json::object();
  // The distribution's bounds are inclusive, so every asset size lies in [asset_min_size,
  // asset_max_size].
  std::uniform_int_distribution<std::size_t> sizes(options.asset_min_size, options.asset_max_size);
  std::uint64_t total_size = 0;
  for (std::size_t i = 0; i < options.asset_count; ++i) {
    std::string body = random_bytes(rng, sizes(rng));
    const std::string hash = sha1_hex(body);
    // Names run s00000, s00001, …; `totalSize` is the sum of these object sizes.
    objects[fmt::format("minecraft/sounds/synthetic/s{:05}.ogg", i)] = {{"hash", hash},
                                                                        {"size", body.size()}};
    total_size += body.size();
    v.files[asset_url(hash)] = body;
    v.assets[hash] = std::move(body);
  }
  v.asset_index_id = "12";
  v.asset_index_text = nlohmann::json({{"objects", objects}}).dump();
  // The index URL carries the sha1 of the exact text stored in `files`, so it must be computed
  // after `dump()`.
  v.asset_index_url = fmt::format("https://{}/v1/packages/{}/{}.json", kMeta,
                                  sha1_hex(v.asset_index_text), v.asset_index_id);
  v.files[v.asset_index_url] = v.asset_index_text;

  nlohmann::json version = {
      {"id", v.id},
      {"type", "release"},
      {"mainClass", options.main_class},
      {"minimumLauncherVersion", 21},
      {"complianceLevel", 1},
      {"releaseTime", "2023-12-07T12:56:20+00:00"},
      {"time", "2023-12-07T12:56:20+00:00"},
      {"assets", v.asset_index_id},
      {"assetIndex",
       {{"id", v.asset_index_id},
        {"sha1", sha1_hex(v.asset_index_text)},
        {"size", v.asset_index_text.size()},
        {"totalSize", total_size},
        {"url", v.asset_index_url}}},
      {"downloads",
       {{"client",
         {{"sha1", sha1_hex(v.client_jar)},
          {"size", v.client_jar.size()},
          {"url", v.client_url}}}}},
      {"javaVersion", {{"component", "java-runtime-gamma"}, {"majorVersion", options.java_major}}},
      {"libraries", libraries},
      {"arguments",
       {{"game",
         {"--username",
          "${auth_player_name}",
          "--version",
          "${version_name}",
          "--gameDir",
          "${game_directory}",
          "--assetsDir",
          "${assets_root}",
          "--assetIndex",
          "${assets_index_name}",
          "--uuid",
          "${auth_uuid}",
          "--accessToken",
          "${auth_access_token}",
          {{"rules", {{{"action", "allow"}, {"features", {{"is_demo_user", true}}}}}},
           {"value", "--demo"}}}},
        {"jvm",
         {{{"rules", {{{"action", "allow"}, {"os", {{"name", "osx"}}}}}},
           {"value", {"-XstartOnFirstThread"}}},
          {{"rules", {{{"action", "allow"}, {"os", {{"name", "windows"}}}}}},
           {"value",
            "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe."
            "heapdump"}},
          "-Djava.library.path=${natives_directory}",
          "-cp",
          "${classpath}"}}}},
  };
  v.version_json = version;
  // The two-space dump is the exact text served; its sha1 goes into both the URL and the manifest
  // entry, so the text must not be re-dumped differently afterwards.
  v.version_json_text = version.dump(2);
  v.version_json_url =
      fmt::format("https://{}/v1/packages/{}/{}.json", kMeta, sha1_hex(v.version_json_text), v.id);
  v.files[v.version_json_url] = v.version_json_text;

  nlohmann::json manifest = {
      {"latest", {{"release", v.id}, {"snapshot", v.id}}},
      {"versions",
       {{{"id", v.id},
         {"type", "release"},
         {"url", v.version_json_url},
         {"time", "2023-12-07T12:56:20+00:00"},
         {"releaseTime", "2023-12-07T12:56:20+00:00"},
         {"sha1", sha1_hex(v.version_json_text)},
         {"complianceLevel", 1}},
        {{"id", "1.0-not-served"},
         {"type", "old_alpha"},
         {"url", fmt::format("https://{}/v1/packages/{}/1.0-not-served.json", kMeta,
                             std::string(40, '0'))},
         {"time", "2011-01-01T00:00:00+00:00"},
         {"releaseTime", "2011-01-01T00:00:00+00:00"},
         {"sha1", std::string(40, '0')},
         {"complianceLevel", 0}}}},
  };
  // The extra entries only lengthen the manifest; none of their URLs has a body.
  for (std::size_t i = 0; i < options.unserved_versions; ++i) {
    manifest["versions"].push_back(unserved_version_entry(i));
  }
  v.manifest_text = manifest.dump(2);
  // The same manifest text is stored under both meta hosts.
  v.files[fmt::format("https://{}/mc/game/version_manifest_v2.json", kMeta)] = v.manifest_text;
  v.files[fmt::format("https://{}/mc/game/version_manifest_v2.json", kMeta2)] = v.manifest_text;
  return v;
}

// ---- GameHostsFake -------------------------------------------------------------------------

struct GameHostsFake::State {
  std::mutex mutex;
  std::map<std::string, std::string> files;
  std::map<std::string, Fault> url_faults;
  std::map<std::string, Fault> host_faults;
  std::atomic<std::int64_t> delay_ms{0};

  // The original URL a mirror path stands for, when the file exists.
  std::optional<std::string> resolve(const std::string& host, const std::string& path) {
    if (host != kMirror) {
      std::string url = "https://" + host + path;
      if (files.count(url)) return url;
      return std::nullopt;
    }
    if (path.starts_with("/maven/")) {
      std::string url = std::string("https://") + kLibraries + "/" + path.substr(7);
      if (files.count(url)) return url;
      return std::nullopt;
    }
    if (path.starts_with("/assets/")) {
      std::string url = std::string("https://") + kResources + "/" + path.substr(8);
      if (files.count(url)) return url;
      return std::nullopt;
    }
    for (const char* origin : {kMeta, kMeta2, kData, kData2}) {
      std::string url = std::string("https://") + origin + path;
      if (files.count(url)) return url;
    }
    return std::nullopt;
  }

  // The URL table is searched before the host table, so a URL fault shadows a host fault. A
  // positive `times` counts down and removes the fault when it reaches zero: with `times` = 2 it
  // applies to two requests. A `times` of zero or less keeps it forever. Callers hold `mutex`.
  std::optional<Fault> take_fault(const std::string& url, const std::string& host) {
    for (auto* table : {&url_faults, &host_faults}) {
      auto it = table->find(table == &url_faults ? url : host);
      if (it == table->end()) continue;
      Fault fault = it->second;
      if (it->second.times > 0 && --it->second.times == 0) table->erase(it);
      return fault;
    }
    return std::nullopt;
  }
};

GameHostsFake::GameHostsFake(SyntheticVersion version)
    : version_(std::move(version)),
      server_(std::make_unique<FakeServer>(host_names())),
      state_(std::make_shared<State>()) {
  state_->files = version_.files;
  // The handler captures the shared state, not `this`, so it uses only data that the shared
  // pointer keeps alive.
  auto state = state_;
  server_->http().Get(".*", [state](const httplib::Request& req, httplib::Response& res) {
    // The delay is read atomically and applied before taking the lock, so delayed requests do not
    // block one another or the test's setters.
    if (const auto delay = std::chrono::milliseconds(state->delay_ms.load()); delay.count() > 0) {
      std::this_thread::sleep_for(delay);
    }
    std::string host = host_of(req);
    std::string path = req.path;
    // Tools that cannot map host names to loopback (aria2c) ask for
    // https://127.0.0.1:port/<host>/<path>.
    if (host == "127.0.0.1" || host == "localhost") {
      // Example: "/libraries.minecraft.net/org/x.jar" becomes host "libraries.minecraft.net" and
      // path "/org/x.jar". A path with no second slash is left as it is.
      const std::size_t slash = path.find('/', 1);
      if (slash != std::string::npos) {
        host = path.substr(1, slash - 1);
        path = path.substr(slash);
      }
    }
    const std::string url = "https://" + host + path;
    std::string body;
    {
      std::lock_guard lock(state->mutex);
      // The fault is taken before the file is looked up, so a counted fault is used up even when
      // the request ends in 404.
      auto fault = state->take_fault(url, host);
      auto original = state->resolve(host, path);
      // Status and Replace faults answer even for URLs that have no stored file.
      if (fault && fault->kind == Fault::Kind::Status) {
        res.status = fault->status;
        res.set_content(fault->body.empty() ? "fault" : fault->body, "text/plain");
        return;
      }
      if (fault && fault->kind == Fault::Kind::Replace) {
        res.status = 200;
        res.set_content(fault->body, "application/octet-stream");
        return;
      }
      if (!original) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
      }
      // The body is copied under the lock so that a concurrent `put` cannot change it mid-send;
      // the normal answer is then sent after the lock is released.
      body = state->files[*original];
      if (fault && fault->kind == Fault::Kind::Endless) {
        // The real body is sent first, then filler without end.
        serve_endless(res, std::move(body));
        return;
      }
      if (fault && fault->kind == Fault::Kind::Truncate) {
        auto shared = std::make_shared<std::string>(std::move(body));
        res.status = 200;
        // The full length is announced but only the first half is written: a 10-byte body sends 5
        // bytes, then the provider returns false and the response ends short. A body of 0 or 1
        // byte writes nothing.
        res.set_content_provider(shared->size(), "application/octet-stream",
                                 [shared](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset == 0 && shared->size() > 1) {
                                     sink.write(shared->data(), shared->size() / 2);
                                     return true;
                                   }
                                   return false;
                                 });
        return;
      }
    }
    res.status = 200;
    res.set_content(std::move(body), "application/octet-stream");
  });
}

GameHostsFake::~GameHostsFake() {
  // Stopping here ends the server's threads before the server and this object's members are
  // destroyed.
  server_->stop();
}

std::vector<std::string> GameHostsFake::host_names() {
  return {kMeta, kMeta2, kData, kData2, kLibraries, kResources, kMirror};
}

int GameHostsFake::start() {
  return server_->start();
}

// Adds or replaces a body; requests made after this call see it, including through the mirror and
// loopback forms of its URL.
void GameHostsFake::put(const std::string& url, std::string body) {
  std::lock_guard lock(state_->mutex);
  state_->files[url] = std::move(body);
}

void GameHostsFake::fault_url(const std::string& url, Fault fault) {
  std::lock_guard lock(state_->mutex);
  // A new fault for the same URL replaces the old one together with its remaining count.
  state_->url_faults[url] = std::move(fault);
}

void GameHostsFake::fault_host(const std::string& host, Fault fault) {
  std::lock_guard lock(state_->mutex);
  state_->host_faults[host] = std::move(fault);
}

void GameHostsFake::clear_faults() {
  std::lock_guard lock(state_->mutex);
  state_->url_faults.clear();
  state_->host_faults.clear();
}

void GameHostsFake::delay_each_request(std::chrono::milliseconds delay) {
  state_->delay_ms = delay.count();
}

// The recorded Host header is compared without its port, so requests sent as "host:443" count too.
std::vector<RecordedRequest> GameHostsFake::requests_to(const std::string& host) const {
  std::vector<RecordedRequest> out;
  for (auto& request : server_->requests()) {
    std::string h = request.host;
    if (auto colon = h.find(':'); colon != std::string::npos) h.resize(colon);
    if (h == host) out.push_back(std::move(request));
  }
  return out;
}

std::string GameHostsFake::loopback_url(const std::string& url) const {
  const std::string scheme = "https://";
  return fmt::format("https://127.0.0.1:{}/{}", server_->port(), url.substr(scheme.size()));
}

std::size_t GameHostsFake::count(const std::string& url) const {
  std::size_t n = 0;
  for (const auto& request : server_->requests()) {
    std::string h = request.host;
    if (auto colon = h.find(':'); colon != std::string::npos) h.resize(colon);
    // The recorded path has no query, so requests that differ only in their query count as the
    // same URL.
    if ("https://" + h + request.path == url) ++n;
  }
  return n;
}

// ---- Java runtime service ------------------------------------------------------------------

std::string fake_java_version_text(std::uint32_t major) {
  // Major 8 uses the legacy "1.8.0_…" form; every other major uses "<major>.0.99", e.g. "17.0.99".
  if (major == 8) {
    return "openjdk version \"1.8.0_999\"\n"
           "OpenJDK Runtime Environment (Temurin)(build 1.8.0_999-b01)\n"
           "OpenJDK 64-Bit Server VM (Temurin)(build 25.999-b01, mixed mode)\n";
  }
  return fmt::format(
      "openjdk version \"{0}.0.99\" 2026-01-20\n"
      "OpenJDK Runtime Environment Temurin-{0}.0.99+1 (build {0}.0.99+1)\n"
      "OpenJDK 64-Bit Server VM Temurin-{0}.0.99+1 (build {0}.0.99+1, mixed mode, sharing)\n",
      major);
}

namespace {

std::string fake_java_script(std::uint32_t major) {
  // The version text goes to stderr, where `java -version` prints it. The quoted heredoc delimiter
  // stops the shell from expanding anything inside the text.
  return "#!/bin/sh\n"
         "# A stand-in JDK: answers -version, hands everything else to the machine's Java.\n"
         "if [ \"$1\" = \"-version\" ]; then\n"
         "  cat >&2 <<'VERSION'\n" +
         fake_java_version_text(major) +
         "VERSION\n"
         "  exit 0\n"
         "fi\n"
         "exec /usr/bin/java \"$@\"\n";
}

// Examples: (8, 1) gives "jdk8u999-b01"; (17, 2) gives "jdk-17.0.99+2".
std::string jdk_folder(std::uint32_t major, std::uint32_t build = 1) {
  return major == 8 ? fmt::format("jdk8u999-b{:02}", build)
                    : fmt::format("jdk-{}.0.99+{}", major, build);
}

}  // namespace

void write_fake_java(const std::filesystem::path& path, std::uint32_t major) {
  std::filesystem::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << fake_java_script(major);
  }
  ::chmod(path.c_str(), 0755);
}

std::string make_fake_jdk_tar_gz(std::uint32_t major, std::uint32_t build) {
  // Every entry sits under one top folder named like the release, e.g. "jdk-21.0.99+1/". The
  // `release` file carries the major, and a relative symlink links two license files.
  const std::string top = jdk_folder(major, build) + "/";
  return make_tar_gz({
      ArchiveItem::directory(top),
      ArchiveItem::directory(top + "bin/"),
      ArchiveItem::file(top + "bin/java", fake_java_script(major), 0755),
      ArchiveItem::file(top + "release", fmt::format("JAVA_VERSION=\"{}\"\n", major)),
      ArchiveItem::directory(top + "lib/"),
      ArchiveItem::file(top + "lib/modules", std::string(4096, 'm')),
      ArchiveItem::directory(top + "legal/"),
      ArchiveItem::directory(top + "legal/java.base/"),
      ArchiveItem::file(top + "legal/java.base/LICENSE", "GPLv2 with the Classpath Exception\n"),
      ArchiveItem::directory(top + "legal/java.desktop/"),
      ArchiveItem::symlink(top + "legal/java.desktop/LICENSE", "../java.base/LICENSE"),
  });
}

namespace {

// One published release of a major: its tag and the Linux JDK archive it carries.
struct JavaRelease {
  std::uint32_t build = 1;
  std::string archive;
  std::string checksum;  // what the service publishes for it
};

std::string release_name(std::uint32_t major, std::uint32_t build) {
  return jdk_folder(major, build);
}

// The archive's file name as the release assets name it.
std::string package_name(std::uint32_t major, std::uint32_t build, const std::string& os,
                         const std::string& arch, const std::string& image) {
  // Example: (21, build 1, "linux", "x64", "jdk") gives
  // "OpenJDK21U-jdk_x64_linux_hotspot_21.0.99_1.tar.gz"; major 8 with build 2 uses version text
  // "8u999b02".
  const std::string version =
      major == 8 ? fmt::format("8u999b{:02}", build) : fmt::format("{}.0.99_{}", major, build);
  return fmt::format("OpenJDK{}U-{}_{}_{}_hotspot_{}.{}", major, image, arch, os, version,
                     os == "windows" ? "zip" : "tar.gz");
}

// GitHub's release download address; the "+" of a tag is escaped as it is there.
std::string release_asset_link(std::uint32_t major, std::uint32_t build, const std::string& file) {
  std::string tag = release_name(major, build);
  // Only the first "+" is escaped: "jdk-21.0.99+1" becomes "jdk-21.0.99%2B1". The download route
  // turns it back before matching.
  if (auto plus = tag.find('+'); plus != std::string::npos) tag.replace(plus, 1, "%2B");
  return fmt::format("https://github.com/adoptium/temurin{}-binaries/releases/download/{}/{}",
                     major, tag, file);
}

// One element of the service's "latest assets" answer, in its shape and key set.
nlohmann::json asset_view(std::uint32_t major, const JavaRelease& release, const std::string& os,
                          const std::string& arch, const std::string& image, bool with_checksum) {
  const std::string name = package_name(major, release.build, os, arch, image);
  const std::string link = release_asset_link(major, release.build, name);
  // Only Linux JDK packages are served, so only they carry the release's real size and checksum.
  // The rest report size 190,000,000 and a digest of their link.
  const bool served = os == "linux" && image == "jdk";
  // Packages this fake does not serve still carry a well-formed digest of their own.
  const std::string checksum = served ? release.checksum : sha256_hex(link);
  nlohmann::json package = {
      {"checksum", with_checksum ? nlohmann::json(checksum) : nlohmann::json(nullptr)},
      {"checksum_link", link + ".sha256.txt"},
      {"download_count", 1234},
      {"link", link},
      {"metadata_link", link + ".json"},
      {"name", name},
      {"signature_link", link + ".sig"},
      {"size", served ? release.archive.size() : 190'000'000u},
  };
  // Without a checksum the entry has `checksum` null and no `checksum_link`, so a client cannot
  // fetch the checksum from anywhere else either.
  if (!with_checksum) package.erase("checksum_link");
  const bool legacy = major == 8;
  nlohmann::json version = {
      {"build", release.build},
      {"major", major},
      {"minor", 0},
      {"openjdk_version", legacy ? fmt::format("1.8.0_999-b{:02}", release.build)
                                 : fmt::format("{}.0.99+{}", major, release.build)},
      {"security", legacy ? 999 : 99},
      {"semver", legacy ? fmt::format("8.0.999+{}", release.build)
                        : fmt::format("{}.0.99+{}", major, release.build)},
  };
  return {
      {"binary",
       {{"architecture", arch},
        {"download_count", 1234},
        {"heap_size", "normal"},
        {"image_type", image},
        {"jvm_impl", "hotspot"},
        {"os", os},
        {"package", std::move(package)},
        {"project", "jdk"},
        {"scm_ref", release_name(major, release.build) + "_adopt"},
        {"updated_at", "2026-01-21T10:00:00Z"}}},
      {"release_link", fmt::format("https://github.com/adoptium/temurin{}-binaries/releases/tag/{}",
                                   major, release_name(major, release.build))},
      {"release_name", release_name(major, release.build)},
      {"vendor", "eclipse"},
      {"version", std::move(version)},
  };
}

}  // namespace

struct JavaRuntimeFake::State {
  std::mutex mutex;
  // Per major, every release published so far, the latest last.
  std::map<std::uint32_t, std::vector<JavaRelease>> releases;
  // Per major, an archive to publish as a new release once the next request for it is answered.
  std::map<std::uint32_t, std::string> pending;
  int query_status = 200;
  int archive_status = 200;
  bool with_checksum = true;
  // Majors whose archives are followed by filler without end.
  std::set<std::uint32_t> endless;

  JavaRelease* latest(std::uint32_t major) {
    auto it = releases.find(major);
    return it == releases.end() || it->second.empty() ? nullptr : &it->second.back();
  }
  // The new build is the last build + 1 (1 for an empty list), and its checksum is taken from the
  // pending archive. The pending entry is consumed, so it is published once.
  void publish_pending(std::uint32_t major) {
    auto it = pending.find(major);
    if (it == pending.end()) return;
    auto& list = releases[major];
    JavaRelease next;
    next.build = list.empty() ? 1 : list.back().build + 1;
    next.checksum = sha256_hex(it->second);
    next.archive = std::move(it->second);
    list.push_back(std::move(next));
    pending.erase(it);
  }
};

JavaRuntimeFake::JavaRuntimeFake(std::vector<std::uint32_t> majors)
    : server_(
          std::make_unique<FakeServer>(std::vector<std::string>{"api.adoptium.net", "github.com"})),
      state_(std::make_shared<State>()) {
  // Each listed major starts with a single release, build 1, whose checksum matches its archive.
  for (std::uint32_t major : majors) {
    JavaRelease first;
    first.archive = make_fake_jdk_tar_gz(major);
    first.checksum = sha256_hex(first.archive);
    state_->releases[major].push_back(std::move(first));
  }
  auto state = state_;
  // The "latest binary" address answers with a redirect to the release asset.
  server_->http().Get(
      R"(/v3/binary/latest/(\d+)/ga/linux/(x64|aarch64)/jdk/hotspot/normal/eclipse)",
      [state](const httplib::Request& req, httplib::Response& res) {
        const auto major = static_cast<std::uint32_t>(std::stoul(req.matches[1]));
        const std::string arch = req.matches[2];
        std::lock_guard lock(state->mutex);
        const JavaRelease* release = state->latest(major);
        // With no release the answer is 404 whatever `archive_status` is. A set failure status
        // applies only when a release exists.
        if (state->archive_status != 200 || !release) {
          res.status = release ? state->archive_status : 404;
          res.set_content("{\"errorMessage\":\"No releases match the request\"}",
                          "application/json");
        } else {
          res.status = 307;
          // The redirect points at the latest build's Linux asset for the requested architecture,
          // which the download route below serves.
          res.set_header("Location", release_asset_link(major, release->build,
                                                        package_name(major, release->build, "linux",
                                                                     arch, "jdk")));
        }
        // Publishing runs after the answer is built, so this answer still names the old build and
        // the next request sees the new one.
        state->publish_pending(major);
      });
  // The release assets on GitHub; every release published stays downloadable.
  server_->http().Get(R"(/adoptium/temurin(\d+)-binaries/releases/download/([^/]+)/([^/]+))",
                      [state](const httplib::Request& req, httplib::Response& res) {
                        const auto major = static_cast<std::uint32_t>(std::stoul(req.matches[1]));
                        std::string tag = req.matches[2];
                        // The escaped "+" is restored so the tag compares equal to `release_name`.
                        if (auto escaped = tag.find("%2B"); escaped != std::string::npos) {
                          tag.replace(escaped, 3, "+");
                        }
                        const std::string file = req.matches[3];
                        std::lock_guard lock(state->mutex);
                        // A failure status is answered with an empty body, for every release.
                        if (state->archive_status != 200) {
                          res.status = state->archive_status;
                          return;
                        }
                        // Older builds stay listed, so a download link from an earlier answer
                        // keeps working after a new release.
                        for (const auto& release : state->releases[major]) {
                          if (release_name(major, release.build) != tag) continue;
                          for (const char* arch : {"x64", "aarch64"}) {
                            if (file == package_name(major, release.build, "linux", arch, "jdk")) {
                              // Endless majors send the real archive first, then filler that never
                              // ends.
                              if (state->endless.contains(major)) {
                                serve_endless(res, release.archive);
                              } else {
                                res.set_content(release.archive, "application/octet-stream");
                              }
                              return;
                            }
                          }
                        }
                        res.status = 404;
                      });
  // The latest release's assets, narrowed by the query as the service narrows them.
  server_->http().Get(R"(/v3/assets/latest/(\d+)/hotspot)", [state](const httplib::Request& req,
                                                                    httplib::Response& res) {
    const auto major = static_cast<std::uint32_t>(std::stoul(req.matches[1]));
    auto wanted = [&req](const char* key, const std::string& value) {
      // A parameter that is absent matches every value; given, it must match exactly. So an
      // unfiltered query lists up to eight entries (2 OSes × 2 architectures × 2 image types).
      return !req.has_param(key) || req.get_param_value(key) == value;
    };
    std::lock_guard lock(state->mutex);
    if (state->query_status != 200) {
      res.status = state->query_status;
      res.set_content("{\"errorMessage\":\"fault\"}", "application/json");
      return;
    }
    nlohmann::json answer = nlohmann::json::array();
    // A major with no release answers 200 with an empty array.
    if (const JavaRelease* release = state->latest(major)) {
      for (const char* os : {"linux", "windows"}) {
        for (const char* arch : {"aarch64", "x64"}) {
          for (const char* image : {"jdk", "jre"}) {
            if (wanted("os", os) && wanted("architecture", arch) && wanted("image_type", image) &&
                wanted("vendor", "eclipse")) {
              answer.push_back(asset_view(major, *release, os, arch, image, state->with_checksum));
            }
          }
        }
      }
    }
    res.set_content(answer.dump(), "application/json");
    // As in the binary route, a pending release becomes visible only to the request after this
    // one.
    state->publish_pending(major);
  });
}

JavaRuntimeFake::~JavaRuntimeFake() {
  server_->stop();
}

int JavaRuntimeFake::start() {
  return server_->start();
}

void JavaRuntimeFake::replace_archive(std::uint32_t major, std::string archive) {
  std::lock_guard lock(state_->mutex);
  // Only the bytes change; the published checksum stays the old one, so it no longer matches the
  // served archive. A major with no release is ignored.
  if (JavaRelease* release = state_->latest(major)) release->archive = std::move(archive);
}

void JavaRuntimeFake::publish_archive(std::uint32_t major, std::string archive) {
  std::lock_guard lock(state_->mutex);
  // Unlike `replace_archive`, the checksum is recomputed, so the answer stays consistent with the
  // new bytes.
  if (JavaRelease* release = state_->latest(major)) {
    release->checksum = sha256_hex(archive);
    release->archive = std::move(archive);
  }
}

void JavaRuntimeFake::serve_endless_archive(std::uint32_t major) {
  std::lock_guard lock(state_->mutex);
  state_->endless.insert(major);
}

void JavaRuntimeFake::publish_release_after_next_request(std::uint32_t major, std::string archive) {
  std::lock_guard lock(state_->mutex);
  // A second call before the next request replaces the pending archive rather than queueing
  // another release.
  state_->pending[major] = std::move(archive);
}

void JavaRuntimeFake::omit_checksum(bool omit) {
  std::lock_guard lock(state_->mutex);
  state_->with_checksum = !omit;
}

void JavaRuntimeFake::fail_release_query(int status) {
  std::lock_guard lock(state_->mutex);
  state_->query_status = status;
}

void JavaRuntimeFake::fail_archive(int status) {
  std::lock_guard lock(state_->mutex);
  state_->archive_status = status;
}

std::string JavaRuntimeFake::archive(std::uint32_t major) const {
  std::lock_guard lock(state_->mutex);
  const JavaRelease* release = state_->latest(major);
  // Returns the latest build's bytes, or an empty string for a major with no release.
  return release ? release->archive : std::string();
}

std::vector<RecordedRequest> JavaRuntimeFake::archive_requests() const {
  std::vector<RecordedRequest> out;
  for (auto& request : server_->requests()) {
    // Only requests to the release-download route count; queries and redirects are left out.
    if (request.path.find("/releases/download/") != std::string::npos) {
      out.push_back(std::move(request));
    }
  }
  return out;
}

}  // namespace veldoran::fakes

#include "tests/fakes/lib/game_hosts_fake.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <regex>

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

std::string random_bytes(std::mt19937& rng, std::size_t size) {
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng() & 0xff);
  return out;
}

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

std::string asset_url(const std::string& hash) {
  return fmt::format("https://{}/{}/{}", kResources, hash.substr(0, 2), hash);
}

SyntheticVersion make_synthetic_version(const SyntheticVersionOptions& options) {
  std::mt19937 rng(options.seed);
  SyntheticVersion v;
  v.id = options.id;
  nlohmann::json libraries = nlohmann::json::array();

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
          name = name.substr(0, name.rfind('/') + 1) + name.substr(name.rfind('/') + 4);
          name.replace(name.size() - 3, 3, ".dll");
        }
        items.push_back(ArchiveItem::file(jar.folder + name, jar.classifier + ":" + file));
        if (jar.folder.ends_with("x64/") || jar.folder.ends_with("arm64/")) {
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
  if (!options.client_jar.empty()) v.client_jar = options.client_jar;
  v.client_url = fmt::format("https://{}/v1/objects/{}/client.jar", kData, sha1_hex(v.client_jar));
  v.files[v.client_url] = v.client_jar;

  // Asset index and objects.
  nlohmann::json objects = nlohmann::json::object();
  std::uniform_int_distribution<std::size_t> sizes(options.asset_min_size, options.asset_max_size);
  std::uint64_t total_size = 0;
  for (std::size_t i = 0; i < options.asset_count; ++i) {
    std::string body = random_bytes(rng, sizes(rng));
    const std::string hash = sha1_hex(body);
    objects[fmt::format("minecraft/sounds/synthetic/s{:05}.ogg", i)] = {{"hash", hash},
                                                                        {"size", body.size()}};
    total_size += body.size();
    v.files[asset_url(hash)] = body;
    v.assets[hash] = std::move(body);
  }
  v.asset_index_id = "12";
  v.asset_index_text = nlohmann::json({{"objects", objects}}).dump();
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
  v.manifest_text = manifest.dump(2);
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
  auto state = state_;
  server_->http().Get(".*", [state](const httplib::Request& req, httplib::Response& res) {
    std::string host = host_of(req);
    std::string path = req.path;
    // Tools that cannot map host names to loopback (aria2c) ask for
    // https://127.0.0.1:port/<host>/<path>.
    if (host == "127.0.0.1" || host == "localhost") {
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
      auto fault = state->take_fault(url, host);
      auto original = state->resolve(host, path);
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
      body = state->files[*original];
      if (fault && fault->kind == Fault::Kind::Truncate) {
        auto shared = std::make_shared<std::string>(std::move(body));
        res.status = 200;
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
  server_->stop();
}

std::vector<std::string> GameHostsFake::host_names() {
  return {kMeta, kMeta2, kData, kData2, kLibraries, kResources, kMirror};
}

int GameHostsFake::start() {
  return server_->start();
}

void GameHostsFake::put(const std::string& url, std::string body) {
  std::lock_guard lock(state_->mutex);
  state_->files[url] = std::move(body);
}

void GameHostsFake::fault_url(const std::string& url, Fault fault) {
  std::lock_guard lock(state_->mutex);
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
    if ("https://" + h + request.path == url) ++n;
  }
  return n;
}

// ---- Java runtime service ------------------------------------------------------------------

std::string fake_java_version_text(std::uint32_t major) {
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

std::string jdk_folder(std::uint32_t major) {
  return major == 8 ? "jdk8u999-b01" : fmt::format("jdk-{}.0.99+1", major);
}

std::string archive_file_name(std::uint32_t major, const std::string& arch) {
  return fmt::format("OpenJDK{}U-jdk_{}_linux_hotspot_fake.tar.gz", major, arch);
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

std::string make_fake_jdk_tar_gz(std::uint32_t major) {
  const std::string top = jdk_folder(major) + "/";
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

struct JavaRuntimeFake::State {
  std::mutex mutex;
  std::map<std::uint32_t, std::string> archives;
  std::map<std::uint32_t, std::string> checksums;
  int checksum_status = 200;
  int binary_status = 200;
};

JavaRuntimeFake::JavaRuntimeFake(std::vector<std::uint32_t> majors)
    : server_(
          std::make_unique<FakeServer>(std::vector<std::string>{"api.adoptium.net", "github.com"})),
      state_(std::make_shared<State>()) {
  for (std::uint32_t major : majors) {
    std::string archive = make_fake_jdk_tar_gz(major);
    state_->checksums[major] = sha256_hex(archive);
    state_->archives[major] = std::move(archive);
  }
  auto state = state_;
  server_->http().Get(
      R"(/v3/binary/latest/(\d+)/ga/linux/(x64|aarch64)/jdk/hotspot/normal/eclipse)",
      [state](const httplib::Request& req, httplib::Response& res) {
        const auto major = static_cast<std::uint32_t>(std::stoul(req.matches[1]));
        const std::string arch = req.matches[2];
        std::lock_guard lock(state->mutex);
        if (state->binary_status != 200) {
          res.status = state->binary_status;
          res.set_content("{\"errorMessage\":\"fault\"}", "application/json");
          return;
        }
        if (!state->archives.count(major)) {
          res.status = 404;
          res.set_content("{\"errorMessage\":\"No releases match the request\"}",
                          "application/json");
          return;
        }
        res.status = 307;
        res.set_header("Location",
                       fmt::format("https://github.com/adoptium/temurin{}-binaries/releases/"
                                   "download/fake/{}",
                                   major, archive_file_name(major, arch)));
      });
  server_->http().Get(R"(/adoptium/temurin(\d+)-binaries/releases/download/fake/.*)",
                      [state](const httplib::Request& req, httplib::Response& res) {
                        const auto major = static_cast<std::uint32_t>(std::stoul(req.matches[1]));
                        std::lock_guard lock(state->mutex);
                        auto it = state->archives.find(major);
                        if (it == state->archives.end()) {
                          res.status = 404;
                          return;
                        }
                        res.set_content(it->second, "application/gzip");
                      });
  server_->http().Get(R"(/v3/assets/latest/(\d+)/hotspot)", [state](const httplib::Request& req,
                                                                    httplib::Response& res) {
    const auto major = static_cast<std::uint32_t>(std::stoul(req.matches[1]));
    const std::string arch = req.get_param_value("architecture");
    std::lock_guard lock(state->mutex);
    if (state->checksum_status != 200) {
      res.status = state->checksum_status;
      res.set_content("{}", "application/json");
      return;
    }
    nlohmann::json answer = nlohmann::json::array();
    auto it = state->archives.find(major);
    if (it != state->archives.end()) {
      // A package for another system first: the client must pick its own.
      answer.push_back(
          {{"binary",
            {{"architecture", arch},
             {"image_type", "jdk"},
             {"os", "windows"},
             {"jvm_impl", "hotspot"},
             {"package", {{"checksum", std::string(64, 'a')}, {"name", "other.zip"}}}}},
           {"vendor", "eclipse"}});
      answer.push_back({{"binary",
                         {{"architecture", arch},
                          {"image_type", "jdk"},
                          {"os", "linux"},
                          {"jvm_impl", "hotspot"},
                          {"package",
                           {{"checksum", state->checksums[major]},
                            {"link", fmt::format("https://github.com/adoptium/temurin{}-binaries/"
                                                 "releases/download/fake/{}",
                                                 major, archive_file_name(major, arch))},
                            {"name", archive_file_name(major, arch)},
                            {"size", it->second.size()}}}}},
                        {"release_name", jdk_folder(major)},
                        {"vendor", "eclipse"},
                        {"version", {{"major", major}}}});
    }
    res.set_content(answer.dump(), "application/json");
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
  state_->archives[major] = std::move(archive);
}

void JavaRuntimeFake::publish_archive(std::uint32_t major, std::string archive) {
  std::lock_guard lock(state_->mutex);
  state_->checksums[major] = sha256_hex(archive);
  state_->archives[major] = std::move(archive);
}

void JavaRuntimeFake::fail_checksum(int status) {
  std::lock_guard lock(state_->mutex);
  state_->checksum_status = status;
}

void JavaRuntimeFake::fail_binary(int status) {
  std::lock_guard lock(state_->mutex);
  state_->binary_status = status;
}

std::string JavaRuntimeFake::archive(std::uint32_t major) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->archives.find(major);
  return it == state_->archives.end() ? std::string() : it->second;
}

}  // namespace veldoran::fakes

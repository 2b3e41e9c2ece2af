/*
 * Installs mod loaders on top of a vanilla game version in a game root: Fabric by fetching its
 * profile JSON and the libraries it lists, Forge and NeoForge by downloading an installer jar from
 * mirrors, checking it against a published SHA-1 and running it with a Java runtime.
 * `install_loader` is the entry point: it checks the version texts, installs the vanilla base
 * through the injected `LoaderInstallSteps`, then picks a path by loader name. For the Forge
 * family, the rule also used by `loader_install_complete` decides whether the installer runs at
 * all. A failed run is retried up to three times with a fresh installer and cleared client
 * folders, and each run's output goes to a log under "installers". Installer contents are read
 * with libarchive. The files an install must leave behind come from the installer's
 * install_profile.json or, without one, from a scan of the client folders under "libraries".
 */
#include "core/minecraft/install/loader_install.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/common/fs_util.h"
#include "core/common/json_util.h"
#include "core/common/text_util.h"
#include "core/minecraft/install/java_runtime.h"
#include "core/minecraft/install/launcher_profiles.h"
#include "core/minecraft/install/libraries.h"
#include "core/minecraft/install/vanilla_install.h"
#include "core/minecraft/launch/launch_guard.h"
#include "core/minecraft/progress_report.h"
#include "core/minecraft/version_json.h"
#include "core/net/file_writer.h"
#include "core/net/http.h"
#include "platform/child_process.h"

namespace veldoran::core::mc {
namespace fs = std::filesystem;
namespace {

// A downloaded installer body shorter than this counts as "too small" and that attempt is retried
// instead of checked.
constexpr std::size_t kMinInstallerBytes = 10'001;
// A "-srg"/"-extra" jar under this size is not counted as built by the client scan in
// `client_artifacts_present`.
constexpr std::uintmax_t kMinClientArtifactBytes = 1000;
// Installers and loader libraries are read into memory whole: a few MiB each, with room to
// grow, but never without end.
constexpr std::uint64_t kMaxLoaderJarBytes = 64ull * 1024 * 1024;

// An empty Sleeper means a real sleep on this thread. Tests pass one that returns at once, so the
// retry pauses cost nothing there.
void wait(const Sleeper& sleep, std::chrono::milliseconds duration) {
  if (sleep) {
    sleep(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

// Only 400 to 599 count as failures. Any other status, a redirect status included, passes its body
// through as the result.
bool is_error_status(long status) {
  return status >= 400 && status <= 599;
}

CoreError status_error(long status, std::string_view url) {
  return CoreError::network("HTTP status " + std::to_string(status) + " for url (" +
                            std::string(url) + ")");
}

CoreError unsafe_version_error(std::string_view text) {
  return CoreError::message("Недопустимая версия загрузчика: " + std::string(text));
}

// The identity encoding asks the server not to compress the body, so the bytes that are hashed and
// written are the served file itself.
http::Request identity_get(std::string url) {
  http::Request request;
  request.url = std::move(url);
  request.headers.push_back({"Accept-Encoding", "identity"});
  return request;
}

// A GET whose answer must not be an error status.
Result<std::string> get_body(http::Client& client, const std::string& url,
                             std::uint64_t max_bytes = http::kDefaultMaxBodyBytes) {
  // `max_body_bytes` caps how much of the body the client reads. Loader jars pass
  // `kMaxLoaderJarBytes`, and everything else gets the client's default limit.
  http::Request request = identity_get(url);
  request.max_body_bytes = max_bytes;
  auto response = client.send(request);
  if (!response) return fail(response.error());
  if (is_error_status(response->status)) return fail(status_error(response->status, url));
  return std::move(response->body);
}

// Both a failed fetch and a body that does not parse come back as network errors, so callers treat
// a broken answer like an unreachable host.
Result<nlohmann::json> get_json(http::Client& client, const std::string& url) {
  auto body = get_body(client, url);
  if (!body) return fail(network_error_from(body.error()));
  auto doc = parse_json(*body);
  if (!doc) {
    return fail(network_error_from(CoreError::network("error decoding response body: " + url)));
  }
  return std::move(*doc);
}

std::string sha1_hex(std::string_view bytes) {
  Hasher hasher(Hasher::Algorithm::Sha1);
  hasher.update(bytes);
  return hasher.finish_hex();
}

// The digest a Maven ".sha1" file publishes: its first word, 40 hexadecimal digits.
std::optional<std::string> published_sha1(std::string_view body) {
  // Only the first whitespace-separated word counts. For "<40 hex digits>  forge-installer.jar"
  // that is the digest. When no whitespace follows, `find_first_of` gives npos and `substr` keeps
  // the whole trimmed text.
  body = trim_space(body);
  auto word = body.substr(0, body.find_first_of(" \t\r\n"));
  if (word.size() != 40) return std::nullopt;
  for (char c : word) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  // The digest is returned in lower case, so a published upper-case digest and the local hex
  // digest are compared in one case.
  return ascii_lower(word);
}

// The texts of the named entries of a ZIP archive that exist in it; nothing when the file
// is not a readable archive.
std::optional<std::map<std::string, std::string>> read_zip_entries(
    const fs::path& path, const std::set<std::string, std::less<>>& names) {
  // The reader is freed by the unique_ptr on every return, the early failures included.
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(),
                                                                &archive_read_free);
  archive_read_support_format_zip(reader.get());
  // The archive is read in 64 KiB blocks. A file that cannot be opened as a ZIP gives nothing
  // rather than an empty map.
  if (archive_read_open_filename(reader.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return std::nullopt;
  }
  std::map<std::string, std::string> found;
  archive_entry* entry = nullptr;
  for (;;) {
    int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // A warning from libarchive still lets the entry be read. Any other failure discards
    // everything found so far.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return std::nullopt;
    const char* name = archive_entry_pathname(entry);
    // Entries not asked for are skipped without reading their data. The next header call moves
    // past them.
    if (!name || !names.contains(std::string_view(name))) continue;
    std::string text;
    char buffer[16 * 1024];
    for (;;) {
      auto n = archive_read_data(reader.get(), buffer, sizeof buffer);
      // A read error inside a wanted entry fails the whole archive, so a truncated jar never
      // yields half an entry text.
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    // `emplace` keeps the first of two entries with the same name.
    found.emplace(name, std::move(text));
  }
  return found;
}

// The first of "version.json" and "install_profile.json" in the installer, when its text
// holds "{".
Result<std::string> installer_profile_text(const fs::path& installer) {
  // Unlike `read_installer_jar`, this needs no manifest. It only looks for the two profile
  // entries.
  auto entries = read_zip_entries(installer, {"version.json", "install_profile.json"});
  if (!entries) return fail(CoreError::message("installer profile JSON not found"));
  // version.json is preferred. A present but `{`-less version.json fails at once, even when
  // install_profile.json would do.
  for (const char* name : {"version.json", "install_profile.json"}) {
    auto it = entries->find(name);
    if (it == entries->end()) continue;
    if (it->second.find('{') == std::string::npos) {
      return fail(CoreError::message("installer profile JSON invalid"));
    }
    return it->second;
  }
  return fail(CoreError::message("installer profile JSON not found"));
}

// The file under "libraries" of a Maven coordinate "group:name:version[:classifier][@ext]"
// (extension "jar" when none is given); nothing when it would not be a safe path.
std::optional<std::string> maven_file_path(std::string_view coordinate) {
  // Example: "net.minecraftforge:forge:1.20.1-47.2.0:universal@zip" has extension "zip" and
  // coordinate "net.minecraftforge:forge:1.20.1-47.2.0:universal", which yields
  // net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-universal.zip.
  std::string_view extension = "jar";
  if (const auto at = coordinate.find('@'); at != std::string_view::npos) {
    extension = coordinate.substr(at + 1);
    coordinate = coordinate.substr(0, at);
    // The extension must be non-empty ASCII letters and digits. This keeps a "/" or ".." out of
    // the file name that `maven_artifact_path` already checked.
    const bool plain = !extension.empty() && std::ranges::all_of(extension, [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) != 0;
    });
    if (!plain) return std::nullopt;
  }
  auto path = maven_artifact_path(coordinate);
  if (!path) return std::nullopt;
  // `maven_artifact_path` always ends its result in "jar", so its last three characters are
  // exactly the ones to replace.
  path->replace(path->size() - 3, 3, extension);
  return path;
}

// A processor without `sides` runs on both sides.
bool runs_on_client(const nlohmann::json& processor) {
  auto sides = processor.find("sides");
  // A `sides` value that is not an array is treated like a missing one. An array without "client",
  // e.g. ["server"], excludes the processor.
  if (sides == processor.end() || !sides->is_array()) return true;
  return std::ranges::any_of(*sides, [](const nlohmann::json& side) { return side == "client"; });
}

// The client-side value of the profile's data entry `key`, when it is a bracketed artifact.
std::optional<std::string> client_data_artifact(const nlohmann::json& profile,
                                                std::string_view key) {
  auto data = profile.find("data");
  if (data == profile.end() || !data->is_object()) return std::nullopt;
  auto entry = data->find(key);
  if (entry == data->end() || !entry->is_object()) return std::nullopt;
  auto value = json_text(*entry, "client");
  // Only a value in square brackets names an artifact, e.g.
  // "[net.minecraft:client:1.20.1-20230612:srg]". A literal path such as "/data/client.lzma" gives
  // nothing.
  if (!value || value->size() < 2 || value->front() != '[' || value->back() != ']') {
    return std::nullopt;
  }
  auto path = maven_file_path(std::string_view(*value).substr(1, value->size() - 2));
  // An unsafe coordinate is logged and dropped, so it never becomes an expected output file.
  if (!path) spdlog::warn("installer output skipped: unsafe artifact {}", *value);
  return path;
}

// Keeps empty pieces: "a::b" gives {"a", "", "b"}, and an empty text gives one empty piece. For
// the last piece, `pos - start` with npos takes the rest of the text.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto pos = text.find(separator, start);
    out.push_back(text.substr(start, pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return out;
}

// The Maven path of a Fabric library name; a name of fewer than three parts gives name +
// ".jar".
std::optional<std::string> fabric_library_path(const nlohmann::json& library,
                                               const std::string& name) {
  // An explicit artifact path wins over the name. It is still checked by the caller like any
  // derived path.
  if (auto path = json_text_at(library, "/downloads/artifact/path")) return path;
  // A name like "foo" gives "foo.jar". The caller still passes it through `is_safe_library_path`.
  if (split(name, ':').size() < 3) return name + ".jar";
  return maven_artifact_path(name);
}

// Fetches the profile's libraries that are not on disk yet. A library that fails three times
// is only logged; a folder or file that cannot be written ends the install.
Result<void> download_fabric_libraries(http::Client& client, const fs::path& mc_root,
                                       const nlohmann::json& profile, const Sleeper& sleep) {
  auto libraries = profile.find("libraries");
  // A profile without a `libraries` array has nothing to fetch, and that is a success.
  if (libraries == profile.end() || !libraries->is_array()) return {};
  for (const auto& library : *libraries) {
    auto name = json_text(library, "name");
    if (!name || name->empty()) continue;
    std::optional<std::string> path = fabric_library_path(library, *name);
    if (!path || !is_safe_library_path(*path)) {
      spdlog::warn("fabric library skipped: unsafe path: name={}", *name);
      continue;
    }
    std::string url;
    if (auto direct = json_text_at(library, "/downloads/artifact/url")) {
      url = *direct;
    } else {
      // Without a direct URL, the library's own `url` base, or the Fabric maven root, is joined to
      // the path with no "/" added between them.
      url = json_text(library, "url").value_or(std::string(kFabricMavenRoot)) + *path;
    }
    auto target = libraries_dir(mc_root) / *path;
    std::error_code ec;
    // A file already on disk is kept as it is. There is no size or hash check here.
    if (fs::is_regular_file(target, ec)) continue;
    fs::create_directories(target.parent_path(), ec);
    // A folder that cannot be created ends the whole install, while a failed download below only
    // skips the library.
    if (ec) return fail(CoreError::io(ec));

    std::string last_error;
    bool done = false;
    // Three attempts with pauses of 400 ms and 800 ms between them. There is no pause after the
    // third.
    for (int attempt = 0; attempt < 3; ++attempt) {
      auto body = get_body(client, url, kMaxLoaderJarBytes);
      if (body) {
        if (auto written = write_file_atomic(target, *body); !written) {
          return fail(written.error());
        }
        done = true;
        break;
      }
      last_error = body.error().display();
      if (attempt < 2) wait(sleep, std::chrono::milliseconds(400 * (attempt + 1)));
    }
    if (!done) spdlog::warn("maven lib download failed: url={} error={}", url, last_error);
  }
  return {};
}

Result<std::string> install_fabric(const fs::path& mc_root, LoaderSpec spec, ProgressSink& progress,
                                   const Sleeper& sleep) {
  report_progress(progress, "loader", "Fabric…");
  http::ClientOptions options;
  // Only the total time-out is set here. The connect time-out stays at the client default.
  options.total_timeout = std::chrono::seconds(120);
  http::Client client(options);

  if (!spec.loader_version) {
    // A failed list fetch ends the install. A list that is empty or not an array falls back to
    // `kDefaultFabricLoader`.
    auto list = get_json(client, std::string(kFabricMetaBase) + "/v2/versions/loader");
    if (!list) return fail(list.error());
    std::string version(kDefaultFabricLoader);
    if (list->is_array() && !list->empty()) {
      version = json_text((*list)[0], "version").value_or(version);
    }
    spec.loader_version = version;
  }
  // The loader version may have come from the remote list, so it is checked again here, before it
  // becomes part of a folder name and a URL.
  if (!is_safe_loader_version(*spec.loader_version)) {
    return fail(unsafe_version_error(*spec.loader_version));
  }

  std::string id = installed_version_id(spec);
  auto json_path = version_json_path(mc_root, id);
  std::error_code ec;
  // An existing version file counts as an installed Fabric. Nothing is fetched, not even missing
  // libraries.
  if (fs::is_regular_file(json_path, ec)) return id;

  report_progress(progress, "loader", "Профиль Fabric " + id + "…");
  auto profile =
      get_json(client, std::string(kFabricMetaBase) + "/v2/versions/loader/" + spec.mc_version +
                           "/" + *spec.loader_version + "/profile/json");
  if (!profile) return fail(profile.error());
  fs::create_directories(version_dir(mc_root, id), ec);
  if (ec) return fail(CoreError::io(ec));
  // The version file is written before the libraries are fetched. Libraries that fail are only
  // logged in `download_fabric_libraries`.
  if (auto written = write_version_json(json_path, *profile); !written) {
    return fail(written.error());
  }
  if (auto libs = download_fabric_libraries(client, mc_root, *profile, sleep); !libs) {
    return fail(libs.error());
  }
  return id;
}

fs::path absolute_root(const fs::path& mc_root) {
  std::error_code ec;
  // `canonical` needs the root to exist. When it does not, an absolute root is kept as given and a
  // relative one is joined to the working directory.
  auto canonical = fs::canonical(mc_root, ec);
  if (!ec) return canonical;
  if (mc_root.is_absolute()) return mc_root;
  return fs::current_path(ec) / mc_root;
}

// `lower_section` must already be lower case, as every pattern is. The first hint in table order
// with any matching pattern wins, and an empty text means none matched.
std::string failure_hint(std::string_view lower_section) {
  struct Hint {
    std::vector<std::string_view> patterns;
    std::string_view text;
  };
  static const Hint kHints[] = {
      {{"no minecraft launcher profile"},
       "Installer не нашёл launcher_profiles.json — перезапустите лаунчер."},
      {{"no minecraft installation"},
       "Installer не нашёл базовую установку Minecraft — нужна полная vanilla 1.21.1."},
      {{"no space left", "disk full", "not enough space"}, "Недостаточно места на диске."},
      {{"zip end header", "zipexception"}, "Повреждённый installer JAR — будет скачан заново."},
  };
  for (const auto& hint : kHints) {
    for (auto pattern : hint.patterns) {
      if (contains(lower_section, pattern)) return std::string(hint.text);
    }
  }
  return "";
}

std::string last_lines(std::string_view text, std::size_t count) {
  auto lines = split_lines(text);
  std::size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

// "20 мин", or seconds for a limit that is not a whole number of minutes.
std::string duration_text(std::chrono::milliseconds limit) {
  // 1 200 000 ms is 1200 s and gives "20 мин". 90 000 ms gives "90 с", and 30 000 ms gives "30 с".
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  if (seconds >= 60 && seconds % 60 == 0) return std::to_string(seconds / 60) + " мин";
  return std::to_string(seconds) + " с";
}

// Forge builds client files with its installer's processors from game version 1.13 on;
// before, the launchwrapper era, its installer writes the version file and puts its own jar
// into the libraries, and that is the whole install.
bool is_launchwrapper_forge(const LoaderSpec& spec) {
  // NeoForge versions and texts that do not start with "1." are never launchwrapper Forge.
  if (spec.loader != "forge" || !spec.mc_version.starts_with("1.")) return false;
  const std::string_view rest = std::string_view(spec.mc_version).substr(2);
  const std::string_view digits = rest.substr(0, rest.find('.'));
  unsigned minor = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), minor);
  // "1.12.2" gives digits "12", which is below 13, so it is launchwrapper. "1.8" has no second
  // dot, so digits is "8", also launchwrapper. "1.20.1" gives 20, not launchwrapper. A non-numeric
  // part like "1.x" fails `from_chars` and counts as not launchwrapper.
  return !digits.empty() && ec == std::errc() && end == digits.data() + digits.size() && minor < 13;
}

// The file under "libraries" of the loader library a launchwrapper-era version file lists:
// Forge's own jar ("net.minecraftforge:forge:…", "net.minecraftforge:minecraftforge:…" in the
// oldest). Nothing when it lists none.
std::optional<std::string> listed_loader_library(const nlohmann::json& version) {
  auto libraries = version.find("libraries");
  if (libraries == version.end() || !libraries->is_array()) return std::nullopt;
  for (const auto& library : *libraries) {
    auto name = json_text(library, "name");
    if (!name || !(name->starts_with("net.minecraftforge:forge:") ||
                   name->starts_with("net.minecraftforge:minecraftforge:"))) {
      continue;
    }
    // Only the first Forge library entry decides. An unsafe explicit path ends the search with
    // nothing instead of trying later entries.
    if (auto path = json_text_at(library, "/downloads/artifact/path")) {
      if (!is_safe_library_path(*path)) return std::nullopt;
      return path;
    }
    return maven_artifact_path(*name);
  }
  return std::nullopt;
}

// The loader's own files of the install of `id`, its version file aside.
bool loader_files_present(const fs::path& mc_root, const LoaderSpec& spec, std::string_view id,
                          const std::optional<nlohmann::json>& install_profile) {
  if (!is_launchwrapper_forge(spec)) {
    return client_artifacts_present(mc_root, spec.mc_version, install_profile);
  }
  // Once the version file exists it decides alone, and the installer profile is then ignored for
  // launchwrapper Forge.
  if (auto version = read_installed_version_json(mc_root, id)) {
    const auto library = listed_loader_library(*version);
    if (!library) return false;
    std::error_code ec;
    const auto file = libraries_dir(mc_root) / *library;
    // Both the type check and `file_size` share `ec`, so a size query that fails makes the file
    // count as absent.
    return fs::is_regular_file(file, ec) && fs::file_size(file, ec) > 0 && !ec;
  }
  // Before the version file is written: the installer's own jar, as its profile names it.
  return install_profile && client_artifacts_present(mc_root, spec.mc_version, install_profile);
}

void remove_client_folders(const fs::path& mc_root, std::string_view mc_version) {
  auto folder = libraries_dir(mc_root) / "net" / "minecraft" / "client";
  std::error_code ec;
  // Any directory error ends the walk quietly. Every entry whose name starts with the game version
  // is removed, and failures are ignored.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(mc_version)) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
}

Result<std::string> install_forge_family(const fs::path& mc_root, LoaderSpec spec,
                                         std::optional<std::uint32_t> java_major,
                                         ProgressSink& progress, const LoaderInstallSteps& steps) {
  const bool is_neo = spec.loader == "neoforge";
  const std::string loader_name = is_neo ? "NeoForge" : "Forge";
  report_progress(progress, "loader", spec.loader + "…");

  // NeoForge falls back to a fixed default. Forge asks each promotions URL in order for "<game
  // version>-recommended", skips any that fail or lack the key, and stops at the first string
  // value.
  if (!spec.loader_version) {
    if (is_neo) {
      spec.loader_version = std::string(kDefaultNeoForge);
    } else {
      http::ClientOptions options;
      options.total_timeout = std::chrono::seconds(30);
      http::Client client(options);
      std::string key = spec.mc_version + "-recommended";
      for (const auto& url : forge_promotions_urls()) {
        auto doc = get_json(client, url);
        if (!doc || !doc->is_object()) continue;
        auto promos = doc->find("promos");
        if (promos == doc->end() || !promos->is_object()) continue;
        auto found = promos->find(key);
        if (found != promos->end() && found->is_string()) {
          spec.loader_version = found->get<std::string>();
          break;
        }
      }
      if (!spec.loader_version) {
        return fail(
            CoreError::message("Не удалось получить recommended Forge из promotions_slim.json"));
      }
    }
  }
  // The version may come from the promotions file, so it is checked again before it becomes part
  // of the id, file names and mirror URLs.
  if (!is_safe_loader_version(*spec.loader_version)) {
    return fail(unsafe_version_error(*spec.loader_version));
  }

  const std::string id = installed_version_id(spec);
  // The installer gets absolute paths for its arguments and working directory, and the launcher
  // profiles are written there too.
  const fs::path root = absolute_root(mc_root);
  const auto json_path = version_json_path(mc_root, id);
  auto json_present = [&] {
    std::error_code ec;
    return fs::is_regular_file(json_path, ec);
  };
  const auto installers = mc_root / "installers";
  const auto installer = installers / (id + "-installer.jar");
  // The rule of `loader_install_complete`, the version file aside: an installer run or an
  // earlier install that left these files needs no further run.
  auto client_files_present = [&] {
    return loader_files_present(mc_root, spec, id, read_installer_profile(installer));
  };
  const bool artifacts_before = client_files_present();
  // Nothing to run: only the version's libraries are brought up to date, so an earlier complete
  // install returns quickly.
  if (json_present() && artifacts_before) {
    if (auto libs = steps.install_version_libraries(mc_root, id, progress); !libs) {
      return fail(libs.error());
    }
    return id;
  }

  // The installer looks for this file in the root. Its absence is the first failure hint below, so
  // it is written before any run and again before each attempt.
  write_launcher_profiles(root, id);
  report_progress(progress, "loader",
                  "Подготовка Minecraft " + spec.mc_version + " для " + spec.loader + "…");
  // The base game's libraries are installed before the installer runs, so it finds a full vanilla
  // install.
  if (auto libs = steps.install_version_libraries(mc_root, spec.mc_version, progress); !libs) {
    return fail(libs.error());
  }

  std::error_code ec;
  fs::create_directories(installers, ec);
  if (ec) return fail(CoreError::io(ec));
  const auto source = is_neo ? neoforge_installer_source(*spec.loader_version)
                             : forge_installer_source(spec.mc_version, *spec.loader_version);
  // A missing or unreadable installer is deleted and downloaded again. A valid one from an earlier
  // call is reused without a new checksum check.
  if (!read_installer_jar(installer)) {
    fs::remove(installer, ec);
    report_progress(progress, "loader", "Скачивание installer…");
    if (auto got = download_loader_from_mirrors(source, installer, steps.sleep); !got) {
      return fail(got.error());
    }
  }

  // The vanilla step above has written the game version's JSON, so this reads the major the
  // version declares, the same one the launch computed when it passed none.
  std::uint32_t major = 0;
  if (java_major) {
    major = *java_major;
  } else {
    auto declared = java_major_for_version(mc_root, spec.mc_version, steps.sleep);
    if (!declared) return fail(declared.error());
    major = *declared;
  }
  // NeoForge never runs on a Java below 21: a declared 8 or 17 becomes 21, while 22 and above stay
  // as declared.
  if (is_neo && major < 22) major = 21;
  auto java = steps.ensure_java(mc_root, major, progress);
  if (!java) return fail(java.error());

  const auto log_path = installers / (id + "-install.log");
  std::optional<std::string> failure;
  // When the client files were already present and only the version file was missing, no installer
  // runs. The version file is then taken from the installer below.
  if (!artifacts_before) {
    for (int attempt = 1; attempt <= 3; ++attempt) {
      write_launcher_profiles(root, id);
      report_progress(progress, "loader",
                      "Установка " + spec.loader + " (попытка " + std::to_string(attempt) + "/3)…");
      platform::SpawnSpec run_spec;
      run_spec.program = *java;
      run_spec.args = {"-Xmx2G",
                       "-Djava.net.preferIPv4Stack=true",
                       "-jar",
                       (root / "installers" / installer.filename()).string(),
                       "--installClient",
                       root.string()};
      // The run starts in the absolute root, so every path it gets is absolute too: a
      // relative game root would otherwise be looked up inside itself.
      run_spec.working_dir = root;
      auto run = platform::run_and_capture(run_spec, steps.installer_limits);
      if (!run) {
        return fail(CoreError::message("Не удалось запустить installer: " + run.error().message()));
      }
      std::string exit_text =
          run->exit_code ? "Some(" + std::to_string(*run->exit_code) + ")" : "None";
      if (run->timed_out) exit_text += " (stopped at the time limit)";
      std::string section = "--- " + profile_timestamp() + " (attempt " + std::to_string(attempt) +
                            "/3) ---\nJava: " + java->string() + "\nExit: " + exit_text +
                            "\n\nSTDOUT:\n" + utf8_lossy(run->out) + "\n\nSTDERR:\n" +
                            utf8_lossy(run->err);
      (void)write_file_atomic(log_path, section);
      if (run->timed_out) {
        // A run stopped at the time limit is not retried, since a second run would likely hit the
        // same limit.
        return fail(CoreError::message("Установка " + spec.loader +
                                       " прервана: installer не завершился за " +
                                       duration_text(*steps.installer_limits.timeout) +
                                       " и был остановлен. Лог: " + log_path.string()));
      }

      // Exit code 0 alone is not enough: the files the profile names must also be on disk, read
      // from the installer as it is now.
      if (run->exit_code == 0 && client_files_present()) {
        failure.reset();
        break;
      }
      if (run->exit_code == 0) {
        failure = loader_name + " installer завершился без client/srg/extra jar";
      } else {
        // `section` ends with stderr, so its last 24 lines mostly show the installer's final
        // errors. An empty tail is replaced by a fixed text.
        std::string tail = last_lines(section, 24);
        if (trim_space(tail).empty()) tail = "Installer завершился без диагностического вывода";
        std::string hint = failure_hint(lower_text(section));
        failure = hint.empty() ? tail : hint + "\n" + tail;
      }
      // Before the next attempt, the installer and the client build folders are removed and
      // fetched again. The library sync result is ignored because the next run reports any real
      // failure.
      if (attempt < 3) {
        report_progress(progress, "loader", "Очистка кэша installer и client-артефактов…");
        fs::remove(installer, ec);
        remove_client_folders(mc_root, spec.mc_version);
        if (auto got = download_loader_from_mirrors(source, installer, steps.sleep); !got) {
          return fail(got.error());
        }
        if (!read_installer_jar(installer)) {
          return fail(CoreError::message("Скачанный installer повреждён"));
        }
        (void)steps.install_version_libraries(mc_root, spec.mc_version, progress);
      }
    }
  }

  if (!json_present()) {
    // When the installer left no version file, its version.json, or else install_profile.json, is
    // parsed and written as the version file. A failure here is only logged, and the check below
    // reports it.
    auto extracted = [&]() -> Result<void> {
      auto text = installer_profile_text(installer);
      if (!text) return fail(text.error());
      std::error_code dir_error;
      fs::create_directories(version_dir(mc_root, id), dir_error);
      if (dir_error) return fail(CoreError::io(dir_error));
      auto doc = parse_version_json(*text);
      if (!doc) return fail(doc.error());
      return write_version_json(json_path, *doc);
    }();
    if (!extracted) {
      spdlog::warn("extract profile from installer: error={}", extracted.error().display());
    }
  }

  const bool artifacts_now = client_files_present();
  // `failure` holds only the last attempt's reason, since a successful attempt clears it. Missing
  // files add instructions on which folders to delete.
  if (!artifacts_now || failure) {
    std::string text = "Установка " + spec.loader + " не удалась. Лог: " + log_path.string() +
                       "\n" + failure.value_or("");
    if (!artifacts_now) {
      text += "\nNeoForge/Forge не собрал client/srg/extra для " + spec.mc_version +
              ". Удалите versions/" + id + " и libraries/net/minecraft/client/" + spec.mc_version +
              "-* и повторите.";
    }
    return fail(CoreError::message(text));
  }
  if (!json_present()) {
    return fail(CoreError::message("Installer " + spec.loader + " завершился, но профиль " + id +
                                   " не появился"));
  }
  // The install is already in place here, so a library sync failure is only logged. The next
  // launch's sync gets another chance.
  if (auto libs = steps.install_version_libraries(mc_root, id, progress); !libs) {
    spdlog::warn("post-installer library sync: error={}", libs.error().display());
  }
  return id;
}

}  // namespace

std::vector<std::string> forge_promotions_urls() {
  return {std::string(kLoaderSiteBase) + "/assets/forge/promotions_slim.json",
          std::string(kForgeFilesBase) + "/net/minecraftforge/forge/promotions_slim.json"};
}

InstallerSource forge_installer_source(std::string_view mc_version,
                                       std::string_view forge_version) {
  // Example: game "1.20.1" and Forge "47.2.0" give "forge-1.20.1-47.2.0-installer.jar". The site
  // mirror comes first and the maven path second, and the checksum is always the maven file plus
  // ".sha1".
  std::string both = std::string(mc_version) + "-" + std::string(forge_version);
  std::string file = "forge-" + both + "-installer.jar";
  std::string maven =
      std::string(kForgeMavenBase) + "/net/minecraftforge/forge/" + both + "/" + file;
  return {{std::string(kLoaderSiteBase) + "/assets/forge/" + file, maven}, maven + ".sha1"};
}

InstallerSource neoforge_installer_source(std::string_view neoforge_version) {
  std::string version(neoforge_version);
  std::string file = "neoforge-" + version + "-installer.jar";
  std::string maven =
      std::string(kNeoForgeMavenBase) + "/releases/net/neoforged/neoforge/" + version + "/" + file;
  return {{std::string(kLoaderSiteBase) + "/assets/neoforge/" + file, maven}, maven + ".sha1"};
}

// `sleep` is left empty, so the default steps pause with a real sleep between retries.
LoaderInstallSteps default_loader_steps() {
  LoaderInstallSteps steps;
  steps.install_vanilla = [](const fs::path& root, std::string_view id,
                             ProgressSink& progress) -> Result<void> {
    auto installed = install_vanilla_version(root, id, progress);
    if (!installed) return fail(installed.error());
    // The vanilla result value is dropped. Only success or its error matters to `install_loader`.
    return {};
  };
  steps.install_version_libraries = [](const fs::path& root, std::string_view id,
                                       ProgressSink& progress) {
    return install_version_libraries(root, id, progress);
  };
  steps.ensure_java = [](const fs::path& root, std::uint32_t major, ProgressSink& progress) {
    return ensure_java(root, major, progress);
  };
  return steps;
}

Result<std::string> install_loader(const fs::path& mc_root, const LoaderSpec& spec,
                                   std::optional<std::uint32_t> java_major, ProgressSink& progress,
                                   const LoaderInstallSteps& steps) {
  // The game version is checked before anything runs, because it becomes part of folder names,
  // URLs and installer arguments.
  if (!is_safe_loader_version(spec.mc_version)) return fail(unsafe_version_error(spec.mc_version));
  if (spec.loader_version && !is_safe_loader_version(*spec.loader_version)) {
    return fail(unsafe_version_error(*spec.loader_version));
  }
  if (auto vanilla = steps.install_vanilla(mc_root, spec.mc_version, progress); !vanilla) {
    return fail(vanilla.error());
  }
  if (spec.loader == "fabric") return install_fabric(mc_root, spec, progress, steps.sleep);
  if (spec.loader == "forge" || spec.loader == "neoforge") {
    // An installer run writes the root's files in place, not under names of its own: two runs
    // at once (a preparation and a launch) would write into each other's files. One run per
    // root at a time; the next one then finds the installed version and runs nothing.
    GameFolderLock installing(mc_root / "installers");
    // The lock lives until `install_forge_family` returns, so the whole installer run and its
    // retries happen under it.
    return install_forge_family(mc_root, spec, java_major, progress, steps);
  }
  // Any other loader name installs only vanilla and returns the game version as the id to launch.
  return spec.mc_version;
}

Result<void> download_loader_from_mirrors(const InstallerSource& source, const fs::path& target,
                                          const Sleeper& sleep) {
  http::ClientOptions options;
  options.total_timeout = std::chrono::seconds(300);
  options.connect_timeout = std::chrono::seconds(20);
  http::Client client(options);
  // This text is what the error shows if `source.urls` is empty. Otherwise each failed attempt
  // replaces it with its own reason.
  std::string last_error = "all mirrors failed";
  std::optional<std::string> expected;

  for (const auto& url : source.urls) {
    // Each mirror gets three attempts, with pauses of 500 ms and 1000 ms between them, before the
    // next mirror is tried.
    for (int attempt = 0; attempt < 3; ++attempt) {
      auto body = get_body(client, url, kMaxLoaderJarBytes);
      if (!body) {
        last_error = download_error_text(body.error().display());
      } else if (body->size() < kMinInstallerBytes) {
        last_error = url + ": too small";
      } else {
        // The published digest is fetched once per call and then used for every mirror. If it
        // cannot be fetched, the next good body tries again.
        if (!expected) {
          auto published = get_body(client, source.checksum_url);
          if (published) expected = published_sha1(*published);
          if (!expected) {
            last_error = url + ": no published SHA-1 (" + source.checksum_url + ")";
          }
        }
        if (expected) {
          auto actual = sha1_hex(*body);
          // The body is written only after its digest matches, so a bad download never replaces
          // the target.
          if (actual == *expected) {
            std::error_code ec;
            fs::create_directories(target.parent_path(), ec);
            if (ec) return fail(CoreError::io(ec));
            return write_file_atomic(target, *body);
          }
          last_error = url + ": SHA-1 mismatch (published " + *expected + ", got " + actual + ")";
        }
      }
      if (attempt < 2) wait(sleep, std::chrono::milliseconds(attempt == 0 ? 500 : 1000));
    }
  }
  return fail(CoreError::network("не удалось скачать loader: " + last_error +
                                 ". Проверьте интернет/VPN/антивирус и повторите."));
}

bool read_installer_jar(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  // A usable installer needs a manifest and a profile entry containing "{". The profile text is
  // not parsed here.
  auto entries =
      read_zip_entries(path, {"META-INF/MANIFEST.MF", "version.json", "install_profile.json"});
  if (!entries || !entries->contains("META-INF/MANIFEST.MF")) return false;
  for (const char* name : {"version.json", "install_profile.json"}) {
    auto it = entries->find(name);
    if (it != entries->end() && it->second.find('{') != std::string::npos) return true;
  }
  return false;
}

std::vector<std::string> installer_client_outputs(const nlohmann::json& install_profile) {
  std::vector<std::string> outputs;
  auto add = [&](std::optional<std::string> path) {
    // Duplicates are dropped, so a data artifact named by several processors is listed once.
    if (path && std::ranges::find(outputs, *path) == outputs.end()) {
      outputs.push_back(std::move(*path));
    }
  };
  if (!install_profile.is_object()) return outputs;
  if (auto own = json_text(install_profile, "path")) add(maven_file_path(*own));
  // Installers of the older layout name their own jar inside "install".
  if (auto own = json_text_at(install_profile, "/install/path")) add(maven_file_path(*own));
  auto processors = install_profile.find("processors");
  if (processors == install_profile.end() || !processors->is_array()) return outputs;
  for (const auto& processor : *processors) {
    if (!processor.is_object() || !runs_on_client(processor)) continue;
    auto args = processor.find("args");
    if (args == processor.end() || !args->is_array()) continue;
    for (const auto& arg : *args) {
      if (!arg.is_string()) continue;
      const std::string_view text = arg.get_ref<const std::string&>();
      // Only whole-argument references such as "{MC_SRG}" are taken. That key is looked up in
      // `data` and counts only when its client value is a bracketed artifact.
      if (text.size() < 3 || !text.starts_with('{') || !text.ends_with('}')) continue;
      add(client_data_artifact(install_profile, text.substr(1, text.size() - 2)));
    }
  }
  return outputs;
}

std::optional<nlohmann::json> read_installer_profile(const fs::path& installer) {
  std::error_code ec;
  if (!fs::is_regular_file(installer, ec)) return std::nullopt;
  auto entries = read_zip_entries(installer, {"install_profile.json"});
  if (!entries) return std::nullopt;
  auto entry = entries->find("install_profile.json");
  if (entry == entries->end()) return std::nullopt;
  auto doc = parse_json(entry->second);
  if (!doc || !doc->is_object()) return std::nullopt;
  return std::move(*doc);
}

bool client_artifacts_present(const fs::path& mc_root, std::string_view mc_version,
                              const std::optional<nlohmann::json>& install_profile) {
  if (install_profile) {
    // With a profile, every listed file must be a non-empty regular file. An empty list counts as
    // present.
    return std::ranges::all_of(
        installer_client_outputs(*install_profile), [&](const std::string& path) {
          std::error_code ec;
          const auto file = libraries_dir(mc_root) / path;
          return fs::is_regular_file(file, ec) && fs::file_size(file, ec) > 0 && !ec;
        });
  }
  // Without a profile, a folder whose name starts with the game version must hold both a "-srg"
  // jar and an "-extra" jar of at least `kMinClientArtifactBytes`.
  auto folder = libraries_dir(mc_root) / "net" / "minecraft" / "client";
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec) || !it->path().filename().string().starts_with(mc_version)) {
      continue;
    }
    // Both files must come from the same build folder: halves of two broken runs are no
    // installed client.
    bool srg = false, extra = false;
    std::error_code walk_error;
    // A walk error ends this folder's scan with what was found so far. The next folder is still
    // tried.
    for (fs::recursive_directory_iterator file(it->path(), walk_error), stop;
         !walk_error && file != stop; file.increment(walk_error)) {
      std::error_code size_error;
      if (!file->is_regular_file(size_error)) continue;
      auto name = file->path().filename().string();
      if (!name.ends_with(".jar") || file->file_size(size_error) < kMinClientArtifactBytes) {
        continue;
      }
      if (contains(name, "-srg.jar")) srg = true;
      if (contains(name, "-extra.jar")) extra = true;
    }
    if (srg && extra) return true;
  }
  return false;
}

bool loader_install_complete(const fs::path& mc_root, const LoaderSpec& loader,
                             const std::optional<nlohmann::json>& install_profile) {
  // Without a loader version the version id cannot be formed, so nothing counts as complete.
  if (!loader.loader_version) return false;
  const std::string id = installed_version_id(loader);
  if (!is_safe_version_id(id)) return false;
  std::error_code ec;
  if (!fs::is_regular_file(version_json_path(mc_root, id), ec)) return false;
  return loader_files_present(mc_root, loader, id, install_profile);
}

std::optional<nlohmann::json> read_installed_version_json(const fs::path& mc_root,
                                                          std::string_view version_id) {
  // A bad id, a missing file or text that does not parse all give nothing. The caller cannot tell
  // these apart.
  if (!is_safe_version_id(version_id)) return std::nullopt;
  auto text = read_file(version_json_path(mc_root, version_id));
  if (!text) return std::nullopt;
  auto doc = parse_json(*text);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

}  // namespace veldoran::core::mc

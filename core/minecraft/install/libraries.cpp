#include "core/minecraft/install/libraries.h"

#include <spdlog/spdlog.h>

#include "core/common/fs_util.h"
#include "core/common/json_util.h"
#include "core/common/safe_path.h"
#include "core/minecraft/install/natives.h"
#include "core/minecraft/install/vanilla_install.h"
#include "core/minecraft/progress_report.h"
#include "core/minecraft/rules.h"
#include "core/minecraft/version_json.h"

namespace veldoran::core::mc {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(separator, start);
    parts.emplace_back(text.substr(start, at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

bool is_existing_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

http::ClientOptions game_client_options() {
  http::ClientOptions options;
  options.total_timeout = std::chrono::seconds(180);
  options.connect_timeout = std::chrono::seconds(20);
  options.user_agent.clear();
  return options;
}

bool is_safe_library_path(std::string_view path) {
  return is_safe_relative_path(path);
}

std::optional<std::string> maven_artifact_path(std::string_view name) {
  const auto parts = split(name, ':');
  if (parts.size() < 3) return std::nullopt;
  std::string group = parts[0];
  for (char& c : group) {
    if (c == '.') c = '/';
  }
  const std::string& artifact = parts[1];
  const std::string& version = parts[2];
  std::string file = artifact + "-" + version;
  if (parts.size() >= 4) file += "-" + parts[3];
  file += ".jar";
  std::string path = group + "/" + artifact + "/" + version + "/" + file;
  // Each Maven part must stay one segment of its own: "..", separators or an empty part
  // would move the file elsewhere.
  for (const std::string* part : {&artifact, &version}) {
    if (part->empty() || *part == "." || *part == ".." ||
        part->find_first_of("/\\") != std::string::npos) {
      return std::nullopt;
    }
  }
  if (parts.size() >= 4 && parts[3].find_first_of("/\\") != std::string::npos) {
    return std::nullopt;
  }
  for (const auto& segment : split(group, '/')) {
    if (segment.empty() || segment == "..") return std::nullopt;
  }
  if (!is_safe_library_path(path)) return std::nullopt;
  return path;
}

std::optional<json> resolve_library(const json& library) {
  if (!library.is_object()) return std::nullopt;
  if (json_text_at(library, "/downloads/artifact/url")) {
    if (auto path = json_text_at(library, "/downloads/artifact/path");
        path && !is_safe_library_path(*path)) {
      spdlog::warn("library skipped: unsafe artifact path, path={}", *path);
      return std::nullopt;
    }
    return library;
  }
  auto name = json_text(library, "name");
  if (!name) return std::nullopt;
  const bool has_downloads = library.contains("downloads");
  const json* downloads = has_downloads ? &library["downloads"] : nullptr;
  if (downloads && downloads->is_object() && downloads->contains("classifiers") &&
      !downloads->contains("artifact")) {
    return library;
  }
  auto path = maven_artifact_path(*name);
  if (!path) {
    if (split(*name, ':').size() >= 3) {
      spdlog::warn("library skipped: unsafe Maven name, name={}", *name);
    }
    return std::nullopt;
  }
  std::string base =
      json_text(library, "url").value_or("https://" + std::string(kLibraryHost) + "/");
  while (!base.empty() && base.back() == '/') base.pop_back();
  json resolved = library;
  if (downloads && !downloads->is_object()) return resolved;
  if (!downloads) resolved["downloads"] = json::object();
  json artifact = json::object();
  artifact["path"] = *path;
  artifact["url"] = base + "/" + *path;
  artifact["sha1"] = library.contains("sha1") ? library["sha1"] : json(nullptr);
  resolved["downloads"]["artifact"] = std::move(artifact);
  return resolved;
}

Result<void> download_library(http::Client& client, const fs::path& mc_root, const json& artifact,
                              const Sleeper& sleep) {
  auto url = json_text(artifact, "url");
  // Forge's installer builds its own jar and names it with an empty address: there is
  // nothing to fetch, and asking for "" would only report the hosts as unreachable.
  if (!url || url->empty()) return {};
  const std::string relative = json_text(artifact, "path").value_or("lib.jar");
  auto target = join_inside(libraries_dir(mc_root), relative);
  if (!target) return fail(target.error());
  const auto sha1 = json_text(artifact, "sha1");
  if (is_existing_file(*target)) {
    if (!sha1) return {};
    if (verify_sha1(*target, *sha1)) return {};
  }
  std::error_code ec;
  fs::create_directories(target->parent_path(), ec);
  if (ec) return fail(CoreError::io(ec));
  // The digest is checked on the ".part" file, so a bad download never replaces anything; the
  // declared size stops a longer body where the file must end.
  std::optional<std::uint64_t> size;
  if (auto it = artifact.find("size"); it != artifact.end()) size = json_whole_number(*it);
  return download_to_part_file(client, *url, *target,
                               ExpectedFile{sha1, size, size_ceiling::kLibrary}, sleep);
}

Result<void> install_libraries(http::Client& client, const fs::path& mc_root,
                               const std::vector<json>& libraries, ProgressSink& progress,
                               const Sleeper& sleep) {
  const std::size_t count = std::max<std::size_t>(libraries.size(), 1);
  const auto classifier_ptr =
      json::json_pointer("/downloads/classifiers/" + std::string(NATIVES_CLASSIFIER));
  for (std::size_t i = 1; i <= libraries.size(); ++i) {
    auto resolved = resolve_library(libraries[i - 1]);
    if (!resolved || !library_rules_allow(*resolved)) continue;
    report_progress_percent(progress, "libraries",
                            "Библиотеки " + std::to_string(i) + "/" + std::to_string(count),
                            static_cast<std::uint32_t>(i * 100 / count));
    const auto artifact_ptr = "/downloads/artifact"_json_pointer;
    if (resolved->contains(artifact_ptr)) {
      if (auto done = download_library(client, mc_root, resolved->at(artifact_ptr), sleep); !done) {
        return done;
      }
    }
    if (resolved->contains(classifier_ptr)) {
      if (auto done = download_library(client, mc_root, resolved->at(classifier_ptr), sleep);
          !done) {
        return done;
      }
    }
  }
  return {};
}

Result<void> install_version_libraries(const fs::path& mc_root, std::string_view version_id,
                                       ProgressSink& progress, const Sleeper& sleep) {
  if (!is_safe_version_id(version_id)) return fail(unsafe_version_id_error(version_id));
  const fs::path json_path = version_json_path(mc_root, version_id);
  if (!is_existing_file(json_path)) {
    return fail(CoreError::message("нет профиля " + std::string(version_id)));
  }
  auto text = read_file(json_path);
  if (!text) return fail(text.error());
  auto top = parse_version_json(*text);
  if (!top) return fail(top.error());
  auto chain = version_chain(mc_root, *top);
  if (!chain) return fail(chain.error());

  for (std::size_t i = 1; i < chain->size(); ++i) {
    auto parent = version_id_of((*chain)[i]);
    if (!parent) continue;
    if (!is_safe_version_id(*parent)) return fail(unsafe_version_id_error(*parent));
    if (is_existing_file(version_jar_path(mc_root, *parent)) &&
        is_existing_file(version_json_path(mc_root, *parent))) {
      continue;
    }
    if (auto installed = install_vanilla_version(mc_root, *parent, progress, sleep); !installed) {
      return fail(installed.error());
    }
  }

  http::Client client(game_client_options());
  std::vector<json> libraries;
  for (const auto& member : *chain) {
    if (!member.is_object() || !member.contains("libraries") || !member["libraries"].is_array()) {
      continue;
    }
    for (const auto& library : member["libraries"]) libraries.push_back(library);
  }
  if (auto done = install_libraries(client, mc_root, libraries, progress, sleep); !done) {
    return done;
  }
  return ensure_natives(mc_root, *top, progress);
}

VersionFolderState version_folder_state(const fs::path& mc_root, std::string_view version_id) {
  VersionFolderState state;
  if (!is_safe_version_id(version_id)) return state;
  state.json_present = is_existing_file(version_json_path(mc_root, version_id));
  state.jar_present = is_existing_file(version_jar_path(mc_root, version_id));
  if (!state.jar_present) {
    if (auto text = read_file(version_json_path(mc_root, version_id))) {
      if (auto doc = parse_version_json(*text)) {
        if (auto parent = inherits_from_of(*doc); parent && is_safe_version_id(*parent)) {
          state.jar_present = is_existing_file(version_jar_path(mc_root, *parent));
        }
      }
    }
  }
  const fs::path natives = natives_dir(mc_root, version_id);
  std::error_code ec;
  bool natives_ok;
  if (fs::is_directory(natives, ec)) {
    natives_ok = false;
    for (fs::recursive_directory_iterator
             it(natives, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_directory(type_ec)) continue;
      if (is_native_file_name(it->path().filename().string())) {
        natives_ok = true;
        break;
      }
    }
  } else {
    natives_ok = !fs::exists(fs::symlink_status(natives, ec));
  }
  state.ready = state.jar_present && state.json_present && natives_ok;
  return state;
}

}  // namespace veldoran::core::mc

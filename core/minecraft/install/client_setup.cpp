#include "core/minecraft/install/client_setup.h"

#include <openssl/evp.h>

#include <array>
#include <map>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/archive/archive_extract.h"
#include "core/common/fs_util.h"
#include "core/common/json_util.h"
#include "core/common/text_util.h"
#include "core/common/utilities.h"
#include "core/minecraft/install/client_hosts.h"
#include "core/minecraft/install/emotes.h"
#include "core/minecraft/install/options_file.h"
#include "core/minecraft/progress_report.h"
#include "core/minecraft/server_family.h"
#include "core/net/download.h"

namespace veldoran::core::mc {
namespace {

namespace fs = std::filesystem;

struct OptiFineBuild {
  std::string_view game_version;
  std::string_view jar;
  std::string_view path;
  std::string_view sha1;
  std::uint64_t size;
};

constexpr std::array<OptiFineBuild, 2> kOptiFineBuilds = {{
    {"1.20.1", "OptiFine_1.20.1_HD_U_I6.jar", "/assets/client/OptiFine_1.20.1_HD_U_I6.jar",
     "227914ab1037762eae44a2e66a568b87d7a02365", 7'145'205},
    {"1.19.2", "OptiFine_1.19.2_HD_U_I1.jar", "/assets/client/OptiFine_1.19.2_HD_U_I1.jar",
     "f304c56c7ab9119ce4269f2b019cd4668f48376d", 6'932'845},
}};

constexpr std::string_view kShaderPackName = "MakeUp-UltraFast-9.5b";
constexpr std::string_view kShaderArchiveName = "MakeUp-UltraFast-9.5b.zip";
constexpr std::uint64_t kShaderArchiveSize = 398'836;
constexpr std::string_view kShaderArchiveSha512 =
    "c4052ae04dda5c11bfbc77146c45cc09556f32cb89e5bfd19f31dc5fa78b644fc32ef978ee476b728cc4e3ba10bb7c"
    "bb9e7e799329a506c2ad8e720c10f43018";
constexpr std::string_view kShaderArchivePath =
    "/data/izsIPI7a/versions/V5pgSLtI/MakeUp-UltraFast-9.5b.zip";

constexpr std::string_view kTessarkPackName = "Tessark-Emotes-RP.zip";
constexpr std::string_view kTessarkPackPath = "/tessark/Tessark-Emotes-RP.zip";
constexpr std::string_view kTessarkOptionsId = "file/Tessark-Emotes-RP.zip";

constexpr std::string_view kFmlToml =
    "# Veldoran Adventure client — FML / NeoForge early window\n"
    "versionCheck = false\n"
    "splashscreen = true\n"
    "disableOptimizedDFU = true\n"
    "defaultConfigPath = \"defaultconfigs\"\n"
    "maxThreads = -1\n"
    "\n"
    "# Стандартный экран NeoForge (SimpleCustomEarlyLoading отключён — ломал запуск)\n"
    "earlyWindowControl = true\n"
    "earlyWindowProvider = \"fmlearlywindow\"\n"
    "earlyWindowMaximized = true\n";
constexpr std::string_view kNeoForgeClientToml =
    "# NeoForge client — скрыть список модов в главном меню\n"
    "[general]\n"
    "showModList = false\n";
constexpr std::string_view kForgeClientToml =
    "# Forge client — скрыть список модов в главном меню\n"
    "[general]\n"
    "showModList = false\n";
constexpr std::string_view kModernFixMixins =
    "# Veldoran Adventure — задаёт лаунчер при каждом запуске\n"
    "mixin.feature.branding=false\n"
    "mixin.feature.warn_missing_perf_mods=false\n";

// Which steps run for this server and pack.
struct ServerKinds {
  bool optifine = false;
  bool rpg = false;
  bool anarchy_emotes = false;
  bool vanilla_family = false;
  bool adventure = false;
};

std::string spec_id(const std::optional<nlohmann::json>& spec) {
  if (!spec || !spec->is_object()) return {};
  auto it = spec->find("id");
  return it != spec->end() && it->is_string() ? it->get<std::string>() : std::string();
}

ServerKinds kinds_for(std::optional<std::string_view> server_name,
                      const std::optional<nlohmann::json>& spec) {
  const std::string id = spec_id(spec);
  const std::string_view name = server_name ? trim_space(*server_name) : std::string_view();
  ServerKinds kinds;
  kinds.optifine = spec && spec->is_object() && spec->value("optifine", nlohmann::json()) == true;
  kinds.rpg = id == "rpg-mmorpg" || id == "rpg-bdo" || id == "rpg-fabric";
  kinds.anarchy_emotes = ascii_lower(trim_space(id)) == "anarchy-emotecraft";
  kinds.vanilla_family = is_vanilla_family_server(server_name);
  kinds.adventure = id == "veldoran-journey" || id == "veldoran-adventure" || id == "adventure" ||
                    id == "journey" || name == "Adventure" || name == "Journey" ||
                    name == "veldoran-journey" || name == "veldoran-adventure";
  return kinds;
}

void warn_failed(std::string_view step, const Result<void>& result) {
  if (!result) spdlog::warn("{}: error={}", step, result.error().text());
}

std::string sha1_hex_of(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha1(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

Result<void> create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(CoreError::io(ec));
  return {};
}

bool is_regular_of_size(const fs::path& file, std::uint64_t size) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return false;
  const auto length = fs::file_size(file, ec);
  return !ec && length == size;
}

// Removes regular files (never links or folders) directly in `folder` whose name passes.
template <typename Pred>
void remove_files_where(const fs::path& folder, Pred&& pred) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_symlink(type_ec) || !it->is_regular_file(type_ec)) continue;
    if (pred(it->path().filename().string())) fs::remove(it->path(), type_ec);
  }
}

// ---- OptiFine ----------------------------------------------------------------------------

const OptiFineBuild& optifine_build_for(const nlohmann::json& spec) {
  auto versions = spec.find("gameVersions");
  if (versions == spec.end()) versions = spec.find("mcVersions");
  if (versions != spec.end() && versions->is_array()) {
    for (const auto& element : *versions) {
      if (!element.is_string()) continue;
      for (const auto& build : kOptiFineBuilds) {
        if (element.get<std::string>() == build.game_version) return build;
      }
    }
  }
  return kOptiFineBuilds.front();
}

bool is_pinned_jar(const fs::path& jar, const PinnedFile& pinned) {
  if (!is_regular_of_size(jar, pinned.size)) return false;
  auto same = file_sha1_matches(jar, pinned.sha1.value_or(""));
  return same && *same;
}

// A copy made under a temporary name and renamed, so the mods folder never holds half a jar.
Result<void> copy_into_place(const fs::path& from, const fs::path& to) {
  const fs::path part = jar_part_file_path(to);
  std::error_code ec;
  fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(part, to, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(part, ignored);
    return fail(CoreError::io(ec));
  }
  return {};
}

// The jar is kept in the root's cache too: an explicit mods sync removes every jar its list
// does not name, OptiFine included, and the next start then copies it back instead of
// downloading 7 MB again.
Result<void> install_optifine(const fs::path& mc_root, const fs::path& game_dir,
                              const nlohmann::json& spec, ProgressSink& progress) {
  const OptiFineBuild& build = optifine_build_for(spec);
  const PinnedFile pinned =
      pinned_file(build.jar, {.size = build.size, .sha1 = std::string(build.sha1)});
  const fs::path mods = game_dir / "mods";
  if (auto made = create_folder(mods); !made) return made;
  const fs::path jar = mods / build.jar;
  if (is_pinned_jar(jar, pinned)) {
    report_progress(progress, "optifine", "OptiFine готов");
    return {};
  }
  const fs::path cache_dir = mc_root / "cache" / "optifine";
  if (auto made = create_folder(cache_dir); !made) return made;
  const fs::path cached = cache_dir / build.jar;
  if (!is_pinned_jar(cached, pinned)) {
    report_progress(progress, "optifine", fmt::format("Скачивание OptiFine ({})…", build.jar));
    auto client = setup_http_client(std::chrono::seconds(180));
    if (!client) return fail(client.error());
    // Size and digest are checked on the ".part" file, so a short or altered download never
    // replaces a jar.
    auto downloaded = download_to_part_file(
        *client, fmt::format("{}{}", kMakerSiteUrl, build.path), cached,
        ExpectedFile{
            .sha1 = pinned.sha1, .size = pinned.size, .ceiling = size_ceiling::kClientExtra});
    if (!downloaded) return downloaded;
  }
  if (auto copied = copy_into_place(cached, jar); !copied) return copied;
  report_progress(progress, "optifine", "OptiFine установлен");
  return {};
}

// ---- Light shaders -----------------------------------------------------------------------

Result<void> fetch_shader_archive(const fs::path& cache_file, const PinnedFile& pinned,
                                  ProgressSink& progress) {
  auto cached = file_matches(cache_file, pinned.sha512, std::nullopt, pinned.size);
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(cache_file, ec)) && cached && *cached) return {};
  report_progress(progress, "shaders", "Скачивание лёгких шейдеров (~0.4 МБ)…");
  auto client = setup_http_client(std::chrono::seconds(120));
  if (!client) return fail(client.error());
  DownloadTask task;
  task.size = pinned.size;
  task.file_name = std::string(kShaderArchiveName);
  task.url = fmt::format("{}{}", kModrinthCdnUrl, kShaderArchivePath);
  task.path = cache_file;
  task.sha512 = pinned.sha512;
  task.ceiling = size_ceiling::kClientExtra;
  return download_file_task(*client, task);
}

Result<void> unpack_shader_pack(const fs::path& archive, const fs::path& pack,
                                ProgressSink& progress) {
  std::error_code ec;
  if (fs::exists(pack / "shaders" / "shaders.properties", ec)) return {};
  report_progress(progress, "shaders", "Установка лёгких шейдеров…");
  if (fs::is_directory(fs::symlink_status(pack, ec))) fs::remove_all(pack, ec);
  if (auto made = create_folder(pack); !made) return made;
  // The shared extractor refuses entries that would leave the pack folder and every link.
  auto extracted = extract_archive(archive, pack, {.accept = {}, .allow_links = false});
  if (!extracted) return fail(extracted.error());
  if (!fs::exists(pack / "shaders" / "shaders.properties", ec)) {
    return fail(CoreError::message("Шейдер-пак распакован некорректно"));
  }
  return {};
}

void merge_embeddium_defaults(const fs::path& game_dir) {
  static const nlohmann::json kDefaults = {
      {"quality",
       {{"weather_quality", "FAST"}, {"leaves_quality", "FAST"}, {"enable_vignette", false}}},
      {"advanced", {{"enable_memory_tracing", false}, {"use_advanced_staging_buffers", true}}},
      {"performance", {{"chunk_builder_threads", 0}, {"always_defer_chunk_updates", true}}},
  };
  const fs::path file = game_dir / "config" / "embeddium-options.json";
  nlohmann::json value = kDefaults;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(file, ec))) {
    auto text = read_file(file);
    if (!text) return;
    auto parsed = parse_json(*text);
    if (!parsed) return;
    value = std::move(*parsed);
    if (value.is_object()) {
      for (std::string_view section : {"quality", "performance"}) {
        if (!value.contains(section)) value[std::string(section)] = kDefaults[std::string(section)];
      }
    }
  }
  auto pretty = to_pretty_json(value);
  if (!pretty) return;
  if (auto written = write_file_atomic(file, *pretty + "\n"); !written) {
    spdlog::debug("embeddium options not written: error={}", written.error().text());
  }
}

std::map<std::string, std::string> read_properties(const fs::path& file) {
  std::map<std::string, std::string> properties;
  auto lines = read_option_lines(file);
  if (!lines) return properties;
  for (const auto& raw : lines->lines) {
    const std::string_view line = trim_space(raw);
    if (line.empty() || line.starts_with('#')) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    properties.insert_or_assign(std::string(trim_space(line.substr(0, equals))),
                                std::string(trim_space(line.substr(equals + 1))));
  }
  return properties;
}

void select_light_shader(const fs::path& game_dir, std::string_view game_version,
                         ProgressSink& progress) {
  if (light_perf_marker_exists(game_dir)) {
    disable_oculus_shaders(game_dir);
    report_progress(progress, "shaders", "Шейдеры готовы (сохранён выбор игрока)");
    return;
  }
  const fs::path file = game_dir / "config" / "oculus.properties";
  auto properties = read_properties(file);
  const auto current = properties.find("shaderPack");
  const std::string pack = current == properties.end() ? "OFF" : current->second;
  if (pack != "OFF" && !pack.empty() && pack != kShaderPackName &&
      !pack.starts_with("ComplementaryReimagined")) {
    report_progress(progress, "shaders", "Шейдеры готовы (сохранён выбор игрока)");
    return;
  }
  properties["shaderPack"] = std::string(kShaderPackName);
  std::string text;
  for (const auto& [key, value] : properties) text += key + "=" + value + "\n";
  if (auto written = write_file_atomic(file, text); !written) {
    spdlog::debug("oculus settings not written: error={}", written.error().text());
  }
  // The marked profile was handled above, so the shader options are the ones that apply.
  set_options(game_dir, kShaderOptions, game_version);
  report_progress(progress, "shaders", "Шейдеры: MakeUp Ultra Fast");
}

Result<void> install_light_shaders(const fs::path& mc_root, const fs::path& game_dir,
                                   std::string_view game_version, ProgressSink& progress) {
  const PinnedFile pinned =
      pinned_file(kShaderArchiveName,
                  {.size = kShaderArchiveSize, .sha512 = std::string(kShaderArchiveSha512)});
  const fs::path cache_dir = mc_root / "cache" / "shaders";
  if (auto made = create_folder(cache_dir); !made) return made;
  const fs::path archive = cache_dir / kShaderArchiveName;
  if (auto fetched = fetch_shader_archive(archive, pinned, progress); !fetched) return fetched;
  if (auto unpacked =
          unpack_shader_pack(archive, game_dir / "shaderpacks" / kShaderPackName, progress);
      !unpacked) {
    return unpacked;
  }
  merge_embeddium_defaults(game_dir);
  select_light_shader(game_dir, game_version, progress);
  return {};
}

// ---- Tessark resource pack ---------------------------------------------------------------

void put_pack_first_in_options(const fs::path& game_dir) {
  const fs::path path = game_dir / "options.txt";
  auto read = read_option_lines(path);
  if (!read) {
    spdlog::debug("options file not read: error={}", read.error().text());
    return;
  }
  OptionLines& lines = *read;
  std::erase_if(lines.lines,
                [](const std::string& line) { return line.starts_with("resourcePacksDisabled:"); });
  constexpr std::string_view kKey = "resourcePacks:";
  auto line =
      std::ranges::find_if(lines.lines, [&](const std::string& l) { return l.starts_with(kKey); });
  std::vector<std::string> packs;
  if (line != lines.lines.end()) {
    auto parsed = parse_json(std::string_view(*line).substr(kKey.size()));
    if (parsed && parsed->is_array() &&
        std::ranges::all_of(*parsed, [](const nlohmann::json& e) { return e.is_string(); })) {
      packs = parsed->get<std::vector<std::string>>();
    }
  }
  std::erase(packs, std::string(kTessarkOptionsId));
  packs.insert(packs.begin(), std::string(kTessarkOptionsId));
  std::string updated = std::string(kKey) + nlohmann::json(packs).dump();
  if (line != lines.lines.end()) {
    *line = std::move(updated);
  } else {
    lines.lines.push_back(std::move(updated));
  }
  if (auto written = write_option_lines(path, lines); !written) {
    spdlog::debug("options file not written: error={}", written.error().text());
  }
}

Result<void> install_tessark_pack(const fs::path& game_dir, std::string_view game_version,
                                  ProgressSink& progress) {
  report_progress(progress, "tessark", "Ресурспак Tessark…");
  remove_files_where(game_dir / "resourcepacks",
                     [](const std::string& name) { return name.starts_with("Veldoran-Tessark"); });
  auto client = setup_http_client(std::chrono::seconds(60));
  if (!client) return fail(client.error());
  auto body = fetch_with_mirrors(*client, fmt::format("{}{}", kMakerSiteUrl, kTessarkPackPath));
  if (!body) return fail(body.error());
  if (body->size() < 100 || !body->starts_with("PK")) {
    return fail(CoreError::message("Tessark RP: bad zip"));
  }
  const std::string digest = sha1_hex_of(*body);
  for (std::string_view folder : {"server-resource-packs", "downloads", "resourcepacks"}) {
    const fs::path dir = game_dir / folder;
    if (auto made = create_folder(dir); !made) return made;
    const std::vector<std::string> names =
        folder == "resourcepacks" ? std::vector<std::string>{std::string(kTessarkPackName)}
                                  : std::vector<std::string>{digest, digest + ".zip"};
    for (const auto& name : names) {
      if (auto written = write_file_atomic(dir / name, *body); !written) return written;
    }
  }
  put_pack_first_in_options(game_dir);
  if (light_perf_marker_exists(game_dir)) {
    apply_light_performance_profile(game_dir, game_version);
  } else {
    set_options(game_dir, kTessarkOptions, game_version);
  }
  set_options(game_dir, kOffhandKeyOption, game_version);
  report_progress(progress, "tessark", "Клиент Tessark готов");
  return {};
}

// ---- Adventure ---------------------------------------------------------------------------

Result<void> write_adventure_config(const fs::path& game_dir, ProgressSink& progress) {
  const fs::path config = game_dir / "config";
  if (auto made = create_folder(config); !made) return made;
  report_progress(progress, "config", "Настройка Adventure (NeoForge early window)…");
  if (auto written = write_file_atomic(config / "fml.toml", kFmlToml); !written) return written;
  for (const auto& [name, text] : std::array<std::pair<std::string_view, std::string_view>, 3>{{
           {"neoforge-client.toml", kNeoForgeClientToml},
           {"forge-client.toml", kForgeClientToml},
           {"modernfix-mixins.properties", kModernFixMixins},
       }}) {
    if (auto written = write_if_absent(config / name, text); !written) return written;
  }
  remove_files_where(game_dir / "mods", [](const std::string& name) {
    return ascii_lower(name).starts_with("simplecustomearlyloading-");
  });
  return {};
}

}  // namespace

Result<void> write_if_absent(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(path, ec))) return {};
  return write_file_atomic(path, bytes);
}

Result<bool> file_sha1_matches(const fs::path& path, std::string_view expected_hex) {
  auto digest = file_digest_hex(path, Digest::Sha1);
  if (!digest) return fail(digest.error());
  return ascii_lower(trim_ascii(expected_hex)) == *digest;
}

void setup_client_extras(std::optional<std::string_view> server_name, std::string_view game_version,
                         const fs::path& mc_root, const fs::path& game_dir,
                         const std::optional<nlohmann::json>& spec, ProgressSink& progress) {
  const ServerKinds kinds = kinds_for(server_name, spec);
  // Each step stands alone: a failure is logged and the next step still runs.
  auto guarded = [](std::string_view warning, auto&& step) {
    try {
      warn_failed(warning, step());
    } catch (const std::exception& e) {
      spdlog::warn("{}: error={}", warning, e.what());
    }
  };
  if (kinds.optifine) {
    guarded("optifine skipped",
            [&] { return install_optifine(mc_root, game_dir, *spec, progress); });
  }
  if (kinds.rpg) {
    guarded("shaders skipped",
            [&] { return install_light_shaders(mc_root, game_dir, game_version, progress); });
  }
  if (kinds.rpg || kinds.anarchy_emotes || kinds.vanilla_family) {
    const bool remote = kinds.anarchy_emotes || kinds.vanilla_family;
    guarded("emotes skipped", [&] { return sync_emotes(game_dir, remote, progress); });
  }
  if (kinds.vanilla_family) {
    guarded("tessark client-setup skipped",
            [&] { return install_tessark_pack(game_dir, game_version, progress); });
  }
  if (kinds.adventure) {
    guarded("adventure client-setup skipped",
            [&] { return write_adventure_config(game_dir, progress); });
    set_options(game_dir, kJadeKeyOptions, game_version);
  }
  set_options(game_dir, kLanguageOptions, game_version);
  if (light_perf_marker_exists(game_dir)) apply_light_performance_profile(game_dir, game_version);
}

}  // namespace veldoran::core::mc

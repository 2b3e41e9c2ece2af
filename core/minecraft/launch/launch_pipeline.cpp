#include "core/minecraft/launch/launch_pipeline.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/common/utilities.h"
#include "core/minecraft/game_dirs.h"
#include "core/minecraft/install/client_setup.h"
#include "core/minecraft/install/java_runtime.h"
#include "core/minecraft/install/libraries.h"
#include "core/minecraft/install/modpack_definition.h"
#include "core/minecraft/install/mods_sync.h"
#include "core/minecraft/install/natives.h"
#include "core/minecraft/launch/account_session.h"
#include "core/minecraft/launch/game_process.h"
#include "core/minecraft/launch/launch_command.h"
#include "core/minecraft/launch/launch_guard.h"
#include "core/minecraft/launch/memory_checks.h"
#include "core/minecraft/launch/server_list.h"
#include "core/minecraft/media_tools_step.h"
#include "core/minecraft/progress_report.h"
#include "core/minecraft/server_family.h"
#include "core/minecraft/version_json.h"
#include "core/presence/presence.h"
#include "core/site/local_extras.h"

namespace veldoran::core::mc {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The working values of one launch, settled step by step in this order.
struct Launch {
  const LaunchOpts& opts;
  const Settings& settings;
  const fs::path& mc_root;
  ProgressSink& progress;
  const LaunchEnvironment& env;

  std::optional<LaunchSlot> slot;
  std::optional<std::string> server_id;
  std::string nickname;
  std::string mode;
  std::string requested_version;
  std::optional<json> spec_input;
  std::optional<json> spec;
  std::string modpack_id;
  std::uint32_t ram_gb = 4;
  LoaderSpec loader;
  std::uint32_t java_major = 0;
  std::string version_id;
  fs::path game_dir;
  std::optional<GameFolderLock> folder_lock;
  json media_report = json::object();
  fs::path java;
  LaunchAuth auth;
  std::vector<std::string> extra_jvm_args;
  std::optional<std::string> connect_target;
  std::vector<std::string> args;
  std::uint32_t pid = 0;
};

using Step = Result<void> (*)(Launch&);

std::optional<std::string> server_text(const LaunchOpts& opts, const char* key) {
  if (!opts.server || !opts.server->is_object()) return std::nullopt;
  auto it = opts.server->find(key);
  if (it == opts.server->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The server entry's `modpack`, or `modpackId` when that key is missing.
std::optional<std::string> server_modpack(const LaunchOpts& opts) {
  if (!opts.server || !opts.server->is_object()) return std::nullopt;
  const char* key = opts.server->contains("modpack") ? "modpack" : "modpackId";
  return server_text(opts, key);
}

bool is_blank(std::string_view text) {
  return trim_ascii(text).empty();
}

// ---- The steps, in launch order ----------------------------------------------------------

Result<void> guard_running(Launch& l) {
  l.slot = LaunchSlot::try_acquire();
  if (!l.slot) return fail(CoreError::message("Игра уже запущена"));
  l.server_id = l.opts.server_id ? l.opts.server_id : server_text(l.opts, "id");
  return {};
}

Result<void> choose_nickname(Launch& l) {
  // Unicode white space counts as blank too: an ideographic or no-break space is no name.
  const std::string trimmed(trim_space(l.opts.username));
  l.nickname = trimmed.empty() ? l.settings.username : trimmed;
  if (l.nickname.size() <= 2) return fail(CoreError::message("Укажите ник"));
  return {};
}

Result<void> choose_mode_and_version(Launch& l) {
  l.mode = l.opts.mode.empty() ? "custom" : l.opts.mode;
  l.requested_version = is_blank(l.opts.version) ? "1.20.4" : l.opts.version;
  return {};
}

Result<void> announce_modpack_sync(Launch& l) {
  report_progress(l.progress, "mods", "Синхронизация модпака с сайтом…");
  return {};
}

Result<void> choose_spec_input(Launch& l) {
  if (l.opts.modpack) {
    l.spec_input = l.opts.modpack;
  } else if (l.opts.modpack_id) {
    l.spec_input = json{{"id", *l.opts.modpack_id}};
  } else if (auto pack = server_modpack(l.opts)) {
    l.spec_input = l.opts.server->contains("modpackSpec") ? (*l.opts.server)["modpackSpec"]
                                                          : json{{"id", *pack}};
  }
  return {};
}

Result<void> sync_spec(Launch& l) {
  l.spec = sync_modpack_spec(l.settings, l.spec_input);
  return {};
}

Result<void> choose_modpack_id(Launch& l) {
  if (l.spec && l.spec->is_object() && l.spec->contains("id") && (*l.spec)["id"].is_string()) {
    l.modpack_id = (*l.spec)["id"].get<std::string>();
  } else if (l.opts.modpack_id) {
    l.modpack_id = *l.opts.modpack_id;
  } else if (auto pack = server_modpack(l.opts)) {
    l.modpack_id = *pack;
  } else {
    l.modpack_id = server_text(l.opts, "id").value_or("");
  }
  return {};
}

Result<void> choose_memory(Launch& l) {
  l.ram_gb = launch_ram_gb(l.opts.ram, l.modpack_id);
  const bool heavy = is_heavy_modpack(l.modpack_id);
  if (heavy && std::clamp<std::uint32_t>(l.opts.ram, 1, 32) < 6) {
    spdlog::info("bumping RAM for heavy modpack modpack={} ram_gb={}", l.modpack_id, l.ram_gb);
  }
  if (heavy && l.opts.ram < 6) {
    report_progress(
        l.progress, "ram",
        "Adventure: выделено " + std::to_string(l.ram_gb) + " ГБ RAM (минимум для тяжёлого пака)");
  }
  return {};
}

Result<void> choose_loader(Launch& l) {
  l.loader = loader_spec_from(l.spec, l.requested_version);
  return {};
}

Result<void> redirect_for_media_mode(Launch& l) {
  auto target =
      media_mode_redirect(l.settings.media_mode_enabled, l.server_id, l.modpack_id, l.loader);
  if (!target) return {};
  report_progress(l.progress, "media",
                  "Media Mode: запуск через " + target->loader + " " + target->mc_version);
  l.loader = std::move(*target);
  return {};
}

Result<void> choose_java_major(Launch& l) {
  auto major = launch_java_major(l.mc_root, l.opts.server, l.loader, l.env.loader_steps.sleep);
  if (!major) return fail(major.error());
  l.java_major = *major;
  return {};
}

Result<void> announce_prepare(Launch& l) {
  report_progress(l.progress, "prepare", "Подготовка " + l.loader.mc_version + "…");
  return {};
}

Result<void> install_version(Launch& l) {
  auto installed =
      install_loader(l.mc_root, l.loader, l.java_major, l.progress, l.env.loader_steps);
  if (!installed) return fail(installed.error());
  l.version_id = std::move(*installed);
  return {};
}

Result<void> install_libraries_step(Launch& l) {
  return install_version_libraries(l.mc_root, l.version_id, l.progress, l.env.loader_steps.sleep);
}

Result<void> prepare_natives(Launch& l) {
  std::error_code ec;
  if (!is_safe_version_id(l.version_id) ||
      !fs::is_regular_file(version_json_path(l.mc_root, l.version_id), ec)) {
    return fail(CoreError::message("Нет профиля версии " + l.version_id));
  }
  auto version = read_version_json(l.mc_root, l.version_id);
  if (!version) return fail(version.error());
  return ensure_natives(l.mc_root, *version, l.progress);
}

Result<void> prepare_game_folder(Launch& l) {
  std::optional<std::string> spec_id;
  if (l.spec && l.spec->is_object() && l.spec->contains("id") && (*l.spec)["id"].is_string()) {
    spec_id = (*l.spec)["id"].get<std::string>();
  }
  l.game_dir = game_dir_for(l.mc_root, l.server_id, spec_id, l.version_id);
  l.folder_lock.emplace(l.game_dir);
  std::error_code ec;
  fs::create_directories(l.game_dir, ec);
  if (ec) return fail(CoreError::io(ec));
  return {};
}

Result<void> sync_pack_mods(Launch& l) {
  if (!l.spec) return {};
  return sync_mods(l.game_dir, *l.spec, l.progress);
}

Result<void> sync_media(Launch& l) {
  l.media_report = run_media_tools_step(l.env.media_tools, l.game_dir, l.modpack_id, l.server_id,
                                        l.settings, l.loader, l.progress);
  return {};
}

Result<void> set_up_client(Launch& l) {
  std::optional<std::string_view> name;
  if (l.server_id) name = *l.server_id;
  setup_client_extras(name, l.loader.mc_version, l.mc_root, l.game_dir, l.spec, l.progress);
  return {};
}

Result<void> find_java(Launch& l) {
  auto found = l.env.loader_steps.ensure_java
                   ? l.env.loader_steps.ensure_java(l.mc_root, l.java_major, l.progress)
                   : ensure_java(l.mc_root, l.java_major, l.progress);
  if (!found) return fail(found.error());
  l.java = windowless_java(*found);
  if (auto detected = java_major_version(l.java); detected && *detected != l.java_major) {
    return fail(CoreError::message("Нужна Java " + std::to_string(l.java_major) +
                                   ", найдена Java " + std::to_string(*detected) + " (" +
                                   l.java.string() + ")"));
  }
  report_progress(l.progress, "java",
                  "Java " + std::to_string(l.java_major) + ": " + l.java.string());
  return {};
}

Result<void> offline_identity(Launch& l) {
  l.auth = {l.nickname, offline_uuid(l.nickname), "0", "legacy"};
  l.extra_jvm_args.clear();
  return {};
}

Result<void> account_session(Launch& l) {
  const bool wants_session = is_vanilla_family_server(l.server_id) ||
                             l.server_id == std::optional<std::string>("Techno-Magic");
  if (l.mode == "custom" || !wants_session) return {};
  auto session = request_game_session(l.settings, l.nickname);
  if (!session) return fail(session.error());
  auto agent = ensure_authlib_injector(l.mc_root, l.progress);
  if (!agent) return fail(agent.error());
  l.auth.access_token = std::move(session->access_token);
  l.auth.uuid = std::move(session->uuid);
  l.auth.user_type = "mojang";
  l.extra_jvm_args.push_back(authlib_agent_argument(*agent, l.settings.api_url));
  return {};
}

Result<void> join_ticket(Launch& l) {
  if (!is_vanilla_family_server(l.server_id)) return {};
  return request_join_ticket(l.settings, l.nickname, l.game_dir, l.server_id, l.env.ticket);
}

Result<void> server_target(Launch& l) {
  l.connect_target = resolve_server_target({l.mode, l.server_id, l.opts.skip_auto_connect,
                                            l.opts.connect_host, l.opts.server, l.game_dir},
                                           l.progress);
  return {};
}

Result<void> build_command(Launch& l) {
  auto args = build_launch_command(
      {l.mc_root, l.version_id, l.ram_gb, l.auth, l.game_dir, l.connect_target, l.extra_jvm_args});
  if (!args) return fail(args.error());
  l.args = std::move(*args);
  return {};
}

Result<void> announce_launch(Launch& l) {
  report_progress(l.progress, "launch", "Запуск Minecraft…");
  return {};
}

Result<void> show_presence(Launch& l) {
  const std::string fallback = l.opts.server_id.value_or(l.opts.modpack_id.value_or("Minecraft"));
  std::string name(trim_space(server_display_name(l.opts.server.value_or(json()), fallback)));
  if (name.empty()) name = "Minecraft";
  presence::ensure_discord_rpc_started();
  presence::set_presence("Играет · " + name, "Veldoran", true);
  spdlog::info("spawning game version={} game_dir={}", l.version_id, l.game_dir.string());
  return {};
}

Result<void> start_process(Launch& l) {
  auto pid = start_game({l.java, l.args, l.game_dir, l.mc_root, l.version_id, l.modpack_id,
                         l.nickname, l.server_id, server_text(l.opts, "name"), l.java_major},
                        l.env.watch);
  if (!pid) return fail(pid.error());
  l.pid = *pid;
  return {};
}

// The whole launch at a glance.
constexpr std::array<Step, 28> kLaunchSteps = {
    guard_running,            // 1
    choose_nickname,          // 2
    choose_mode_and_version,  // 3
    announce_modpack_sync,    // 4
    choose_spec_input,        // 5
    sync_spec,                // 6
    choose_modpack_id,        // 7
    choose_memory,            // 8
    choose_loader,            // 9
    redirect_for_media_mode,  // 10
    choose_java_major,        // 11
    announce_prepare,         // 12
    install_version,          // 13
    install_libraries_step,   // 14
    prepare_natives,          // 15
    prepare_game_folder,      // 16
    sync_pack_mods,           // 17
    sync_media,               // 18
    set_up_client,            // 19
    find_java,                // 20
    offline_identity,         // 21
    account_session,          // 22
    join_ticket,              // 23
    server_target,            // 24
    build_command,            // 25
    announce_launch,          // 26
    show_presence,            // 27
    start_process,            // 28
};

}  // namespace

nlohmann::ordered_json launch_result_json(const LaunchResult& result) {
  nlohmann::ordered_json out;
  out["ok"] = true;
  out["pid"] = result.pid;
  out["version"] = result.version;
  out["javaPath"] = result.java_path.string();
  out["javaMajor"] = result.java_major;
  out["username"] = result.username;
  out["gameDir"] = result.game_dir.string();
  out["mediaTools"] = result.media_tools;
  return out;
}

std::string offline_uuid(std::string_view nickname) {
  const std::string input = "OfflinePlayer:" + std::string(nickname);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(input.data(), input.size(), digest.data(), &size, EVP_md5(), nullptr);
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x30);
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

std::optional<LoaderSpec> media_mode_redirect(bool media_mode_enabled,
                                              const std::optional<std::string>& server_id,
                                              std::string_view modpack_id, const LoaderSpec& spec) {
  if (!media_mode_enabled || spec.loader != "vanilla") return std::nullopt;
  const std::string kind =
      is_vanilla_family_server(server_id) ? std::string("tessark") : std::string(modpack_id);
  auto target = media_mode_target_for_server(kind);
  if (!target || target->loader == "vanilla") return std::nullopt;
  return target;
}

std::uint32_t launch_ram_gb(std::uint32_t requested, std::string_view modpack_id) {
  const auto ram = std::clamp<std::uint32_t>(requested, 1, 32);
  return (ram < 6 && is_heavy_modpack(modpack_id)) ? 6 : ram;
}

Result<std::uint32_t> launch_java_major(const fs::path& mc_root, const std::optional<json>& server,
                                        const LoaderSpec& spec, const Sleeper& sleep) {
  std::optional<std::uint32_t> major;
  if (server && server->is_object()) {
    if (auto it = server->find("javaMajor"); it != server->end() && it->is_number_integer()) {
      const auto wanted = it->get<std::int64_t>();
      if (wanted >= 8 && wanted <= 25) major = static_cast<std::uint32_t>(wanted);
    }
  }
  if (!major) {
    auto declared = java_major_for_version(mc_root, spec.mc_version, sleep);
    if (!declared) return fail(declared.error());
    major = *declared;
  }
  if (spec.loader == "neoforge") major = std::max<std::uint32_t>(*major, 21);
  return *major;
}

Result<LaunchResult> launch_minecraft(const LaunchOpts& opts, const Settings& settings,
                                      const fs::path& mc_root, ProgressSink& progress,
                                      const LaunchEnvironment& environment) {
  Launch launch{opts, settings, mc_root, progress, environment};
  for (Step step : kLaunchSteps) {
    if (auto done = step(launch); !done) return fail(done.error());
  }
  // 29: what the page is told.
  return LaunchResult{launch.pid,
                      launch.version_id,
                      launch.java,
                      launch.java_major,
                      launch.nickname,
                      launch.game_dir,
                      std::move(launch.media_report)};
}

}  // namespace veldoran::core::mc

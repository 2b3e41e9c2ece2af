#include "core/minecraft/launch/launch_command.h"

#include <algorithm>
#include <regex>
#include <set>
#include <system_error>

#include "core/common/version.h"
#include "core/minecraft/install/libraries.h"
#include "core/minecraft/version_json.h"

namespace veldoran::core::mc {
namespace fs = std::filesystem;
namespace {

const nlohmann::json* array_at(const nlohmann::json& doc, const char* pointer) {
  if (!doc.is_object()) return nullptr;
  nlohmann::json::json_pointer ptr(pointer);
  if (!doc.contains(ptr)) return nullptr;
  const auto& value = doc.at(ptr);
  return value.is_array() ? &value : nullptr;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// The key of a "-D"/"-XX:" setting: the text before its first "=".
std::string_view setting_key(std::string_view arg) {
  auto eq = arg.find('=');
  return eq == std::string_view::npos ? arg : arg.substr(0, eq);
}

struct Classpath {
  std::vector<std::string> entries;
  std::vector<std::string> missing;
};

Classpath collect_classpath(const fs::path& mc_root, const std::vector<nlohmann::json>& chain) {
  Classpath out;
  std::set<std::string, std::less<>> taken;
  const auto libraries = libraries_dir(mc_root);
  for (const auto& member : chain) {
    const auto* libs = array_at(member, "/libraries");
    if (!libs) continue;
    for (const auto& entry : *libs) {
      auto resolved = resolve_library(entry);
      if (!resolved) continue;
      if (!library_rules_allow(*resolved) || native_classifier(*resolved)) continue;
      auto path = json_text_at(*resolved, "/downloads/artifact/path");
      if (!path || !is_safe_library_path(*path)) continue;
      std::string key = json_text(*resolved, "name").value_or(*path);
      if (!taken.insert(key).second) continue;
      auto file = libraries / *path;
      std::error_code ec;
      if (fs::is_regular_file(file, ec)) {
        out.entries.push_back(file.string());
      } else {
        out.missing.push_back(key);
      }
    }
  }
  return out;
}

bool is_modular(const nlohmann::json& top) {
  auto main_class = json_text(top, "mainClass").value_or("");
  // Forge before 1.13 starts through launchwrapper, which loads the game's own classes from
  // the classpath: such a version is "forge" by id but needs the client jar like vanilla.
  if (main_class == "net.minecraft.launchwrapper.Launch") return false;
  if (main_class.find("bootstraplauncher.BootstrapLauncher") != std::string::npos ||
      main_class.find("modlauncher.Launcher") != std::string::npos) {
    return true;
  }
  auto id = version_id_of(top).value_or("");
  std::transform(id.begin(), id.end(), id.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return id.find("forge") != std::string::npos;
}

Result<fs::path> client_jar(const fs::path& mc_root, const std::vector<nlohmann::json>& chain,
                            std::string_view top_id, std::string_view version_id) {
  std::error_code ec;
  if (is_safe_version_id(top_id)) {
    auto own = version_jar_path(mc_root, top_id);
    if (fs::is_regular_file(own, ec)) return own;
  }
  for (const auto& member : chain) {
    auto id = version_id_of(member);
    if (!id || !is_safe_version_id(*id)) continue;
    auto jar = version_jar_path(mc_root, *id);
    if (fs::is_regular_file(jar, ec)) return jar;
  }
  return fail(CoreError::message("Нет client.jar для " + std::string(version_id) +
                                 ". Дождитесь полной установки Minecraft."));
}

std::vector<std::string> legacy_jvm_args(const fs::path& natives) {
  return {
      "-XX:-UseAdaptiveSizePolicy",
      "-XX:-OmitStackTraceInFastThrow",
      "-Dfml.ignorePatchDiscrepancies=true",
      "-Dfml.ignoreInvalidMinecraftCertificates=true",
      "-Djava.library.path=" + natives.string(),
      "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump",
  };
}

void add_fixed_properties(std::vector<std::string>& args) {
  for (std::string_view property : {"-Duser.language=ru", "-Duser.country=RU",
                                    "-Dfile.encoding=UTF-8", "-Djava.net.preferIPv4Stack=true"}) {
    std::string prefix = std::string(setting_key(property)) + "=";
    bool set = std::any_of(args.begin(), args.end(),
                           [&](const std::string& arg) { return arg.starts_with(prefix); });
    if (!set) args.insert(args.begin(), std::string(property));
  }
}

bool mentions_quick_play(const nlohmann::json& element) {
  static constexpr std::string_view kQuickPlay = "quickPlayMultiplayer";
  if (element.is_string())
    return element.get_ref<const std::string&>().find(kQuickPlay) != std::string::npos;
  if (!element.is_object()) return false;
  auto value = element.find("value");
  if (value == element.end()) return false;
  if (value->is_string()) {
    return value->get_ref<const std::string&>().find(kQuickPlay) != std::string::npos;
  }
  if (value->is_array() && !value->empty() && (*value)[0].is_string()) {
    return (*value)[0].get_ref<const std::string&>().find(kQuickPlay) != std::string::npos;
  }
  return false;
}

}  // namespace

std::string substitute_placeholders(std::string_view text, const PlaceholderMap& map) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto open = text.find("${", pos);
    if (open == std::string_view::npos) break;
    auto close = text.find('}', open + 2);
    if (close == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    auto token = text.substr(open, close - open + 1);
    if (auto it = map.find(token); it != map.end()) {
      out += it->second;
      pos = close + 1;
    } else {
      // Not a known placeholder: keep "${" and look again right after it.
      out.append("${");
      pos = open + 2;
    }
  }
  out.append(text.substr(pos));
  return out;
}

std::vector<std::string> evaluate_arg_rules(const nlohmann::json& array, const PlaceholderMap& map,
                                            const FeatureSet& features) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const auto& element : array) {
    if (element.is_string()) {
      out.push_back(substitute_placeholders(element.get_ref<const std::string&>(), map));
      continue;
    }
    if (!element.is_object()) continue;
    auto rules = element.find("rules");
    if (rules != element.end() && rules->is_array() && !rules->empty() &&
        !argument_rules_allow(*rules, features)) {
      continue;
    }
    auto value = element.find("value");
    if (value == element.end()) continue;
    if (value->is_string()) {
      out.push_back(substitute_placeholders(value->get_ref<const std::string&>(), map));
    } else if (value->is_array()) {
      for (const auto& item : *value) {
        if (item.is_string()) {
          out.push_back(substitute_placeholders(item.get_ref<const std::string&>(), map));
        }
      }
    }
  }
  return out;
}

bool is_heap_arg(std::string_view arg) {
  return arg.starts_with("-Xmx") || arg.starts_with("-Xms");
}

void merge_jvm_arg(std::vector<std::string>& args, std::string arg) {
  if (arg.empty()) return;
  if (arg == "-cp" || arg == "-classpath") {
    auto last = std::find_if(args.rbegin(), args.rend(),
                             [](const std::string& a) { return a == "-cp" || a == "-classpath"; });
    if (last != args.rend()) args.erase(std::next(last).base(), args.end());
    args.push_back(std::move(arg));
    return;
  }
  if (is_heap_arg(arg)) {
    auto kind = arg.substr(0, 4);
    auto same = std::find_if(args.begin(), args.end(),
                             [&](const std::string& a) { return a.starts_with(kind); });
    if (same != args.end()) {
      *same = std::move(arg);
    } else {
      args.push_back(std::move(arg));
    }
    return;
  }
  if (arg.starts_with("-D") || arg.starts_with("-XX:")) {
    std::string key(setting_key(arg));
    auto same = std::find_if(args.begin(), args.end(), [&](const std::string& a) {
      return a == key || a.starts_with(key + "=");
    });
    if (same != args.end()) {
      *same = std::move(arg);
    } else {
      args.push_back(std::move(arg));
    }
    return;
  }
  args.push_back(std::move(arg));
}

void extend_ignore_list(std::vector<std::string>& args,
                        const std::optional<std::string>& inherits_from) {
  static constexpr std::string_view kPrefix = "-DignoreList=";
  std::vector<std::string> names = {"client-"};
  if (inherits_from) names.push_back(*inherits_from + ".jar");
  for (auto& arg : args) {
    if (!arg.starts_with(kPrefix)) continue;
    std::vector<std::string> members;
    std::string_view rest = std::string_view(arg).substr(kPrefix.size());
    while (true) {
      auto comma = rest.find(',');
      auto piece = rest.substr(0, comma);
      if (!piece.empty() && std::find(members.begin(), members.end(), piece) == members.end()) {
        members.emplace_back(piece);
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    bool added = false;
    for (const auto& name : names) {
      if (std::find(members.begin(), members.end(), name) == members.end()) {
        members.push_back(name);
        added = true;
      }
    }
    if (added) arg = std::string(kPrefix) + join(members, ",");
  }
}

std::vector<std::string> connect_args(std::string_view target, bool quick_play) {
  if (quick_play) return {"--quickPlayMultiplayer", std::string(target)};
  auto colon = target.find(':');
  std::string host(target.substr(0, colon));
  std::string port =
      colon == std::string_view::npos ? "25565" : std::string(target.substr(colon + 1));
  return {"--server", host, "--port", port};
}

bool supports_quick_play(const std::vector<nlohmann::json>& chain, std::string_view top_id) {
  for (const auto& member : chain) {
    const auto* game = array_at(member, "/arguments/game");
    if (!game) continue;
    if (std::any_of(game->begin(), game->end(), mentions_quick_play)) return true;
  }
  static const std::regex kPair(R"((\d+)\.(\d+))");
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(top_id.begin(), top_id.end(), match, kPair)) return false;
  try {
    auto major = std::stoull(match[1].str());
    auto minor = std::stoull(match[2].str());
    return major >= 2 || (major == 1 && minor >= 20);
  } catch (const std::exception&) {
    // A number too long to read is far above any released version.
    return true;
  }
}

Result<std::vector<std::string>> build_launch_command(const LaunchCommandInput& input) {
  const auto& mc_root = input.mc_root;
  auto top = read_version_json(mc_root, input.version_id);
  if (!top) return fail(top.error());
  auto chain = version_chain(mc_root, *top);
  if (!chain) return fail(chain.error());

  auto classpath = collect_classpath(mc_root, *chain);
  if (!classpath.missing.empty()) {
    std::vector<std::string> first(
        classpath.missing.begin(),
        classpath.missing.begin() + std::min<std::size_t>(3, classpath.missing.size()));
    return fail(CoreError::message(
        "Не хватает библиотек (" + std::to_string(classpath.missing.size()) + "): " +
        join(first, ", ") + ". Удалите versions/" + input.version_id + " и запустите снова."));
  }

  std::string top_id = version_id_of(*top).value_or("unknown");
  if (!is_safe_version_id(top_id)) return fail(unsafe_version_id_error(top_id));
  bool modular = is_modular(*top);
  if (!modular) {
    auto jar = client_jar(mc_root, *chain, top_id, input.version_id);
    if (!jar) return fail(jar.error());
    classpath.entries.push_back(jar->string());
  }
  std::string classpath_text = join(classpath.entries, kClasspathSeparator);

  auto natives = natives_dir(mc_root, top_id);
  std::error_code ignored;
  fs::create_directories(natives, ignored);

  std::string version_type = json_text(*top, "type").value_or("release");
  PlaceholderMap jvm_map = {
      {"${natives_directory}", natives.string()},
      {"${library_directory}", libraries_dir(mc_root).string()},
      {"${classpath}", classpath_text},
      {"${classpath_separator}", std::string(kClasspathSeparator)},
      {"${launcher_name}", "Veldoran"},
      {"${launcher_version}", std::string(kLauncherVersion)},
      {"${version_name}", top_id},
      {"${version_type}", version_type},
  };

  const FeatureSet no_features;
  std::vector<std::string> jvm;
  if (array_at(*top, "/arguments/jvm")) {
    for (auto member = chain->rbegin(); member != chain->rend(); ++member) {
      const auto* args = array_at(*member, "/arguments/jvm");
      if (!args) continue;
      for (auto& text : evaluate_arg_rules(*args, jvm_map, no_features)) {
        merge_jvm_arg(jvm, std::move(text));
      }
    }
    std::erase_if(jvm, [](const std::string& arg) { return is_heap_arg(arg); });
  } else {
    jvm = legacy_jvm_args(natives);
  }

  std::uint32_t initial = input.ram_gb / 2;
  jvm.push_back("-Xmx" + std::to_string(input.ram_gb) + "G");
  jvm.push_back("-Xms" + std::to_string(initial == 0 ? 1 : initial) + "G");

  if (modular) extend_ignore_list(jvm, inherits_from_of(*top));
  add_fixed_properties(jvm);
  if (std::none_of(jvm.begin(), jvm.end(),
                   [](const std::string& a) { return a == "-cp" || a == "-classpath"; })) {
    jvm.push_back("-cp");
    jvm.push_back(classpath_text);
  }
  jvm.insert(jvm.begin(), input.extra_jvm_args.begin(), input.extra_jvm_args.end());

  std::optional<std::string> main_class;
  for (const auto& member : *chain) {
    auto text = json_text(member, "mainClass");
    if (text && !text->empty()) {
      main_class = text;
      break;
    }
  }
  if (!main_class) return fail(CoreError::message("нет mainClass"));

  std::string asset_index;
  for (const auto& member : *chain) {
    if (auto id = json_text_at(member, "/assetIndex/id")) {
      asset_index = *id;
      break;
    }
    if (auto assets = json_text(member, "assets")) {
      asset_index = *assets;
      break;
    }
  }
  if (asset_index.empty()) asset_index = top_id;

  const auto& auth = input.auth;
  std::string assets = assets_dir(mc_root).string();
  PlaceholderMap game_map = {
      {"${auth_player_name}", auth.username},
      {"${auth_uuid}", auth.uuid},
      {"${auth_access_token}", auth.access_token},
      {"${auth_session}", auth.access_token},
      {"${auth_xuid}", auth.access_token},
      {"${user_properties}", "{}"},
      {"${user_type}", auth.user_type},
      {"${version_name}", top_id},
      {"${version_type}", version_type},
      {"${game_directory}", input.game_dir.string()},
      {"${assets_root}", assets},
      {"${game_assets}", assets},
      {"${assets_index_name}", asset_index},
      {"${clientid}", auth.access_token},
      {"${resolution_width}", "854"},
      {"${resolution_height}", "480"},
  };

  std::vector<std::string> game;
  if (auto legacy = json_text(*top, "minecraftArguments")) {
    std::string_view rest = *legacy;
    const char* space = " \t\r\n\f\v";
    while (!rest.empty()) {
      auto start = rest.find_first_not_of(space);
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      auto end = rest.find_first_of(space);
      game.push_back(substitute_placeholders(rest.substr(0, end), game_map));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end);
    }
  } else {
    for (auto member = chain->rbegin(); member != chain->rend(); ++member) {
      const auto* args = array_at(*member, "/arguments/game");
      if (!args) continue;
      auto texts = evaluate_arg_rules(*args, game_map, no_features);
      game.insert(game.end(), texts.begin(), texts.end());
    }
  }

  if (input.connect_target && !input.connect_target->empty()) {
    auto id = version_id_of(*top).value_or("");
    auto extra = connect_args(*input.connect_target, supports_quick_play(*chain, id));
    game.insert(game.end(), extra.begin(), extra.end());
  }

  std::vector<std::string> out = std::move(jvm);
  out.push_back(*main_class);
  out.insert(out.end(), game.begin(), game.end());
  return out;
}

}  // namespace veldoran::core::mc

#include "core/minecraft/rules.h"

#include <algorithm>
#include <string>

namespace veldoran::core::mc {

namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool has_text_at(const nlohmann::json& doc, const nlohmann::json::json_pointer& pointer) {
  return doc.contains(pointer) && doc.at(pointer).is_string();
}

std::string action_of(const nlohmann::json& rule) {
  if (rule.contains("action") && rule["action"].is_string()) {
    return rule["action"].get<std::string>();
  }
  return "allow";
}

}  // namespace

CpuArch host_arch() {
#if defined(__aarch64__)
  return CpuArch::Arm64;
#elif defined(__arm__)
  return CpuArch::Arm32;
#elif defined(__i386__)
  return CpuArch::X86;
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
  return CpuArch::Ppc64le;
#elif defined(__riscv) && __riscv_xlen == 64
  return CpuArch::Riscv64;
#elif defined(__x86_64__)
  return CpuArch::X86_64;
#else
  return CpuArch::Other;
#endif
}

bool rule_os_applies(const nlohmann::json& rule) {
  if (!rule.is_object() || !rule.contains("os")) return true;
  const auto& os = rule["os"];
  if (!os.is_object() || !os.contains("name") || !os["name"].is_string()) return true;
  return os["name"].get<std::string>() == kRulesOsName;
}

bool library_rules_allow(const nlohmann::json& library) {
  if (!library.is_object()) return false;
  const auto classifier_url = nlohmann::json::json_pointer(
      "/downloads/classifiers/" + std::string(NATIVES_CLASSIFIER) + "/url");
  if (!has_text_at(library, "/downloads/artifact/url"_json_pointer) &&
      !has_text_at(library, classifier_url)) {
    return false;
  }
  if (!library.contains("rules") || !library["rules"].is_array()) return true;
  bool allowed = false;
  for (const auto& rule : library["rules"]) {
    if (rule.is_object() && rule.contains("features")) continue;
    if (!rule_os_applies(rule)) continue;
    allowed = action_of(rule) == "allow";
  }
  return allowed;
}

bool native_classifier(const nlohmann::json& library) {
  std::string text;
  if (library.is_object() && library.contains("name") && library["name"].is_string()) {
    text = library["name"].get<std::string>();
  }
  text += ":";
  const auto path = "/downloads/artifact/path"_json_pointer;
  if (has_text_at(library, path)) text += library.at(path).get<std::string>();
  const std::string lower = lower_ascii(text);
  return contains(lower, ":natives-") || contains(lower, "natives-windows") ||
         contains(lower, "natives-linux") || contains(lower, "natives-osx") ||
         contains(lower, "natives-macos");
}

CpuArch native_archive_arch(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  const std::string name =
      lower_ascii(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (contains(name, "arm64") || contains(name, "aarch64") || contains(name, "aarch_64")) {
    return CpuArch::Arm64;
  }
  if (contains(name, "arm32")) return CpuArch::Arm32;
  // LWJGL ships these beside the x86 and ARM archives under the same library names; taken as
  // plain x86-64 they would overwrite the right libraries with ones that cannot load.
  if (contains(name, "ppc64le")) return CpuArch::Ppc64le;
  if (contains(name, "riscv64")) return CpuArch::Riscv64;
  if (contains(name, "loongarch64") || contains(name, "s390x") || contains(name, "mips64")) {
    return CpuArch::Other;
  }
  if (contains(name, "x86_64") || contains(name, "x86-64") || contains(name, "amd64")) {
    return CpuArch::X86_64;
  }
  if (name.ends_with("x86.jar") || contains(name, "-x86.") || contains(name, "-x86-")) {
    return CpuArch::X86;
  }
  return CpuArch::X86_64;
}

bool native_archive_fits(std::string_view path, CpuArch host) {
  return native_archive_arch(path) == host;
}

bool argument_rules_allow(const nlohmann::json& rules, const FeatureSet& features) {
  if (!rules.is_array() || rules.empty()) return true;
  bool allowed = false;
  for (const auto& rule : rules) {
    if (!rule_os_applies(rule)) continue;
    if (rule.is_object() && rule.contains("features") && rule["features"].is_object()) {
      bool all_match = true;
      for (const auto& [feature, wanted] : rule["features"].items()) {
        const bool want = wanted.is_boolean() && wanted.get<bool>();
        if (want != features.contains(feature)) all_match = false;
      }
      if (!all_match) continue;
    }
    allowed = action_of(rule) == "allow";
  }
  return allowed;
}

}  // namespace veldoran::core::mc

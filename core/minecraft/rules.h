// The rules of a version JSON as this host reads them: which libraries apply to this
// operating system, which of them carry native code, and which native archives fit this
// machine's processor.
//
// The operating system's name in rules is "linux"; the natives classifier looked up is
// "natives-linux". Native archives name their processor in the file name (LWJGL 3:
// "natives-linux", "natives-linux-arm64", "natives-linux-arm32"; older ones "x86"/"x86_64"):
// only the archives for this host's processor are unpacked.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace veldoran::core::mc {

// The name this host answers to in a rule's `os`.`name`.
inline constexpr std::string_view kRulesOsName = "linux";
// The one natives classifier looked up in `downloads`.`classifiers`.
inline constexpr std::string_view NATIVES_CLASSIFIER = "natives-linux";
// The classpath separator of this host (also the value of "${classpath_separator}").
inline constexpr std::string_view kClasspathSeparator = ":";

// `Other` stands for a processor this launcher knows no natives for.
enum class CpuArch { X86_64, Arm64, X86, Arm32, Ppc64le, Riscv64, Other };

// The processor this program runs on.
CpuArch host_arch();

// True when a rule's `os` applies to this host: `os` absent, not an object, without a text
// `name`, or with `name` equal to "linux". Other `os` keys are not looked at.
bool rule_os_applies(const nlohmann::json& rule);

// Whether a library applies to this host:
//  1. it must have a text at "/downloads/artifact/url" or at
//     "/downloads/classifiers/natives-linux/url", else false;
//  2. no `rules` array: true;
//  3. otherwise start from false; for each rule in order, a rule with a `features` key is
//     ignored, a rule whose `os` does not apply is ignored, any other sets the result to
//     (`action`, default "allow") == "allow". The last rule that applies decides.
bool library_rules_allow(const nlohmann::json& library);

// Whether the library itself is a natives library: `name` + ":" + the artifact's `path`
// matches "(?i):natives-|natives-(windows|linux|osx|macos)".
bool native_classifier(const nlohmann::json& library);

// The processor a native archive's path is built for, read from its file name: "arm64" or
// "aarch64" → Arm64; "arm32" → Arm32; "ppc64le" → Ppc64le; "riscv64" → Riscv64;
// "loongarch64", "s390x" or "mips64" → Other; "x86_64" or "amd64" → X86_64; a name ending in
// "x86.jar" (or "-x86" before the extension) → X86; anything else → X86_64 (LWJGL's plain
// "natives-linux" archives are 64-bit x86).
CpuArch native_archive_arch(std::string_view path);

// True when the native archive at `path` is for `host`.
bool native_archive_fits(std::string_view path, CpuArch host);

// The features a launch has switched on (always empty for this launcher's own launches).
using FeatureSet = std::set<std::string, std::less<>>;

// Rules of an `arguments` element: a rule matches when its `os` applies and, when it has an
// object `features`, every feature's wanted value (true only for JSON true) equals whether the
// feature is in `features`. The last matching rule decides by its `action` (missing counts as
// "allow"); none matching: false. An empty or missing rules array: true.
bool argument_rules_allow(const nlohmann::json& rules, const FeatureSet& features);

}  // namespace veldoran::core::mc

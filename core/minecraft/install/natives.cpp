/*
 * Unpacks the native libraries a Minecraft version needs into that version's natives folder.
 * native_archives_of walks the version's inheritance chain and collects the archives to unpack
 * from the libraries folder: classifier archives, plus native artifacts built for this processor.
 * ensure_natives extracts them, skipping META-INF and links, unless the folder already looks
 * complete. flatten_natives then moves files found in subfolders up to the folder's top level. An
 * Io failure during extraction deletes the whole folder, so a partial unpack is never taken for a
 * complete one.
 */
#include "core/minecraft/install/natives.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "core/archive/archive_extract.h"
#include "core/common/safe_path.h"
#include "core/minecraft/install/libraries.h"
#include "core/minecraft/progress_report.h"
#include "core/minecraft/version_json.h"

namespace veldoran::core::mc {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Only ASCII letters change; other bytes, including UTF-8 sequences, pass through untouched
// whatever the locale.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A natives folder counts as unpacked when it holds 5 or more native files, one of them the
// sound library.
bool natives_look_complete(const std::vector<fs::path>& files) {
  // Four files with an OpenAL library fail here, and so do six files without one; the name test is
  // case-insensitive ("OpenAL64.dll" matches).
  if (files.size() < 5) return false;
  return std::any_of(files.begin(), files.end(), [](const fs::path& file) {
    return lower_ascii(file.filename().string()).find("openal") != std::string::npos;
  });
}

// Because list_native_files is sorted, the first file of a given name to reach the top level wins;
// a later file of that name stays nested.
void flatten_natives(const fs::path& folder) {
  for (const auto& file : list_native_files(folder)) {
    if (file.parent_path() == folder) continue;
    const fs::path target = folder / file.filename();
    std::error_code ec;
    // symlink_status makes even a dangling link at the target count as taken, so nothing is
    // renamed over it.
    if (fs::exists(fs::symlink_status(target, ec))) continue;
    fs::rename(file, target, ec);
    if (ec) spdlog::debug("natives: move failed, file={}, error={}", file.string(), ec.message());
  }
}

}  // namespace

// Only the final extension counts: "LWJGL.DLL" matches, a versioned "libopenal.so.1" does not.
bool is_native_file_name(std::string_view file_name) {
  const std::string lower = lower_ascii(file_name);
  return lower.ends_with(".dll") || lower.ends_with(".so") || lower.ends_with(".dylib");
}

std::vector<fs::path> list_native_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return files;
  for (fs::recursive_directory_iterator
           it(folder, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // Links are skipped, so a link can neither count toward completeness nor be moved by
    // flatten_natives.
    if (it->is_symlink(type_ec) || !it->is_regular_file(type_ec)) continue;
    if (is_native_file_name(it->path().filename().string())) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<fs::path> native_archives_of(const fs::path& mc_root, const std::vector<json>& chain,
                                         CpuArch arch) {
  const fs::path libraries = libraries_dir(mc_root);
  // A JSON pointer into the resolved library, such as "/downloads/classifiers/<classifier>/path".
  const std::string classifier_path =
      "/downloads/classifiers/" + std::string(NATIVES_CLASSIFIER) + "/path";
  std::vector<fs::path> archives;
  auto add = [&](const std::string& relative) {
    if (auto path = join_inside(libraries, relative)) {
      archives.push_back(std::move(*path));
    } else {
      spdlog::warn("natives: unsafe archive path skipped, path={}", relative);
    }
  };
  for (const auto& member : chain) {
    if (!member.is_object() || !member.contains("libraries") || !member["libraries"].is_array()) {
      continue;
    }
    for (const auto& library : member["libraries"]) {
      auto resolved = resolve_library(library);
      if (!resolved || !library_rules_allow(*resolved)) continue;
      // One library can add both its classifier archive and its artifact.
      if (auto path = json_text_at(*resolved, classifier_path.c_str())) add(*path);
      if (native_classifier(*resolved)) {
        // Only the archive built for this machine's processor: the others hold libraries of
        // the same names that would overwrite the right ones.
        if (auto path = json_text_at(*resolved, "/downloads/artifact/path");
            path && native_archive_fits(*path, arch)) {
          add(*path);
        }
      }
    }
  }
  // Sorting and then removing duplicates unpacks an archive only once when several chain members
  // name it.
  std::sort(archives.begin(), archives.end());
  archives.erase(std::unique(archives.begin(), archives.end()), archives.end());
  return archives;
}

Result<void> ensure_natives(const fs::path& mc_root, const json& version, ProgressSink& progress) {
  const std::string id = version_id_of(version).value_or("unknown");
  // A version with no id becomes "unknown" and still has to pass the id check before it names a
  // folder.
  if (!is_safe_version_id(id)) return fail(unsafe_version_id_error(id));
  const fs::path folder = natives_dir(mc_root, id);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(CoreError::io(ec));

  auto chain = version_chain(mc_root, version);
  // When the chain cannot be built, the version's own libraries are used on their own.
  const std::vector<json> members = chain ? std::move(*chain) : std::vector<json>{version};
  const auto archives = native_archives_of(mc_root, members, host_arch());
  // No archives means there is nothing to do, even for an empty folder; completeness is checked
  // only after this.
  if (archives.empty()) return {};
  if (natives_look_complete(list_native_files(folder))) return {};

  report_progress(progress, "natives", "Нативные библиотеки (звук, графика)…");
  ExtractOptions options;
  options.allow_links = false;
  options.accept = [](std::string_view name, bool is_directory) {
    // Comparing in upper case rejects "meta-inf/" too; folders are never extracted as entries.
    return !is_directory && !upper_ascii(name).starts_with("META-INF/");
  };
  const std::size_t total = archives.size();
  // k counts from 1, so the last archive reports 100: with 3 archives the reports are 33, 66 and
  // 100.
  for (std::size_t k = 1; k <= total; ++k) {
    const fs::path& archive = archives[k - 1];
    std::error_code exists_ec;
    // A missing archive is skipped with no progress report for it.
    if (!fs::is_regular_file(archive, exists_ec)) continue;
    if (auto report = extract_archive(archive, folder, options); !report) {
      if (report.error().kind() == CoreError::Kind::Io) {
        // Files unpacked before the failure could make the folder look complete to the next
        // run, which would then never unpack what is missing.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        return fail(report.error());
      }
      // Errors other than Io skip only this archive; the folder and the other archives are kept.
      spdlog::warn("natives: archive skipped, archive={}, error={}", archive.string(),
                   report.error().display());
    } else if (!report->refused.empty()) {
      spdlog::warn("natives: unsafe entries refused, archive={}, count={}", archive.string(),
                   report->refused.size());
    }
    report_progress_percent(progress, "natives",
                            "Нативные файлы: " + std::to_string(k) + " / " + std::to_string(total),
                            static_cast<std::uint32_t>(k * 100 / total));
  }
  flatten_natives(folder);
  return {};
}

}  // namespace veldoran::core::mc

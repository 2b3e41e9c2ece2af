#include "core/update/update_records.h"

#include <array>

#include "core/common/fs_util.h"
#include "core/common/json_record.h"
#include "core/common/utilities.h"

namespace veldoran::core::update {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::uint64_t kRecordFileLimit = 1024 * 1024;

std::optional<std::string> opt_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

template <typename Record, typename Parse>
Result<Record> read_record_file(const fs::path& path, Parse parse) {
  auto text = read_regular_file(path, kRecordFileLimit);
  if (!text) return fail(text.error());
  return parse(*text);
}

}  // namespace

Result<UpdateJob> parse_update_job(std::string_view text) {
  static constexpr std::array<FieldSpec, 5> kFields{{
      {"apiBase", FieldType::OptionalString},
      {"currentVersion", FieldType::OptionalString},
      {"installDir", FieldType::OptionalString},
      {"sessionCookie", FieldType::OptionalString},
      {"target", FieldType::OptionalString},
  }};
  auto v = read_json_record(text, "UpdateJob", kFields);
  if (!v) return fail(v.error());
  return UpdateJob{opt_text((*v)[0]), opt_text((*v)[1]), opt_text((*v)[2]), opt_text((*v)[3]),
                   opt_text((*v)[4])};
}

Result<PendingManifest> parse_pending_manifest(std::string_view text) {
  static constexpr std::array<FieldSpec, 5> kFields{{
      {"version", FieldType::String},
      {"sha256", FieldType::String},
      {"source", FieldType::String},
      {"installDir", FieldType::OptionalString},
      {"target", FieldType::OptionalString},
  }};
  auto v = read_json_record(text, "PendingManifest", kFields);
  if (!v) return fail(v.error());
  return PendingManifest{(*v)[0].get<std::string>(), (*v)[1].get<std::string>(),
                         (*v)[2].get<std::string>(), opt_text((*v)[3]), opt_text((*v)[4])};
}

Result<RemoteMeta> parse_remote_meta(std::string_view text) {
  static constexpr std::array<FieldSpec, 8> kFields{{
      {"version", FieldType::String},
      {"changelog", FieldType::OptionalString},
      {"size", FieldType::OptionalU64},
      {"sha256", FieldType::String},
      {"format", FieldType::OptionalString},
      {"downloadUrl", FieldType::String},
      {"updateDownloadUrl", FieldType::OptionalString},
      {"zipSha256", FieldType::OptionalString},
  }};
  auto v = read_json_record(text, "RemoteMeta", kFields);
  if (!v) return fail(v.error());
  RemoteMeta meta;
  meta.version = (*v)[0].get<std::string>();
  meta.changelog = opt_text((*v)[1]).value_or("");
  if ((*v)[2].is_number_unsigned()) meta.size = (*v)[2].get<std::uint64_t>();
  meta.sha256 = (*v)[3].get<std::string>();
  meta.format = opt_text((*v)[4]);
  meta.download_url = (*v)[5].get<std::string>();
  meta.update_download_url = opt_text((*v)[6]);
  meta.zip_sha256 = opt_text((*v)[7]);
  return meta;
}

void prefer_zip_fields(RemoteMeta& meta) {
  if (meta.zip_sha256 && !trim_space(*meta.zip_sha256).empty()) meta.sha256 = *meta.zip_sha256;
  if (meta.update_download_url) {
    const auto url = trim_space(*meta.update_download_url);
    if (!url.empty()) meta.download_url = std::string(url);
  }
}

Result<UpdateJob> read_update_job(const fs::path& path) {
  return read_record_file<UpdateJob>(path, parse_update_job);
}

Result<PendingManifest> read_pending_manifest(const fs::path& path) {
  return read_record_file<PendingManifest>(path, parse_pending_manifest);
}

fs::path root_for_record(const std::optional<std::string>& install_dir,
                         const fs::path& record_path) {
  if (install_dir && !install_dir->empty()) return fs::path(*install_dir);
  const fs::path updates = record_path.parent_path();
  const fs::path root = updates.parent_path();
  if (updates.empty() || root.empty()) return ".";
  return root;
}

}  // namespace veldoran::core::update

// The three small records `Update` reads: the launcher's hand-off job, an outside installer's
// pending manifest and the site's answer about the current launcher build.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.h"

namespace veldoran::core::update {

// "update-job.json": every field optional; null counts as absent.
struct UpdateJob {
  std::optional<std::string> api_base;
  std::optional<std::string> current_version;
  std::optional<std::string> install_dir;
  std::optional<std::string> session_cookie;
  std::optional<std::string> target;
};

struct PendingManifest {
  std::string version;
  std::string sha256;
  std::string source;
  std::optional<std::string> install_dir;
  std::optional<std::string> target;
};

// GET /api/launcher/version: the build and its package.
struct RemoteMeta {
  std::string version;
  std::string changelog;  // null or absent: ""
  std::optional<std::uint64_t> size;
  std::string sha256;
  std::optional<std::string> format;
  std::string download_url;
  std::optional<std::string> update_download_url;
  std::optional<std::string> zip_sha256;
};

// Strict readers (object, or array of the values in field order). The error is json-kind and
// carries the reader's message.
Result<UpdateJob> parse_update_job(std::string_view text);
Result<PendingManifest> parse_pending_manifest(std::string_view text);
// Reads the record only; the preferred address and hash are applied by `prefer_zip_fields`.
Result<RemoteMeta> parse_remote_meta(std::string_view text);

// `zipSha256` replaces `sha256` and `updateDownloadUrl` replaces `downloadUrl`, each when it
// is not blank once trimmed (the address then trimmed).
void prefer_zip_fields(RemoteMeta& meta);

// The whole file (a regular file of at most 1 MiB), then the record. The error's text is the
// system's message or the reader's.
Result<UpdateJob> read_update_job(const std::filesystem::path& path);
Result<PendingManifest> read_pending_manifest(const std::filesystem::path& path);

// The install root a job or manifest names: `install_dir` when not empty, else the folder two
// levels above the file (root/updates/file), else ".".
std::filesystem::path root_for_record(const std::optional<std::string>& install_dir,
                                      const std::filesystem::path& record_path);

}  // namespace veldoran::core::update

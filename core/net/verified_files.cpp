#include "core/net/verified_files.h"

#include <system_error>

#include "core/common/fs_util.h"
#include "core/common/json_util.h"
#include "core/common/text_util.h"
#include "core/net/download.h"

namespace veldoran::core::mc {
namespace {

namespace fs = std::filesystem;

// "sha512:<hex>" or "sha256:<hex>", lower-cased; empty when no digest is given.
std::string digest_key(const std::optional<std::string>& sha512,
                       const std::optional<std::string>& sha256) {
  if (sha512) return "sha512:" + ascii_lower(trim_space(*sha512));
  if (sha256) return "sha256:" + ascii_lower(trim_space(*sha256));
  return {};
}

}  // namespace

VerifiedFiles::VerifiedFiles(fs::path record_file, fs::path base)
    : record_file_(std::move(record_file)),
      base_(std::move(base)),
      record_(nlohmann::json::object()) {
  if (auto text = read_file(record_file_)) {
    if (auto parsed = parse_json(*text); parsed && parsed->is_object())
      record_ = std::move(*parsed);
  }
}

std::optional<VerifiedFiles::Stamp> VerifiedFiles::stamp_of(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return std::nullopt;
  const auto size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  const auto time = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  return Stamp{size, static_cast<std::int64_t>(time.time_since_epoch().count())};
}

std::string VerifiedFiles::key_of(const fs::path& file) const {
  return file.lexically_relative(base_).generic_string();
}

bool VerifiedFiles::matches(const fs::path& file, const std::optional<std::string>& sha512,
                            const std::optional<std::string>& sha256) {
  const std::string digest = digest_key(sha512, sha256);
  if (digest.empty()) return true;
  const auto stamp = stamp_of(file);
  if (!stamp) return false;
  const auto it = record_.find(key_of(file));
  if (it != record_.end() && it->is_object() &&
      *it == nlohmann::json{{"digest", digest}, {"size", stamp->size}, {"mtime", stamp->mtime}}) {
    return true;
  }
  auto same = file_matches(file, sha512, sha256, std::nullopt);
  if (!same || !*same) return false;
  remember(file, sha512, sha256);
  return true;
}

void VerifiedFiles::remember(const fs::path& file, const std::optional<std::string>& sha512,
                             const std::optional<std::string>& sha256) {
  const std::string digest = digest_key(sha512, sha256);
  const auto stamp = stamp_of(file);
  if (digest.empty() || !stamp) return;
  record_[key_of(file)] = {{"digest", digest}, {"size", stamp->size}, {"mtime", stamp->mtime}};
  changed_ = true;
}

Result<void> VerifiedFiles::save() const {
  if (!changed_) return {};
  auto text = to_pretty_json(record_);
  if (!text) return fail(text.error());
  return write_file_atomic(record_file_, *text);
}

}  // namespace veldoran::core::mc

// A record of the files whose digest has been checked, kept beside them: a file whose size and
// modification time are what they were when it was checked against the same digest is taken
// as checked, so a warm start reads metadata only, while a file changed on disk (replaced,
// damaged, tampered with) is hashed again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/common/error.h"

namespace veldoran::core::mc {

class VerifiedFiles {
 public:
  // Reads the record (a missing or unreadable one is empty). Keys are paths relative to
  // `base`.
  VerifiedFiles(std::filesystem::path record_file, std::filesystem::path base);

  // Whether `file` has the digests (SHA-512 when given, else SHA-256; neither: true), from the
  // record when the file is unchanged since, else by hashing it (a match is recorded).
  bool matches(const std::filesystem::path& file, const std::optional<std::string>& sha512,
               const std::optional<std::string>& sha256);
  // Records a file just checked by the download engine.
  void remember(const std::filesystem::path& file, const std::optional<std::string>& sha512,
                const std::optional<std::string>& sha256);
  // Writes the record whole when anything changed.
  Result<void> save() const;

 private:
  struct Stamp {
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
  };
  static std::optional<Stamp> stamp_of(const std::filesystem::path& file);
  std::string key_of(const std::filesystem::path& file) const;

  std::filesystem::path record_file_;
  std::filesystem::path base_;
  nlohmann::json record_;
  bool changed_ = false;
};

}  // namespace veldoran::core::mc

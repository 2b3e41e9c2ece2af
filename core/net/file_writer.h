// Small building blocks of the download code: a file opened for writing that is closed on
// every path, and a running message digest.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/common/error.h"

namespace veldoran::core::mc {

// A new file made for writing; closed by the destructor when `close` was not called. Writes
// are buffered. Whatever had the name before (an older file, a leftover, a symbolic link
// planted there) is removed first, never opened or followed; a folder of that name is an Io
// error.
class FileWriter {
 public:
  static Result<FileWriter> create(const std::filesystem::path& path);
  FileWriter(FileWriter&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
  FileWriter& operator=(FileWriter&& other) noexcept;
  ~FileWriter();

  Result<void> write(std::string_view bytes);
  // Flushes and closes; a failure to flush is an Io error.
  Result<void> close();

 private:
  explicit FileWriter(std::FILE* file) : file_(file) {}
  std::FILE* file_ = nullptr;
};

// An incremental SHA-1, SHA-256 or SHA-512 (OpenSSL EVP).
class Hasher {
 public:
  enum class Algorithm { Sha1, Sha256, Sha512 };
  explicit Hasher(Algorithm algorithm);
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void update(std::string_view bytes);
  // Lower-case hexadecimal; the hasher cannot be used afterwards.
  std::string finish_hex();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

// Trimmed (ASCII white space) and lower-cased.
std::string normalize_hex(std::string_view text);

}  // namespace veldoran::core::mc

/*
 * Makes output files without ever opening what held the name before, wraps the descriptor in a
 * buffered stdio stream, and computes hexadecimal digests through OpenSSL's EVP interface. A
 * FileWriter owns at most one FILE*. Moves pass it on and leave null behind, so a write to a
 * moved-from or closed writer fails while closing it again succeeds. A Hasher takes any number of
 * update calls and then one finish_hex.
 */
#include "core/net/file_writer.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <utility>

namespace veldoran::core::mc {

Result<FileWriter> FileWriter::create(const std::filesystem::path& path) {
  // Whatever has the name now goes first, and the new file is made only where nothing is:
  // opening an existing name would follow a link planted there and write wherever it points.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(CoreError::io_from_errno());
  // If another process creates the name after the unlink, O_EXCL makes open fail with EEXIST
  // instead of reusing that file; the process umask narrows mode 0666.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(CoreError::io_from_errno());
  std::FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    // close may change errno, so the fdopen failure code is saved and restored for io_from_errno.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return fail(CoreError::io_from_errno());
  }
  // Larger than the default buffer: bodies arrive in chunks of up to 16 KiB and more.
  std::setvbuf(file, nullptr, _IOFBF, 1 << 17);
  return FileWriter(file);
}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
  if (this != &other) {
    // The fclose result of the replaced file is dropped here; only close reports flush errors.
    if (file_) std::fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
  }
  return *this;
}

FileWriter::~FileWriter() {
  if (file_) std::fclose(file_);
}

Result<void> FileWriter::write(std::string_view bytes) {
  if (!file_) return fail(CoreError::io("file is closed"));
  if (bytes.empty()) return {};
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    return fail(CoreError::io_from_errno());
  }
  return {};
}

Result<void> FileWriter::close() {
  if (!file_) return {};
  // file_ is cleared first, so even a failed close leaves the writer closed.
  std::FILE* file = std::exchange(file_, nullptr);
  const bool flushed = std::fflush(file) == 0;
  // When both flush and fclose fail, the flush's errno is the one reported.
  const int saved = errno;
  const bool closed = std::fclose(file) == 0;
  if (!flushed) {
    errno = saved;
    return fail(CoreError::io_from_errno());
  }
  if (!closed) return fail(CoreError::io_from_errno());
  return {};
}

struct Hasher::Ctx {
  EVP_MD_CTX* md = nullptr;
  ~Ctx() {
    if (md) EVP_MD_CTX_free(md);
  }
};

Hasher::Hasher(Algorithm algorithm) : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  // Any value other than Sha1 or Sha256 selects SHA-512.
  const EVP_MD* md = algorithm == Algorithm::Sha1     ? EVP_sha1()
                     : algorithm == Algorithm::Sha256 ? EVP_sha256()
                                                      : EVP_sha512();
  EVP_DigestInit_ex(ctx_->md, md, nullptr);
}

Hasher::~Hasher() = default;

void Hasher::update(std::string_view bytes) {
  EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size());
}

std::string Hasher::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx_->md, digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // length is 20, 32 or 64 bytes, giving 40, 64 or 128 digits.
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first: byte 0x3a becomes "3a".
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

std::string normalize_hex(std::string_view text) {
  auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  // Only the ends are trimmed and inner spaces stay, so " AB cD\n" becomes "ab cd".
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace veldoran::core::mc

#include "core/net/trust_store.h"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "core/common/fs_util.h"

namespace veldoran::core::http {
namespace {

// The system's folder of hashed certificate links, searched beside the development CA file.
constexpr const char* kSystemCertFolder = "/etc/ssl/certs";
constexpr auto kLifetime = std::chrono::hours(24);

struct Sources {
  const char* file = nullptr;
  const char* folder = nullptr;
};

Sources sources_for(const std::optional<std::string>& extra_ca) {
  if (extra_ca) return {extra_ca->c_str(), kSystemCertFolder};
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return {info != nullptr ? info->cainfo : nullptr, info != nullptr ? info->capath : nullptr};
}

// Which file a source is and how it was last written: all zero when there is none.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_s = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const char* file) {
  struct stat info {};
  if (file == nullptr || ::stat(file, &info) != 0) return {};
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::int64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec),
          static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

using Trust = std::expected<std::shared_ptr<X509_STORE>, std::string>;

// A bundle of every public authority is a few hundred kilobytes.
constexpr std::uint64_t kPemFileMaxBytes = 64ull * 1024 * 1024;

void free_infos(STACK_OF(X509_INFO) * infos) {
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
}

// Adds the certificates and revocation lists of a PEM file as X509_STORE_load_file would, but
// only from a regular file. Anything else is refused before it is read: opening a FIFO waits
// for a writer that may never come, and the wait would hold the store's lock, and with it every
// connection of the process.
bool add_pem_file(X509_STORE* store, const char* file) {
  const auto text = read_regular_file(file, kPemFileMaxBytes);
  if (!text) return false;
  const std::unique_ptr<BIO, decltype(&BIO_free)> in(
      BIO_new_mem_buf(text->data(), static_cast<int>(text->size())), &BIO_free);
  if (!in) return false;
  // An empty pass phrase, as OpenSSL's own loader gives: an encrypted key in the file is
  // passed over, never asked for on a terminal.
  const std::unique_ptr<STACK_OF(X509_INFO), decltype(&free_infos)> infos(
      PEM_X509_INFO_read_bio(in.get(), nullptr, nullptr, const_cast<char*>("")), &free_infos);
  if (!infos) return false;
  int added = 0;
  for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
    const X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
    if (info->x509 != nullptr) {
      if (X509_STORE_add_cert(store, info->x509) != 1) return false;
      ++added;
    }
    if (info->crl != nullptr) {
      if (X509_STORE_add_crl(store, info->crl) != 1) return false;
      ++added;
    }
  }
  return added > 0;
}

// As libcurl words a source it cannot load.
Trust load(const Sources& from) {
  if (from.file == nullptr && from.folder == nullptr) {
    return std::unexpected(std::string("no certificate authorities to trust"));
  }
  std::shared_ptr<X509_STORE> store(X509_STORE_new(), &X509_STORE_free);
  if (!store) return std::unexpected(std::string("out of memory"));
  if (from.file != nullptr && !add_pem_file(store.get(), from.file)) {
    return std::unexpected("error setting certificate file: " + std::string(from.file));
  }
  if (from.folder != nullptr && X509_STORE_load_path(store.get(), from.folder) != 1) {
    return std::unexpected("error setting certificate path: " + std::string(from.folder));
  }
  // What libcurl sets on the stores it loads: chains are built from the trusted certificates
  // first, and a trusted intermediate is an anchor of its own.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

struct Loaded {
  Trust trust = nullptr;
  FileStamp stamp;
  std::chrono::steady_clock::time_point at;
  bool tried = false;
};

}  // namespace

Trust trust_store(const std::optional<std::string>& extra_ca) {
  // Left alive at exit: OpenSSL may already have cleaned up by the time static objects go.
  static auto* mutex = new std::mutex;
  static auto* loaded = new std::map<std::string, Loaded>;
  const Sources from = sources_for(extra_ca);
  const auto stamp = stamp_of(from.file);
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(*mutex);
  Loaded& entry = (*loaded)[extra_ca.value_or("")];
  if (!entry.tried || entry.stamp != stamp || now - entry.at >= kLifetime) {
    entry = {load(from), stamp, now, true};
  }
  return entry.trust;
}

}  // namespace veldoran::core::http

#include "core/net/trust_store.h"

#include <curl/curl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>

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

std::filesystem::file_time_type stamp_of(const char* file) {
  std::error_code ec;
  const auto stamp = file != nullptr ? std::filesystem::last_write_time(file, ec)
                                     : std::filesystem::file_time_type{};
  return ec ? std::filesystem::file_time_type{} : stamp;
}

std::shared_ptr<X509_STORE> load(const Sources& from) {
  if (from.file == nullptr && from.folder == nullptr) return nullptr;
  std::shared_ptr<X509_STORE> store(X509_STORE_new(), &X509_STORE_free);
  if (!store) return nullptr;
  if (from.file != nullptr && X509_STORE_load_file(store.get(), from.file) != 1) return nullptr;
  if (from.folder != nullptr && X509_STORE_load_path(store.get(), from.folder) != 1) {
    return nullptr;
  }
  // What libcurl sets on the stores it loads: chains are built from the trusted certificates
  // first, and a trusted intermediate is an anchor of its own.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

struct Loaded {
  std::shared_ptr<X509_STORE> store;
  std::filesystem::file_time_type stamp;
  std::chrono::steady_clock::time_point at;
};

}  // namespace

std::shared_ptr<X509_STORE> trust_store(const std::optional<std::string>& extra_ca) {
  // Left alive at exit: OpenSSL may already have cleaned up by the time static objects go.
  static auto* mutex = new std::mutex;
  static auto* loaded = new std::map<std::string, Loaded>;
  const Sources from = sources_for(extra_ca);
  const auto stamp = stamp_of(from.file);
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(*mutex);
  Loaded& entry = (*loaded)[extra_ca.value_or("")];
  if (!entry.store || entry.stamp != stamp || now - entry.at >= kLifetime) {
    entry = {load(from), stamp, now};
  }
  return entry.store;
}

}  // namespace veldoran::core::http

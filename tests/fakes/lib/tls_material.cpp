/*
 * Builds a self-signed test certificate authority once per process, in a private temporary folder,
 * and issues server certificates signed by it. The authority is created lazily on the first call
 * to test_ca_cert or make_server_cert. Only its certificate is written, to ca.pem, while its key
 * stays in memory, and the folder is removed at exit. make_server_cert serialises issuing behind a
 * mutex and writes each certificate and its key as separate PEM files in that folder. Any OpenSSL
 * or file failure that is checked throws runtime_error.
 */
#include "tests/fakes/lib/tls_material.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace veldoran::fakes {
namespace {

// Lives as a function-local static for the whole process; its key and certificate are never freed.
struct Ca {
  std::filesystem::path dir;
  std::filesystem::path cert_path;
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

EVP_PKEY* new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) throw std::runtime_error("test key generation failed");
  return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The issuer and subject set here are what the "hash" and "keyid" identifier values are taken
  // from.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) throw std::runtime_error("test certificate extension failed");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* new_cert(EVP_PKEY* key, const std::string& cn, long serial) {
  X509* cert = X509_new();
  // Version value 2 denotes X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour before now until thirty days after.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 30);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return cert;
}

void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) throw std::runtime_error("cannot write " + path.string());
  if (cert != nullptr) PEM_write_X509(f, cert);
  if (key != nullptr) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

Ca& ca() {
  static Ca instance = [] {
    Ca c;
    auto tmpl = (std::filesystem::temp_directory_path() / "veldoran-test-ca-XXXXXX").string();
    // mkdtemp fills in the XXXXXX inside tmpl's own buffer and creates the folder.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    c.dir = tmpl;
    c.key = new_key();
    c.cert = new_cert(c.key, "Veldoran Test CA", 1);
    // Self-signed: the issuer equals the subject, and the certificate is signed below with its own
    // key.
    X509_set_issuer_name(c.cert, X509_get_subject_name(c.cert));
    add_ext(c.cert, c.cert, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(c.cert, c.cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(c.cert, c.cert, NID_subject_key_identifier, "hash");
    X509_sign(c.cert, c.key, EVP_sha256());
    c.cert_path = c.dir / "ca.pem";
    // The folder belongs to this test process alone.
    static const auto* const dir_to_remove = new std::filesystem::path(c.dir);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*dir_to_remove, ignored);
    });
    write_pem(c.cert_path, c.cert, nullptr);
    return c;
  }();
  return instance;
}

}  // namespace

const std::filesystem::path& test_ca_cert() {
  return ca().cert_path;
}

ServerCert make_server_cert(const std::vector<std::string>& hosts) {
  static std::mutex mutex;
  // Serials start at 100, so they never collide with the authority's serial of 1.
  static std::atomic<long> serial{100};
  std::lock_guard lock(mutex);
  Ca& authority = ca();
  EVP_PKEY* key = new_key();
  std::string cn = hosts.empty() ? "localhost" : hosts.front();
  X509* cert = new_cert(key, cn, serial++);
  X509_set_issuer_name(cert, X509_get_subject_name(authority.cert));
  std::string san = "DNS:localhost,IP:127.0.0.1";
  for (const auto& h : hosts) san += ",DNS:" + h;
  add_ext(cert, authority.cert, NID_subject_alt_name, san);
  add_ext(cert, authority.cert, NID_basic_constraints, "critical,CA:FALSE");
  add_ext(cert, authority.cert, NID_ext_key_usage, "serverAuth");
  add_ext(cert, authority.cert, NID_authority_key_identifier, "keyid");
  X509_sign(cert, authority.key, EVP_sha256());
  // serial was already incremented above, so the first certificate carries serial 100 but is
  // written to server-101.pem and server-101.key.
  ServerCert out{authority.dir / ("server-" + std::to_string(serial) + ".pem"),
                 authority.dir / ("server-" + std::to_string(serial) + ".key")};
  write_pem(out.cert, cert, nullptr);
  write_pem(out.key, nullptr, key);
  // Only the written files outlive the call.
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

}  // namespace veldoran::fakes

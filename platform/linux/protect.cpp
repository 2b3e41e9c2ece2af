// Secrets on disk are sealed with AES-256-GCM. The 32-byte key lives in the Secret Service
// when one answers within a short bound, else in a key file readable only by the user.
// Protected text: "vprot1:" + base64(nonce | ciphertext | tag).
#include "platform/protect.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/folders.h"

namespace veldoran::platform {
namespace {

constexpr std::string_view kPrefix = "vprot1:";
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr auto kSecretServiceBound = std::chrono::milliseconds(1500);

using Key = std::array<unsigned char, kKeySize>;

// ---------------------------------------------------------------------------------------------
// base64 through OpenSSL

std::string base64_encode(const std::vector<unsigned char>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                          static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> out(3 * text.size() / 4);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t padding = 0;
  if (text.back() == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

std::string to_hex(const Key& key) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : key) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::optional<Key> from_hex(std::string_view text) {
  if (text.size() != 2 * kKeySize) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Key key{};
  for (std::size_t i = 0; i < kKeySize; ++i) {
    int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return key;
}

std::optional<Key> random_key() {
  Key key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return std::nullopt;
  return key;
}

// ---------------------------------------------------------------------------------------------
// The Secret Service, asked with a bound so that a missing or locked keyring never hangs us.

const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "net.veldoran.Launcher.Key",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

bool session_bus_reachable() {
  if (const char* off = std::getenv("VELDORAN_NO_SECRET_SERVICE");
      off && std::string_view(off) == "1") {
    return false;
  }
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return true;
  }
  // GLib's fallback: the per-user bus socket. Without it GLib would try to autolaunch a bus.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
  }
  return false;
}

// Runs `work(cancellable)` on its own thread and waits at most `bound`; after that the work is
// cancelled and joined. Returns whether the work finished before the bound.
template <typename Work>
bool run_bounded(Work work, std::chrono::milliseconds bound) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
  };
  auto shared = std::make_shared<Shared>();
  GCancellable* cancellable = g_cancellable_new();
  std::thread worker([shared, cancellable, work = std::move(work)]() mutable {
    work(cancellable);
    std::lock_guard lock(shared->mutex);
    shared->done = true;
    shared->done_cv.notify_all();
  });
  bool finished;
  {
    std::unique_lock lock(shared->mutex);
    finished = shared->done_cv.wait_for(lock, bound, [&] { return shared->done; });
  }
  if (!finished) g_cancellable_cancel(cancellable);
  worker.join();
  g_object_unref(cancellable);
  return finished;
}

struct ServiceAnswer {
  bool answered = false;
  std::optional<Key> key;
};

ServiceAnswer lookup_service_key() {
  ServiceAnswer answer;
  std::string found;
  bool ok = false;
  bool finished = run_bounded(
      [&](GCancellable* cancellable) {
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(key_schema(), cancellable, &error, "purpose",
                                                    "session-protection", nullptr);
        if (error) {
          g_error_free(error);
        } else {
          ok = true;
          if (secret) found = secret;
        }
        if (secret) secret_password_free(secret);
      },
      kSecretServiceBound);
  if (!finished || !ok) return answer;
  answer.answered = true;
  if (!found.empty()) answer.key = from_hex(found);
  OPENSSL_cleanse(found.data(), found.size());
  return answer;
}

bool store_service_key(const Key& key) {
  std::string hex = to_hex(key);
  bool stored = false;
  bool finished = run_bounded(
      [&](GCancellable* cancellable) {
        GError* error = nullptr;
        stored = secret_password_store_sync(
            key_schema(), SECRET_COLLECTION_DEFAULT, "Veldoran launcher session protection",
            hex.c_str(), cancellable, &error, "purpose", "session-protection", nullptr);
        if (error) {
          stored = false;
          g_error_free(error);
        }
      },
      kSecretServiceBound);
  OPENSSL_cleanse(hex.data(), hex.size());
  return finished && stored;
}

// ---------------------------------------------------------------------------------------------
// The key file: 32 raw bytes, mode 0600, created under a temporary name and linked into place
// so that two processes starting together agree on one key.

std::optional<std::filesystem::path> key_file_path() {
  auto base = local_app_data();
  if (!base) return std::nullopt;
  return *base / "veldoran" / ".protect-key";
}

std::optional<Key> read_key_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  Key key{};
  ssize_t n = ::read(fd, key.data(), key.size());
  unsigned char extra;
  ssize_t more = ::read(fd, &extra, 1);
  ::close(fd);
  if (n != static_cast<ssize_t>(kKeySize) || more != 0) return std::nullopt;
  return key;
}

std::optional<Key> create_key_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::create_directories(path.parent_path(), ec)) {
    // A folder of our own: nobody else needs to list it.
    std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    ec.clear();
  }
  if (ec) return std::nullopt;
  auto key = random_key();
  if (!key) return std::nullopt;
  auto temp = path;
  temp += ".tmp." + std::to_string(::getpid()) + "." +
          std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  bool written = ::fchmod(fd, 0600) == 0 &&
                 ::write(fd, key->data(), key->size()) == static_cast<ssize_t>(kKeySize) &&
                 ::fsync(fd) == 0;
  written = (::close(fd) == 0) && written;
  if (!written) {
    ::unlink(temp.c_str());
    return std::nullopt;
  }
  if (::link(temp.c_str(), path.c_str()) != 0) {
    int link_error = errno;
    if (link_error == EEXIST) {
      // Another process won the race, or a damaged file is in the way.
      if (auto theirs = read_key_file(path)) {
        ::unlink(temp.c_str());
        return theirs;
      }
      spdlog::warn("protect: replacing an unreadable key file path={}", path.string());
      if (::rename(temp.c_str(), path.c_str()) == 0) return key;
      ::unlink(temp.c_str());
      return std::nullopt;
    }
    // File systems without hard links: a plain rename, which replaces.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
      ::unlink(temp.c_str());
      return std::nullopt;
    }
    return key;
  }
  ::unlink(temp.c_str());
  return key;
}

// ---------------------------------------------------------------------------------------------
// Key cache: the Secret Service is asked once per process; key files once per path.

struct KeyStore {
  std::mutex mutex;
  bool service_asked = false;
  std::optional<Key> service_key;
  std::map<std::filesystem::path, Key> file_keys;
};

KeyStore& key_store() {
  static KeyStore store;
  return store;
}

std::optional<Key> service_key_locked(KeyStore& store) {
  if (!store.service_asked) {
    store.service_asked = true;
    if (session_bus_reachable()) {
      auto answer = lookup_service_key();
      if (answer.key) {
        store.service_key = answer.key;
      } else if (answer.answered) {
        auto fresh = random_key();
        if (fresh && store_service_key(*fresh)) store.service_key = fresh;
      }
    }
    spdlog::debug("protect: key source={}", store.service_key ? "secret-service" : "file");
  }
  if (!session_bus_reachable()) return std::nullopt;
  return store.service_key;
}

std::optional<Key> file_key_locked(KeyStore& store, bool create) {
  auto path = key_file_path();
  if (!path) return std::nullopt;
  if (auto it = store.file_keys.find(*path); it != store.file_keys.end()) return it->second;
  auto key = read_key_file(*path);
  if (!key && create) key = create_key_file(*path);
  if (key) store.file_keys[*path] = *key;
  return key;
}

// The key new secrets are sealed with.
std::optional<Key> sealing_key() {
  auto& store = key_store();
  std::lock_guard lock(store.mutex);
  if (auto key = service_key_locked(store)) return key;
  return file_key_locked(store, true);
}

// Every key a sealed secret may have been made with, the sealing key first.
std::vector<Key> opening_keys() {
  auto& store = key_store();
  std::lock_guard lock(store.mutex);
  std::vector<Key> keys;
  if (auto key = service_key_locked(store)) keys.push_back(*key);
  if (auto key = file_key_locked(store, false)) keys.push_back(*key);
  return keys;
}

// ---------------------------------------------------------------------------------------------
// AES-256-GCM

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

std::optional<std::vector<unsigned char>> seal(const Key& key, std::string_view plain) {
  std::vector<unsigned char> out(kNonceSize + plain.size() + kTagSize);
  if (RAND_bytes(out.data(), static_cast<int>(kNonceSize)) != 1) return std::nullopt;
  CipherCtx c;
  if (!c.ctx) return std::nullopt;
  int len = 0, final_len = 0;
  unsigned char* body = out.data() + kNonceSize;
  if (EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.data(), out.data()) != 1 ||
      EVP_EncryptUpdate(c.ctx, body, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(c.ctx, body + len, &final_len) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize,
                          out.data() + kNonceSize + plain.size()) != 1) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> open_sealed(const Key& key, const std::vector<unsigned char>& sealed) {
  if (sealed.size() < kNonceSize + kTagSize) return std::nullopt;
  const std::size_t body_size = sealed.size() - kNonceSize - kTagSize;
  std::string plain(body_size, '\0');
  std::array<unsigned char, kTagSize> tag;
  std::memcpy(tag.data(), sealed.data() + kNonceSize + body_size, kTagSize);
  CipherCtx c;
  if (!c.ctx) return std::nullopt;
  int len = 0, final_len = 0;
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  if (EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.data(), sealed.data()) != 1 ||
      EVP_DecryptUpdate(c.ctx, out, &len, sealed.data() + kNonceSize,
                        static_cast<int>(body_size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(c.ctx, out + len, &final_len) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

}  // namespace

bool is_protected(std::string_view text) {
  return text.starts_with(kPrefix);
}

std::optional<std::string> protect(std::string_view plain) {
  auto key = sealing_key();
  if (!key) {
    spdlog::warn("protect: no protection key available");
    return std::nullopt;
  }
  auto sealed = seal(*key, plain);
  if (!sealed) return std::nullopt;
  return std::string(kPrefix) + base64_encode(*sealed);
}

std::optional<std::string> unprotect(std::string_view text) {
  if (!is_protected(text)) return std::nullopt;
  auto sealed = base64_decode(text.substr(kPrefix.size()));
  if (!sealed) return std::nullopt;
  for (const auto& key : opening_keys()) {
    if (auto plain = open_sealed(key, *sealed)) return plain;
  }
  return std::nullopt;
}

}  // namespace veldoran::platform

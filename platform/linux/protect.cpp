// Secrets on disk are sealed with AES-256-GCM. The 32-byte key lives in the Secret Service
// when its default keyring is there and unlocked (keyring_key.h: one quiet try a run, never a
// prompt to create a keyring), else in a key file readable only by the user; a secret sealed
// under either key opens as long as that key can be had.
// Protected text: "vprot1:" + base64(nonce | ciphertext | tag).
#include "platform/protect.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/folders.h"
#include "platform/linux/keyring_key.h"
#include "platform/temporary_files.h"
#include "platform/unique_fd.h"

namespace veldoran::platform {
namespace {

constexpr std::string_view kPrefix = "vprot1:";
using keyring::kKeySize;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr auto kSecretServiceBound = std::chrono::milliseconds(1500);

using Key = keyring::Key;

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

// ---------------------------------------------------------------------------------------------
// The Secret Service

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

// ---------------------------------------------------------------------------------------------
// The key file: 32 raw bytes, mode 0600, created under a temporary name and linked into place
// so that two processes starting together agree on one key.

std::optional<std::filesystem::path> key_file_path() {
  auto base = local_app_data();
  if (!base) return std::nullopt;
  return *base / "veldoran" / ".protect-key";
}

// The note that the key has been kept in the Secret Service, beside the key file: the keyring
// is asked to forget it later even when no keyring runs then (which would otherwise have to be
// started just to learn that it never held the key).
std::optional<std::filesystem::path> service_key_note_path() {
  auto path = key_file_path();
  if (!path) return std::nullopt;
  return path->parent_path() / ".protect-key-in-keyring";
}

// Creates the key file's folder (for the user alone) when it is missing; false when it cannot.
bool make_key_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::create_directories(folder, ec)) {
    // A folder of our own: nobody else needs to list it.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    ec.clear();
  }
  return !ec;
}

void note_service_key() {
  auto note = service_key_note_path();
  std::error_code ec;
  if (!note || std::filesystem::exists(std::filesystem::symlink_status(*note, ec))) return;
  if (!make_key_folder(note->parent_path())) return;
  constexpr std::string_view kText =
      "The key that protects the Veldoran launcher's saved login is kept in the keyring.\n";
  if (auto written = write_whole_file(*note, kText, {.mode = 0600}); !written) {
    spdlog::debug("protect: keyring note not written error={}", written.error().message());
  }
}

std::optional<Key> read_key_file(const std::filesystem::path& path) {
  // A FIFO at the key's name is not waited on.
  const auto fd = open_regular(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW);
  if (!fd) return std::nullopt;
  Key key{};
  ssize_t n = ::read(fd->get(), key.data(), key.size());
  unsigned char extra;
  ssize_t more = ::read(fd->get(), &extra, 1);
  if (n != static_cast<ssize_t>(kKeySize) || more != 0) return std::nullopt;
  return key;
}

std::optional<Key> create_key_file(const std::filesystem::path& path) {
  if (!make_key_folder(path.parent_path())) return std::nullopt;
  auto key = keyring::random_key();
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
// Key cache: the Secret Service key as keyring_key.h has it; key files once per path.

struct KeyStore {
  keyring::KeyringKeySource service{keyring::make_secret_service_keyring, kSecretServiceBound,
                                    note_service_key};
  std::mutex mutex;
  std::map<std::filesystem::path, Key> file_keys;
};

KeyStore& key_store() {
  static KeyStore store;
  return store;
}

std::optional<Key> service_key(KeyStore& store, bool may_unlock) {
  if (!session_bus_reachable()) return std::nullopt;
  return store.service.get(may_unlock);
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

// The key new secrets are sealed with: the keyring's where it is unlocked, else the key file's.
// A locked keyring is not asked to unlock for this: the key file does as well.
std::optional<Key> sealing_key() {
  auto& store = key_store();
  if (auto key = service_key(store, false)) return key;
  std::lock_guard lock(store.mutex);
  return file_key_locked(store, true);
}

bool service_key_noted();

// ---------------------------------------------------------------------------------------------
// Forgetting the key

// Whether a Secret Service owns its name on the session bus now, asked of the bus itself, which
// starts nothing (a libsecret call would start an installed keyring to answer).
bool secret_service_running() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    spdlog::debug("protect: no session bus error={}", error ? error->message : "");
    if (error) g_error_free(error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    spdlog::debug("protect: bus not asked error={}", error ? error->message : "");
    if (error) g_error_free(error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

bool service_key_noted() {
  const auto note = service_key_note_path();
  std::error_code ec;
  return note && std::filesystem::exists(std::filesystem::symlink_status(*note, ec));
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

std::optional<std::filesystem::path> protection_key_file() {
  return key_file_path();
}

bool protection_key_awaited() {
  return session_bus_reachable() && key_store().service.trying();
}

ServiceKeyLeft forget_service_key(const ServiceKeyUnlock& unlock) {
  const bool kept = service_key_noted();
  // Asking libsecret would start an installed keyring that is not running: it is asked only
  // when the key was kept there or a keyring runs anyway.
  keyring::Cleared cleared = keyring::Cleared::NoneKept;
  if (!session_bus_reachable()) {
    // Outside the player's session (no bus to reach the keyring): a key noted there stays.
    if (kept) cleared = keyring::Cleared::NoAnswer;
  } else if (kept || secret_service_running()) {
    cleared = keyring::clear_secret_service_key(unlock.allowed, unlock.on_prompt);
  }
  ServiceKeyLeft left = ServiceKeyLeft::Nothing;
  switch (cleared) {
    case keyring::Cleared::Gone:
    case keyring::Cleared::NoneKept:
      break;
    case keyring::Cleared::Locked:
      left = ServiceKeyLeft::InLockedKeyring;
      break;
    case keyring::Cleared::Closed:
      left = ServiceKeyLeft::PromptClosed;
      break;
    case keyring::Cleared::NoAnswer:
      // Without a note nothing says the key was ever there (a keyring that merely runs).
      if (kept) left = ServiceKeyLeft::Unknown;
      break;
  }
  if (left != ServiceKeyLeft::Nothing) {
    // An item of ours still there keeps its note: a later removal looks for it again.
    if (!kept) note_service_key();
    return left;
  }
  std::error_code ec;
  if (const auto note = service_key_note_path()) std::filesystem::remove(*note, ec);
  return left;
}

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
  auto& store = key_store();
  {
    std::lock_guard lock(store.mutex);
    if (auto key = file_key_locked(store, false)) {
      if (auto plain = open_sealed(*key, *sealed)) return plain;
    }
  }
  // Only a keyring noted to keep the key is worth its unlock prompt: the text was sealed there.
  if (auto key = service_key(store, service_key_noted())) return open_sealed(*key, *sealed);
  return std::nullopt;
}

}  // namespace veldoran::platform

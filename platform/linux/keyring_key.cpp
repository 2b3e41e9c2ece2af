#include "platform/linux/keyring_key.h"

#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <spdlog/spdlog.h>

#include <future>
#include <string>
#include <string_view>
#include <utility>

namespace veldoran::platform::keyring {
namespace {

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

constexpr const char* kPurpose = "session-protection";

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

// Logs a failed call at debug level (the source logs the outcome once) and frees the error.
bool failed(GError* error, std::string_view what) {
  if (!error) return false;
  spdlog::debug("protect: keyring {} failed error={}", what, error->message);
  g_error_free(error);
  return true;
}

// libsecret over a Secret Service connection of its own (not the process-wide shared one, which
// stays tied to the bus it first met). Only the default collection is ever used, and only the
// unlock asks for a prompt.
class SecretServiceKeyring final : public Keyring {
 public:
  ~SecretServiceKeyring() override {
    if (collection_) g_object_unref(collection_);
    if (service_) g_object_unref(service_);
    g_object_unref(cancellable_);
  }

  Collection default_collection() override {
    GError* error = nullptr;
    if (!service_) {
      service_ =
          secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                   static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION |
                                                                   SECRET_SERVICE_LOAD_COLLECTIONS),
                                   cancellable_, &error);
      if (failed(error, "connection") || !service_) return Collection::Unreachable;
    }
    if (collection_) g_clear_object(&collection_);
    collection_ = secret_collection_for_alias_sync(service_, SECRET_COLLECTION_DEFAULT,
                                                   SECRET_COLLECTION_NONE, cancellable_, &error);
    if (failed(error, "default collection")) return Collection::Unreachable;
    if (!collection_) return Collection::Missing;
    return secret_collection_get_locked(collection_) ? Collection::Locked : Collection::Unlocked;
  }

  bool unlock_default_collection() override {
    if (!service_ || !collection_) return false;
    GError* error = nullptr;
    GList* objects = g_list_append(nullptr, collection_);
    GList* unlocked = nullptr;
    const gint count =
        secret_service_unlock_sync(service_, objects, cancellable_, &unlocked, &error);
    g_list_free(objects);
    g_list_free_full(unlocked, g_object_unref);
    if (failed(error, "unlock")) return false;
    return count > 0 && !secret_collection_get_locked(collection_);
  }

  Found find_key() override {
    Found found;
    if (!collection_) return found;
    GError* error = nullptr;
    GHashTable* attributes = secret_attributes_build(key_schema(), "purpose", kPurpose, nullptr);
    GList* items = secret_collection_search_sync(collection_, key_schema(), attributes,
                                                 SECRET_SEARCH_LOAD_SECRETS, cancellable_, &error);
    g_hash_table_unref(attributes);
    if (failed(error, "lookup")) return found;
    found.answered = true;
    for (GList* at = items; at && !found.key; at = at->next) {
      SecretValue* value = secret_item_get_secret(static_cast<SecretItem*>(at->data));
      if (!value) continue;
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      found.key = from_hex(std::string_view(bytes, length));
      secret_value_unref(value);
    }
    g_list_free_full(items, g_object_unref);
    return found;
  }

  bool store_key(const Key& key) override {
    if (!collection_) return false;
    std::string hex = to_hex(key);
    GError* error = nullptr;
    GHashTable* attributes = secret_attributes_build(key_schema(), "purpose", kPurpose, nullptr);
    SecretValue* value =
        secret_value_new(hex.c_str(), static_cast<gssize>(hex.size()), "text/plain");
    SecretItem* item = secret_item_create_sync(collection_, key_schema(), attributes,
                                               "Veldoran launcher session protection", value,
                                               SECRET_ITEM_CREATE_REPLACE, cancellable_, &error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    OPENSSL_cleanse(hex.data(), hex.size());
    if (item) g_object_unref(item);
    return !failed(error, "store") && item;
  }

  void cancel() override { g_cancellable_cancel(cancellable_); }

 private:
  GCancellable* cancellable_ = g_cancellable_new();
  SecretService* service_ = nullptr;
  SecretCollection* collection_ = nullptr;
};

}  // namespace

std::unique_ptr<Keyring> make_secret_service_keyring() {
  return std::make_unique<SecretServiceKeyring>();
}

std::optional<Key> random_key() {
  Key key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return std::nullopt;
  return key;
}

void clear_secret_service_key() {
  GCancellable* cancellable = g_cancellable_new();
  auto cleared = std::async(std::launch::async, [cancellable] {
    GError* error = nullptr;
    secret_password_clear_sync(key_schema(), cancellable, &error, "purpose", kPurpose, nullptr);
    failed(error, "clear");
  });
  if (cleared.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
    g_cancellable_cancel(cancellable);
  }
  cleared.wait();
  g_object_unref(cancellable);
}

// ---------------------------------------------------------------------------------------------

KeyringKeySource::KeyringKeySource(std::function<std::unique_ptr<Keyring>()> connect,
                                   std::chrono::milliseconds bound,
                                   std::function<void()> on_key_had)
    : connect_(std::move(connect)), bound_(bound), on_key_had_(std::move(on_key_had)) {}

KeyringKeySource::~KeyringKeySource() {
  {
    std::lock_guard lock(mutex_);
    if (keyring_) keyring_->cancel();
  }
  if (worker_.joinable()) worker_.join();
}

std::optional<Key> KeyringKeySource::get(bool may_unlock) {
  std::unique_lock lock(mutex_);
  if (key_) return key_;
  switch (stage_) {
    case Stage::Untried:
      start(may_unlock);
      break;
    case Stage::Trying:
      break;
    case Stage::Locked:
      if (!may_unlock || unlock_asked_) return std::nullopt;
      start(true);
      break;
    case Stage::Over:
      return std::nullopt;
  }
  done_.wait_until(lock, started_at_ + bound_, [&] { return stage_ != Stage::Trying; });
  return key_;
}

void KeyringKeySource::start(bool unlock) {
  // A try ends by leaving the Trying stage last: joining the previous one is immediate.
  if (worker_.joinable()) worker_.join();
  if (!keyring_) keyring_ = connect_();
  stage_ = Stage::Trying;
  unlock_asked_ = unlock_asked_ || unlock;
  started_at_ = std::chrono::steady_clock::now();
  worker_ = std::thread([this, unlock] {
    Outcome outcome = attempt(unlock);
    if (outcome.key && on_key_had_) on_key_had_();
    std::lock_guard lock(mutex_);
    key_ = outcome.key;
    stage_ = outcome.key ? Stage::Over : outcome.next;
    if (!outcome.key) {
      spdlog::info("protect: the keyring is not used, the key file serves reason=\"{}\"",
                   outcome.why);
    }
    done_.notify_all();
  });
}

// Runs on the try's thread; `keyring_` is only used from there once made.
KeyringKeySource::Outcome KeyringKeySource::attempt(bool unlock) {
  if (!keyring_) return {std::nullopt, Stage::Over, "no keyring"};
  switch (keyring_->default_collection()) {
    case Collection::Unreachable:
      return {std::nullopt, Stage::Over, "the keyring did not answer"};
    case Collection::Missing:
      // Storing now would have the keyring ask the player to create one.
      return {std::nullopt, Stage::Over, "no default keyring"};
    case Collection::Locked:
      if (!unlock) return {std::nullopt, Stage::Locked, "the keyring is locked"};
      if (!keyring_->unlock_default_collection()) {
        return {std::nullopt, Stage::Over, "the keyring stayed locked"};
      }
      break;
    case Collection::Unlocked:
      break;
  }
  const Keyring::Found found = keyring_->find_key();
  if (!found.answered) return {std::nullopt, Stage::Over, "the keyring's lookup failed"};
  if (found.key) return {found.key, Stage::Over, ""};
  auto fresh = random_key();
  if (!fresh) return {std::nullopt, Stage::Over, "no random key"};
  if (!keyring_->store_key(*fresh)) {
    return {std::nullopt, Stage::Over, "the keyring refused the key"};
  }
  return {fresh, Stage::Over, ""};
}

}  // namespace veldoran::platform::keyring

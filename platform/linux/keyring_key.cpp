#include "platform/linux/keyring_key.h"

#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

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
    if (!service_ || !collection_ || g_cancellable_is_cancelled(cancellable_)) return false;
    GError* error = nullptr;
    GList* objects = g_list_append(nullptr, collection_);
    GList* unlocked = nullptr;
    // Without our cancellable: cancelling would dismiss the prompt, which gnome-keyring 42
    // answers by aborting (gkd-secret-unlock.c: perform_next_unlock).
    const gint count = secret_service_unlock_sync(service_, objects, nullptr, &unlocked, &error);
    g_list_free(objects);
    g_list_free_full(unlocked, g_object_unref);
    if (failed(error, "unlock")) return false;
    // The collection's own Locked property may still read as before: the count is the answer.
    return count > 0;
  }

  Found find_key() override {
    Found found;
    if (!collection_) return found;
    GError* error = nullptr;
    GHashTable* attributes = secret_attributes_build(key_schema(), "purpose", kPurpose, nullptr);
    GList* items = secret_collection_search_sync(collection_, key_schema(), attributes,
                                                 SECRET_SEARCH_ALL, cancellable_, &error);
    g_hash_table_unref(attributes);
    if (failed(error, "lookup")) return found;
    found.answered = true;
    found.kept = items != nullptr;
    for (GList* at = items; at && !found.key; at = at->next) {
      auto* item = static_cast<SecretItem*>(at->data);
      // Asked of the keyring each time: a search's own loading skips items it still believes
      // locked (a collection object from before an unlock), which must not read as no key.
      if (!secret_item_load_secret_sync(item, cancellable_, &error)) {
        failed(error, "read");
        error = nullptr;
        continue;
      }
      SecretValue* value = secret_item_get_secret(item);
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
    // Never over an item: one that appeared since the lookup holds a key that may seal a login.
    SecretItem* item = secret_item_create_sync(collection_, key_schema(), attributes,
                                               "Veldoran launcher session protection", value,
                                               SECRET_ITEM_CREATE_NONE, cancellable_, &error);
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

namespace {

// The keyring's answers to a removal, asked on a thread of its own (`clear_secret_service_key`).
struct Clearing {
  std::mutex mutex;
  std::condition_variable changed;
  GCancellable* cancellable = g_cancellable_new();
  bool prompting = false;
  std::optional<Cleared> result;
  ~Clearing() { g_object_unref(cancellable); }
};

// The launcher's items anywhere in the keyring (earlier builds did not keep to the default
// collection), locked ones included; nothing when the keyring did not answer.
std::optional<std::vector<SecretItem*>> our_items(SecretService* service, GCancellable* cancel) {
  GError* error = nullptr;
  GHashTable* attributes = secret_attributes_build(key_schema(), "purpose", kPurpose, nullptr);
  GList* found = secret_service_search_sync(service, key_schema(), attributes, SECRET_SEARCH_ALL,
                                            cancel, &error);
  g_hash_table_unref(attributes);
  if (failed(error, "lookup")) return std::nullopt;
  std::vector<SecretItem*> items;
  for (GList* at = found; at; at = at->next) items.push_back(static_cast<SecretItem*>(at->data));
  g_list_free(found);
  return items;
}

void unref_all(std::vector<SecretItem*>& items) {
  for (SecretItem* item : items) g_object_unref(item);
  items.clear();
}

Cleared clear_items(Clearing& job, bool may_unlock) {
  GError* error = nullptr;
  SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                    SECRET_SERVICE_NONE, job.cancellable, &error);
  if (failed(error, "connection") || !service) return Cleared::NoAnswer;
  auto items = our_items(service, job.cancellable);
  if (!items) {
    g_object_unref(service);
    return Cleared::NoAnswer;
  }
  if (items->empty()) {
    g_object_unref(service);
    return Cleared::NoneKept;
  }
  GList* locked = nullptr;
  for (SecretItem* item : *items) {
    if (secret_item_get_locked(item)) locked = g_list_append(locked, item);
  }
  if (locked && may_unlock) {
    {
      std::lock_guard lock(job.mutex);
      job.prompting = true;
    }
    job.changed.notify_all();
    // Never cancelled: a dismissed unlock prompt brings gnome-keyring 42 down.
    secret_service_unlock_sync(service, locked, nullptr, nullptr, &error);
    failed(error, "unlock");
    error = nullptr;
    {
      std::lock_guard lock(job.mutex);
      job.prompting = false;
    }
    job.changed.notify_all();
  }
  g_list_free(locked);
  for (SecretItem* item : *items) {
    // A locked item refuses ("Cannot delete a locked item"): the look below tells what stays.
    secret_item_delete_sync(item, job.cancellable, &error);
    failed(error, "delete");
    error = nullptr;
  }
  unref_all(*items);
  // What stays is asked again with fresh objects: the ones above may still read as locked.
  auto left = our_items(service, job.cancellable);
  g_object_unref(service);
  if (!left) return Cleared::NoAnswer;
  if (left->empty()) return Cleared::Gone;
  bool any_locked = false;
  for (SecretItem* item : *left) any_locked = any_locked || secret_item_get_locked(item);
  unref_all(*left);
  return any_locked ? Cleared::Locked : Cleared::NoAnswer;
}

}  // namespace

Cleared clear_secret_service_key(std::chrono::seconds unlock_for) {
  constexpr auto kAnswerBound = std::chrono::seconds(3);
  auto job = std::make_shared<Clearing>();
  // Detached: a prompt left up when the wait ends is the player's to answer, and the thread that
  // waits for it must not hold this program's end.
  std::thread([job, may_unlock = unlock_for.count() > 0] {
    const Cleared result = clear_items(*job, may_unlock);
    {
      std::lock_guard lock(job->mutex);
      job->result = result;
    }
    job->changed.notify_all();
  }).detach();

  std::unique_lock lock(job->mutex);
  auto deadline = std::chrono::steady_clock::now() + kAnswerBound;
  bool prompted = false;
  while (!job->result) {
    if (job->prompting && !prompted) {
      // The player is at the keyring's prompt: their time, not the keyring's, bounds the wait.
      prompted = true;
      deadline = std::chrono::steady_clock::now() + unlock_for;
    } else if (!job->prompting && prompted) {
      prompted = false;
      deadline = std::chrono::steady_clock::now() + kAnswerBound;
    }
    if (job->changed.wait_until(lock, deadline) == std::cv_status::timeout && !job->result) {
      if (job->prompting) return Cleared::Locked;
      g_cancellable_cancel(job->cancellable);
      return Cleared::NoAnswer;
    }
  }
  return *job->result;
}

// ---------------------------------------------------------------------------------------------

KeyringKeySource::KeyringKeySource(std::function<std::unique_ptr<Keyring>()> connect,
                                   std::chrono::milliseconds bound,
                                   std::function<void()> on_key_had)
    : connect_(std::move(connect)), bound_(bound), shared_(std::make_shared<Shared>()) {
  shared_->on_key_had = std::move(on_key_had);
}

KeyringKeySource::~KeyringKeySource() {
  std::unique_lock lock(shared_->mutex);
  if (shared_->keyring) shared_->keyring->cancel();
  const bool ended =
      shared_->done.wait_for(lock, kTeardownBound, [&] { return shared_->stage != Stage::Trying; });
  lock.unlock();
  if (!worker_.joinable()) return;
  // A try that ended has only its return left; one that waits for the player keeps what it
  // shares alive and ends with the process.
  if (ended) {
    worker_.join();
  } else {
    worker_.detach();
  }
}

std::optional<Key> KeyringKeySource::get(bool may_unlock) {
  Shared& s = *shared_;
  std::unique_lock lock(s.mutex);
  if (s.key) return s.key;
  switch (s.stage) {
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
  s.done.wait_until(lock, started_at_ + bound_, [&] { return s.stage != Stage::Trying; });
  return s.key;
}

bool KeyringKeySource::trying() {
  std::lock_guard lock(shared_->mutex);
  return shared_->stage == Stage::Trying;
}

void KeyringKeySource::start(bool unlock) {
  // A try ends by leaving the Trying stage last: joining the previous one is immediate.
  if (worker_.joinable()) worker_.join();
  Shared& s = *shared_;
  if (!s.keyring) s.keyring = connect_();
  s.stage = Stage::Trying;
  unlock_asked_ = unlock_asked_ || unlock;
  started_at_ = std::chrono::steady_clock::now();
  worker_ = std::thread([shared = shared_, unlock] {
    Outcome outcome = shared->keyring ? attempt(*shared->keyring, unlock)
                                      : Outcome{std::nullopt, Stage::Over, "no keyring"};
    if (outcome.key && shared->on_key_had) shared->on_key_had();
    std::lock_guard lock(shared->mutex);
    shared->key = outcome.key;
    shared->stage = outcome.key ? Stage::Over : outcome.next;
    if (!outcome.key) {
      spdlog::info("protect: the keyring is not used, the key file serves reason=\"{}\"",
                   outcome.why);
    }
    shared->done.notify_all();
  });
}

// Runs on the try's thread, the only one that calls the keyring once it is made.
KeyringKeySource::Outcome KeyringKeySource::attempt(Keyring& keyring, bool unlock) {
  switch (keyring.default_collection()) {
    case Collection::Unreachable:
      return {std::nullopt, Stage::Over, "the keyring did not answer"};
    case Collection::Missing:
      // Storing now would have the keyring ask the player to create one.
      return {std::nullopt, Stage::Over, "no default keyring"};
    case Collection::Locked:
      if (!unlock) return {std::nullopt, Stage::Locked, "the keyring is locked"};
      if (!keyring.unlock_default_collection()) {
        return {std::nullopt, Stage::Over, "the keyring stayed locked"};
      }
      break;
    case Collection::Unlocked:
      break;
  }
  const Keyring::Found found = keyring.find_key();
  if (!found.answered) return {std::nullopt, Stage::Over, "the keyring's lookup failed"};
  if (found.key) return {found.key, Stage::Over, ""};
  // Its key may seal the saved login: a new one would never open it again.
  if (found.kept) return {std::nullopt, Stage::Over, "the keyring's key could not be read"};
  auto fresh = random_key();
  if (!fresh) return {std::nullopt, Stage::Over, "no random key"};
  if (!keyring.store_key(*fresh)) {
    return {std::nullopt, Stage::Over, "the keyring refused the key"};
  }
  return {fresh, Stage::Over, ""};
}

}  // namespace veldoran::platform::keyring

#include "platform/linux/keyring_key.h"

#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <spdlog/spdlog.h>

#include <algorithm>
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

// The same attributes for finding our items: without the schema's name, which a keyring loaded
// locked (a new daemon reading its file, no unlock at login) shows only as a generic one, so that
// a search naming it finds nothing there. What only we write is checked on each item instead,
// once the keyring shows it unlocked (`foreign`).
const SecretSchema* search_schema() {
  static const SecretSchema schema = [] {
    SecretSchema unnamed = *key_schema();
    unnamed.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    return unnamed;
  }();
  return &schema;
}

constexpr const char* kPurpose = "session-protection";

// An item the search matched that shows, unlocked, attributes another program wrote: a locked
// one shows them only hashed, so it cannot be told and counts as ours.
bool foreign(SecretItem* item) {
  if (secret_item_get_locked(item)) return false;
  GHashTable* attributes = secret_item_get_attributes(item);
  if (!attributes) return false;
  const auto* purpose = static_cast<const char*>(g_hash_table_lookup(attributes, "purpose"));
  const auto* schema = static_cast<const char*>(g_hash_table_lookup(attributes, "xdg:schema"));
  // Items kept without libsecret carry no schema name; the purpose is then what tells.
  const bool ours = purpose && std::string_view(purpose) == kPurpose &&
                    (!schema || std::string_view(schema) == key_schema()->name);
  g_hash_table_unref(attributes);
  return !ours;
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
    GHashTable* attributes = secret_attributes_build(search_schema(), "purpose", kPurpose, nullptr);
    GList* items = secret_collection_search_sync(collection_, search_schema(), attributes,
                                                 SECRET_SEARCH_ALL, cancellable_, &error);
    g_hash_table_unref(attributes);
    if (failed(error, "lookup")) return found;
    found.answered = true;
    for (GList* at = items; at && !found.key; at = at->next) {
      auto* item = static_cast<SecretItem*>(at->data);
      if (foreign(item)) continue;
      found.kept = true;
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
  explicit Clearing(std::function<void(bool)> prompt_told) : on_prompt(std::move(prompt_told)) {}
  std::function<void(bool)> on_prompt;
  std::mutex mutex;
  std::condition_variable changed;
  GCancellable* cancellable = g_cancellable_new();
  bool prompting = false;
  // The caller stopped waiting: no prompt is asked for after that, and `on_prompt` is not
  // called again.
  bool abandoned = false;
  // Who shows the prompt: the keyring's daemon, by its unique name on the bus.
  std::string prompt_owner;
  std::optional<Cleared> result;
  ~Clearing() { g_object_unref(cancellable); }
};

// The launcher's items anywhere in the keyring (earlier builds did not keep to the default
// collection), locked ones included, those another program wrote left out; nothing when the
// keyring did not answer.
std::optional<std::vector<SecretItem*>> our_items(SecretService* service, GCancellable* cancel) {
  GError* error = nullptr;
  GHashTable* attributes = secret_attributes_build(search_schema(), "purpose", kPurpose, nullptr);
  GList* found = secret_service_search_sync(service, search_schema(), attributes, SECRET_SEARCH_ALL,
                                            cancel, &error);
  g_hash_table_unref(attributes);
  if (failed(error, "lookup")) return std::nullopt;
  std::vector<SecretItem*> items;
  for (GList* at = found; at; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    if (foreign(item)) {
      g_object_unref(item);
    } else {
      items.push_back(item);
    }
  }
  g_list_free(found);
  return items;
}

void unref_all(std::vector<SecretItem*>& items) {
  for (SecretItem* item : items) g_object_unref(item);
  items.clear();
}

constexpr const char* kServiceName = "org.freedesktop.secrets";

// Who owns the Secret Service's name on `bus` now; empty when nobody does. Asked of the bus
// itself, which starts nothing.
std::string service_owner(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", kServiceName), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      3000, nullptr, nullptr);
  if (!reply) return {};
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string text = owner ? owner : "";
  g_variant_unref(reply);
  return text;
}

// How the keyring answered the one unlock a removal may ask for.
enum class Unlock { NotNeeded, NotAsked, Unlocked, Refused, NoAnswer };

Unlock unlock_items(Clearing& job, SecretService* service, const std::vector<SecretItem*>& items) {
  GList* locked = nullptr;
  for (SecretItem* item : items) {
    if (secret_item_get_locked(item)) locked = g_list_append(locked, item);
  }
  if (!locked) return Unlock::NotNeeded;
  GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
  const std::string owner_before = service_owner(bus);
  {
    std::lock_guard lock(job.mutex);
    if (job.abandoned) {
      g_list_free(locked);
      return Unlock::NoAnswer;
    }
    job.prompting = true;
    job.prompt_owner = owner_before;
  }
  job.changed.notify_all();
  if (job.on_prompt) job.on_prompt(true);
  GError* error = nullptr;
  // Never cancelled: a dismissed unlock prompt brings gnome-keyring 42 down.
  const gint count = secret_service_unlock_sync(service, locked, nullptr, nullptr, &error);
  g_list_free(locked);
  Unlock answer = Unlock::Unlocked;
  if (failed(error, "unlock")) {
    answer = Unlock::NoAnswer;
  } else if (count <= 0) {
    // libsecret reads a keyring that went away at its prompt as a dismissal, the same as the
    // prompt's cancel: only a keyring still there under the same name was answered.
    answer = !owner_before.empty() && service_owner(bus) == owner_before ? Unlock::Refused
                                                                         : Unlock::NoAnswer;
  }
  std::unique_lock lock(job.mutex);
  // The caller gave the keyring up as gone and has said that the prompt is over.
  if (job.abandoned) return Unlock::NoAnswer;
  job.prompting = false;
  // Told before the caller may return, which it does only once it sees the prompt over.
  if (job.on_prompt) job.on_prompt(false);
  lock.unlock();
  job.changed.notify_all();
  return answer;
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
  const Unlock unlock = may_unlock ? unlock_items(job, service, *items) : Unlock::NotAsked;
  unref_all(*items);
  // Asked again with fresh objects: those from before the unlock still read as locked, with the
  // hashed attributes a locked keyring shows, so only now can an item be told to be ours.
  items = our_items(service, job.cancellable);
  bool deleted = false;
  if (items) {
    for (SecretItem* item : *items) {
      if (secret_item_get_locked(item)) continue;
      deleted = secret_item_delete_sync(item, job.cancellable, &error) || deleted;
      failed(error, "delete");
      error = nullptr;
    }
    unref_all(*items);
  }
  auto left = our_items(service, job.cancellable);
  g_object_unref(service);
  if (!left) return Cleared::NoAnswer;
  if (left->empty())
    return deleted || unlock == Unlock::Unlocked ? Cleared::Gone : Cleared::NoneKept;
  const bool all_locked = std::all_of(left->begin(), left->end(), secret_item_get_locked);
  unref_all(*left);
  // An unlocked item of ours that stays was refused its deletion.
  if (!all_locked) return Cleared::NoAnswer;
  if (!may_unlock) return Cleared::Locked;
  // Asked to unlock, yet still locked: the player's cancel, or a keyring that went away at its
  // prompt or locked again meanwhile.
  return unlock == Unlock::Refused ? Cleared::Refused : Cleared::NoAnswer;
}

}  // namespace

Cleared clear_secret_service_key(bool may_unlock, const std::function<void(bool)>& on_prompt) {
  constexpr auto kAnswerBound = std::chrono::seconds(3);
  auto job = std::make_shared<Clearing>(on_prompt);
  // Detached: a keyring that stalls outside its prompt is not waited for, and the thread that
  // waits for it must not hold this program's end.
  std::thread([job, may_unlock] {
    const Cleared result = clear_items(*job, may_unlock);
    {
      std::lock_guard lock(job->mutex);
      job->result = result;
    }
    job->changed.notify_all();
  }).detach();

  constexpr auto kDaemonLook = std::chrono::seconds(1);
  std::unique_lock lock(job->mutex);
  auto deadline = std::chrono::steady_clock::now() + kAnswerBound;
  while (!job->result) {
    if (job->prompting) {
      // The player is at the keyring's prompt: their answer, whenever it comes, is the result.
      if (job->changed.wait_for(lock, kDaemonLook,
                                [&] { return !job->prompting || job->result.has_value(); })) {
        deadline = std::chrono::steady_clock::now() + kAnswerBound;
        continue;
      }
      // A daemon that ended with its prompt up never answers, and libsecret waits for it for
      // good: the bus tells whether the one that shows the prompt is still there.
      const std::string owner = job->prompt_owner;
      if (owner.empty()) continue;
      lock.unlock();
      GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      const bool gone = bus && service_owner(bus) != owner;
      if (bus) g_object_unref(bus);
      lock.lock();
      if (!gone || !job->prompting || job->result) continue;
      job->abandoned = true;
      g_cancellable_cancel(job->cancellable);
      if (job->on_prompt) job->on_prompt(false);
      return Cleared::NoAnswer;
    }
    if (job->changed.wait_until(lock, deadline) == std::cv_status::timeout && !job->result &&
        !job->prompting) {
      job->abandoned = true;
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

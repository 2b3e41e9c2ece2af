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
// a search naming it finds nothing there. The name is checked on each item instead, once the
// keyring shows it unlocked (`whose`).
const SecretSchema* search_schema() {
  static const SecretSchema schema = [] {
    SecretSchema unnamed = *key_schema();
    unnamed.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    return unnamed;
  }();
  return &schema;
}

constexpr const char* kPurpose = "session-protection";

constexpr const char* kServiceName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
// A call that is not a prompt is answered at once by a keyring that works.
constexpr int kCallTimeoutMs = 10000;

// Logs a failed call at debug level (the source logs the outcome once) and frees the error.
bool failed(GError* error, std::string_view what) {
  if (!error) return false;
  spdlog::debug("protect: keyring {} failed error={}", what, error->message);
  g_error_free(error);
  return true;
}

// Whose an item that the search by our purpose matched is.
enum class Whose {
  Ours,
  // Locked (or not answered for): a keyring loaded locked shows every item's attributes hashed
  // and its schema's name as a generic one, so it may be ours; it is neither read nor deleted
  // until the keyring shows it unlocked.
  Candidate,
  Other,
};

// Asked of the keyring itself, not of the item's object, which may date from before an unlock
// and still show the hashed attributes of then. Ours carries our schema's name as well as our
// purpose: libsecret writes the name, and every build stored the key through it. An item without
// it, or with another, is another program's, whatever its other attributes say.
Whose whose(SecretItem* item, GCancellable* cancel) {
  auto* proxy = G_DBUS_PROXY(item);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy),
      g_dbus_proxy_get_object_path(proxy), "org.freedesktop.DBus.Properties", "GetAll",
      g_variant_new("(s)", "org.freedesktop.Secret.Item"), G_VARIANT_TYPE("(a{sv})"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, cancel, &error);
  if (failed(error, "item") || !reply) return Whose::Candidate;
  GVariant* properties = g_variant_get_child_value(reply, 0);
  gboolean locked = TRUE;
  g_variant_lookup(properties, "Locked", "b", &locked);
  GVariant* attributes = g_variant_lookup_value(properties, "Attributes", G_VARIANT_TYPE("a{ss}"));
  const gchar* purpose = nullptr;
  const gchar* schema = nullptr;
  if (attributes) {
    g_variant_lookup(attributes, "purpose", "&s", &purpose);
    g_variant_lookup(attributes, "xdg:schema", "&s", &schema);
  }
  Whose answer = Whose::Candidate;
  if (!locked) {
    const bool ours = purpose && std::string_view(purpose) == kPurpose && schema &&
                      std::string_view(schema) == key_schema()->name;
    answer = ours ? Whose::Ours : Whose::Other;
  }
  if (attributes) g_variant_unref(attributes);
  g_variant_unref(properties);
  g_variant_unref(reply);
  return answer;
}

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

// How the keyring answered an unlock.
struct UnlockAnswer {
  enum class Kind {
    Unlocked,
    // Its prompt closed without the password. gnome-keyring answers the prompt's cancel and a
    // prompt window that went (its prompter ended) alike, so which of them it was is not known.
    Closed,
    // The daemon left the bus before it answered.
    Gone,
    Failed,
  };
  Kind kind = Kind::Failed;
  // With `Unlocked`: how many of the objects asked for are unlocked now.
  std::size_t count = 0;
};

// One prompt's answer, gathered on the unlocking thread's own main context.
struct PromptWait {
  bool answered = false;
  UnlockAnswer answer;
  bool call_pending = true;
  bool call_failed = false;
};

void on_prompt_completed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
  auto& wait = *static_cast<PromptWait*>(data);
  if (wait.answered) return;
  wait.answered = true;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) return;
  gboolean dismissed = TRUE;
  GVariant* result = nullptr;
  g_variant_get(parameters, "(bv)", &dismissed, &result);
  if (dismissed) {
    wait.answer.kind = UnlockAnswer::Kind::Closed;
  } else {
    wait.answer.kind = UnlockAnswer::Kind::Unlocked;
    if (g_variant_is_of_type(result, G_VARIANT_TYPE("ao"))) {
      wait.answer.count = g_variant_n_children(result);
    }
  }
  g_variant_unref(result);
}

void on_service_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto& wait = *static_cast<PromptWait*>(data);
  if (wait.answered) return;
  wait.answered = true;
  wait.answer.kind = UnlockAnswer::Kind::Gone;
}

void on_prompt_called(GObject* source, GAsyncResult* result, gpointer data) {
  auto& wait = *static_cast<PromptWait*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) g_variant_unref(reply);
  wait.call_pending = false;
  wait.call_failed = failed(error, "prompt");
}

// Has the keyring unlock the objects at `paths`, through its prompt where it asks for one, and
// waits for the answer for as long as the prompt stays up or the daemon that shows it stays on
// the bus. The prompt is never dismissed: gnome-keyring 42 aborts when a client dismisses its
// unlock prompt (gkd-secret-unlock.c: perform_next_unlock). libsecret's own unlock is not used:
// a daemon that leaves the bus at its prompt makes it trip a GLib critical and wait for good.
UnlockAnswer unlock_objects(GDBusConnection* bus, const std::vector<std::string>& paths) {
  // One daemon is asked and watched throughout: a name passed on meanwhile is no answer.
  const std::string owner = service_owner(bus);
  if (owner.empty()) return {UnlockAnswer::Kind::Gone};
  GVariantBuilder objects;
  g_variant_builder_init(&objects, G_VARIANT_TYPE("ao"));
  for (const auto& path : paths) g_variant_builder_add(&objects, "o", path.c_str());
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, owner.c_str(), kServicePath, "org.freedesktop.Secret.Service", "Unlock",
      g_variant_new("(ao)", &objects), G_VARIANT_TYPE("(aoo)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      kCallTimeoutMs, nullptr, &error);
  if (failed(error, "unlock") || !reply) {
    return {service_owner(bus) == owner ? UnlockAnswer::Kind::Failed : UnlockAnswer::Kind::Gone};
  }
  GVariant* unlocked = nullptr;
  const gchar* prompt_path = nullptr;
  g_variant_get(reply, "(@ao&o)", &unlocked, &prompt_path);
  const std::size_t at_once = g_variant_n_children(unlocked);
  g_variant_unref(unlocked);
  if (std::string_view(prompt_path) == "/") {
    g_variant_unref(reply);
    return {UnlockAnswer::Kind::Unlocked, at_once};
  }

  // The answer comes as a signal: this thread's own context receives it, whatever else runs.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  PromptWait wait;
  const guint completed = g_dbus_connection_signal_subscribe(
      bus, owner.c_str(), "org.freedesktop.Secret.Prompt", "Completed", prompt_path, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_prompt_completed, &wait, nullptr);
  const guint watch =
      g_bus_watch_name_on_connection(bus, owner.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                     on_service_vanished, &wait, nullptr);
  GCancellable* call = g_cancellable_new();
  g_dbus_connection_call(bus, owner.c_str(), prompt_path, "org.freedesktop.Secret.Prompt", "Prompt",
                         g_variant_new("(s)", ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                         call, on_prompt_called, &wait);
  g_variant_unref(reply);
  while (!wait.answered && !wait.call_failed) g_main_context_iteration(context, TRUE);
  if (!wait.answered) {
    wait.answer.kind =
        service_owner(bus) == owner ? UnlockAnswer::Kind::Failed : UnlockAnswer::Kind::Gone;
  }
  // The call's callback holds `wait`: it is let go of before `wait` is.
  g_cancellable_cancel(call);
  while (wait.call_pending) g_main_context_iteration(context, TRUE);
  g_object_unref(call);
  g_dbus_connection_signal_unsubscribe(bus, completed);
  g_bus_unwatch_name(watch);
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return wait.answer;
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
    // Not cancelled by ours: the prompt, once shown, stays for the player to answer.
    const UnlockAnswer answer =
        unlock_objects(g_dbus_proxy_get_connection(G_DBUS_PROXY(service_)),
                       {g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection_))});
    // The collection's own Locked property may still read as before: the count is the answer.
    return answer.kind == UnlockAnswer::Kind::Unlocked && answer.count > 0;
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
      const Whose owner = whose(item, cancellable_);
      if (owner == Whose::Other) continue;
      found.kept = true;
      // One the keyring still shows locked may be ours: no key is stored beside it, and its
      // secret is not taken for ours.
      if (owner == Whose::Candidate) continue;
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
  // The caller stopped waiting: no prompt is asked for after that.
  bool abandoned = false;
  std::optional<Cleared> result;
  ~Clearing() { g_object_unref(cancellable); }
};

// An item of the launcher's (`ours`), or one that may be: the keyring shows it locked.
struct Held {
  SecretItem* item;
  bool ours;
};

// The launcher's items anywhere in the keyring (earlier builds did not keep to the default
// collection) and the locked ones that may be its, another program's left out; nothing when the
// keyring did not answer.
std::optional<std::vector<Held>> our_items(SecretService* service, GCancellable* cancel) {
  GError* error = nullptr;
  GHashTable* attributes = secret_attributes_build(search_schema(), "purpose", kPurpose, nullptr);
  GList* found = secret_service_search_sync(service, search_schema(), attributes, SECRET_SEARCH_ALL,
                                            cancel, &error);
  g_hash_table_unref(attributes);
  if (failed(error, "lookup")) return std::nullopt;
  std::vector<Held> items;
  for (GList* at = found; at; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    const Whose owner = whose(item, cancel);
    if (owner == Whose::Other) {
      g_object_unref(item);
    } else {
      items.push_back({item, owner == Whose::Ours});
    }
  }
  g_list_free(found);
  return items;
}

void unref_all(std::vector<Held>& items) {
  for (const Held& held : items) g_object_unref(held.item);
  items.clear();
}

// How the keyring answered the one unlock a removal may ask for.
enum class Unlock { NotNeeded, NotAsked, Unlocked, Closed, Gone, NoAnswer };

Unlock unlock_items(Clearing& job, SecretService* service, const std::vector<Held>& items) {
  std::vector<std::string> locked;
  for (const Held& held : items) {
    if (!held.ours) locked.emplace_back(g_dbus_proxy_get_object_path(G_DBUS_PROXY(held.item)));
  }
  if (locked.empty()) return Unlock::NotNeeded;
  {
    std::lock_guard lock(job.mutex);
    if (job.abandoned) return Unlock::NoAnswer;
    job.prompting = true;
  }
  job.changed.notify_all();
  if (job.on_prompt) job.on_prompt(true);
  const UnlockAnswer answer =
      unlock_objects(g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), locked);
  Unlock result = Unlock::NoAnswer;
  switch (answer.kind) {
    case UnlockAnswer::Kind::Unlocked:
      result = Unlock::Unlocked;
      break;
    case UnlockAnswer::Kind::Closed:
      result = Unlock::Closed;
      break;
    case UnlockAnswer::Kind::Gone:
      result = Unlock::Gone;
      break;
    case UnlockAnswer::Kind::Failed:
      break;
  }
  std::unique_lock lock(job.mutex);
  job.prompting = false;
  // Told before the caller may return, which it does only once it sees the prompt over.
  if (job.on_prompt) job.on_prompt(false);
  lock.unlock();
  job.changed.notify_all();
  return result;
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
  if (unlock == Unlock::Gone) {
    // Nothing more is asked: the next call would have the bus start a new daemon only to answer.
    g_object_unref(service);
    return Cleared::NoAnswer;
  }
  // Asked again now that the keyring may show them unlocked: only an item it shows as ours is
  // deleted.
  items = our_items(service, job.cancellable);
  bool deleted = false;
  if (items) {
    for (const Held& held : *items) {
      if (!held.ours) continue;
      deleted = secret_item_delete_sync(held.item, job.cancellable, &error) || deleted;
      failed(error, "delete");
      error = nullptr;
    }
    unref_all(*items);
  }
  auto left = our_items(service, job.cancellable);
  g_object_unref(service);
  if (!left) return Cleared::NoAnswer;
  if (left->empty()) return deleted ? Cleared::Gone : Cleared::NoneKept;
  const bool all_locked =
      std::none_of(left->begin(), left->end(), [](const Held& held) { return held.ours; });
  unref_all(*left);
  // An unlocked item of ours that stays was refused its deletion.
  if (!all_locked) return Cleared::NoAnswer;
  if (!may_unlock) return Cleared::Locked;
  // Asked to unlock, yet still locked: its prompt closed without the password, or the keyring
  // failed or locked again meanwhile.
  return unlock == Unlock::Closed ? Cleared::Closed : Cleared::NoAnswer;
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

  std::unique_lock lock(job->mutex);
  auto deadline = std::chrono::steady_clock::now() + kAnswerBound;
  while (!job->result) {
    if (job->prompting) {
      // The player is at the keyring's prompt: their answer, whenever it comes, is the result. A
      // daemon that leaves the bus meanwhile ends the wait too (`unlock_objects`).
      job->changed.wait(lock, [&] { return !job->prompting || job->result.has_value(); });
      deadline = std::chrono::steady_clock::now() + kAnswerBound;
      continue;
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

// The protection key kept in the Secret Service (a desktop keyring), asked so that the player is
// never trapped in the keyring's prompts:
//
// - one quiet try per run: the keyring's default collection is looked at without a prompt; the
//   key is taken from it, or made and kept there, only when it exists and is unlocked. No
//   keyring is ever asked to create a collection.
// - a locked default collection is asked to unlock (its prompt) at most once per run, and only
//   when the caller says the key is needed for that (a secret that nothing else opens, sealed
//   under the keyring's key).
// - once the keyring has failed, been dismissed or refused, it is not asked again in this run;
//   the caller's key file serves, and one log line says so.
//
// The tries run on a thread of their own: a caller waits for one at most a short bound from its
// start (a prompt waits for the player, a busy keyring may answer late), and a try that answers
// after that still keeps its key for the next need.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace veldoran::platform::keyring {

inline constexpr std::size_t kKeySize = 32;
using Key = std::array<unsigned char, kKeySize>;

// The keyring's default collection as it shows without a prompt.
enum class Collection { Unreachable, Missing, Locked, Unlocked };

// What the key source asks of a Secret Service, one call at a time from the try's thread.
class Keyring {
 public:
  virtual ~Keyring() = default;
  virtual Collection default_collection() = 0;
  // Has the keyring prompt the player to unlock the default collection; false when the prompt
  // was dismissed, refused or failed.
  virtual bool unlock_default_collection() = 0;
  struct Found {
    bool answered = false;
    std::optional<Key> key;  // the launcher's key in the default collection, when kept there
  };
  // Looks in the (unlocked) default collection only, never prompting.
  virtual Found find_key() = 0;
  virtual bool store_key(const Key& key) = 0;
  // Called from another thread: ends the call in flight (and any later one) early.
  virtual void cancel() = 0;
};

// The libsecret Secret Service on the session bus; no bus call until its first use.
std::unique_ptr<Keyring> make_secret_service_keyring();

// Takes the launcher's key out of the Secret Service, waiting a few seconds at most.
void clear_secret_service_key();

// A fresh random key; nothing when the system has no randomness to give.
std::optional<Key> random_key();

class KeyringKeySource {
 public:
  // `connect` makes the keyring at the first need; `on_key_had` runs (on the try's thread) each
  // time a try gets the key from the keyring, kept there before or now.
  KeyringKeySource(std::function<std::unique_ptr<Keyring>()> connect,
                   std::chrono::milliseconds bound, std::function<void()> on_key_had);
  KeyringKeySource(const KeyringKeySource&) = delete;
  KeyringKeySource& operator=(const KeyringKeySource&) = delete;
  ~KeyringKeySource();

  // The keyring's key when it can be had now. `may_unlock`: the key is needed to open a secret
  // sealed under it, so a locked keyring may be asked to unlock (once per run).
  std::optional<Key> get(bool may_unlock);

 private:
  enum class Stage { Untried, Trying, Locked, Over };
  struct Outcome {
    std::optional<Key> key;
    Stage next = Stage::Over;
    const char* why = "";
  };

  void start(bool unlock);
  Outcome attempt(bool unlock);

  std::function<std::unique_ptr<Keyring>()> connect_;
  const std::chrono::milliseconds bound_;
  std::function<void()> on_key_had_;

  std::mutex mutex_;
  std::condition_variable done_;
  std::unique_ptr<Keyring> keyring_;
  std::optional<Key> key_;
  Stage stage_ = Stage::Untried;
  bool unlock_asked_ = false;
  std::chrono::steady_clock::time_point started_at_;
  std::thread worker_;
};

}  // namespace veldoran::platform::keyring

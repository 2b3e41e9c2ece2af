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
// - an item is ours only when the keyring shows it unlocked with our schema's name and purpose:
//   another program's item of the same purpose (without a schema's name, or with its own) is
//   never read as our key. One the keyring still shows locked may be ours.
// - an item of ours, or one that may be, is never taken for "no key": when its secret cannot be
//   read (a collection that still reads as locked, a refused read), the try fails. A key is only
//   ever stored where the keyring answered that it holds no item of ours, and never over one.
//
// The tries run on a thread of their own: a caller waits for one at most a short bound from its
// start (a prompt waits for the player, a busy keyring may answer late), and a try that answers
// after that still keeps its key for the next need. An unlock prompt is never dismissed by us:
// gnome-keyring 42 aborts when a client dismisses its unlock prompt, taking every program's
// secrets down with it; a prompt left behind by a program that ended stays the player's to
// answer, and the daemon stays up.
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
    // The default collection holds an item of the launcher's key, or one shown locked that may be.
    bool kept = false;
    // That item's key, when its secret could be read.
    std::optional<Key> key;
  };
  // Looks in the (unlocked) default collection only, never prompting; the secret of an item
  // found is read from the keyring itself, not from what an earlier look left behind.
  virtual Found find_key() = 0;
  // Adds the key as a new item; never replaces one.
  virtual bool store_key(const Key& key) = 0;
  // Called from another thread: ends the call in flight (and any later one) early, except an
  // unlock prompt already shown, which stays for the player to answer.
  virtual void cancel() = 0;
};

// The libsecret Secret Service on the session bus; no bus call until its first use.
std::unique_ptr<Keyring> make_secret_service_keyring();

// What became of the launcher's key in the Secret Service when it was to be taken out.
enum class Cleared {
  Gone,      // it was there and is gone now
  NoneKept,  // the keyring holds no item of ours
  Locked,    // it stays, in a keyring that is locked and was not asked to unlock
  Closed,    // it stays: the keyring's unlock prompt closed without the password (the player's
             // cancel, or its window gone: the keyring answers both alike)
  NoAnswer,  // the keyring did not answer, went away at its prompt, or refused to delete it:
             // whether it stays is unknown
};
// Takes the launcher's key out of the Secret Service. An item is ours only when the keyring shows
// it unlocked with our schema's name and purpose; one it shows locked may be ours, and is deleted
// only once the keyring shows it so. Another program's item is never deleted. Each call to the
// keyring is waited for a few seconds at most, except its unlock prompt: with `may_unlock`, where
// the key lies in a locked keyring the keyring is asked to unlock (its prompt, once), and the
// answer is waited for as long as the prompt stays up (a daemon that leaves the bus meanwhile gives
// no answer, and is not waited for). `on_prompt` (may be empty) is called on another thread with
// true just before the prompt is asked for, and with false once it has been answered or has gone;
// both calls come before this returns.
Cleared clear_secret_service_key(bool may_unlock, const std::function<void(bool)>& on_prompt);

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
  // Cancels a try in flight and waits for it `kTeardownBound` at most: a try that waits for the
  // player (an unlock prompt) is left to end with the process, holding only what it shares.
  ~KeyringKeySource();
  static constexpr std::chrono::milliseconds kTeardownBound{500};

  // The keyring's key when it can be had now. `may_unlock`: the key is needed to open a secret
  // sealed under it, so a locked keyring may be asked to unlock (once per run).
  std::optional<Key> get(bool may_unlock);
  // A try is under way (the keyring's unlock prompt may be up): a secret that did not open for
  // want of its key may open once it ends.
  bool trying();

 private:
  enum class Stage { Untried, Trying, Locked, Over };
  struct Outcome {
    std::optional<Key> key;
    Stage next = Stage::Over;
    const char* why = "";
  };
  // What a try's thread uses: it outlives the source when a try is left running at teardown.
  struct Shared {
    std::function<void()> on_key_had;
    std::mutex mutex;
    std::condition_variable done;
    std::unique_ptr<Keyring> keyring;
    std::optional<Key> key;
    Stage stage = Stage::Untried;
  };

  void start(bool unlock);
  static Outcome attempt(Keyring& keyring, bool unlock);

  std::function<std::unique_ptr<Keyring>()> connect_;
  const std::chrono::milliseconds bound_;
  std::shared_ptr<Shared> shared_;
  bool unlock_asked_ = false;
  std::chrono::steady_clock::time_point started_at_;
  std::thread worker_;
};

}  // namespace veldoran::platform::keyring

// The keyring's key source against a scripted keyring that counts what it is asked: one quiet
// try a run, no keyring created, a locked one asked to unlock at most once and only when the key
// is needed to open a secret, and callers never held longer than the bound.
#include "platform/linux/keyring_key.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace veldoran::platform::keyring {
namespace {

using namespace std::chrono_literals;

// What the scripted keyring answers, and how often it was asked.
struct Script {
  Collection collection = Collection::Unlocked;
  bool unlock_accepted = false;
  bool lookup_answers = true;
  std::optional<Key> kept;
  // The kept item's secret can be read (a collection that still reads as locked cannot).
  bool secret_readable = true;
  bool store_accepted = true;
  // Each call waits for this before it answers (a keyring waiting for its prompt, or stalled).
  std::shared_future<void> answer_after;
  // The lookup waits until the keyring is cancelled (a stalled keyring).
  bool lookup_stalls = false;

  std::atomic<int> connects{0}, collection_calls{0}, unlocks{0}, lookups{0}, stores{0};
  std::atomic<int> key_had{0}, cancels{0}, gone{0};
};

class ScriptedKeyring final : public Keyring {
 public:
  explicit ScriptedKeyring(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  ~ScriptedKeyring() override { ++s_->gone; }
  Collection default_collection() override {
    ++s_->collection_calls;
    wait();
    return s_->collection;
  }
  // As the real prompt: cancelling does not end it, the player does.
  bool unlock_default_collection() override {
    ++s_->unlocks;
    wait();
    if (s_->unlock_accepted) s_->collection = Collection::Unlocked;
    return s_->unlock_accepted;
  }
  Found find_key() override {
    ++s_->lookups;
    wait();
    if (s_->lookup_stalls) {
      std::unique_lock lock(mutex_);
      cancelled_.wait(lock, [&] { return cancelled; });
      return {};
    }
    return {s_->lookup_answers, s_->kept.has_value(),
            s_->secret_readable ? s_->kept : std::nullopt};
  }
  bool store_key(const Key& key) override {
    ++s_->stores;
    wait();
    if (s_->store_accepted) s_->kept = key;
    return s_->store_accepted;
  }
  void cancel() override {
    ++s_->cancels;
    std::lock_guard lock(mutex_);
    cancelled = true;
    cancelled_.notify_all();
  }

 private:
  void wait() {
    if (s_->answer_after.valid()) s_->answer_after.wait();
  }
  // Shared: a try left running at teardown may still ask it after the test's case has ended.
  std::shared_ptr<Script> s_;
  std::mutex mutex_;
  std::condition_variable cancelled_;
  bool cancelled = false;
};

std::unique_ptr<KeyringKeySource> source_for(std::shared_ptr<Script> s,
                                             std::chrono::milliseconds bound = 2s) {
  return std::make_unique<KeyringKeySource>(
      [s] {
        ++s->connects;
        return std::make_unique<ScriptedKeyring>(s);
      },
      bound, [s] { ++s->key_had; });
}

// For a script on the test's stack, which every try of the source ends before.
std::unique_ptr<KeyringKeySource> source_for(Script& s, std::chrono::milliseconds bound = 2s) {
  return source_for(std::shared_ptr<Script>(std::shared_ptr<Script>(), &s), bound);
}

// Every caller of a run asks: settings saves (sealing), the friends poller and the cookie's reads
// (opening, some with the keyring noted to keep the key).
void ask_like_a_run(KeyringKeySource& source, std::optional<Key>& last) {
  for (int i = 0; i < 25; ++i) {
    last = source.get(false);
    last = source.get(true);
  }
}

Key key_of(unsigned char b) {
  Key key{};
  key.fill(b);
  return key;
}

TEST(KeyringKeySource, AKeyringThatFailsOrIsRefusedIsTriedOnceARun) {
  struct Case {
    const char* name;
    Collection collection;
    bool unlock_accepted;
    bool lookup_answers;
    bool store_accepted;
    int collection_calls, unlocks, lookups, stores;
  };
  const Case cases[] = {
      {"no Secret Service answers", Collection::Unreachable, false, true, true, 1, 0, 0, 0},
      {"no default keyring", Collection::Missing, false, true, true, 1, 0, 0, 0},
      {"locked, its prompt dismissed", Collection::Locked, false, true, true, 2, 1, 0, 0},
      {"the lookup fails", Collection::Unlocked, false, false, true, 1, 0, 1, 0},
      {"the key is refused", Collection::Unlocked, false, true, false, 1, 0, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script s;
    s.collection = c.collection;
    s.unlock_accepted = c.unlock_accepted;
    s.lookup_answers = c.lookup_answers;
    s.store_accepted = c.store_accepted;
    auto source = source_for(s);
    std::optional<Key> last;
    ask_like_a_run(*source, last);
    EXPECT_FALSE(last);
    source.reset();
    EXPECT_EQ(s.connects, 1);
    EXPECT_EQ(s.collection_calls, c.collection_calls);
    EXPECT_EQ(s.unlocks, c.unlocks);
    EXPECT_EQ(s.lookups, c.lookups);
    EXPECT_EQ(s.stores, c.stores);
    EXPECT_EQ(s.key_had, 0);
  }
}

TEST(KeyringKeySource, NoDefaultKeyringGetsNoStoreAndALockedOneNoPromptForSealing) {
  struct Case {
    const char* name;
    Collection collection;
    // Also asked for a cookie that the key file did not open, with the keyring noted to keep it.
    bool then_opening;
  };
  for (const Case& c : {Case{"no default keyring", Collection::Missing, true},
                        Case{"a locked keyring, for saves", Collection::Locked, false}}) {
    SCOPED_TRACE(c.name);
    Script s;
    s.collection = c.collection;
    s.unlock_accepted = true;
    auto source = source_for(s);
    for (int i = 0; i < 10; ++i)
      EXPECT_FALSE(source->get(false));  // saves seal: the key file serves
    if (c.then_opening) {
      EXPECT_FALSE(source->get(true));
    }
    source.reset();
    EXPECT_EQ(s.stores, 0);
    EXPECT_EQ(s.unlocks, 0);
    EXPECT_EQ(s.lookups, 0);
    EXPECT_EQ(s.collection_calls, 1);
  }
}

// Opening a secret sealed there: one prompt; unlocked, its key serves from then on.
TEST(KeyringKeySource, ALockedKeyringIsAskedToUnlockOnceForAKeyItKeeps) {
  Script s;
  s.collection = Collection::Locked;
  s.unlock_accepted = true;
  s.kept = key_of(7);
  auto source = source_for(s);
  EXPECT_FALSE(source->get(false));
  EXPECT_EQ(source->get(true), key_of(7));
  std::optional<Key> last;
  ask_like_a_run(*source, last);
  EXPECT_EQ(last, key_of(7));
  source.reset();
  EXPECT_EQ(s.unlocks, 1);
  EXPECT_EQ(s.stores, 0);
  EXPECT_EQ(s.key_had, 1);
}

TEST(KeyringKeySource, AnUnlockedKeyringKeepsTheKeyOnceAndServesIt) {
  Script s;
  auto source = source_for(s);
  auto first = source->get(false);
  ASSERT_TRUE(first);
  std::optional<Key> last;
  ask_like_a_run(*source, last);
  EXPECT_EQ(last, first);
  EXPECT_EQ(s.kept, first);
  source.reset();
  EXPECT_EQ(s.stores, 1);
  EXPECT_EQ(s.lookups, 1);
  EXPECT_EQ(s.key_had, 1);

  // The next run finds it there.
  Script next;
  next.kept = first;
  auto again = source_for(next);
  EXPECT_EQ(again->get(true), first);
  again.reset();
  EXPECT_EQ(next.stores, 0);
  EXPECT_EQ(next.unlocks, 0);
}

TEST(KeyringKeySource, ASlowKeyringHoldsCallersOnlyForTheBoundAndItsKeyServesLater) {
  Script s;
  s.kept = key_of(3);
  std::promise<void> answer;
  s.answer_after = answer.get_future().share();
  auto source = source_for(s, 300ms);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(source->get(true));
  EXPECT_FALSE(source->get(false));  // the bound runs from the try's start: no second wait
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  answer.set_value();
  std::optional<Key> key;
  for (int i = 0; i < 200 && !key; ++i) {
    key = source->get(false);
    if (!key) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(key, key_of(3));
  source.reset();
  EXPECT_EQ(s.connects, 1);
  EXPECT_EQ(s.collection_calls, 1);
  EXPECT_EQ(s.unlocks, 0);
}

// An item of ours whose secret does not come (the keyring answered the search from a collection
// object that still read as locked after the player unlocked it): the try fails, and nothing is
// stored over the key that sealed the saved login.
TEST(KeyringKeySource, AnItemOfOursWithoutItsSecretIsNeverTakenForNoKey) {
  for (const Collection collection : {Collection::Locked, Collection::Unlocked}) {
    SCOPED_TRACE(collection == Collection::Locked ? "unlocked by the player" : "unlocked");
    Script s;
    s.collection = collection;
    s.unlock_accepted = true;
    s.kept = key_of(9);
    s.secret_readable = false;
    auto source = source_for(s);
    std::optional<Key> last;
    ask_like_a_run(*source, last);
    EXPECT_FALSE(last);
    source.reset();
    EXPECT_EQ(s.lookups, 1);
    EXPECT_EQ(s.stores, 0);
    EXPECT_EQ(s.kept, key_of(9));
    EXPECT_EQ(s.key_had, 0);
  }
}

// The end of the program while a try waits: a stalled lookup is cancelled and the source ends at
// once; an unlock prompt (which cancelling does not end) is left behind, and the end of the
// program waits for it no longer than the bound.
TEST(KeyringKeySource, TearDownDuringATryIsBounded) {
  {
    SCOPED_TRACE("a stalled lookup");
    Script s;
    s.lookup_stalls = true;
    auto source = source_for(s, 100ms);
    EXPECT_FALSE(source->get(false));
    EXPECT_TRUE(source->trying());
    const auto start = std::chrono::steady_clock::now();
    source.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, KeyringKeySource::kTeardownBound);
    EXPECT_EQ(s.cancels, 1);
    EXPECT_EQ(s.gone, 1) << "the try was joined and its keyring closed";
    EXPECT_EQ(s.stores, 0);
  }
  {
    SCOPED_TRACE("an unlock prompt up");
    // Owned by the try too: the try let go at teardown outlives this case when it ends late.
    auto owned = std::make_shared<Script>();
    Script& s = *owned;
    s.collection = Collection::Locked;
    s.unlock_accepted = true;
    s.kept = key_of(4);
    std::promise<void> answered;
    s.answer_after = answered.get_future().share();
    auto source = source_for(owned, 100ms);
    EXPECT_FALSE(source->get(true));
    EXPECT_TRUE(source->trying());
    const auto start = std::chrono::steady_clock::now();
    source.reset();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, KeyringKeySource::kTeardownBound - 50ms);
    EXPECT_LT(waited, KeyringKeySource::kTeardownBound + 1s);
    // The player answers after the program would have ended: the try finishes on what it kept.
    answered.set_value();
    for (int i = 0; i < 500 && s.gone == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(s.gone, 1);
    EXPECT_EQ(s.stores, 0);
  }
}

TEST(KeyringKeySource, TryingLastsWhileThePromptWaits) {
  Script s;
  s.collection = Collection::Locked;
  s.unlock_accepted = true;
  s.kept = key_of(5);
  auto source = source_for(s, 100ms);
  EXPECT_FALSE(source->trying());
  EXPECT_FALSE(source->get(false));
  EXPECT_FALSE(source->trying()) << "locked, and no unlock asked for";
  std::promise<void> answered;
  s.answer_after = answered.get_future().share();
  EXPECT_FALSE(source->get(true));
  EXPECT_TRUE(source->trying());
  answered.set_value();
  for (int i = 0; i < 500 && source->trying(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(source->trying());
  EXPECT_EQ(source->get(true), key_of(5));
}

}  // namespace
}  // namespace veldoran::platform::keyring

#include "launcher/background_threads.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace veldoran::launcher {
namespace {

using namespace std::chrono_literals;

TEST(BackgroundThreads, KernelNamesKeepFifteenBytesOfWholeCharacters) {
  struct Case {
    std::string name, want;
  };
  const Case cases[] = {
      {"veldoran-rpc", "veldoran-rpc"},
      {"veldoran-friend", "veldoran-friend"},
      {"veldoran-friends-bg", "veldoran-friend"},
      {"veldoran-launcher-active", "veldoran-launch"},
      {"veldoran-ёёёёё", "veldoran-ёёё"},  // 9 bytes + three 2-byte letters
      {"veldoran-xёёёё", "veldoran-xёё"},  // the third letter would be split
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(kernel_thread_name(c.name), c.want) << c.name;
}

TEST(BackgroundThreads, StackSizeFromTheEnvironmentVariable) {
  constexpr std::size_t kDefault = 2 * 1024 * 1024;
  const std::pair<const char*, std::size_t> cases[] = {
      {nullptr, kDefault},
      {"", kDefault},
      {"4194304", 4194304},
      {"65536", 65536},
      {"0", 0},
      {"4 MiB", kDefault},
      {" 65536", kDefault},
      {"-65536", kDefault},
      {"+65536", kDefault},
      {"0x10000", kDefault},
      {"99999999999999999999999", kDefault},
  };
  for (const auto& [value, size] : cases) {
    EXPECT_EQ(thread_stack_size_from(value), size) << (value ? value : "(unset)");
  }
}

// The stack the thread running this was made with.
std::size_t own_stack_size() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  std::size_t size = 0;
  pthread_attr_getstacksize(&attributes, &size);
  pthread_attr_destroy(&attributes);
  return size;
}

TEST(BackgroundThreads, ThreadsGetTheBackgroundStackNotTheSystemDefault) {
  // The test runs without the variable: 2 MiB, where a plain thread gets the 8 MiB of the
  // process's stack limit.
  ASSERT_EQ(std::getenv(kThreadStackVariable), nullptr);
  const auto least = static_cast<std::size_t>(PTHREAD_STACK_MIN);
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  for (const auto& [wanted, got] : std::vector<std::pair<std::size_t, std::size_t>>{
           {background_stack_size(), 2 * 1024 * 1024},
           {3 * 1024 * 1024, 3 * 1024 * 1024},
           // Below the system's least, or between pages: raised to what pthreads takes.
           {1000, least},
           {3 * 1024 * 1024 + 1, 3 * 1024 * 1024 + page},
       }) {
    BackgroundThreads threads(wanted);
    std::promise<std::size_t> seen;
    ASSERT_TRUE(threads.start("stack", [&](std::stop_token) { seen.set_value(own_stack_size()); }));
    EXPECT_EQ(seen.get_future().get(), got) << wanted;
    EXPECT_TRUE(threads.stop_all(2s).empty());
  }
}

TEST(BackgroundThreads, ThreadsCarryTheirNameAndStopWhenAsked) {
  BackgroundThreads threads;
  std::promise<std::string> seen;
  ASSERT_TRUE(threads.start("veldoran-friends-bg", [&](std::stop_token stop) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen.set_value(name);
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
  }));
  EXPECT_EQ(seen.get_future().get(), "veldoran-friend");
  EXPECT_EQ(threads.running(), (std::vector<std::string>{"veldoran-friends-bg"}));
  EXPECT_TRUE(threads.stop_all(2s).empty());
  EXPECT_TRUE(threads.running().empty());
}

TEST(BackgroundThreads, AStuckThreadIsLeftAtTheLimitAndTheOthersAreJoined) {
  BackgroundThreads threads;
  std::atomic<bool> release{false};
  std::atomic<bool> polite_done{false};
  ASSERT_TRUE(threads.start("stuck", [&](std::stop_token) {
    while (!release) std::this_thread::sleep_for(1ms);
  }));
  ASSERT_TRUE(threads.start("polite", [&](std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    polite_done = true;
  }));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(threads.stop_all(150ms), (std::vector<std::string>{"stuck"}));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 2s);
  EXPECT_TRUE(polite_done);
  release = true;
  for (int i = 0; i < 1000 && !threads.running().empty(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(threads.running().empty());
}

TEST(BackgroundThreads, AThrowEndsOnlyItsThreadAndReachesThePanicPath) {
  BackgroundThreads threads;
  std::atomic<int> panics{0};
  threads.on_uncaught = [&] { ++panics; };
  ASSERT_TRUE(threads.start("thrower", [](std::stop_token) { throw std::runtime_error("boom"); }));
  std::atomic<bool> alive{false};
  ASSERT_TRUE(threads.start("survivor", [&](std::stop_token stop) {
    alive = true;
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
  }));
  for (int i = 0; i < 1000 && threads.running().size() != 1; ++i) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(threads.running(), (std::vector<std::string>{"survivor"}));
  EXPECT_EQ(panics.load(), 1);
  EXPECT_TRUE(threads.stop_all(2s).empty());
}

}  // namespace
}  // namespace veldoran::launcher

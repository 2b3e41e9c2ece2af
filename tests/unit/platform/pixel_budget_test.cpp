// The budget of decoded pixels: many requests at once never hold more than it, turns go in
// the order asked, and a request larger than the whole budget still gets its turn.
#include "platform/pixel_budget.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace veldoran::platform {
namespace {

using namespace std::chrono_literals;

// Waits up to 10 s for `done`.
template <typename Check>
bool eventually(Check done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(PixelBudget, ManyRequestsAtOnceNeverHoldMoreThanTheBudget) {
  // Sizes of the requests, from a third to the whole of the budget, all asked together.
  const struct {
    std::uint64_t pixels;
    int requests;
  } cases[] = {{40, 32}, {100, 8}, {25, 48}};
  for (const auto& c : cases) {
    PixelBudget budget(100);
    std::atomic<std::uint64_t> held{0};
    std::atomic<std::uint64_t> most{0};
    std::atomic<int> finished{0};
    std::vector<std::jthread> threads;
    for (int i = 0; i < c.requests; ++i) {
      threads.emplace_back([&] {
        const auto lease = budget.acquire(c.pixels);
        const std::uint64_t now = held += lease.pixels();
        for (std::uint64_t seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(2ms);
        held -= lease.pixels();
        ++finished;
      });
    }
    threads.clear();
    EXPECT_EQ(finished, c.requests) << c.pixels;
    EXPECT_LE(most.load(), budget.capacity()) << c.pixels;
    EXPECT_GT(most.load(), 0u) << c.pixels;
    EXPECT_EQ(budget.in_use(), 0u) << c.pixels;
  }
}

// A large request that does not fit yet holds back the small ones asked after it, which would
// fit: it runs as soon as the pixels before it are given back.
TEST(PixelBudget, TurnsGoInTheOrderAsked) {
  PixelBudget budget(100);
  auto first = budget.acquire(30);
  std::mutex order_mutex;
  std::vector<int> order;
  auto ask = [&](int id, std::uint64_t pixels) {
    return std::jthread([&, id, pixels] {
      auto lease = budget.acquire(pixels);
      std::lock_guard lock(order_mutex);
      order.push_back(id);
    });
  };
  auto large = ask(1, 80);
  // The large one is waiting before the small one is asked. The small one fits beside the first
  // but not beside the large one, so once its turn has come it waits for the large one's end and
  // the order recorded is the order granted.
  std::this_thread::sleep_for(50ms);
  auto small = ask(2, 30);
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard lock(order_mutex);
    EXPECT_TRUE(order.empty()) << "the small request went ahead of the large one";
  }
  first = {};
  large.join();
  small.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// More than the budget can ever give: the request takes all of it, alone, rather than never.
TEST(PixelBudget, ARequestLargerThanTheBudgetRunsAlone) {
  PixelBudget budget(100);
  auto small = budget.acquire(1);
  std::atomic<bool> granted{false};
  std::jthread huge([&] {
    const auto lease = budget.acquire(1'000);
    EXPECT_EQ(lease.pixels(), 100u);
    EXPECT_EQ(budget.in_use(), 100u);
    granted = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(granted);
  small = {};
  EXPECT_TRUE(eventually([&] { return granted.load(); }));
  huge.join();
  EXPECT_EQ(budget.in_use(), 0u);
}

}  // namespace
}  // namespace veldoran::platform

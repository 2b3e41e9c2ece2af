/*
 * Limits how many pixels are held at once across threads: acquire waits its turn in ticket order
 * until the request fits beside what is in use, then returns a Lease that gives those pixels back
 * on release, move-assignment or destruction.
 */
#include "platform/pixel_budget.h"

#include <algorithm>
#include <utility>

namespace veldoran::platform {

PixelBudget::PixelBudget(std::uint64_t capacity) : capacity_(capacity) {}

PixelBudget::Lease PixelBudget::acquire(std::uint64_t pixels) {
  // A request above capacity is clamped so it can still be served once the budget is empty:
  // capacity 100, request 150 takes 100.
  const std::uint64_t wanted = std::min(pixels, capacity_);
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  // Strict arrival order: a large request at the head holds back later smaller ones.
  changed_.wait(lock, [&] { return serving_ == ticket && wanted <= capacity_ - in_use_; });
  in_use_ += wanted;
  ++serving_;
  lock.unlock();
  // The next in line may fit beside this one.
  changed_.notify_all();
  return Lease(this, wanted);
}

std::uint64_t PixelBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

void PixelBudget::give_back(std::uint64_t pixels) {
  {
    std::lock_guard lock(mutex_);
    in_use_ -= pixels;
  }
  changed_.notify_all();
}

PixelBudget::Lease::Lease(Lease&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), pixels_(std::exchange(other.pixels_, 0)) {}

PixelBudget::Lease& PixelBudget::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    pixels_ = std::exchange(other.pixels_, 0);
  }
  return *this;
}

PixelBudget::Lease::~Lease() {
  release();
}

void PixelBudget::Lease::release() {
  if (budget_ != nullptr) budget_->give_back(pixels_);
  budget_ = nullptr;
  pixels_ = 0;
}

}  // namespace veldoran::platform

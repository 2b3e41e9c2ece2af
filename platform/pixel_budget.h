// A budget of decoded pixels shared by the decodes that go through it: each asks for the
// pixels it will hold once it knows them and gives them back when it ends, so that the sum
// held at once stays within the budget however many decodes are asked for together.
//
// Turns are taken in the order asked: a request that does not fit yet waits, and so does
// every request after it, so a large picture is never passed over for ever by small ones. A
// request larger than the whole budget waits for all of it and then runs alone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace veldoran::platform {

class PixelBudget {
 public:
  explicit PixelBudget(std::uint64_t capacity);
  PixelBudget(const PixelBudget&) = delete;
  PixelBudget& operator=(const PixelBudget&) = delete;

  // Pixels held from `acquire` until it is destroyed. Move-only; the budget must outlive it.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    std::uint64_t pixels() const { return pixels_; }

   private:
    friend class PixelBudget;
    Lease(PixelBudget* budget, std::uint64_t pixels) : budget_(budget), pixels_(pixels) {}
    void release();
    PixelBudget* budget_ = nullptr;
    std::uint64_t pixels_ = 0;
  };

  // Waits for this request's turn and for `pixels` (at most the whole budget) to be free.
  Lease acquire(std::uint64_t pixels);

  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t in_use() const;

 private:
  void give_back(std::uint64_t pixels);

  const std::uint64_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t in_use_ = 0;
  // Tickets handed out and the one whose turn it is.
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace veldoran::platform

#pragma once
// Counting semaphore for tasks: waiters are served first come, first served and
// never block a thread; a permit goes back when its holder drops it.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tovel {

class AsyncSemaphore : public std::enable_shared_from_this<AsyncSemaphore> {
 public:
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& other) noexcept : owner_(std::move(other.owner_)) {}
    Permit& operator=(Permit&& other) noexcept {
      release();
      owner_ = std::move(other.owner_);
      return *this;
    }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }
    explicit operator bool() const { return owner_ != nullptr; }
    void release() {
      if (auto owner = std::move(owner_)) owner->give_back();
    }

   private:
    friend class AsyncSemaphore;
    explicit Permit(std::shared_ptr<AsyncSemaphore> owner) : owner_(std::move(owner)) {}
    std::shared_ptr<AsyncSemaphore> owner_;
  };

  using Waiter = std::function<void(Permit)>;
  // Runs a waiter once its permit is granted; the default runs it on the releasing thread.
  using Scheduler = std::function<void(std::function<void()>)>;

  static std::shared_ptr<AsyncSemaphore> create(std::size_t permits, Scheduler scheduler = {}) {
    return std::shared_ptr<AsyncSemaphore>(new AsyncSemaphore(permits, std::move(scheduler)));
  }

  // Calls `waiter` with a permit now (on this thread) or later, in arrival order.
  void acquire(Waiter waiter) {
    {
      std::lock_guard lock(mutex_);
      if (available_ == 0 || !waiters_.empty()) {
        waiters_.push_back(std::move(waiter));
        return;
      }
      --available_;
    }
    waiter(Permit(shared_from_this()));
  }

  std::optional<Permit> try_acquire() {
    std::lock_guard lock(mutex_);
    if (available_ == 0 || !waiters_.empty()) return std::nullopt;
    --available_;
    return Permit(shared_from_this());
  }

  std::size_t available() const {
    std::lock_guard lock(mutex_);
    return available_;
  }
  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
  }

 private:
  AsyncSemaphore(std::size_t permits, Scheduler scheduler) : available_(permits), scheduler_(std::move(scheduler)) {}

  void give_back() {
    Waiter next;
    {
      std::lock_guard lock(mutex_);
      if (waiters_.empty()) {
        ++available_;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    auto grant = [next = std::move(next), self = shared_from_this()]() mutable { next(Permit(self)); };
    if (scheduler_) {
      scheduler_(std::move(grant));
    } else {
      grant();
    }
  }

  mutable std::mutex mutex_;
  std::size_t available_;
  std::deque<Waiter> waiters_;
  Scheduler scheduler_;
};

}  // namespace tovel

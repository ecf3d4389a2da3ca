/*
 * Threads take work from one shared queue under one mutex and park in `idle_` when it is empty.
 * Posting wakes at most one parked thread; joining wakes them all and waits until the queue is
 * drained.
 */
#include "app/blocking_pool.hpp"

namespace tovel {

BlockingPool::BlockingPool(std::size_t threads) {
  for (std::size_t i = 0; i < threads; ++i) sleepers_.push_back(std::make_unique<Sleeper>());
  for (auto& sleeper : sleepers_) threads_.emplace_back([this, &self = *sleeper] { run(self); });
}

BlockingPool::~BlockingPool() { join(); }

void BlockingPool::post(std::move_only_function<void()> work) {
  Sleeper* next = nullptr;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    if (!idle_.empty()) {
      next = idle_.back();
      idle_.pop_back();
      // Set under the lock together with leaving `idle_`, so a spurious wake-up goes back to
      // waiting and no second post picks the same thread.
      next->woken = true;
    }
  }
  if (next) next->wake.notify_one();
}

void BlockingPool::join() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (Sleeper* sleeper : idle_) {
      sleeper->woken = true;
      sleeper->wake.notify_one();
    }
    idle_.clear();
  }
  for (auto& thread : threads_)
    if (thread.joinable()) thread.join();
}

std::size_t BlockingPool::idle_threads() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

void BlockingPool::run(Sleeper& self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
      work = nullptr;  // its captures are released before the thread waits again
      lock.lock();
      continue;
    }
    // Reached only with an empty queue, so stopping does not discard work already posted.
    if (stopping_) return;
    self.woken = false;
    idle_.push_back(&self);
    self.wake.wait(lock, [&] { return self.woken; });
  }
}

}  // namespace tovel

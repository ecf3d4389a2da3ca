#pragma once
// The threads for blocking work (file and network I/O). Any thread may post.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tovel {

// Work starts in the order posted. An idle thread waits on its own condition,
// and new work wakes the thread that went idle last: its stack, its allocator
// arena and its processor's caches are still warm from the previous job, where
// one shared condition would wake whichever thread has slept longest and walk
// every job through all threads in turn.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // `work` must not throw.
  void post(std::move_only_function<void()> work);
  // Runs what is posted (also what that work posts), then ends the threads.
  void join();

  std::size_t idle_threads() const;

 private:
  struct Sleeper {
    std::condition_variable wake;
    bool woken = false;
  };
  void run(Sleeper& self);

  mutable std::mutex mutex_;
  std::deque<std::move_only_function<void()>> queue_;
  std::vector<Sleeper*> idle_;  // the last went idle last
  bool stopping_ = false;
  // Owned here, not on the threads' stacks, so a wake-up never outlives its target.
  std::vector<std::unique_ptr<Sleeper>> sleepers_;
  std::vector<std::thread> threads_;
};

}  // namespace tovel

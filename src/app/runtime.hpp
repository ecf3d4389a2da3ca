#pragma once
// The asynchronous runtime: a pool for tasks and a separate pool for blocking
// work (file and network I/O). Both may be used from any thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include <asio/any_io_executor.hpp>
#include <asio/thread_pool.hpp>

#include "app/blocking_pool.hpp"

namespace tovel {

class Runtime {
 public:
  Runtime(std::size_t task_threads, std::size_t blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts `work` as a task. Exceptions never leave it.
  void spawn(std::move_only_function<void()> work);
  // Runs `work` on the pool for blocking work.
  void spawn_blocking(std::move_only_function<void()> work);

  // Starts `work` as a task once `delay` has passed on the steady clock; never
  // blocks a thread meanwhile. A timer still waiting at shutdown is dropped.
  void spawn_after(std::chrono::steady_clock::duration delay, std::move_only_function<void()> work);

  asio::thread_pool::executor_type task_executor() { return tasks_.get_executor(); }

  // Tasks and blocking jobs started and not yet finished.
  std::size_t in_flight() const { return in_flight_.load(); }
  // Waits until nothing is in flight or `limit` has passed; answers whether it went idle.
  bool wait_idle(std::chrono::milliseconds limit);

  // Drops the waiting timers, then stops both pools after the work in them ran.
  void shutdown();

 private:
  void run_counted(std::move_only_function<void()>& work);

  asio::thread_pool tasks_;
  BlockingPool blocking_;
  std::atomic<std::size_t> in_flight_{0};
  struct Timer;
  std::mutex timers_mutex_;
  std::set<std::shared_ptr<Timer>> timers_;
  bool stopping_ = false;
  std::mutex idle_mutex_;
  std::condition_variable idle_;
};

}  // namespace tovel

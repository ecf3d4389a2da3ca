/*
 * Work runs on two pools and is counted in in_flight_ from its hand-over until its captures are
 * gone. Both spawn calls and expired timers end in run_counted, which logs exceptions and wakes
 * wait_idle at zero. Delayed work waits in timers_, which timers_mutex_ guards together with
 * stopping_; shutdown sets that flag and cancels the timers before it joins the pools.
 */
#include "app/runtime.hpp"

#include <cstdio>
#include <exception>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

namespace tovel {

Runtime::Runtime(std::size_t task_threads, std::size_t blocking_threads)
    : tasks_(task_threads), blocking_(blocking_threads) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::run_counted(std::move_only_function<void()>& work) {
  try {
    work();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Tovel: Aufgabe abgebrochen: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "Tovel: Aufgabe abgebrochen.\n");
  }
  work = nullptr;  // drop captured state before the task counts as done
  if (in_flight_.fetch_sub(1) == 1) {
    // Taking the mutex keeps the wake-up from falling between a waiter's look at the count and its
    // sleep.
    std::lock_guard lock(idle_mutex_);
    idle_.notify_all();
  }
}

void Runtime::spawn(std::move_only_function<void()> work) {
  // Counted before posting, so wait_idle cannot see zero while the work is still queued.
  in_flight_.fetch_add(1);
  asio::post(tasks_, [this, work = std::move(work)]() mutable { run_counted(work); });
}

void Runtime::spawn_blocking(std::move_only_function<void()> work) {
  in_flight_.fetch_add(1);
  blocking_.post([this, work = std::move(work)]() mutable { run_counted(work); });
}

struct Runtime::Timer {
  explicit Timer(asio::thread_pool& pool) : timer(pool) {}
  asio::steady_timer timer;
};

void Runtime::spawn_after(std::chrono::steady_clock::duration delay, std::move_only_function<void()> work) {
  auto timer = std::make_shared<Timer>(tasks_);
  // Armed under the lock, so shutdown never cancels a timer being armed.
  std::lock_guard armed(timers_mutex_);
  if (stopping_) return;
  timers_.insert(timer);
  timer->timer.expires_after(delay);
  timer->timer.async_wait([this, timer, work = std::move(work)](const std::error_code& error) mutable {
    {
      std::lock_guard lock(timers_mutex_);
      timers_.erase(timer);
      // A timer that expired just before the cancel reports no error, so stopping_ must be checked
      // as well.
      if (error || stopping_) return;
    }
    // Counting starts only here: wait_idle does not wait for timers that are still pending.
    in_flight_.fetch_add(1);
    run_counted(work);
  });
}

bool Runtime::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(idle_mutex_);
  return idle_.wait_for(lock, limit, [this] { return in_flight_.load() == 0; });
}

void Runtime::shutdown() {
  {
    std::lock_guard lock(timers_mutex_);
    stopping_ = true;
    for (const auto& timer : timers_) timer->timer.cancel();
  }
  tasks_.join();
  blocking_.join();
}

}  // namespace tovel

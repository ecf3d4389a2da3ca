#include "app/runtime.hpp"

#include <cstdio>
#include <exception>

#include <asio/post.hpp>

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
    std::lock_guard lock(idle_mutex_);
    idle_.notify_all();
  }
}

void Runtime::spawn(std::move_only_function<void()> work) {
  in_flight_.fetch_add(1);
  asio::post(tasks_, [this, work = std::move(work)]() mutable { run_counted(work); });
}

void Runtime::spawn_blocking(std::move_only_function<void()> work) {
  in_flight_.fetch_add(1);
  asio::post(blocking_, [this, work = std::move(work)]() mutable { run_counted(work); });
}

bool Runtime::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(idle_mutex_);
  return idle_.wait_for(lock, limit, [this] { return in_flight_.load() == 0; });
}

void Runtime::shutdown() {
  tasks_.join();
  blocking_.join();
}

}  // namespace tovel

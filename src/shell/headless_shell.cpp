#include "shell/headless_shell.hpp"

namespace tovel::shell {

void HeadlessShell::post_main(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_all();
}

void HeadlessShell::emit(std::string_view label, std::string_view event, Json payload) {
  post_main([this, label = std::string(label), event = std::string(event), payload = std::move(payload)] {
    if (observer_) observer_(label, event, payload);
  });
}

void HeadlessShell::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    if (!exit_code_) exit_code_ = code;
  }
  wake_.notify_all();
}

std::optional<int> HeadlessShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

void HeadlessShell::drain() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

bool HeadlessShell::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    drain();
    if (done()) return true;
    std::unique_lock lock(mutex_);
    if (exit_code_) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      return done();
    }
    // Short slices, so that conditions changed off the main thread are seen too.
    if (queue_.empty()) wake_.wait_for(lock, std::chrono::milliseconds(20));
  }
}

}  // namespace tovel::shell

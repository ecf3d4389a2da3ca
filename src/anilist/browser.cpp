/*
 * Runs a launch on the blocking pool while a timer counts down on the task executor. Both sides
 * hold the same Race, and whichever answers first takes the callback; the later one finds
 * `answered` set and its result is dropped.
 */
#include "anilist/browser.hpp"

#include <memory>
#include <mutex>

#include <asio/steady_timer.hpp>
#include <gio/gio.h>

namespace tovel::anilist {
namespace {

struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};

// Whichever comes first, the launch or the deadline, answers.
struct Race {
  explicit Race(asio::thread_pool::executor_type executor, std::function<void(Result<void>)> done)
      : timer(executor), done(std::move(done)) {}
  std::mutex mutex;
  bool answered = false;
  asio::steady_timer timer;
  std::function<void(Result<void>)> done;

  void answer(Result<void> result) {
    std::function<void(Result<void>)> call;
    {
      std::lock_guard lock(mutex);
      if (answered) return;
      answered = true;
      // Moved out under the lock but called after it is released, so `done` can run long or take
      // locks without holding this one.
      call = std::move(done);
      timer.cancel();
    }
    call(std::move(result));
  }
};

}  // namespace

Result<void> launch_default_browser(const std::string& url) {
  GError* raw = nullptr;
  const gboolean started = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw);
  std::unique_ptr<GError, ErrorDeleter> error(raw);
  if (!started) return fail(kBrowserFailed);
  return {};
}

void open_in_browser(Runtime& runtime, std::string url, Launcher launch, std::chrono::milliseconds limit,
                     std::function<void(Result<void>)> done) {
  auto race = std::make_shared<Race>(runtime.task_executor(), std::move(done));
  {
    // Held while arming, because a very short limit could otherwise let the handler cancel the
    // timer on another thread while async_wait is still using it.
    std::lock_guard lock(race->mutex);
    race->timer.expires_after(limit);
    race->timer.async_wait([race](const std::error_code& error) {
      // A wait cancelled by the launch's answer arrives here with an error and stays silent.
      if (!error) race->answer(fail(kBrowserTooSlow));
    });
  }
  runtime.spawn_blocking([race, url = std::move(url), launch = std::move(launch)] {
    Result<void> result = fail(kBrowserCrashed);
    try {
      result = launch(url);
    } catch (...) {
      result = fail(kBrowserCrashed);
    }
    race->answer(std::move(result));
  });
}

}  // namespace tovel::anilist

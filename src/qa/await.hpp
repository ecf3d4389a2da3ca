#pragma once
// Waiting inside the harness tasks without blocking a thread: C++20 coroutines
// on the runtime's task executor, runtime timers for every pause and limit,
// main-thread hops through post_main, and one-shot channels for the answers of
// script evaluations.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "app/application.hpp"
#include "app/result.hpp"

namespace tovel::qa {

using std::chrono::milliseconds;

// The pauses of the harness (polls, fixed pauses, the probe loop). The shipped
// one waits on a steady_timer of the task's executor; tests put in a shorter one.
using Pause = std::function<asio::awaitable<void>(milliseconds)>;
asio::awaitable<void> timer_pause(milliseconds delay);

// The running task's context: the application and its pauses.
struct Harness {
  Application& app;
  Pause pause = timer_pause;
};

// Suspends until `start` hands a value to the deliver function it receives
// (from any thread, exactly once); resumes on the task's own executor.
template <class T, class Start>
asio::awaitable<T> await_callback(Start start) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(
      [start = std::move(start)](auto handler) mutable {
        auto executor = asio::get_associated_executor(handler);
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        start(std::function<void(T)>([shared, executor](T value) {
          asio::post(executor, [shared, value = std::move(value)]() mutable { std::move (*shared)(std::move(value)); });
        }));
      },
      asio::use_awaitable);
}

// Runs `work` on the main thread and answers its value.
// (These helpers are plain functions that hand back the awaitable: g++ 12
// destroys a by-value lambda parameter of a coroutine twice.)
template <class Work>
auto on_main(Application& app, Work work) -> asio::awaitable<decltype(work())> {
  using T = decltype(work());
  return await_callback<T>([&app, work = std::move(work)](std::function<void(T)> deliver) mutable {
    app.shell().post_main([work = std::move(work), deliver = std::move(deliver)]() mutable { deliver(work()); });
  });
}

// Calls a player service that answers through a completion.
template <class Call>
asio::awaitable<Result<void>> await_completion(Call call) {
  return await_callback<Result<void>>(
      [call = std::move(call)](std::function<void(Result<void>)> deliver) mutable { call(std::move(deliver)); });
}

// One evaluation answer: the completion value's JSON text, or the shell's error text.
using EvalAnswer = Result<std::string>;
using EvalChannel = asio::experimental::concurrent_channel<void(std::error_code, EvalAnswer)>;

// The sending end of a one-shot channel; dropped unsent, it closes the channel.
// Only the waiter owns the channel, so a callback that outlives the wait keeps
// nothing of it alive.
class EvalSender {
 public:
  explicit EvalSender(const std::shared_ptr<EvalChannel>& channel) : channel_(channel) {}
  EvalSender(EvalSender&& other) noexcept : channel_(std::move(other.channel_)) {}
  EvalSender& operator=(EvalSender&& other) noexcept {
    std::swap(channel_, other.channel_);
    return *this;
  }
  ~EvalSender();
  void send(EvalAnswer answer);

 private:
  std::weak_ptr<EvalChannel> channel_;
};

// Shared by the waiting probe and the evaluation's callback.
struct EvalSlot {
  std::mutex mutex;
  std::optional<EvalSender> sender;
};

// The callback of a waited-for evaluation: the first answer is delivered, a
// later one (or one whose waiter has gone) is dropped. Any thread.
void deliver_eval_result(EvalSlot& slot, EvalAnswer answer);

enum class EvalWaitEnd { answered, timed_out, closed };
struct EvalWaitResult {
  EvalWaitEnd end = EvalWaitEnd::closed;
  EvalAnswer answer;
};

// A fresh slot and the channel its sender feeds, on the running task's executor.
struct EvalWait {
  std::shared_ptr<EvalChannel> channel;
  std::shared_ptr<EvalSlot> slot;
};
asio::awaitable<EvalWait> make_eval_wait();

// Waits for the slot's answer at most `limit` on a runtime timer.
asio::awaitable<EvalWaitResult> receive_eval(EvalWait& wait, milliseconds limit);

}  // namespace tovel::qa

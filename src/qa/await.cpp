/*
 * Implements the timer pause and the one-shot answer path of script evaluations. make_eval_wait
 * builds the channel and its slot, deliver_eval_result takes the sender out of the slot and sends
 * through it, and receive_eval races the channel against a timer.
 */
#include "qa/await.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>

namespace tovel::qa {

asio::awaitable<void> timer_pause(milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

EvalSender::~EvalSender() {
  // send and a move both empty the weak pointer, so only a sender dropped unsent closes the
  // channel, and its waiter then wakes at once instead of at the limit.
  if (auto channel = channel_.lock()) channel->close();
}

void EvalSender::send(EvalAnswer answer) {
  // The channel holds one value, so this never waits; a channel whose waiter
  // has gone refuses the value, which is then dropped.
  if (auto channel = std::exchange(channel_, {}).lock()) (void)channel->try_send(std::error_code{}, std::move(answer));
}

void deliver_eval_result(EvalSlot& slot, EvalAnswer answer) {
  std::optional<EvalSender> sender;
  {
    // Only one of several concurrent callers finds the sender here. The send itself happens after
    // the lock is released.
    std::lock_guard lock(slot.mutex);
    sender = std::exchange(slot.sender, std::nullopt);
  }
  if (sender) sender->send(std::move(answer));
}

asio::awaitable<EvalWait> make_eval_wait() {
  EvalWait wait;
  wait.channel = std::make_shared<EvalChannel>(co_await asio::this_coro::executor, 1);
  wait.slot = std::make_shared<EvalSlot>();
  wait.slot->sender.emplace(wait.channel);
  co_return wait;
}

asio::awaitable<EvalWaitResult> receive_eval(EvalWait& wait, milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // as_tuple turns errors into values. Without it, the operator would take a closed channel for a
  // failed branch and go on waiting for the timer.
  auto first = co_await (wait.channel->async_receive(asio::experimental::as_tuple(asio::use_awaitable)) ||
                         timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  EvalWaitResult result;
  if (first.index() == 1) {
    result.end = EvalWaitEnd::timed_out;
  } else {
    auto [error, answer] = std::get<0>(std::move(first));
    if (!error) {
      result.end = EvalWaitEnd::answered;
      result.answer = std::move(answer);
    }
  }
  // A late answer finds the channel closed and is dropped.
  wait.channel->close();
  co_return result;
}

}  // namespace tovel::qa

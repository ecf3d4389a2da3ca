/*
 * Installs the ad-host filter on one player view and reports the outcome through a callback that
 * runs at most once. A refusal at the start answers immediately; otherwise a timer and the work
 * posted to the main thread share one FilterAnswer, and whichever reports first decides.
 */
#include "adblock/network_filter.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "adblock/ad_hosts.hpp"
#include "app/desktop_state.hpp"
#include "net/outside_hosts.hpp"

namespace tovel::adblock {
namespace {

constexpr std::chrono::milliseconds kFilterLimit{30'000};

// The first answer wins: the shell's, the time limit's or the dropped channel's.
class FilterAnswer {
 public:
  explicit FilterAnswer(std::function<void(Result<void>)> done) : done_(std::move(done)) {}
  void answer(Result<void> result) {
    // exchange returns the old value, so only the first caller sees false, even if two answers
    // arrive on different threads.
    if (!answered_.exchange(true)) done_(std::move(result));
  }

 private:
  std::atomic<bool> answered_{false};
  std::function<void(Result<void>)> done_;
};

// Held by the shell's completion only: dropped without an answer, the channel
// counts as closed.
struct Channel {
  std::shared_ptr<FilterAnswer> answer;
  ~Channel() {
    if (answer) answer->answer(fail(kFilterNotInstalled));
  }
};

shell::RequestFilter player_filter() {
  shell::RequestFilter filter;
  const auto& hosts = ad_host_set();
  filter.blocked_hosts.assign(hosts.begin(), hosts.end());
  std::sort(filter.blocked_hosts.begin(), filter.blocked_hosts.end());
  filter.exempt_hosts.assign(net::hosts::kNeverBlockedRoots.begin(), net::hosts::kNeverBlockedRoots.end());
  filter.exempt_hosts.insert(filter.exempt_hosts.end(), {"127.0.0.1", "[::1]"});
  return filter;
}

}  // namespace

void install_network_filter(Application& app, const std::string& label, std::function<void(Result<void>)> done) {
  if (!label.starts_with("player-")) return done(fail(kFilterPlayerOnly));
  if (ad_host_set().empty()) return done(fail(kFilterUnavailable));
  auto answer = std::make_shared<FilterAnswer>(std::move(done));
  // The timer holds the answer but not the channel; holding the channel would delay the
  // destructor's answer until the timer let go.
  app.state<DesktopState>().clock->after(app.runtime(), kFilterLimit,
                                         [answer] { answer->answer(fail(kFilterTimedOut)); });
  auto channel = std::make_shared<Channel>();
  channel->answer = answer;
  app.shell().post_main([&app, label, channel]() mutable {
    static const shell::RequestFilter filter = player_filter();
    auto started = app.shell().set_request_filter(label, filter, [channel](Result<void> installed) {
      channel->answer->answer(installed ? Result<void>() : fail(kPlayerFilterUnavailable));
    });
    if (!started) channel->answer->answer(fail(kPlayerFilterUnavailable));
    // Releasing the task's own reference leaves the channel to the completion, so ~Channel can
    // answer when the shell drops that completion uncalled.
    channel.reset();
  });
}

}  // namespace tovel::adblock

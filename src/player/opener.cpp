// Opening the player web view. The opening runs as a chain of steps: tasks for
// the locks, main-thread turns for the window shell, never a thread that waits.
// Openings run one at a time (first come, first served); each main-thread turn
// after the record is stored checks that a close has not taken it meanwhile.
#include "player/opener.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "adblock/ad_hosts.hpp"
#include "adblock/network_filter.hpp"
#include "app/desktop_state.hpp"
#include "net/url.hpp"
#include "player/lifecycle.hpp"
#include "player/page_script.hpp"
#include "player/sleep_timer.hpp"
#include "player/telemetry.hpp"

namespace tovel::player {
namespace {

constexpr const char* kMain = "main";
constexpr std::chrono::milliseconds kWatchdogDelay{15'000};

// One opening from permit to answer. Each step passes a shared pointer to itself into the next
// callback, which keeps the object alive between turns without an outside owner. Every path has to
// end in finish, because the permit is held until then and the next opening waits for it.
class Opening : public std::enable_shared_from_this<Opening> {
 public:
  Opening(Application& app, PlayerOptions options, std::string address, Completion done)
      : app_(app), options_(std::move(options)), address_(std::move(address)), done_(std::move(done)) {}

  // Runs once the semaphore has let this opening in. The permit is kept as a member so that it
  // outlasts this call and covers the later turns.
  void start(std::shared_ptr<AsyncSemaphore::Permit> permit) {
    permit_ = std::move(permit);
    // The previous player goes first, with its timer left alone, so an armed sleep timer carries
    // over into the new player. If that close fails, nothing of the new one has been set up yet.
    close_player_session(app_, std::nullopt, false, [self = shared_from_this()](Result<void> closed) {
      if (!closed) return self->finish(closed);
      // The counter makes each label new: after "player-4" comes "player-5". The label is how
      // later steps, hooks and the watchdog tell this opening's record from a newer one.
      self->label_ = "player-" + std::to_string(++self->desk().player_labels);
      self->app_.shell().post_main([self] { self->add_view(); });
    });
  }

 private:
  DesktopState& desk() { return app_.state<DesktopState>(); }

  void finish(Result<void> result) {
    permit_.reset();  // the next opening may start
    // The callback is swapped for null before it runs, so a second call of finish could not answer
    // twice.
    if (done_) std::exchange(done_, nullptr)(std::move(result));
  }

  // Takes this opening's record out again, if it is still the active one.
  void remove_own_record() {
    // The label is compared under the lock, so a record that a later opening stored is not removed
    // by mistake. Used for failures before the main view is hidden, when there is nothing on
    // screen to restore.
    if (auto player = desk().player.lock())
      if (**player && (**player)->label == label_) **player = std::nullopt;
  }

  // A damaged lock counts as not active, so the opening then gives up instead of navigating.
  bool still_active() {
    auto player = desk().player.lock();
    return player && **player && (**player)->label == label_;
  }

  // Main thread: steps 6 to 15.
  void add_view() {
    auto& shell = app_.shell();
    if (!shell.has_window(kMain)) return finish(fail("Hauptfenster fehlt."));
    PlayerSession session;
    session.label = label_;
    // Title and fullscreen state are read before the player changes them, since closing puts these
    // values back. If they can't be read, "Tovel" and windowed mode are restored instead.
    session.saved_title = shell.window_title(kMain).value_or("Tovel");
    session.saved_fullscreen = shell.is_fullscreen(kMain).value_or(false);
    // A first status in the shape of a progress event, so that a close or a play before any report
    // from the page still has a session id and a position to send.
    session.last_status = Json{{"sessionId", options_.session_id},
                               {"type", "progress"},
                               {"position", options_.resume_at},
                               {"duration", 0},
                               {"playing", false}};
    session.options = options_;
    // The session and this opening share one lock object. It is copied here because the session is
    // moved into the desktop state just below, and the hooks need it afterwards.
    navigation_lock_ = session.navigation_lock;
    {
      auto player = desk().player.lock();
      if (!player) return finish(fail(kPlayerLockPoisoned));
      **player = std::move(session);
    }
    // Three outcomes: empty for a damaged lock, otherwise the timer's flag. A timer that has
    // already fired makes the composed script end with a pause, so the new player does not simply
    // play on.
    std::optional<bool> fired;
    if (auto timer = desk().timer.lock()) fired = (*timer)->fired;
    if (!fired) {
      remove_own_record();
      return finish(fail(kTimerLockPoisoned));
    }
    shell::WebViewSpec spec;
    spec.label = label_;
    // The view starts on an empty page and gets the real address only in navigate, after the
    // network filter has answered. Navigating here would let the first requests run ahead of the
    // filter.
    spec.url = "about:blank";
    spec.init_scripts.push_back(
        compose_player_script(options_, stored_page_pieces(), adblock::ad_hosts_script(), *fired));
    spec.autoplay = true;
    spec.remote_page = true;
    spec.message_limit = shell::MessageLimit{kMaxPlayerMessageBytes, kTelemetryTooLarge};
    // The hooks belong to the view and can run long after this opening has finished, so they
    // capture the application and the shared lock but never this object.
    Application& app = app_;
    spec.hooks.on_page_load = [&app](std::string_view label, shell::LoadEvent event) {
      if (event == shell::LoadEvent::finished) on_player_page_load(app, label);
    };
    // Once the lock is set every navigation is refused before its request is
    // sent; the answer hook below stays as the second guard of the main frame.
    spec.hooks.allow_navigation = [lock = navigation_lock_](std::string_view url) {
      return allow_player_navigation(url) && !lock->load();
    };
    spec.hooks.allow_main_response = [lock = navigation_lock_](std::string_view) {
      return allow_player_response(lock);
    };
    spec.hooks.allow_new_window = [](std::string_view) { return false; };
    spec.hooks.allow_download = [](std::string_view) { return false; };

    // The size is asked for before the main view is hidden, so a failure here only has to take the
    // record out again.
    auto size = shell.inner_size(kMain);
    if (!size) {
      remove_own_record();
      return finish(fail(size.error()));
    }
    if (shell.has_web_view(kMain)) {
      if (auto hidden = shell.hide_web_view(kMain); !hidden) {
        remove_own_record();
        return finish(shell_error_text(hidden));
      }
    }
    // From here on the main view may be hidden, so removing the record alone would leave the
    // window without a visible page. The full close shows the main view again, and the caller gets
    // the error of add_web_view whatever the close itself reports.
    if (auto added = shell.add_web_view(kMain, std::move(spec), {0, 0}, *size); !added) {
      return close_player_session(app_, std::nullopt, false,
                                  [self = shared_from_this(), error = added.error()](Result<void>) {
                                    self->finish(fail(error));
                                  });
    }
    // The filter's answer may come on another thread, so the navigation is posted back to the main
    // thread. The result travels along, since a failed filter is not an error of the opening.
    adblock::install_network_filter(app_, label_, [self = shared_from_this()](Result<void> filtered) {
      self->app_.shell().post_main([self, filtered] { self->navigate(filtered); });
    });
  }

  // Main thread: steps 17 to 20.
  void navigate(const Result<void>& filtered) {
    auto& shell = app_.shell();
    if (!still_active()) {
      // A close took the record meanwhile; it closes the view and restores the
      // main view itself. What is left of this opening goes too.
      if (shell.has_web_view(label_)) (void)shell.close_web_view(label_);
      return finish({});
    }
    // Without the filter playback goes on; the failure leaves only this line on stderr.
    if (!filtered) std::fprintf(stderr, "%s\n", kFilterUnavailableLine);
    if (auto navigated = shell.navigate(label_, address_); !navigated) {
      return close_player_session(app_, std::nullopt, false,
                                  [self = shared_from_this(), error = navigated.error()](Result<void>) {
                                    self->finish(fail(error));
                                  });
    }
    (void)shell.set_window_title(kMain, options_.title);
    (void)shell.focus_web_view(label_);
    // Test runs only: the event reports how many windows and web views exist now that the player
    // is in place.
    if (std::getenv("TOVEL_TEST_EVENT_LOG")) {
      emit_player_event(app_, Json{{"type", "test-window-topology"},
                                   {"nativeWindows", shell.window_labels().size()},
                                   {"webviews", shell.web_view_labels().size()},
                                   {"childLabel", label_},
                                   {"parentWindow", kMain}});
    }
    // The watchdog starts after the navigation was accepted, so time spent on the filter does not
    // count against the page.
    watch_for_video(app_, label_);
    finish({});
  }

  Application& app_;
  PlayerOptions options_;
  std::string address_;  // the normalised address the view navigates to
  Completion done_;
  std::shared_ptr<AsyncSemaphore::Permit> permit_;
  std::string label_;
  NavigationLock navigation_lock_;
};

}  // namespace

// The two about: addresses are matched whole, so "about:blank#x" falls through to the scheme test
// and is refused because its scheme is "about". An address without a readable scheme is refused
// too, before the ad-host list is asked.
bool allow_player_navigation(std::string_view url) {
  if (url == "about:blank" || url == "about:srcdoc") return true;
  const auto scheme = net::url_scheme(url);
  if (!scheme || (*scheme != "http" && *scheme != "https")) return false;
  return !adblock::is_blocked_url(url);
}

// A missing lock counts as open.
bool allow_player_response(const NavigationLock& lock) { return !lock || !lock->load(); }

void on_player_page_load(Application& app, std::string_view label) {
  auto& desk = app.state<DesktopState>();
  // true stands for the intro and false for the next preview, which fixes their order. Each
  // command is copied out and the player lock released before run_player_command, which takes that
  // lock itself. If the label is no longer the active one, nothing is re-sent but the timer is
  // still published.
  for (const bool intro : {true, false}) {
    std::optional<Json> command;
    {
      auto player = desk.player.lock();
      if (!player) return;
      if (**player && (**player)->label == label) command = intro ? (**player)->intro : (**player)->next_preview;
    }
    if (command) run_player_command(app, std::move(*command), nullptr);
  }
  publish_sleep_timer(app, true);
}

void watch_for_video(Application& app, std::string label) {
  auto& desk = app.state<DesktopState>();
  desk.clock->after(app.runtime(), kWatchdogDelay, [&app, label = std::move(label)] {
    std::optional<Json> event;
    {
      auto player = app.state<DesktopState>().player.lock();
      if (!player) return;
      const auto& session = **player;
      // The label ties the check to its own opening: if player-5 has replaced player-4 within the
      // delay, the check for player-4 ends silently. The event is sent after the lock is released.
      if (session && session->label == label && !session->video_seen)
        event = Json{{"sessionId", session->options.session_id},
                     {"type", "error"},
                     {"position", session->options.resume_at},
                     {"duration", 0},
                     {"playing", false},
                     {"message", kNoVideo}};
    }
    if (event) emit_player_event(app, *event);
  });
}

// Checks the address and the fields before queueing, so refused options neither wait for a permit
// nor close the player that is already open. The view later navigates to the normalised address,
// while the options keep the text as it was given.
void open_player_window(Application& app, PlayerOptions options, Completion done) {
  if (!done) done = [](Result<void>) {};
  auto address = check_player_url(options.url);
  if (!address) return done(fail(address.error()));
  if (auto fields = check_player_fields(options); !fields) return done(fail(fields.error()));
  auto opening = std::make_shared<Opening>(app, std::move(options), address->href(), std::move(done));
  // The permit moves from the semaphore's callback into the task and on into the opening. The
  // queue therefore stays blocked until finish lets it go, not just until this callback returns.
  app.state<DesktopState>().player_openings->acquire([&app, opening](AsyncSemaphore::Permit permit) {
    auto held = std::make_shared<AsyncSemaphore::Permit>(std::move(permit));
    app.runtime().spawn([opening, held]() mutable { opening->start(std::move(held)); });
  });
}

}  // namespace tovel::player

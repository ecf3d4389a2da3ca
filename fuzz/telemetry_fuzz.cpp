// The player page's reports (player_telemetry) over the real dispatcher and a
// headless shell: the reader, the media election, the sleep timer's firing and
// the control actions. One player stays open across inputs; it is opened again
// when a report closed it, and now and then so its records stay small.
#include "app/desktop_state.hpp"
#include "app/window_events.hpp"
#include "fuzz_input.hpp"
#include "player/session.hpp"
#include "support/headless_app.hpp"

namespace {

using tovel::Json;

class PlayerFixture {
 public:
  PlayerFixture() {
    auto& shell = headless_.shell();
    if (!shell.create_window({"main", "Tovel", {1440, 950}, {800, 600}}))
      tovel::fuzz::property_failed("fixture", "main window");
    tovel::shell::WebViewSpec main;
    main.label = "main";
    main.url = "tovel://localhost/index.html";
    if (!shell.add_web_view("main", std::move(main), {0, 0}, {1440, 950}))
      tovel::fuzz::property_failed("fixture", "main view");
    shell.set_window_event_handler([this](std::string_view label, const tovel::shell::WindowEvent& event) {
      return tovel::on_main_window_event(headless_.app(), label, event);
    });
  }

  void report(Json event) {
    if (++reports_ % 256 == 0 || !open_label()) reopen();
    const auto label = open_label();
    if (!label) tovel::fuzz::property_failed("fixture", "no player opened");
    (void)headless_.call(*label, "player_telemetry", {{"event", std::move(event)}});
    headless_.shell().drain();
  }

 private:
  std::optional<std::string> open_label() {
    auto player = headless_.app().state<tovel::DesktopState>().player.lock();
    if (!player || !**player) return std::nullopt;
    return (**player)->label;
  }

  void reopen() {
    const Json options = {{"url", "https://hoster.example/e/1"}, {"sessionId", "s-1"}, {"resumeAt", 30},
                          {"title", "Folge 1"}};
    if (!headless_.call("main", "open_player", {{"options", options}}))
      tovel::fuzz::property_failed("fixture", "open_player refused");
    headless_.shell().drain();
  }

  tovel::testing::HeadlessApp headless_;
  std::uint64_t reports_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static PlayerFixture fixture;
  Json event = Json::parse(tovel::fuzz::as_text(data, size), nullptr, false);
  if (event.is_discarded()) return 0;
  // Most reports name the open session, as a page's own do; the rest test the refusal.
  if (event.is_object() && !event.contains("sessionId") && size % 8 != 0) event["sessionId"] = "s-1";
  fixture.report(std::move(event));
  return 0;
}

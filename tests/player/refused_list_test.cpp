// A build whose stored ad-host list is refused by its parser: the player still
// opens, without a filter, with an empty host array and one line on standard error.
#include <gtest/gtest.h>

#include "adblock/ad_hosts.hpp"
#include "adblock/stored_list.hpp"
#include "support/headless_app.hpp"

// Takes the place of the stored list at link time.
std::string_view tovel::adblock::stored_ad_list() { return "# list\r\nads.example\r\nUPPER.example\r\n"; }

namespace tovel {
namespace {

TEST(RefusedAdList, PlayerOpensWithoutTheFilter) {
  testing::HeadlessApp headless;
  auto& shell = headless.shell();
  ASSERT_TRUE(shell.create_window({"main", "Tovel", {1440, 950}, {800, 600}}));
  EXPECT_TRUE(adblock::ad_host_set().empty());
  EXPECT_EQ(adblock::ad_hosts_script(), "window.__TOVEL_AD_HOSTS__=[];\n");
  const Json options = {{"url", "https://hoster.example/e/1"}, {"sessionId", "s"}, {"resumeAt", 0}, {"title", "T"}};
  ::testing::internal::CaptureStderr();
  auto opened = headless.call("main", "open_player", {{"options", options}});
  const std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(errors, "Tovel: optionaler Netzwerkfilter nicht verfügbar; Wiedergabe wird fortgesetzt.\n");
  const auto* view = shell.web_view("player-1");
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->filter);
  EXPECT_EQ(view->url, "https://hoster.example/e/1");
  EXPECT_NE(view->spec.init_scripts.at(0).find("\nwindow.__TOVEL_AD_HOSTS__=[];\n\n"), std::string::npos);
  EXPECT_TRUE(view->spec.hooks.allow_navigation("https://ads.example/")) << "no list, no listed host";
}

}  // namespace
}  // namespace tovel

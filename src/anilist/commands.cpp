/*
 * Checks the caller first and the address second, then hands the launch to the blocking pool and
 * answers with null or its error text.
 */
#include "anilist/commands.hpp"

#include <memory>

#include "anilist/browser.hpp"
#include "anilist/page_policy.hpp"

namespace tovel::anilist {

void open_anilist_page(Application& app, Invocation call, Reply reply) {
  if (!from_main(call)) return reply(fail(kNotAllowed));
  std::string url = call.args.at("url").get<std::string>();
  if (!anilist_page_allowed(url)) return reply(fail("AniList-Adresse nicht freigegeben."));
  // Reply can only be moved, while std::function needs a callable it can copy, so the callback
  // shares it through a pointer.
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  open_in_browser(app.runtime(), std::move(url), launch_default_browser, std::chrono::seconds(8),
                  [shared_reply](Result<void> result) {
                    if (result) {
                      (*shared_reply)(Json(nullptr));
                    } else {
                      (*shared_reply)(fail(result.error()));
                    }
                  });
}

}  // namespace tovel::anilist

#include "sources/commands.hpp"

#include <exception>
#include <memory>

#include "app/desktop_state.hpp"
#include "sources/fetch.hpp"
#include "sources/policy.hpp"

namespace tovel::sources {
namespace {

// Takes a fetch permit (waiting in arrival order), then runs `work` on the
// blocking pool holding it; the permit goes back as soon as the answer exists.
template <class Work>
void with_fetch_permit(Application& app, Reply reply, const char* closed_text, Work work) {
  auto& state = app.state<DesktopState>();
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  state.fetch_slots->acquire([&app, &state, shared_reply, closed_text, work](AsyncSemaphore::Permit permit) mutable {
    if (!permit) {
      (*shared_reply)(fail(closed_text));
      return;
    }
    app.runtime().spawn_blocking([&state, shared_reply, work, permit = std::move(permit)]() mutable {
      CommandResult result = fail("Interner Fehler.");
      try {
        result = work(state.client);
      } catch (const std::exception& error) {
        result = fail(std::string("Interner Fehler: ") + error.what());
      }
      permit.release();
      (*shared_reply)(std::move(result));
    });
  });
}

}  // namespace

void fetch_source(Application& app, Invocation call, Reply reply) {
  if (!from_main(call)) return reply(fail(kNotAllowed));
  std::string url = call.args.at("url").get<std::string>();
  const bool resolve = call.args.at("resolve").get<bool>();
  with_fetch_permit(app, std::move(reply), "Quellenverbindung geschlossen.",
                    [url = std::move(url), resolve](const net::HttpClient& client) {
                      return fetch_source_page(client, url, resolve);
                    });
}

void fetch_cover(Application& app, Invocation call, Reply reply) {
  if (!from_main(call)) return reply(fail(kNotAllowed));
  std::string url = call.args.at("url").get<std::string>();
  // Refused before any network work and before a permit is taken.
  if (!cover_url_allowed(url)) return reply(fail("Cover-Adresse nicht freigegeben."));
  with_fetch_permit(app, std::move(reply), "Cover-Verbindung geschlossen.",
                    [url = std::move(url)](const net::HttpClient& client) { return fetch_cover_image(client, url); });
}

}  // namespace tovel::sources

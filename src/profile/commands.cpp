/*
 * Runs the profile bank and account token calls. Each handler refuses a call that is not from
 * main, takes the arguments out of it, and hands them with the reply to a job on the blocking
 * pool. Token calls with unusable text are answered before a job is started. What the job returns
 * becomes the answer, and JobReply covers a job that ends without one.
 */
#include "profile/commands.hpp"

#include <string>
#include <utility>

#include "profile/bank_store.hpp"
#include "profile/token_vault.hpp"

namespace tovel::profile {
namespace {

// Answers with `failure` if the blocking job is dropped or ends abnormally
// before it answered; a real answer comes first and wins.
class JobReply {
 public:
  JobReply(Reply reply, const char* failure) : reply_(std::move(reply)), failure_(failure) {}
  JobReply(JobReply&&) noexcept = default;
  JobReply& operator=(JobReply&&) noexcept = default;
  ~JobReply() {
    if (failure_) reply_(fail(failure_));
  }
  void operator()(CommandResult result) { reply_(std::move(result)); }

 private:
  Reply reply_;
  // Kept as a bare pointer, so the text must outlive the job; the string literals below do.
  const char* failure_;
};

// Runs `work` on the blocking pool and answers the call with its result.
template <class Work>
void answer_from_blocking_pool(Application& app, Reply reply, const char* failure, Work work) {
  // work() finishes before the answer is called, so if it throws, nothing has been sent yet and
  // destroying the closure sends the failure text.
  app.runtime().spawn_blocking(
      [answer = JobReply(std::move(reply), failure), work = std::move(work)]() mutable { answer(work()); });
}

constexpr const char* kStoreJobFailed = "Sicherungsprozess fehlgeschlagen.";
constexpr const char* kTokenJobFailed = "Schlüsselbund-Zugriff fehlgeschlagen.";
constexpr const char* kBadOwner = "Anmeldedaten ungültig.";

// The Secret Service takes C strings: a NUL inside would cut a value short and
// let two owners share one item.
bool usable_text(const std::string& text) { return !text.empty() && text.find('\0') == std::string::npos; }

std::optional<TokenOwner> token_owner(const Invocation& call) {
  // A missing or non-string member throws here, before a job exists; an empty result stands only
  // for text that is empty or holds a NUL.
  TokenOwner owner{call.args.at("server").get<std::string>(), call.args.at("user").get<std::string>()};
  if (!usable_text(owner.server) || !usable_text(owner.user)) return std::nullopt;
  return owner;
}

}  // namespace

void profile_read(Application& app, Invocation call, Reply reply) {
  if (!from_main(call)) return reply(fail(kNotAllowed));
  // The key is not checked here: bank_path refuses a bad one inside the job. The closure owns the
  // string because read_bank_blocking takes only a view.
  answer_from_blocking_pool(app, std::move(reply), kStoreJobFailed,
                            [profile = call.args.at("profile").get<std::string>()] { return read_bank_blocking(profile); });
}

void profile_write(Application& app, Invocation call, Reply reply) {
  if (!from_main(call)) return reply(fail(kNotAllowed));
  // A bank may reach 32 MiB, so its JSON is moved out of the call, not copied.
  answer_from_blocking_pool(app, std::move(reply), kStoreJobFailed,
                            [profile = call.args.at("profile").get<std::string>(),
                             bank = std::move(call.args.at("data"))] { return write_bank_blocking(profile, bank); });
}

void token_store(Application& app, Invocation call, Reply reply) {
  if (!from_main(call)) return reply(fail(kNotAllowed));
  auto owner = token_owner(call);
  auto token = call.args.at("token").get<std::string>();
  if (!owner || !usable_text(token)) return reply(fail(kBadOwner));
  answer_from_blocking_pool(app, std::move(reply), kTokenJobFailed,
                            [owner = std::move(*owner), token = std::move(token)]() -> CommandResult {
                              if (auto stored = store_token(owner, token); !stored) return fail(stored.error());
                              return Json(nullptr);
                            });
}

void token_read(Application& app, Invocation call, Reply reply) {
  if (!from_main(call)) return reply(fail(kNotAllowed));
  auto owner = token_owner(call);
  if (!owner) return reply(fail(kBadOwner));
  answer_from_blocking_pool(app, std::move(reply), kTokenJobFailed, [owner = std::move(*owner)]() -> CommandResult {
    // No token is a successful null, not an error; the failure text is left for a job that ends
    // abnormally.
    auto token = read_token(owner);
    return token ? Json(std::move(*token)) : Json(nullptr);
  });
}

void token_delete(Application& app, Invocation call, Reply reply) {
  if (!from_main(call)) return reply(fail(kNotAllowed));
  auto owner = token_owner(call);
  if (!owner) return reply(fail(kBadOwner));
  answer_from_blocking_pool(app, std::move(reply), kTokenJobFailed, [owner = std::move(*owner)]() -> CommandResult {
    if (auto deleted = delete_token(owner); !deleted) return fail(deleted.error());
    return Json(nullptr);
  });
}

}  // namespace tovel::profile

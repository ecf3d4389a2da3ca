/*
 * Runs the update commands as three steps that share one slot: check fills it with a release,
 * download adds the path of a verified file, install starts from that file. Each command refuses
 * calls that fail from_main, takes the slot without waiting, and does its work on the blocking
 * pool. The steps must come in this order; one that finds the slot or the file missing fails. A
 * new check or download discards the earlier file, and a successful install ends the application.
 */
#include "updater/commands.hpp"

#include <unistd.h>

#include <charconv>

#include "app/desktop_state.hpp"
#include "app/folders.hpp"
#include "app/fd_io.hpp"
#include "app/private_folders.hpp"
#include "updater/release_address.hpp"
#include "updater/state.hpp"
#include "updater/update_file.hpp"
#include "updater/updater.hpp"

namespace tovel::updater {
namespace {

using namespace std::chrono_literals;

constexpr const char* kProgressEvent = "tovel-update-progress";

// The holder of the slot: the permit goes back before the answer is sent, so the
// page can start the next update command as soon as it has the answer.
struct Holder {
  UpdaterState::Access access;
  Reply reply;

  std::optional<PendingUpdate>& slot() { return *access.slot; }
  // The slot must not be used after this, as the permit that guards it is gone.
  void answer(CommandResult result) {
    access.permit.release();
    reply(std::move(result));
  }
};

// Clears the path before deleting, so a second call does nothing; a failed unlink is ignored.
void discard_download(PendingUpdate& pending) {
  if (auto file = std::exchange(pending.file, std::nullopt)) ::unlink(file->c_str());
}

CommandResult run_check(Application& app, std::optional<PendingUpdate>& slot) {
  // The old entry goes first, so a check that fails or finds nothing leaves the slot empty.
  if (slot) discard_download(*slot);
  slot.reset();
  auto updater = Updater::create(app.context().updater, 20s);
  if (!updater) return fail("Updater-Konfiguration ungültig.");
  auto found = updater->check(app.context().identity.version);
  if (!found) return fail("Update-Prüfung fehlgeschlagen.");
  // Two levels: the outer one is the success of the check, the inner one is empty when there is no
  // release to offer, which the page gets as null.
  if (!*found) return Json(nullptr);
  Release& release = **found;
  if (!update_url_allowed(release.download_url, updater->update_host()) || release.signature.empty())
    return fail("Update-Adresse oder Signatur ungültig.");
  auto size = expected_update_size(release.manifest);
  if (!size) return fail("Update-Größe ungültig.");
  // Built before the release is moved into the slot on the next line.
  Json answer = update_release_answer(release);
  slot = PendingUpdate{std::move(release), std::nullopt, *size};
  return answer;
}

// A Content-Length field (1*DIGIT, leading zeros allowed) that names `expected`.
bool states_length(std::string_view field, std::uint64_t expected) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  // The end test refuses trailing characters: "0123" names 123, while "123a", an empty field or a
  // number past 64 bits does not count.
  return error == std::errc() && end == field.data() + field.size() && value == expected;
}

// Streams the body into `fd`; the text of the first rule it breaks, if any.
struct Transfer {
  Application& app;
  int fd;
  std::uint64_t expected;
  std::uint64_t total = 0;
  std::uint64_t reported = 0;
  std::optional<std::string> refusal;
  bool head_seen = false;

  bool head(const net::HttpHead& head) {
    head_seen = true;
    bool valid = head.status == 200;
    // A missing Content-Length is accepted; chunk and the final total in fetch_into then catch a
    // wrong size.
    if (auto length = head.header("content-length"); valid && length) valid = states_length(*length, expected);
    if (!valid) refusal = "Update-Downloadgröße oder Antwort ungültig.";
    return valid;
  }

  bool chunk(std::string_view bytes) {
    // Counted before writing, so a piece that goes past the expected size never reaches the file.
    total += bytes.size();
    if (total > kMaxUpdateSize || total > expected) {
      refusal = "Update überschreitet Größenlimit.";
      return false;
    }
    if (!write_all(fd, bytes)) {
      refusal = "Update-Datei konnte nicht geschrieben werden.";
      return false;
    }
    const std::uint64_t percent = total * 100 / expected;
    // One event per whole percent at most: of 1,000,000 bytes, 9,999 give 0 and stay silent,
    // 10,000 give 1.
    if (percent != reported) {
      reported = percent;
      app.emit_main(kProgressEvent, Json{{"progress", percent}});
    }
    return true;
  }
};

CommandResult fetch_into(Application& app, const PendingUpdate& pending, const std::filesystem::path& path) {
  auto file = create_new_file(path, 0600);
  if (!file) return fail("Update-Datei nicht beschreibbar.");
  // This download's own client, never the shared one.
  auto updater = Updater::create(app.context().updater, 300s);
  if (!updater) return fail("Download nicht verfügbar.");
  Transfer transfer{app, file->get(), pending.expected_size};
  net::HttpRequest request;
  request.url = pending.release.download_url.href();
  // Asks for the plain bytes, since a compressed body would not match the expected size.
  request.headers = {{"Accept-Encoding", "identity"}};
  request.timeout = 300s;
  request.connect_timeout = 15s;
  request.on_head = [&transfer](const net::HttpHead& head) { return transfer.head(head); };
  request.on_body = [&transfer](std::string_view bytes) { return transfer.chunk(bytes); };
  auto response = updater->perform(request);
  // Tested before the response, because a callback's refusal also ends the transfer and its text
  // is the more exact one.
  if (transfer.refusal) return fail(*transfer.refusal);
  if (!response) return fail(transfer.head_seen ? "Update-Download abgebrochen." : "Update-Download fehlgeschlagen.");
  if (transfer.total != pending.expected_size) return fail("Update unvollständig.");
  if (::fsync(file->get()) != 0 || !file->close()) return fail("Update-Datei konnte nicht gespeichert werden.");
  // Read back from disk, so the signature is checked on what was stored, not on what came in.
  auto bytes = read_update_file(path);
  if (!bytes) return fail("Update-Datei ungültig.");
  if (!updater->verify(pending.release, *bytes)) return fail("Update-Signatur ungültig.");
  return Json(nullptr);
}

CommandResult run_download(Application& app, std::optional<PendingUpdate>& slot) {
  if (!slot) return fail("Zuerst nach Updates suchen.");
  discard_download(*slot);
  auto cache = cache_folder();
  if (!cache) return fail("Update-Cache fehlt.");
  const auto folder = *cache / "updates";
  if (!make_private_folders(folder)) return fail("Update-Cache nicht beschreibbar.");
  remove_update_files(folder);
  const auto path = folder / ("tovel-update-" + std::to_string(::getpid()));
  CommandResult result = fetch_into(app, *slot, path);
  if (result) {
    // Set only after the signature check, so install is never offered a partial download.
    slot->file = path;
  } else {
    ::unlink(path.c_str());
  }
  return result;
}

std::optional<std::string> player_refusal(Application& app) {
  auto player = app.state<DesktopState>().player.lock();
  if (!player) return kPlayerLockPoisoned;
  const auto& session = **player;
  if (session && session->last_status.is_object()) {
    auto playing = session->last_status.find("playing");
    // Only a JSON true blocks the install; no session, no status object or no such field counts as
    // not playing.
    if (playing != session->last_status.end() && *playing == Json(true))
      return "Update erst bei pausierter Wiedergabe installieren.";
  }
  return std::nullopt;
}

CommandResult run_install(Application& app, std::optional<PendingUpdate>& slot) {
  if (!slot) return fail("Kein Update vorhanden.");
  if (!slot->file) return fail("Update zuerst herunterladen.");
  auto bytes = read_update_file(*slot->file);
  if (!bytes) return fail("Update-Datei fehlt.");
  auto updater = Updater::create(app.context().updater, 20s);
  if (!updater || !updater->install(slot->release, *bytes, slot->file->parent_path()))
    return fail("Signaturprüfung oder Installation fehlgeschlagen.");
  // Reached only on success; after a failure the entry stays and install can be called again. The
  // file itself is not deleted here.
  slot.reset();
  return Json(nullptr);
}

using Body = CommandResult (*)(Application&, std::optional<PendingUpdate>&);

// Takes the slot or answers "Update beschäftigt." at once, then runs the body on
// the blocking pool while holding it.
void with_slot(Application& app, Reply reply, Body body, bool end_on_success = false) {
  auto& state = app.state<UpdaterState>();
  auto access = state.try_lock();
  if (!access) {
    reply(fail(kUpdateBusy));
    return;
  }
  // app is captured by reference and has to outlive the task; the holder moves in, so the permit
  // stays taken until answer.
  app.runtime().spawn_blocking([&app, body, end_on_success,
                                holder = Holder{std::move(*access), std::move(reply)}]() mutable {
    CommandResult result = body(app, holder.slot());
    // Read before the result is moved away.
    const bool ended = end_on_success && result.has_value();
    holder.answer(std::move(result));
    // The installer runs; the application makes room for it.
    if (ended) app.shell().exit(0);
  });
}

}  // namespace

void check_update(Application& app, Invocation call, Reply reply) {
  if (!from_main(call)) return reply(fail(kNotAllowed));
  with_slot(app, std::move(reply), run_check);
}

void download_update(Application& app, Invocation call, Reply reply) {
  if (!from_main(call)) return reply(fail(kNotAllowed));
  with_slot(app, std::move(reply), run_download);
}

void install_update(Application& app, Invocation call, Reply reply) {
  if (!from_main(call)) return reply(fail(kNotAllowed));
  // The player lock is released before the slot is tried; they are never held together.
  if (auto refusal = player_refusal(app)) return reply(fail(*refusal));
  with_slot(app, std::move(reply), run_install, true);
}

}  // namespace tovel::updater

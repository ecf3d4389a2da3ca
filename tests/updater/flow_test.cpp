// check_update → download_update → install_update against a loopback HTTPS
// fixture for the update host, reached only through the test seam (a pinned
// connection and the fixture's certificate as the only trust anchor).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/desktop_state.hpp"
#include "app/dispatcher.hpp"
#include "signing.hpp"
#include "support/headless_app.hpp"
#include "support/net_seam.hpp"
#include "support/tls_fixture.hpp"
#include "support/update_seam.hpp"
#include "updater/state.hpp"

namespace tovel::updater {
namespace {

using namespace std::chrono_literals;
using tovel::testing::MinisignKey;
using tovel::testing::read_file;
using tovel::testing::TempDir;
using tovel::testing::FixtureRequest;
using tovel::testing::FixtureServer;
using tovel::testing::TlsFixtureConnection;
using tovel::testing::TlsFixtureServer;
using tovel::testing::write_file;

constexpr const char* kHost = "updates.tovel.dev";
constexpr const char* kSetupPath = "/updates/downloads/Tovel-0.5.0-Setup.run";

// Records that it ran, with which arguments, standard input and output, and
// whether it leads a session of its own.
std::string installer_script() {
  // The record is written under a temporary name and then moved, so a test that sees the record
  // file can read it whole. Field 6 of /proc/PID/stat is the session id, which a test compares
  // with the script's own pid.
  std::string script =
      "#!/bin/sh\n"
      "rec=\"$TOVEL_FAKE_INSTALLER_RECORD\"; in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1)\n"
      "{ echo \"args $*\"; echo \"stdin $in\"; echo \"stdout $out\";\n"
      "  echo \"session $(cut -d' ' -f6 /proc/$$/stat) pid $$\"; } > \"$rec.tmp\" && mv \"$rec.tmp\" \"$rec\"\n";
  while (script.size() < 4000) script += "# padding so that the download comes in many pieces\n";
  // The padding comes after the last command as shell comments, so it changes nothing about the
  // run. One padding line has 52 bytes, so the script ends up with 4000 to 4051 bytes, which
  // handle() sends as 40 or 41 pieces of at most 100 bytes.
  return script;
}

// Selects how handle() answers the request for the setup. server_error is the exception: it spoils
// only the manifest answer, and a setup requested under it would be sent like whole.
enum class Serve { whole, whole_without_length, padded_length, short_without_length, short_with_length, longer_without_length,
                   redirect, wrong_length, stall, server_error };

// Each test gets its own folder, key, certificates and server. Members are destroyed in reverse
// order, so the app goes before the key, trust and route seams it depends on, then the server, and
// the temporary folder last.
class UpdateFlow : public ::testing::Test {
 protected:
  // The app member already exists when this runs, so the cache folder must be looked up at command
  // time and not when the app is built. The steps below depend on each other: the setup file is
  // signed, the manifest carries that signature, and the route needs the port of a running server.
  void SetUp() override {
    ::setenv("XDG_CACHE_HOME", (dir.path / "cache").c_str(), 1);
    ::setenv("TOVEL_FAKE_INSTALLER_RECORD", record().c_str(), 1);
    setup = installer_script();
    write_file(dir.path / "setup.run", setup);
    // The version named in this trusted comment must match the manifest's version, or check_update
    // refuses the release. Tests that change only one of the two rely on that.
    signature = key.sign(dir.path / "setup.run", "timestamp:1\tfile:Tovel-0.5.0-Setup.run\tversion:0.5.0");
    // The size comes from the script itself, so the manifest and the served bytes agree until a
    // test changes one of them.
    manifest = Json{{"version", "0.5.0"},
                    {"notes", "Neue Folgenansicht"},
                    {"pub_date", "2026-12-01T10:00:00Z"},
                    {"platforms",
                     {{"linux-x86_64",
                       {{"url", std::string("https://") + kHost + kSetupPath}, {"signature", signature}, {"size", setup.size()}}}}}};
    certificates = tovel::testing::make_test_certificates({kHost});
    fixture = std::make_unique<TlsFixtureServer>(
        certificates, [this](const FixtureRequest& r, TlsFixtureConnection& c) { handle(r, c); });
    route = std::make_unique<tovel::testing::FixtureRoute>(kHost, 443, fixture->port());
    trust = std::make_unique<tovel::testing::FixtureTrust>(certificates.ca_file);
    release_key = std::make_unique<tovel::testing::TestReleaseKey>(key.pubkey());
    // Only events addressed to the main webview are kept, so progress sent under another label
    // would leave this list empty and fail the tests that read it.
    app.shell().set_event_observer([this](std::string_view label, std::string_view event, const Json& payload) {
      if (label == "main" && event == "tovel-update-progress") progress.push_back(payload);
    });
  }

  // The lock is held until the answer is complete, even through a stall, so setup and manifest
  // requests are answered strictly one after another.
  void handle(const FixtureRequest& request, TlsFixtureConnection& connection) {
    std::lock_guard lock(serve_mutex);
    if (request.target == "/updates/latest.json") {
      // The line breaks on both sides make this match the whole header line, so a longer agent
      // name or a suffix would not pass.
      user_agent_ok = request.head.find("\r\nUser-Agent: Tovel-Updater\r\n") != std::string::npos;
      // The manifest is serialised anew for each request, which is why a test can edit it between
      // two checks without restarting the server.
      connection.write(serve == Serve::server_error ? FixtureServer::response(500, "")
                                                     : FixtureServer::response(200, manifest.dump()));
      return;
    }
    if (request.target != kSetupPath) {
      connection.write(FixtureServer::response(404, ""));
      return;
    }
    // An empty served_body means the genuine setup, so tests set it only when they want to serve
    // altered bytes and clear it to return to normal.
    const std::string& body = served_body.empty() ? setup : served_body;
    // Without a Content-Length the client learns the end of the body only from the closing
    // connection, so a short body looks like a complete answer at the HTTP level.
    const std::string without_length = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    switch (serve) {
      case Serve::whole:
      case Serve::stall:
      case Serve::server_error: {
        // The header announces the full length, then the body follows in pieces of 100 bytes with
        // a short pause, so that the client sees many partial reads and reports progress in steps.
        connection.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
        for (std::size_t at = 0; at < body.size(); at += 100) {
          // At offset 2000 twenty pieces are out, about half of the setup. The wait ends when
          // release_stall is set, or after 2000 rounds of 5 ms, roughly 10 seconds, so a failed
          // test cannot hang the server for good.
          if (serve == Serve::stall && at == 2000)
            for (int i = 0; i < 2000 && !release_stall; ++i) std::this_thread::sleep_for(5ms);
          connection.write(body.substr(at, 100));
          std::this_thread::sleep_for(1ms);
        }
        return;
      }
      case Serve::whole_without_length: connection.write(without_length + body); return;
      case Serve::padded_length:  // the same length, written with a leading zero
        connection.write("HTTP/1.1 200 OK\r\nContent-Length: 0" + std::to_string(body.size()) + "\r\n\r\n" + body);
        return;
      // Half of the body and then a normal end: only the comparison with the manifest's size can
      // reveal that bytes are missing.
      case Serve::short_without_length: connection.write(without_length + body.substr(0, body.size() / 2)); return;
      case Serve::short_with_length:
        // Here the header promises the full body but half of it arrives, so the transfer itself
        // breaks off. The test expects a different message for this than for short_without_length.
        connection.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                         body.substr(0, body.size() / 2));
        return;
      // The ten extra bytes come without any announced length, so the excess can be noticed only
      // by counting what arrives.
      case Serve::longer_without_length: connection.write(without_length + body + "more bytes"); return;
      case Serve::redirect:
        // The redirect points back to the same, permitted address, so its target gives no ground
        // for refusal; the 302 answer itself has to be rejected.
        connection.write(FixtureServer::response(302, "", {{"Location", std::string("https://") + kHost + kSetupPath}}));
        return;
      // One byte more than the manifest states, sent as an otherwise ordinary 200 answer.
      case Serve::wrong_length: connection.write(FixtureServer::response(200, body + "x")); return;
    }
  }

  // The label stands for the webview that sends the command, and the permission check depends on
  // it. The commands take no arguments, hence the empty object.
  CommandResult call(const std::string& command, const std::string& label = "main") {
    return app.call(label, command, Json::object(), 20s);
  }
  std::filesystem::path record() const { return dir.path / "installer-ran.txt"; }
  std::filesystem::path folder() const { return dir.path / "cache" / "dev.tovel.player" / "updates"; }
  // With an error code the iterator of a missing folder is simply at its end, so the list is empty
  // instead of an exception being thrown. Directory order is unspecified, so the names are sorted
  // before tests compare them.
  std::vector<std::string> update_files() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder(), ignored)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The app runs inside the test process, so the pid in the name of its download file is the
  // test's own. This does not hold for a separate tovel-invoke process.
  std::string own_file() const { return "tovel-update-" + std::to_string(::getpid()); }
  // The installer is a process of its own and may write its record after install_update has
  // answered, so this polls for up to 10 seconds.
  bool wait_for_record() {
    for (int i = 0; i < 1000 && !std::filesystem::exists(record()); ++i) std::this_thread::sleep_for(10ms);
    return std::filesystem::exists(record());
  }

  TempDir dir;
  // Must stay below dir, because the key files are created in that folder while the members are
  // being constructed.
  MinisignKey key{dir.path, "release"};
  std::string setup, signature, served_body;
  Json manifest;
  std::mutex serve_mutex;
  Serve serve = Serve::whole;
  // Atomic and not guarded by serve_mutex, because the stalled handler holds that mutex while it
  // polls this flag. Taking the mutex to set it would wait until the stall ran out.
  std::atomic<bool> release_stall{false};
  std::atomic<bool> user_agent_ok{false};
  tovel::testing::TestCertificates certificates;
  std::unique_ptr<TlsFixtureServer> fixture;
  std::unique_ptr<tovel::testing::FixtureRoute> route;
  std::unique_ptr<tovel::testing::FixtureTrust> trust;
  std::unique_ptr<tovel::testing::TestReleaseKey> release_key;
  tovel::testing::HeadlessApp app;
  std::vector<Json> progress;
};

TEST_F(UpdateFlow, VerifiedSetupIsDownloadedWithProgressAndStartedAsInstaller) {
  std::filesystem::create_directories(folder());
  // Leftovers with the updater's prefix must disappear during the download, even where the rest of
  // the name is no pid or is empty. keep.txt shows that unrelated files in the folder survive.
  for (const char* name : {"tovel-update-999", "tovel-update-old", "tovel-update-", "keep.txt"})
    write_file(folder() / name, "old");

  auto release = call("check_update");
  ASSERT_TRUE(release) << release.error();
  EXPECT_TRUE(user_agent_ok);
  // Comparing the complete text also proves that the signature and size of the release are not
  // passed on to the webview.
  EXPECT_EQ(release->dump(),
            std::string(R"({"downloadUrl":"https://updates.tovel.dev/updates/downloads/Tovel-0.5.0-Setup.run",)") +
                R"("notes":"Neue Folgenansicht","platform":"linux","publishedAt":"2026-12-01T10:00:00Z","version":"0.5.0"})");

  auto downloaded = call("download_update");
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_EQ(*downloaded, Json(nullptr));
  EXPECT_EQ(update_files(), (std::vector<std::string>{"keep.txt", own_file()}));
  EXPECT_EQ(read_file(folder() / own_file()), setup);
  ASSERT_FALSE(progress.empty());
  EXPECT_GT(progress.size(), 10u);  // one per whole percent that changed, from many pieces
  // Starting from 0 with a strict comparison rules out an event for 0 percent as well as repeated
  // or falling values.
  std::uint64_t last = 0;
  for (const auto& event : progress) {
    ASSERT_EQ(event.size(), 1u);
    const auto value = event.at("progress").get<std::uint64_t>();
    EXPECT_GT(value, last);
    last = value;
  }
  EXPECT_EQ(last, 100u);

  // Downloading alone must not start anything; the record may appear only after install_update.
  EXPECT_FALSE(std::filesystem::exists(record()));
  auto installed = call("install_update");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, Json(nullptr));
  // The exit code may be set after the command's answer, so it is polled for up to 5 seconds.
  for (int i = 0; i < 500 && !app.shell().exit_code(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(app.shell().exit_code(), 0) << "the application ends through the shell";
  ASSERT_TRUE(wait_for_record());
  const auto ran = read_file(record());
  EXPECT_NE(ran.find("args --mode=basicUi --wait-pid=" + std::to_string(::getpid()) + "\n"), std::string::npos) << ran;
  EXPECT_NE(ran.find("stdin /dev/null\n"), std::string::npos) << ran;
  EXPECT_NE(ran.find("stdout /dev/null\n"), std::string::npos) << ran;
  // The record line has the form "session N pid M". Skipping the 8 characters of "session " leaves
  // N, the word pid and M, and both numbers are equal exactly when the process leads its session.
  const auto session = ran.find("session ");
  ASSERT_NE(session, std::string::npos);
  std::string sid, pid_word, pid;
  std::istringstream(ran.substr(session + 8)) >> sid >> pid_word >> pid;
  EXPECT_EQ(sid, pid) << "the installer leads a session of its own";

  // The started file holds exactly the verified bytes and only the user may use it.
  int installers = 0;
  // The installer runs from a separate file with "-installer-" in its name, so the loop skips the
  // downloaded file and insists on exactly one such copy.
  for (const auto& name : update_files()) {
    if (name.find("-installer-") == std::string::npos) continue;
    ++installers;
    EXPECT_EQ(read_file(folder() / name), setup);
    struct stat info {};
    ASSERT_EQ(::stat((folder() / name).c_str(), &info), 0);
    // The mask includes the setuid, setgid and sticky bits, so those must be clear too.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
  }
  EXPECT_EQ(installers, 1);
  EXPECT_FALSE(app.app().state<UpdaterState>().try_lock()->slot->has_value()) << "the slot is empty";
}

TEST_F(UpdateFlow, LegacySignatureFormInstallsToo) {
  // The manifest has to change before check_update, since that command fetches the signature. The
  // last argument selects the legacy form, and the trusted comment is cut down to the version
  // alone.
  manifest["platforms"]["linux-x86_64"]["signature"] = key.sign(dir.path / "setup.run", "version:0.5.0", true);
  ASSERT_TRUE(call("check_update"));
  ASSERT_TRUE(call("download_update"));
  ASSERT_TRUE(call("install_update"));
  EXPECT_TRUE(wait_for_record());
}

TEST_F(UpdateFlow, CheckRefusesWhatCannotBeTrusted) {
  MinisignKey stranger{dir.path, "stranger"};
  // A missing error means that the check succeeds and answers null, because there is nothing newer
  // to offer.
  struct Case { const char* what; std::function<void(Json&)> change; std::optional<std::string> error; };
  // The versions 0.4.19 and 0.4.2 count as not newer, so they yield no error. 0.6.0 is newer but
  // the signature names 0.5.0, so the check already fails. In the size cases a number written as
  // text is refused just like a missing one.
  const std::vector<Case> cases = {
      {"same version", [](Json& m) { m["version"] = "0.4.19"; }, std::nullopt},
      {"older version", [](Json& m) { m["version"] = "0.4.2"; }, std::nullopt},
      {"signed for another version", [](Json& m) { m["version"] = "0.6.0"; }, "Update-Prüfung fehlgeschlagen."},
      {"signed with another key",
       [&](Json& m) { m["platforms"]["linux-x86_64"]["signature"] = stranger.sign(dir.path / "setup.run", "version:0.5.0"); },
       "Update-Prüfung fehlgeschlagen."},
      {"not a version", [](Json& m) { m["version"] = "v0.5.0"; }, "Update-Prüfung fehlgeschlagen."},
      {"empty signature", [](Json& m) { m["platforms"]["linux-x86_64"]["signature"] = ""; },
       "Update-Adresse oder Signatur ungültig."},
      {"other port",
       [](Json& m) { m["platforms"]["linux-x86_64"]["url"] = "https://updates.tovel.dev:8443/updates/downloads/Tovel-0.5.0-Setup.run"; },
       "Update-Adresse oder Signatur ungültig."},
      {"other host",
       [](Json& m) { m["platforms"]["linux-x86_64"]["url"] = "https://evil.example/updates/downloads/Tovel-0.5.0-Setup.run"; },
       "Update-Adresse oder Signatur ungültig."},
      {"size missing", [](Json& m) { m["platforms"]["linux-x86_64"].erase("size"); }, "Update-Größe ungültig."},
      {"size as text", [](Json& m) { m["platforms"]["linux-x86_64"]["size"] = "4000"; }, "Update-Größe ungültig."},
      {"no linux entry", [](Json& m) { m["platforms"].erase("linux-x86_64"); }, "Update-Prüfung fehlgeschlagen."},
  };
  // Each case starts again from this copy, so the changes do not add up and every result belongs
  // to one change.
  const Json original = manifest;
  for (const auto& c : cases) {
    manifest = original;
    c.change(manifest);
    auto result = call("check_update");
    if (c.error) {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error(), *c.error) << c.what;
    } else {
      ASSERT_TRUE(result) << c.what << ": " << result.error();
      EXPECT_EQ(*result, Json(nullptr)) << c.what;
    }
    // This message means that no release is held. It would differ if a refused check had stored
    // its release anyway.
    EXPECT_EQ(call("download_update").error(), "Zuerst nach Updates suchen.") << c.what << ": the slot stays empty";
  }
  manifest = original;
  // The manifest is intact again here, so the failure can come only from the 500 answer.
  serve = Serve::server_error;
  EXPECT_EQ(call("check_update").error(), "Update-Prüfung fehlgeschlagen.");
}

TEST_F(UpdateFlow, FailedDownloadsLeaveNoFileAndKeepTheRelease) {
  // A changed bit keeps the length, so the size checks pass and the signature is what must catch
  // it. The second variant changes the last byte, which shows that the end of the file is covered
  // as well.
  std::string flipped = setup;
  flipped[100] ^= 0x01;
  std::string other = setup;
  other.back() = '\n' == other.back() ? ' ' : '\n';
  struct Case { Serve serve; std::string body; const char* error; };
  const std::vector<Case> cases = {
      {Serve::short_without_length, "", "Update unvollständig."},
      {Serve::short_with_length, "", "Update-Download abgebrochen."},
      {Serve::longer_without_length, "", "Update überschreitet Größenlimit."},
      {Serve::redirect, "", "Update-Downloadgröße oder Antwort ungültig."},
      {Serve::wrong_length, "", "Update-Downloadgröße oder Antwort ungültig."},
      {Serve::whole, flipped, "Update-Signatur ungültig."},
      {Serve::whole, other, "Update-Signatur ungültig."},
  };
  // One check serves all the cases: a failed download must keep the release, or the second case
  // would get the message to search for updates first.
  ASSERT_TRUE(call("check_update"));
  for (const auto& c : cases) {
    serve = c.serve;
    served_body = c.body;
    auto result = call("download_update");
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error(), c.error);
    EXPECT_TRUE(update_files().empty()) << c.error << ": the partial file is deleted";
    // The message asks for a download, not for a check, which shows that the release is still
    // there but no downloaded file is recorded for it.
    EXPECT_EQ(call("install_update").error(), "Update zuerst herunterladen.") << c.error;
  }
  EXPECT_FALSE(std::filesystem::exists(record())) << "nothing unverified was started";
  // Back to the genuine setup, so that the remaining downloads can succeed.
  served_body.clear();
  // A new download needs no new check; the length may be absent, or written in another form of the same number.
  for (Serve accepted : {Serve::whole_without_length, Serve::padded_length}) {
    serve = accepted;
    auto again = call("download_update");
    EXPECT_TRUE(again) << static_cast<int>(accepted) << ": " << (again ? "" : again.error());
  }
}

TEST_F(UpdateFlow, InstallReadsAndVerifiesTheFileAgain) {
  // Without a release the message differs from the one two lines below, where a release is known
  // but nothing has been downloaded.
  EXPECT_EQ(call("install_update").error(), "Kein Update vorhanden.");
  ASSERT_TRUE(call("check_update"));
  EXPECT_EQ(call("install_update").error(), "Update zuerst herunterladen.");
  ASSERT_TRUE(call("download_update"));

  const auto file = folder() / own_file();
  std::string changed = setup;
  // The length stays the same, so the size cannot give the change away and the file's signature
  // has to be verified again.
  changed[50] ^= 0x20;
  write_file(file, changed);
  EXPECT_EQ(call("install_update").error(), "Signaturprüfung oder Installation fehlgeschlagen.");
  std::filesystem::remove(file);
  // A failed installation does not forget the download. Otherwise the answer here would be the
  // request to download first.
  EXPECT_EQ(call("install_update").error(), "Update-Datei fehlt.") << "the pending update keeps its path";
  EXPECT_FALSE(std::filesystem::exists(record()));
  EXPECT_EQ(update_files(), std::vector<std::string>{}) << "no installer file was made from unverified bytes";
  EXPECT_FALSE(app.shell().exit_code());

  // Putting the genuine bytes back at the same path is enough; neither a new check nor a new
  // download is needed.
  write_file(file, setup);
  EXPECT_TRUE(call("install_update"));
  EXPECT_TRUE(wait_for_record());
}

TEST_F(UpdateFlow, InstallWaitsForPausedPlayback) {
  auto& desktop = app.app().state<DesktopState>();
  player::PlayerSession session;
  session.label = "player-1";
  session.last_status = Json{{"playing", true}};
  **desktop.player.lock() = std::move(session);
  // No check has been made, yet the playback message comes first, so playback is judged before the
  // release. In the next calls, "Kein Update vorhanden." therefore means that the playback test
  // let the command through.
  EXPECT_EQ(call("install_update").error(), "Update erst bei pausierter Wiedergabe installieren.");
  (**desktop.player.lock())->last_status["playing"] = false;
  EXPECT_EQ(call("install_update").error(), "Kein Update vorhanden.");
  (**desktop.player.lock())->last_status["playing"] = 1;  // only the JSON value true counts
  EXPECT_EQ(call("install_update").error(), "Kein Update vorhanden.");
}

TEST_F(UpdateFlow, SecondCommandWhileOneRunsIsBusyAndTheFirstGoesOn) {
  ASSERT_TRUE(call("check_update"));
  serve = Serve::stall;
  std::atomic<bool> answered{false};
  // Starts as a failure, so a download that never answers cannot be mistaken for a success.
  CommandResult download = fail("none");
  // Dispatched directly and not through call(), because call() waits for the answer and the other
  // commands must arrive while this one is still running.
  dispatch_command(app.app(), shell::CommandCall{"download_update", Json::object(), "main", [&](CommandResult result) {
                                                   download = std::move(result);
                                                   answered = true;
                                                 }});
  // The first progress event proves that the download is under way, so the following commands meet
  // a busy updater and not one that is about to start.
  app.shell().run_until([&] { return !progress.empty(); }, 10s);
  for (const char* command : {"check_update", "download_update", "install_update"})
    EXPECT_EQ(call(command).error(), "Update beschäftigt.") << command;
  release_stall = true;
  ASSERT_TRUE(app.shell().run_until([&] { return answered.load(); }, 20s));
  EXPECT_TRUE(download) << download.error();
  // The refused commands must not have disturbed the running download, so it still reaches 100
  // percent.
  EXPECT_EQ(progress.back()["progress"], 100);
}

TEST_F(UpdateFlow, UpdateFolderProblemsAreNamed) {
  ASSERT_TRUE(call("check_update"));
  std::filesystem::create_directories(folder() / own_file());  // in the way, and no file to delete
  EXPECT_EQ(call("download_update").error(), "Update-Datei nicht beschreibbar.");
  std::filesystem::remove_all(folder());
  // A regular file now occupies the folder's path, so creating the folder fails, which has its own
  // message.
  write_file(folder(), "a file where the folder belongs");
  EXPECT_EQ(call("download_update").error(), "Update-Cache nicht beschreibbar.");
  // Copied before the variable is removed, because the pointer from getenv need not stay valid
  // after that. With both variables gone there is no place to derive a cache folder from.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::unsetenv("XDG_CACHE_HOME");
  ::unsetenv("HOME");
  EXPECT_EQ(call("download_update").error(), "Update-Cache fehlt.");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (dir.path / "cache").c_str(), 1);
  std::filesystem::remove(folder());

  // The file is made before the download's client; a client that cannot be built leaves no file.
  release_key.reset();  // one key at a time
  // The old key was released first because make_unique builds the new object before the old one
  // would be replaced, and two keys would then exist at once.
  release_key = std::make_unique<tovel::testing::TestReleaseKey>("not a key");
  // Both obstacles are present at once here. The message about the file shows that it is attempted
  // before the client; once the directory is gone, the client's failure comes to light.
  std::filesystem::create_directories(folder() / own_file());
  EXPECT_EQ(call("download_update").error(), "Update-Datei nicht beschreibbar.");
  std::filesystem::remove(folder() / own_file());
  EXPECT_EQ(call("download_update").error(), "Download nicht verfügbar.");
  EXPECT_TRUE(update_files().empty());
  release_key.reset();
  release_key = std::make_unique<tovel::testing::TestReleaseKey>(key.pubkey());

  EXPECT_TRUE(call("download_update")) << "the release stayed through every failure";
}

TEST_F(UpdateFlow, CheckDiscardsAnEarlierDownload) {
  ASSERT_TRUE(call("check_update"));
  ASSERT_TRUE(call("download_update"));
  ASSERT_TRUE(std::filesystem::exists(folder() / own_file()));
  // The download is not executable; only the installer copy made later gets 0700. lstat looks at
  // the entry itself, so a symbolic link could not pass with the mode of its target.
  for (const auto& [path, mode] : {std::pair{folder(), 0700u}, std::pair{folder() / own_file(), 0600u}}) {
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode) << path << ": only the user may use it";
  }
  // A check that finds nothing newer still deletes the earlier download and empties the slot, so
  // an outdated setup cannot be installed afterwards.
  manifest["version"] = "0.4.19";
  EXPECT_EQ(*call("check_update"), Json(nullptr));
  EXPECT_FALSE(std::filesystem::exists(folder() / own_file()));
  EXPECT_EQ(call("install_update").error(), "Kein Update vorhanden.");
}

TEST_F(UpdateFlow, OnlyTheMainWebViewMayUpdate) {
  for (const char* command : {"check_update", "download_update", "install_update"})
    EXPECT_EQ(call(command, "player-1").error(), "Nicht freigegeben.") << command;
  // The refusal must come before any network access, so the server has not seen a single request.
  EXPECT_EQ(fixture->requests(), 0);
}

TEST_F(UpdateFlow, WithoutTheSeamTheFixtureIsNotTrusted) {
  // Pinned to the fixture but with the system's trust store: its certificate is refused.
  trust.reset();
  EXPECT_EQ(call("check_update").error(), "Update-Prüfung fehlgeschlagen.");
}

// The same flow through tovel-invoke, which takes the seam from its environment.
TEST_F(UpdateFlow, ThroughTovelInvokeScript) {
  // The form is host:port=local port. The variables are inherited by the child process and removed
  // after the run, so that later tests in this process do not see them.
  const std::string routes = std::string(kHost) + ":443=" + std::to_string(fixture->port());
  ::setenv("TOVEL_FIXTURE_ROUTES", routes.c_str(), 1);
  ::setenv("TOVEL_FIXTURE_CA", certificates.ca_file.c_str(), 1);
  ::setenv("TOVEL_FIXTURE_UPDATE_PUBKEY", key.pubkey().c_str(), 1);
  // One command per line: webview label, command name and JSON arguments. The third line comes
  // from a player webview and has to be refused without ending the script.
  write_file(dir.path / "script.txt",
             "main check_update {}\nmain download_update {}\nplayer-1 install_update {}\nmain install_update {}\n");
  tovel::testing::run(std::string(TOVEL_BINARY_DIR) + "/tovel-invoke --script < '" + (dir.path / "script.txt").string() +
                      "' > '" + (dir.path / "out.txt").string() + "'");
  for (const char* variable : {"TOVEL_FIXTURE_ROUTES", "TOVEL_FIXTURE_CA", "TOVEL_FIXTURE_UPDATE_PUBKEY"}) ::unsetenv(variable);
  std::istringstream out(read_file(dir.path / "out.txt"));
  std::vector<std::string> lines;
  std::vector<int> percents;
  for (std::string line; std::getline(out, line);) {
    // The prefix "event tovel-update-progress " has 28 characters, and the JSON payload follows
    // it. Events are sorted out here because their number varies, while the remaining lines have
    // fixed positions.
    if (line.starts_with("event tovel-update-progress ")) {
      percents.push_back(Json::parse(line.substr(28))["progress"].get<int>());
    } else {
      lines.push_back(line);
    }
  }
  // Four commands give four answers, and the line with the exit code is the fifth.
  ASSERT_EQ(lines.size(), 5u) << read_file(dir.path / "out.txt");
  EXPECT_TRUE(lines[0].starts_with("ok {\"downloadUrl\":")) << lines[0];
  EXPECT_EQ(lines[1], "ok null");
  EXPECT_EQ(lines[2], "err Nicht freigegeben.");
  EXPECT_EQ(lines[3], "ok null");
  EXPECT_EQ(lines[4], "exit 0");
  ASSERT_FALSE(percents.empty());
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(wait_for_record());
}

}  // namespace
}  // namespace tovel::updater

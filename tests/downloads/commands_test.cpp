// The download commands through the real dispatcher, and the jobs with a fixture transfer.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "downloads/folders.hpp"
#include "downloads/job.hpp"
#include "downloads/metadata.hpp"
#include "downloads/state.hpp"
#include "downloads/storage_budget.hpp"
#include "support/headless_app.hpp"
#include "temp_home.hpp"

namespace tovel::downloads {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds a fresh request that download_start accepts, so a test can change one member and know
// that the answer comes from that change. The tags and seasons members are there to be dropped
// from the stored record.
Json base_request() {
  return Json{{"profile", "guest"},
              {"anime",
               {{"id", "aniworld:naruto"},
                {"title", "Naruto"},
                {"refs", {{"aniworld", "/anime/stream/naruto"}}},
                {"tags", {"x"}},
                {"seasons", Json::array()}}},
              {"season", 1},
              {"episode", 2},
              {"audio", "de"},
              // A private address: the real transfer refuses it at once, without a lookup.
              {"source", {{"url", "https://192.168.1.10/v.mp4"}}}};
}

// The empty pad goes in first so that dump() already counts its key and quotes; after that each
// 'x' adds exactly one byte. If the request then dumps to 300 bytes and size is 65536, the pad
// gets 65236 letters. The request must not be longer than size already, or the unsigned
// subtraction wraps.
void pad_to(Json& request, std::size_t size) {
  request["pad"] = "";
  request["pad"] = std::string(size - request.dump().size(), 'x');
}

// Sends commands through a HeadlessApp and collects the events the shell reports. Jobs run beside
// the test, so events_ and the records on disk are final only after settle().
class Commands : public tovel::testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    app_ = std::make_unique<tovel::testing::HeadlessApp>();
    // The label and event name arrive as views and are copied into strings, since they are read
    // long after this callback has returned.
    app_->shell().set_event_observer([this](std::string_view label, std::string_view event, const Json& payload) {
      events_.push_back({std::string(label), std::string(event), payload});
    });
  }
  // The reverse of SetUp: the app is destroyed before the home it worked in is torn down.
  void TearDown() override {
    app_.reset();
    TempHome::TearDown();
  }
  // The label names the calling window. The default "main" is admitted, while "player-1" is
  // refused with "Nicht freigegeben." before the arguments are looked at.
  CommandResult call(const std::string& command, const Json& args, const std::string& label = "main") {
    return app_->call(label, command, args);
  }
  DownloadState& state() { return app_->app().state<DownloadState>(); }
  fs::path profile_folder(const std::string& profile = "guest") {
    return *profile_download_dir(*downloads_root(), profile);
  }
  // Runs the main thread until the runtime is idle.
  void settle() {
    // The limit of 10 s keeps a stuck job from hanging the test. The drain afterwards is for what
    // is still queued for the main thread when the last job leaves the runtime, such as its final
    // event.
    app_->shell().run_until([&] { return app_->runtime().in_flight() == 0; }, 10s);
    app_->shell().drain();
  }
  // Writes a record straight to disk, past the commands and the table of active jobs, so a test
  // can choose any status, time and id. A media name adds a ten-byte file beside the record. The
  // title takes the first two characters of the id: 32 times 'a' gives "T aa".
  Item plant(const std::string& id, const std::string& status, std::uint64_t created, const std::string& media = "") {
    Item item;
    item.id = id;
    item.anime = Json{{"title", "T " + id.substr(0, 2)}};
    item.audio = "de";
    item.status = status;
    item.createdAt = created;
    fs::path folder = profile_folder() / id;
    fs::create_directories(folder);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this method has to return
    // an Item.
    EXPECT_TRUE(write_metadata(folder, item));
    if (!media.empty()) write_file(folder / media, "0123456789");
    return item;
  }
  struct Event {
    std::string label, name;
    Json payload;
  };
  // A pointer, so that the app can be built after TempHome::SetUp and destroyed before
  // TempHome::TearDown.
  std::unique_ptr<tovel::testing::HeadlessApp> app_;
  std::vector<Event> events_;
};

// Each row makes one change to a valid request and gives the exact text of the refusal. A request
// that is no object at all answers like one without a profile, and 65537 bytes is one more than
// the size that StartKeepsOnlyCheckedMembers gets accepted.
TEST_F(Commands, StartRefusals) {
  using Edit = std::function<void(Json&)>;
  struct Case {
    const char* what;
    // Takes the request by reference, so a row can also replace it as a whole, as the first one
    // does.
    Edit edit;
    const char* error;
  } cases[] = {
      {"not an object", [](Json& r) { r = Json::array(); }, "Profil fehlt."},
      {"no profile", [](Json& r) { r.erase("profile"); }, "Profil fehlt."},
      {"long profile", [](Json& r) { r["profile"] = std::string(513, 'p'); }, "Ungültiges Profil."},
      {"too large", [](Json& r) { pad_to(r, 65537); },
       "Download-Anfrage zu groß."},
      {"no anime", [](Json& r) { r["anime"] = "x"; }, "Anime-Metadaten fehlen."},
      {"numeric year", [](Json& r) { r["anime"]["year"] = 2019; }, "Ungültige Anime-Metadaten."},
      {"title 501", [](Json& r) { r["anime"]["title"] = std::string(501, 't'); }, "Anime-Metadaten zu groß."},
      {"title line feed", [](Json& r) { r["anime"]["title"] = "Naru\nto"; }, "Anime-Metadaten zu groß."},
      {"empty id", [](Json& r) { r["anime"]["id"] = ""; }, "Anime-ID und Titel fehlen."},
      {"no title", [](Json& r) { r["anime"].erase("title"); }, "Anime-ID und Titel fehlen."},
      {"no refs", [](Json& r) { r["anime"].erase("refs"); }, "Quellenreferenzen fehlen."},
      {"aniwatch_s", [](Json& r) { r["anime"]["refs"]["aniwatch_s"] = "/x"; }, "Ungültige Quellenreferenz."},
      {"Aniworld", [](Json& r) { r["anime"]["refs"]["Aniworld"] = "/x"; }, "Ungültige Quellenreferenz."},
      {"ref number", [](Json& r) { r["anime"]["refs"]["filmo"] = 1; }, "Ungültige Quellenreferenz."},
      {"ref query", [](Json& r) { r["anime"]["refs"]["filmo"] = "/x?y"; }, "Unsichere Quellenreferenz."},
      {"101 refs",
       [](Json& r) {
         // Adds aniwatch_s0 to aniwatch_s100 to the reference already in the base request, 102 in
         // all. The number after aniwatch_s matters: the bare name has its own row above and is
         // refused for another reason.
         for (int i = 0; i < 101; ++i) r["anime"]["refs"]["aniwatch_s" + std::to_string(i)] = "/x";
       },
       "Zu viele Quellenreferenzen."},
      {"Film", [](Json& r) { r["anime"]["media_type"] = "Film"; }, "Ungültiger Medientyp."},
      {"mal_id 0", [](Json& r) { r["anime"]["mal_id"] = 0; }, "Ungültige Medien-ID."},
      {"mal_id -5", [](Json& r) { r["anime"]["mal_id"] = -5; }, "Ungültige Medien-ID."},
      {"anilist_id 12.0", [](Json& r) { r["anime"]["anilist_id"] = 12.0; }, "Ungültige Medien-ID."},
      {"33 genres", [](Json& r) { r["anime"]["genres"] = std::vector<std::string>(33, "g"); }, "Ungültige Genres."},
      {"long genre", [](Json& r) { r["anime"]["genres"] = {std::string(81, 'g')}; }, "Ungültige Genres."},
      {"number genre", [](Json& r) { r["anime"]["genres"] = {1}; }, "Ungültige Genres."},
      {"season key -1", [](Json& r) { r["anime"]["mal_ids"] = {{"-1", 3}}; }, "Ungültige Staffelzuordnung."},
      {"season key 65536", [](Json& r) { r["anime"]["mal_ids"] = {{"65536", 3}}; }, "Ungültige Staffelzuordnung."},
      {"empty season key", [](Json& r) { r["anime"]["mal_ids"] = {{"", 3}}; }, "Ungültige Staffelzuordnung."},
      {"season value 0", [](Json& r) { r["anime"]["mal_ids"] = {{"1", 0}}; }, "Ungültige Staffelzuordnung."},
      {"season 10001", [](Json& r) { r["season"] = 10001; }, "Staffel ungültig."},
      {"season text", [](Json& r) { r["season"] = "1"; }, "Staffel ungültig."},
      {"season -0", [](Json& r) { r["season"] = Json::parse("-0"); }, "Staffel ungültig."},
      {"episode 0", [](Json& r) { r["episode"] = 0; }, "Episode ungültig."},
      {"episode 100001", [](Json& r) { r["episode"] = 100001; }, "Episode ungültig."},
      {"audio DE", [](Json& r) { r["audio"] = "DE"; }, "Audiosprache ungültig."},
      {"no source", [](Json& r) { r.erase("source"); }, "Medienquelle fehlt."},
      {"source url number", [](Json& r) { r["source"]["url"] = 1; }, "Medienquelle fehlt."},
      {"source user", [](Json& r) { r["source"]["url"] = "https://u:p@cdn.example.com/v.mp4"; },
       "Medienadresse nicht freigegeben."},
      {"source fragment", [](Json& r) { r["source"]["url"] = "https://cdn.example.com/v.mp4#t"; },
       "Medienadresse nicht freigegeben."},
      {"source space", [](Json& r) { r["source"]["url"] = "https://cdn.example.com/a b"; },
       "Ungültige Medienadresse."},
      {"referer null", [](Json& r) { r["source"]["referer"] = nullptr; }, "Referer ungültig."},
      {"kind MP4", [](Json& r) { r["source"]["kind"] = "MP4"; }, "Medientyp ungültig."},
      {"episodeTitle null", [](Json& r) { r["episodeTitle"] = nullptr; }, "Episodentitel ungültig."},
      {"episodeTitle 501", [](Json& r) { r["episodeTitle"] = std::string(501, 'e'); }, "Episodentitel ungültig."},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so that no edit carries over into the next.
    Json request = base_request();
    c.edit(request);
    auto answer = call("download_start", {{"request", request}});
    // ASSERT, because a request that was accepted has no error for the next line to read.
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(answer.error(), c.error) << c.what;
  }
  // The gate comes before everything, even an invalid request.
  EXPECT_EQ(call("download_start", {{"request", nullptr}}, "player-1").error(), "Nicht freigegeben.");
  // Nothing but the profile folder was made.
  EXPECT_TRUE(fs::is_empty(profile_folder()));
  // A refused request must leave no entry, as entries count towards the limit of two downloads.
  // The lock result is a temporary here and is released at the end of the statement.
  EXPECT_TRUE(state().manager.lock().value()->active.empty());
}

// A start can succeed while parts of the request are left out. The extra members and this backdrop
// vanish from the record, while a cover that does not pass its check stays as an empty string.
TEST_F(Commands, StartKeepsOnlyCheckedMembers) {
  Json request = base_request();
  auto& anime = request["anime"];
  anime["cover"] = "HTTPS://img.example.com/c.jpg";
  anime["year"] = "2019";
  // Season keys may carry a plus sign or leading zeros, and all three entries are kept. The keys
  // -1, 65536 and the empty one are refused in StartRefusals.
  anime["mal_ids"] = {{"1", 5}, {"+2", 6}, {"007", 7}};
  anime["backdrop"] = "https://elsewhere.example/background/medium/tt1234567/img";
  anime["artwork_source"] = {{"name", "Cinemeta / Metahub"},
                             {"url", "https://v3-cinemeta.strem.io/meta/series/tt1234567.json"}};
  anime["refs"]["aniwatch_s12"] = "/x";
  request["episodeTitle"] = "";
  // Zero is a valid season when given as a plain unsigned number, although the parsed text -0 is
  // refused.
  request["season"] = 0u;
  // The padding has to be the last edit, since a later one would move the size off 65536.
  pad_to(request, 65536);  // exactly at the bound
  ASSERT_EQ(request.dump().size(), 65536u);
  auto answer = call("download_start", {{"request", request}});
  ASSERT_TRUE(answer) << answer.error();
  // The command answers as soon as the download is set up and does not wait for the transfer. That
  // is why the answer still says "downloading" with progress 0, although this transfer is bound to
  // fail.
  EXPECT_EQ((*answer)["status"], "downloading");
  EXPECT_EQ((*answer)["progress"], 0);
  EXPECT_EQ((*answer)["episodeTitle"], "");
  std::string id = (*answer)["id"];
  ASSERT_TRUE(is_download_id(id));
  const Json& stored = (*answer)["anime"];
  EXPECT_EQ(stored["cover"], "HTTPS://img.example.com/c.jpg");
  EXPECT_EQ(stored["year"], "2019");
  EXPECT_EQ(stored["mal_ids"].size(), 3u);
  EXPECT_FALSE(stored.contains("backdrop"));
  EXPECT_TRUE(stored.contains("artwork_source"));
  EXPECT_FALSE(stored.contains("tags"));
  EXPECT_FALSE(stored.contains("seasons"));
  EXPECT_TRUE(fs::exists(profile_folder() / id / "metadata.json"));

  // The job ends with the transfer's text in the record and one final event.
  settle();
  auto item = read_metadata(profile_folder() / id);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->status, "error");
  EXPECT_FALSE(item->error.empty());
  // The transfer refuses the private address before it can report progress, so the final event is
  // the only one.
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].label, "main");
  EXPECT_EQ(events_[0].name, "tovel-download-progress");
  EXPECT_EQ(events_[0].payload["profile"], "guest");
  EXPECT_EQ(events_[0].payload["item"]["error"], item->error);
  EXPECT_TRUE(state().manager.lock().value()->active.empty());

  // An empty kept value means that the download starts without its cover. A query, a fragment, a
  // scheme other than http or https, user details and plain text all end that way.
  struct Cover {
    std::string given, kept;
  } covers[] = {{"https://img.example.com/c.jpg?x=1", ""},
                {"https://img.example.com/c.jpg#x", ""},
                {"ftp://img.example.com/c.jpg", ""},
                {"https://user:pw@img.example.com/c.jpg", ""},
                {"no address", ""},
                {"http://img.example.com/c.jpg", "http://img.example.com/c.jpg"}};
  for (const auto& c : covers) {
    Json r = base_request();
    r["anime"]["cover"] = c.given;
    auto started = call("download_start", {{"request", r}});
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ((*started)["anime"]["cover"], c.kept) << c.given;
    // Waits for the job to end before the next round. Jobs still running would count towards the
    // limit of two, and a later start could be refused for that reason.
    settle();
  }
}

// Two entries put in by hand stand for running jobs, which tests the limit without real transfers
// or timing. Erasing one frees a place, and the next start goes through.
TEST_F(Commands, AtMostTwoRunning) {
  {
    // The guard has a block of its own so that the table is unlocked again before the command
    // needs it.
    auto table = state().manager.lock();
    (*table)->active["a"] = std::make_shared<std::atomic<bool>>(false);
    (*table)->active["b"] = std::make_shared<std::atomic<bool>>(false);
  }
  EXPECT_EQ(call("download_start", {{"request", base_request()}}).error(), "Höchstens zwei gleichzeitige Downloads.");
  state().manager.lock().value()->active.erase("a");
  EXPECT_TRUE(call("download_start", {{"request", base_request()}}));
  settle();
}

// Valid records are listed newest first, and broken or foreign folders are passed over in silence.
// A record that says "downloading" but has no active entry becomes an error. A link with a valid
// id as its name is treated more strictly and fails the whole list.
TEST_F(Commands, ListingRestartRuleAndBrokenFolders) {
  // A profile without downloads gives an empty array, not null and not an error.
  EXPECT_EQ(*call("download_list", {{"profile", "fresh"}}), Json::array());
  std::string running(32, 'a'), older(32, 'b'), newest(32, 'c');
  // The times 100, 300 and 200 are chosen so that the expected order 300, 200, 100 matches neither
  // the ids nor the order of planting.
  plant(older, "ready", 100);
  plant(newest, "ready", 300);
  // No entry in active goes with this record, which is how a download cut off by the end of the
  // program looks afterwards.
  plant(running, "downloading", 200);
  // Broken or foreign entries beside the good ones.
  write_file(profile_folder() / std::string(32, 'd') / "metadata.json", "{not json");
  plant(std::string(32, 'e'), "ready", 400);
  fs::rename(profile_folder() / std::string(32, 'e'), profile_folder() / std::string(32, 'f'));  // id differs
  // Two near misses of a download id, one in capitals and one with 31 characters.
  fs::create_directories(profile_folder() / std::string(32, 'A'));
  fs::create_directories(profile_folder() / std::string(31, 'a'));
  fs::create_directories(profile_folder() / ".removed-x");
  write_file(profile_folder() / ".removed-deep" / "index-part-0.bin", "0123");
  write_file(profile_folder() / ".removed-deep" / "nested" / "more" / "index.m3u8", "#EXTM3U\n");
  // A left-over name that is a link: the link goes, what it points at stays.
  write_file(base_ / "outside" / "keep.bin", "keep");
  fs::create_directory_symlink(base_ / "outside", profile_folder() / ".removed-link");

  // The second round meets the record that the first has already rewritten and must give the same
  // list.
  for (int round = 0; round < 2; ++round) {
    auto list = call("download_list", {{"profile", "guest"}});
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0]["id"], newest);
    EXPECT_EQ((*list)[1]["id"], running);
    EXPECT_EQ((*list)[1]["status"], "error");
    EXPECT_EQ((*list)[1]["error"], "Download wurde unterbrochen.");
    EXPECT_EQ((*list)[2]["id"], older);
    // Reads the file again to show that the change was stored and not just put into the answer.
    EXPECT_EQ(read_metadata(profile_folder() / running)->error, "Download wurde unterbrochen.");
  }
  settle();
  // Left-overs need not be gone when the list returns, so settle() comes first. symlink_status
  // looks at the name itself; a plain exists would follow the link and report a dangling one as
  // absent.
  for (const char* left : {".removed-x", ".removed-deep", ".removed-link"})  // left-overs are deleted
    EXPECT_FALSE(fs::exists(fs::symlink_status(profile_folder() / left))) << left;
  EXPECT_TRUE(fs::exists(base_ / "outside" / "keep.bin"));

  // A download that runs is listed as its record stands.
  std::string live(32, '1');
  plant(live, "downloading", 500);
  // The entry under this folder's key marks the download as running, so its status is left alone.
  // Created at 500, it is the newest and comes at index 0.
  state().manager.lock().value()->active[download_key(profile_folder() / live)] =
      std::make_shared<std::atomic<bool>>(false);
  EXPECT_EQ((*call("download_list", {{"profile", "guest"}}))[0]["status"], "downloading");

  fs::create_directories(base_ / "elsewhere");
  // Comes near the end because no list of this profile succeeds once the link is there.
  fs::create_directory_symlink(base_ / "elsewhere", profile_folder() / std::string(32, '9'));
  EXPECT_EQ(call("download_list", {{"profile", "guest"}}).error(), "Unsicherer Download.");
  EXPECT_EQ(call("download_list", {{"profile", "guest"}}, "player-1").error(), "Nicht freigegeben.");
}

// Opening checks the form of the id, then that the download exists, then that it is ready; the
// unfinished one has its media file and is refused all the same. The table has a single server
// slot, so opening the second download takes the place of the first.
TEST_F(Commands, OpenAndServerSlot) {
  std::string first(32, 'a'), second(32, 'b'), unfinished(32, 'c');
  plant(first, "ready", 1, "media.mp4");
  Item other = plant(second, "ready", 2, "media.mp4");
  // A title that is not a string cannot be shown, and opening this download falls back to
  // "Offline".
  other.anime = Json{{"title", 5}};
  ASSERT_TRUE(write_metadata(profile_folder() / second, other));
  plant(unfinished, "error", 3, "media.mp4");
  EXPECT_EQ(call("download_open", {{"profile", "guest"}, {"id", "ABC"}}).error(), "Ungültiger Download.");
  EXPECT_EQ(call("download_open", {{"profile", "guest"}, {"id", std::string(32, 'e')}}).error(), "Download fehlt.");
  EXPECT_EQ(call("download_open", {{"profile", "guest"}, {"id", unfinished}}).error(),
            "Download ist nicht vollständig.");

  auto opened = call("download_open", {{"profile", "guest"}, {"id", first}});
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)["title"], "T aa");
  std::string url = (*opened)["url"];
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(url.ends_with("/player.html"));
  auto again = call("download_open", {{"profile", "guest"}, {"id", second}});
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["title"], "Offline");
  {
    // The block releases the table before download_remove needs it.
    auto table = state().manager.lock();
    ASSERT_TRUE((*table)->server);
    EXPECT_EQ((*table)->server->folder(), profile_folder() / second);
  }
  // Removing another download keeps the server; removing the served one stops it.
  EXPECT_EQ(*call("download_remove", {{"profile", "guest"}, {"id", first}}), Json(nullptr));
  EXPECT_TRUE(state().manager.lock().value()->server.has_value());
  EXPECT_EQ(*call("download_remove", {{"profile", "guest"}, {"id", second}}), Json(nullptr));
  EXPECT_FALSE(state().manager.lock().value()->server.has_value());
  // Removing an id without a folder answers null as well, so a repeated removal is no error.
  EXPECT_EQ(*call("download_remove", {{"profile", "guest"}, {"id", std::string(32, 'e')}}), Json(nullptr));
  settle();
}

// Removal sets the job's cancel flag first and takes the storage lock second. A write in progress
// can therefore finish before the folder goes, and a later one finds the flag set.
TEST_F(Commands, RemovalUnderTheStorageLock) {
  std::string id(32, 'a');
  plant(id, "downloading", 1, "media.mp4");
  fs::path folder = profile_folder() / id;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  state().manager.lock().value()->active[download_key(folder)] = flag;
  // A remembered size for the profile. The removal must forget it, or the total would go on
  // counting bytes that are deleted.
  state().storage->lock().value()->folder_bytes[profile_folder()] = 10;

  // While a media write holds the storage lock, the removal waits for it.
  std::atomic<bool> held{false};
  // Plays a job in the middle of a write. While it holds the lock, the removal should have set the
  // flag but not yet touched the folder.
  std::thread writer([&] {
    auto storage = state().storage->lock();
    // Set after the lock is taken, so the removal on the main thread cannot get there first.
    held = true;
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(flag->load());  // the flag is set before the removal takes the lock
    EXPECT_TRUE(fs::exists(folder));
  });
  while (!held) std::this_thread::sleep_for(1ms);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(*call("download_remove", {{"profile", "guest"}, {"id", id}}), Json(nullptr));
  // The clock starts shortly after the lock is taken, so the wait is somewhat less than 300 ms;
  // 200 ms leaves room for that delay.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
  writer.join();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(*call("download_list", {{"profile", "guest"}}), Json::array());
  settle();
  // After settle() not even a left-over with a .removed- name remains.
  EXPECT_TRUE(fs::is_empty(profile_folder()));
  EXPECT_FALSE(state().storage->lock().value()->folder_bytes.contains(profile_folder()));
  // The entry stays until its job ends.
  EXPECT_TRUE(state().manager.lock().value()->active.contains(download_key(folder)));

  // A broken storage lock refuses the removal and deletes nothing.
  plant(id, "ready", 1, "media.mp4");
  // Leaving the block through an exception while the guard is held breaks the lock, and later
  // attempts to take it fail. Nothing here mends it, so this part stands at the end of the test.
  try {
    auto storage = state().storage->lock();
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(call("download_remove", {{"profile", "guest"}, {"id", id}}).error(), "Speicher gesperrt.");
  EXPECT_TRUE(fs::exists(folder / "metadata.json"));
}

// A broken table lock stops all four commands, so none of them works on a table that may be half
// changed. The texts differ by command.
TEST_F(Commands, BrokenStateLock) {
  try {
    auto table = state().manager.lock();
    throw 1;
  } catch (int) {
  }
  Json id = {{"profile", "guest"}, {"id", std::string(32, 'a')}};
  // plant does not use the table and still works. With a complete download on disk, the refusals
  // below can come from the lock alone and not from a missing record.
  plant(std::string(32, 'a'), "ready", 1, "media.mp4");
  EXPECT_EQ(call("download_list", {{"profile", "guest"}}).error(), "Download-Liste gesperrt.");
  EXPECT_EQ(call("download_open", id).error(), "Offline-Player gesperrt.");
  EXPECT_EQ(call("download_remove", id).error(), "Download gesperrt.");
  EXPECT_EQ(call("download_start", {{"request", base_request()}}).error(), "Download gesperrt.");
}

// Jobs, with a fixture in place of the media transfer.
class Jobs : public Commands {
 protected:
  // Sets up what a started download has: a record that says "downloading" and an active entry. The
  // job and the entry share one cancel flag, so download_remove reaches the transfer through
  // ctx.cancel.
  DownloadJob make_job(const std::string& id) {
    Item item = plant(id, "downloading", 1);
    DownloadJob job;
    job.app = &app_->app();
    job.state = &state();
    job.profile = "guest";
    job.item = item;
    job.profile_folder = profile_folder();
    job.folder = profile_folder() / id;
    job.key = download_key(job.folder);
    job.kind = "auto";
    job.cancel = std::make_shared<std::atomic<bool>>(false);
    job.storage_lock = state().storage;
    state().manager.lock().value()->active[job.key] = job.cancel;
    return job;
  }
  // Works on a copy of the job, because the tests move the original into run_download_job.
  bool entry_gone(const DownloadJob& job) { return !state().manager.lock().value()->active.contains(job.key); }
};

// The remembered total of 0 is older than the record. If metadata.json takes 200 bytes, the cap is
// 199: a total of 0 would pass, while one that counts the record is refused even with no further
// bytes asked for.
TEST_F(Jobs, FolderCapCountsTheNewRecord) {
  DownloadJob job = make_job(std::string(32, 'a'));
  // A total measured before this download's metadata.json was written.
  state().storage->lock().value()->folder_bytes[profile_folder()] = 0;
  const std::uint64_t on_disk = folder_size(profile_folder());
  ASSERT_GT(on_disk, 0u);
  std::optional<Result<void>> checked;
  // The lambda writes to checked through a reference, so the test has to settle before it reads
  // the value or returns. The outer optional tells a transfer that never ran from one whose budget
  // check failed.
  run_download_job(std::move(job), {}, [&](const DownloadJob&, TransferContext& ctx) -> Result<void> {
    auto env = std::make_shared<MediaEnvironment>();
    env->limits.folder_bytes = on_disk - 1;
    // Reports 2^40 free bytes whatever the disk holds, so a full disk cannot be what causes the
    // refusal.
    env->free_space = [](const fs::path&) { return std::optional<std::uint64_t>(1ULL << 40); };
    ctx.environment = env;
    checked = check_storage_budget(ctx, 0);
    return {};
  });
  settle();
  ASSERT_TRUE(checked);
  ASSERT_FALSE(*checked);
  EXPECT_EQ(checked->error(), "Download-Speichergrenze erreicht.");
}

// A total of 0 gives 0 and no division by zero. Finished or overfull counts stop at 99, since 100
// is kept for the final record of a download that succeeded.
TEST(JobProgress, Percent) {
  EXPECT_EQ(progress_percent(5, 0), 0u);
  EXPECT_EQ(progress_percent(5, 10), 50u);
  EXPECT_EQ(progress_percent(10, 10), 99u);
  EXPECT_EQ(progress_percent(20, 10), 99u);
  // The product with 100 does not fit in 64 bits and is held at UINT64_MAX, which divided by a
  // tenth of itself gives 10. A wrapped product would be 2^64 - 100 and give 9.
  EXPECT_EQ(progress_percent(UINT64_MAX, UINT64_MAX / 10), 10u);  // saturated, not wrapped
}

// Four things happen but three events arrive: the first progress report, the status text and the
// end. The second report falls within the throttle interval and is dropped.
TEST_F(Jobs, SuccessWithThrottledProgress) {
  DownloadJob job = make_job(std::string(32, 'a'));
  // The original is moved into the run, so the copy keeps the folder and the key for the checks
  // afterwards.
  DownloadJob copy = job;
  run_download_job(std::move(job), {}, [](const DownloadJob&, TransferContext& ctx) -> Result<void> {
    ctx.on_progress(1, 10);  // at once
    ctx.on_progress(2, 10);  // dropped: within 400 ms
    // Status texts are not held back by the progress throttle. They travel in the item's error
    // field, which a successful end clears again.
    ctx.on_status("Verbindung unterbrochen. Wiederaufnahme läuft …");
    // The final record takes its total from here: totalBytes is 10 although the last report sent
    // said 1.
    ctx.written = 10;
    return {};
  });
  settle();
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(events_[0].payload["item"]["progress"], 10);
  EXPECT_EQ(events_[0].payload["item"]["downloadedBytes"], 1);
  EXPECT_EQ(events_[1].payload["item"]["error"], "Verbindung unterbrochen. Wiederaufnahme läuft …");
  EXPECT_EQ(events_[1].payload["item"]["downloadedBytes"], 1);
  const Json& last = events_[2].payload["item"];
  EXPECT_EQ(last["status"], "ready");
  EXPECT_EQ(last["progress"], 100);
  EXPECT_EQ(last["error"], "");
  EXPECT_EQ(last["totalBytes"], 10);
  EXPECT_EQ(read_metadata(copy.folder)->status, "ready");
  EXPECT_TRUE(entry_gone(copy));
}

// The status text and the failure share the error field, and the failure has to win. The record
// keeps how far the transfer got: 3 of 10 bytes, or 30 percent.
TEST_F(Jobs, FailureAfterStatusKeepsTheFailure) {
  DownloadJob job = make_job(std::string(32, 'a'));
  DownloadJob copy = job;
  run_download_job(std::move(job), {}, [](const DownloadJob&, TransferContext& ctx) -> Result<void> {
    ctx.on_progress(3, 10);
    ctx.on_status("Verbindung unterbrochen. Wiederaufnahme läuft …");
    ctx.written = 3;
    return fail("Quelle nicht erreichbar.");
  });
  settle();
  auto item = read_metadata(copy.folder);
  EXPECT_EQ(item->status, "error");
  EXPECT_EQ(item->error, "Quelle nicht erreichbar.");
  EXPECT_EQ(item->progress, 30u);
  EXPECT_EQ(item->downloadedBytes, 3u);
  EXPECT_TRUE(entry_gone(copy));
}

// The job reaches its limit while the transfer is still looping. The time limit is what gets
// recorded, and neither the late status nor the transfer's own failure may replace it.
TEST_F(Jobs, TimeLimitStopsTheTransfer) {
  DownloadJob job = make_job(std::string(32, 'a'));
  DownloadJob copy = job;
  // Shared pointers captured by value, so the counters live as long as the transfer holds them,
  // whenever it ends.
  auto writes_after_end = std::make_shared<std::atomic<int>>(0);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  JobLimits limits;
  limits.time_limit = 200ms;
  run_download_job(std::move(job), limits, [=](const DownloadJob& j, TransferContext& ctx) -> Result<void> {
    // Writes as the transfers do: under the storage lock, refusing once cancelled.
    for (;;) {
      {
        auto storage = ctx.storage_lock->lock();
        // The flag is read under the same lock as the write. If it were read before, the job could
        // end between the check and the write.
        if (ctx.cancel->load()) break;
        ctx.written += 1;
        // With the lock held and the flag unset, the record must still say "downloading". A count
        // above 0 would mean that the job ended without first stopping the writes.
        if (read_metadata(j.folder)->status != "downloading") ++*writes_after_end;
      }
      std::this_thread::sleep_for(5ms);
    }
    ctx.on_status("late");  // after the job's end: ignored
    *finished = true;
    return fail("Download abgebrochen.");
  });
  settle();
  // Shows that settle() waited for the transfer to return as well, not just for the record to be
  // closed.
  EXPECT_TRUE(finished->load());
  auto item = read_metadata(copy.folder);
  EXPECT_EQ(item->status, "error");
  EXPECT_EQ(item->error, "Download-Zeitlimit erreicht.");
  EXPECT_GT(item->downloadedBytes, 0u);
  EXPECT_EQ(*writes_after_end, 0);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].payload["item"]["error"], "Download-Zeitlimit erreicht.");
  EXPECT_TRUE(entry_gone(copy));
}

// The transfer loops until the flag is set, so it is the removal that ends it. The job must then
// send no final event and write no record, which would bring the deleted folder back.
TEST_F(Jobs, RemovedWhileRunning) {
  DownloadJob job = make_job(std::string(32, 'a'));
  DownloadJob copy = job;
  run_download_job(std::move(job), {}, [](const DownloadJob&, TransferContext& ctx) -> Result<void> {
    while (!ctx.cancel->load()) std::this_thread::sleep_for(5ms);
    return fail("Download abgebrochen.");
  });
  EXPECT_EQ(*call("download_remove", {{"profile", "guest"}, {"id", copy.item.id}}), Json(nullptr));
  settle();
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(entry_gone(copy));
  EXPECT_TRUE(fs::is_empty(profile_folder()));
}

}  // namespace
}  // namespace tovel::downloads

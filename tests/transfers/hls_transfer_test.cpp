// The HLS transfer against ffmpeg-made presentations (a master with 1080p and
// 720p variants and an audio rendition, in TS and fMP4) served by the
// loopback media fixture.
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "downloads/fetch_media.hpp"
#include "downloads/media_file.hpp"
#include "downloads/hls_playlist.hpp"
#include "media_fixture.hpp"
#include "transfer_fakes.hpp"

namespace tovel::downloads {
namespace {

using testing::FakeClock;
using testing::MediaFixture;
using testing::Served;
using testing::Download;
using testing::TempFolder;
using testing::read_file;

// Makes an HLS set with ffmpeg under `root`: master.m3u8 and v0 (1080p), v1 (720p), v2 (audio).
bool make_hls(const std::filesystem::path& root, const std::string& segment_type) {
  // The folders must exist before the command runs: it changes into root and writes into v0 to v2
  // by relative paths.
  for (const char* sub : {"v0", "v1", "v2"}) std::filesystem::create_directories(root / sub);
  const std::string extension = segment_type == "fmp4" ? "m4s" : "ts";
  // The %v in the file names counts the entries of -var_stream_map, so v0 is 1080p, v1 is 720p and
  // v2 is the audio. The filter labels are a separate naming: [v1] is the 1080p picture and ends
  // up in folder v0. With 25 frames a second and a keyframe every 25 frames, each second can start
  // a new segment. The root path stands in single quotes and must not contain one itself.
  const std::string command =
      "cd '" + root.string() +
      "' && ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=3 "
      "-f lavfi -i sine=frequency=440:duration=3 "
      "-filter_complex '[0:v]split=2[v1][v2];[v2]scale=1280:720[v2o]' -map '[v1]' -map '[v2o]' -map 1:a "
      "-c:v libx264 -preset ultrafast -g 25 -c:a aac -b:a 64k -b:v:0 3000k -b:v:1 1500k "
      "-f hls -hls_time 1 -hls_playlist_type vod -hls_segment_type " +
      segment_type +
      " -var_stream_map 'v:0,agroup:aud v:1,agroup:aud a:0,agroup:aud' -master_pl_name master.m3u8 "
      "-hls_segment_filename 'v%v/seg%d." +
      extension + "' 'v%v/index.m3u8'";
  // A missing ffmpeg also gives a non-zero status, which then fails the suite's setup.
  return std::system(command.c_str()) == 0;
}

// The files a media playlist names, in order.
std::vector<std::string> referenced_files(const std::string& playlist) {
  std::vector<std::string> names;
  for (const auto& line : split_playlist_lines(playlist)) {
    // Taking the map's URI in its place keeps the initialisation file ahead of the segments, in
    // the order the reader numbers them. The tag must carry a URI, as the result is dereferenced
    // unchecked.
    if (line.starts_with("#EXT-X-MAP:")) names.push_back(*hls_attribute(line, "URI"));
    else if (!line.empty() && !line.starts_with('#')) names.push_back(line);
  }
  return names;
}

class HlsTransfer : public ::testing::TestWithParam<std::string> {
 protected:
  // Both sets are encoded once for the suite, and the tests only read them.
  static void SetUpTestSuite() {
    for (const char* type : {"mpegts", "fmp4"}) ASSERT_TRUE(make_hls(sets().path() / type, type)) << type;
  }
  static TempFolder& sets() {
    // A local static is built on first use and lasts until the program ends, so setup and all
    // tests see the same folder.
    static TempFolder folder;
    return folder;
  }
  void SetUp() override {
    fixture.route("cdn.example");
    // The files are copied into the fixture's memory. Changing a served file later leaves the one
    // on disk intact, which the test compares against.
    fixture.serve_folder(sets().path() / GetParam(), "cdn.example/hls/");
  }
  std::filesystem::path source() const { return sets().path() / GetParam(); }
  MediaFixture fixture;
};

TEST_P(HlsTransfer, StoresThe1080pVariantWithItsAudio) {
  Download download;
  // The first 1080p segment breaks off once: it is fetched again from its first byte.
  fixture.change(GetParam() == "fmp4" ? "cdn.example/hls/v0/seg0.m4s" : "cdn.example/hls/v0/seg0.ts",
                 [](Served& s) { s.cut_once_at = 100; });
  // The cut segment was announced with its full length, so stopping after 100 bytes counts as a
  // broken connection. The fixture clears the cut as it answers, and the second request receives
  // the whole file.
  const auto result = download.fetch("http://cdn.example/hls/master.m3u8");
  ASSERT_TRUE(result) << result.error();

  EXPECT_EQ(read_file(download.folder / "index.m3u8"), offline_master_playlist("index", true));
  // This adds up the master, both playlists and every part. The comparison with ctx.written below
  // therefore also shows that the 100 bytes of the broken attempt are not counted twice.
  std::uint64_t stored_bytes = read_file(download.folder / "index.m3u8").size();
  for (const auto& [base, variant] : {std::pair{"index-video", "v0"}, std::pair{"index-audio", "v2"}}) {
    const std::string playlist = read_file(download.folder / (std::string(base) + ".m3u8"));
    ASSERT_TRUE(playlist.ends_with("#EXT-X-ENDLIST\n")) << playlist;
    stored_bytes += playlist.size();
    const auto stored = referenced_files(playlist);
    const auto original = referenced_files(read_file(source() / variant / "index.m3u8"));
    // The loop indexes both lists with one counter, so unequal sizes must stop the test first.
    ASSERT_EQ(stored.size(), original.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
      // Numbering starts at 0 for each playlist; only the base name keeps video and audio parts
      // apart.
      EXPECT_EQ(stored[i], std::string(base) + "-part-" + std::to_string(i) + ".bin");
      const std::string bytes = read_file(download.folder / stored[i]);
      EXPECT_EQ(bytes, read_file(source() / variant / original[i])) << stored[i];
      stored_bytes += bytes.size();
    }
  }
  EXPECT_EQ(download.ctx.written, stored_bytes);
  // The segment answers carry lengths, but these are sizes of single files, so no total is
  // reported for the download.
  EXPECT_EQ(download.ctx.expected_total, 0u);
  EXPECT_NE(std::find(download.statuses.begin(), download.statuses.end(),
                      "Verbindung unterbrochen. Wiederaufnahme läuft …"),
            download.statuses.end());
  // The interruption message must not stay behind once the download has recovered.
  EXPECT_EQ(download.statuses.back(), "");
  // The 720p variant was never fetched.
  for (const auto& seen : fixture.seen()) EXPECT_FALSE(seen.path.starts_with("/hls/v1/")) << seen.path;
}

// The values double as folder names under sets() and must match the types encoded in
// SetUpTestSuite.
INSTANTIATE_TEST_SUITE_P(SegmentTypes, HlsTransfer, ::testing::Values("mpegts", "fmp4"));

class HlsRefusals : public ::testing::Test {
 protected:
  void SetUp() override { fixture.route("cdn.example"); }
  void playlist(const std::string& path, const std::string& text) {
    fixture.serve("cdn.example" + path, {.body = text, .content_type = "application/vnd.apple.mpegurl"});
  }
  MediaFixture fixture;
};

TEST_F(HlsRefusals, ServedPlaylistsAndParts) {
  const std::string segment(400, 'G');
  fixture.serve("cdn.example/seg.ts", {.body = segment, .content_type = "video/mp2t"});
  fixture.serve("cdn.example/html.ts", {.body = "<html></html>", .content_type = "text/html; charset=utf-8"});
  // The content type claims video, so only a look at the bytes past the leading spaces can expose
  // the page.
  fixture.serve("cdn.example/doctype.ts", {.body = "   <!DOCTYPE html><html>", .content_type = "video/mp2t"});
  // Eleven bytes and the twelve below mark the limit: 11 is refused as an invalid media file, 12
  // is stored.
  fixture.serve("cdn.example/short.ts", {.body = "12345678901", .content_type = "video/mp2t"});
  fixture.serve("cdn.example/twelve.ts", {.body = "123456789012", .content_type = "video/mp2t"});
  const std::string media_head = "#EXTM3U\n#EXTINF:2,\n";
  // The chain d0 to d4 fixes the permitted depth. From d1, three masters lead to the media
  // playlist and the download works; from d0 there are four and it fails. The self-referring list
  // runs into the same limit.
  playlist("/cycle.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=640x360\ncycle.m3u8\n");
  playlist("/d0.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=640x360\nd1.m3u8\n");
  playlist("/d1.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=640x360\nd2.m3u8\n");
  playlist("/d2.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=640x360\nd3.m3u8\n");
  playlist("/d3.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=640x360\nd4.m3u8\n");
  playlist("/d4.m3u8", media_head + "seg.ts\n#EXT-X-ENDLIST\n");
  playlist("/nested-audio.m3u8",
           "#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=640x360\nwith-audio.m3u8\n");
  // An audio group is refused here only because another master leads to this one.
  playlist("/with-audio.m3u8",
           "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"d4.m3u8\"\n"
           "#EXT-X-STREAM-INF:RESOLUTION=640x360,AUDIO=\"a\"\nd4.m3u8\n");
  playlist("/html.m3u8", media_head + "html.ts\n#EXT-X-ENDLIST\n");
  playlist("/doctype.m3u8", media_head + "doctype.ts\n#EXT-X-ENDLIST\n");
  playlist("/short.m3u8", media_head + "short.ts\n#EXT-X-ENDLIST\n");
  playlist("/twelve.m3u8", media_head + "twelve.ts\n#EXT-X-ENDLIST\n");
  // Leading space is skipped when recognising a playlist, so this one gets as far as the
  // first-line check. The byte-order mark below is no space, and that list is already turned away
  // as not being HLS.
  playlist("/blank-first.m3u8", "\n#EXTM3U\n#EXTINF:2,\nseg.ts\n#EXT-X-ENDLIST\n");
  playlist("/bom.m3u8", "\xEF\xBB\xBF#EXTM3U\n");
  // The single byte E9 followed by a line feed is not valid UTF-8.
  playlist("/latin1.m3u8", "#EXTM3U\n#EXTINF:2,Caf\xE9\nseg.ts\n#EXT-X-ENDLIST\n");
  playlist("/private-segment.m3u8", media_head + "http://192.168.1.10/seg.ts\n#EXT-X-ENDLIST\n");
  // "#EXTM3U\n" takes 8 bytes, so this body is exactly 2,000,000 bytes long. It passes the size
  // check and fails later for lack of an end tag; the next one is a single byte longer and fails
  // on size.
  playlist("/exact.m3u8", "#EXTM3U\n" + std::string(2'000'000 - 8, '#'));
  playlist("/over.m3u8", "#EXTM3U\n" + std::string(2'000'000 - 7, '#'));
  // The size limit is reported before the content is judged: this video is "zu groß", whereas the
  // small seg.ts is called no HLS list.
  fixture.serve("cdn.example/video.mp4", {.body = std::string(2'100'000, 'v')});

  const struct {
    const char* path;
    const char* kind;
    const char* error;  // nullptr: stored
  } cases[] = {
      {"/cycle.m3u8", "hls", "HLS-Verweis zu tief oder zyklisch."},
      {"/d0.m3u8", "hls", "HLS-Verweis zu tief oder zyklisch."},
      {"/d1.m3u8", "hls", nullptr},
      {"/nested-audio.m3u8", "hls", "Verschachtelte HLS-Audiospuren nicht unterstützt."},
      {"/html.m3u8", "hls", "Quelle liefert keine Mediendatei."},
      {"/doctype.m3u8", "hls", "Quelle ist keine unterstützte Mediendatei."},
      {"/short.m3u8", "hls", "Leere oder ungültige Mediendatei."},
      {"/twelve.m3u8", "hls", nullptr},
      {"/blank-first.m3u8", "hls", "HLS-Liste ungültig."},
      {"/bom.m3u8", "hls", "Quelle ist keine HLS-Liste."},
      {"/latin1.m3u8", "hls", "HLS-Liste ungültig."},
      {"/private-segment.m3u8", "hls", "Private Medienadressen sind nicht freigegeben."},
      {"/exact.m3u8", "hls", "Live-HLS kann nicht offline gespeichert werden."},
      {"/over.m3u8", "hls", "HLS-Liste zu groß."},
      {"/video.mp4", "hls", "HLS-Liste zu groß."},
      {"/seg.ts", "hls", "Quelle ist keine HLS-Liste."},
  };
  for (const auto& c : cases) {
    const auto before = fixture.seen().size();
    Download download;
    const auto result = download.fetch(std::string("http://cdn.example") + c.path, c.kind);
    if (c.error) {
      ASSERT_FALSE(result) << c.path;
      EXPECT_EQ(result.error(), c.error) << c.path;
      // A refused download must leave no index.m3u8 that could pass for a finished copy.
      EXPECT_FALSE(std::filesystem::exists(download.folder / "index.m3u8")) << c.path;
    } else {
      EXPECT_TRUE(result) << c.path << ": " << result.error();
      EXPECT_TRUE(std::filesystem::exists(download.folder / "index.m3u8")) << c.path;
    }
    EXPECT_EQ(download.clock.slept().count(), 0) << c.path;  // none of these is retried
    (void)before;
  }
}

TEST_F(HlsRefusals, FileLimitHoldsForTheWholeDownload) {
  fixture.serve("cdn.example/seg.ts", {.body = std::string(20, 'G'), .content_type = "video/mp2t"});
  std::string media = "#EXTM3U\n";
  for (int i = 0; i < 6; ++i) media += "#EXTINF:1,\nseg.ts?n=" + std::to_string(i) + "\n";
  media += "#EXT-X-ENDLIST\n";
  // The fixture looks files up by host and full request target, query included, so each address
  // needs its own entry.
  for (int i = 0; i < 6; ++i) fixture.serve("cdn.example/seg.ts?n=" + std::to_string(i), {.body = std::string(20, 'G')});
  playlist("/six.m3u8", media);
  Download download;
  // The count carries on from here: parts 0 to 4 bring it to 10,000, and the sixth file is
  // refused. What was stored before the limit stays in the folder, as the checks below show.
  download.ctx.segment_count = 9'995;  // as if earlier playlists of this download stored that many
  const auto result = download.fetch("http://cdn.example/six.m3u8", "hls");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Zu viele HLS-Segmente.");
  EXPECT_TRUE(std::filesystem::exists(download.folder / "index-part-4.bin"));
  EXPECT_FALSE(std::filesystem::exists(download.folder / "index-part-5.bin"));
}

// A stand-in device shared with the flush hook: counts the flushes that came
// and went, and the most at once.
struct FlushGate {
  // Guards all the fields. enter() and leave() do not lock it themselves, so the caller must
  // already hold it.
  std::mutex mutex;
  std::condition_variable changed;
  int entered = 0;
  int left = 0;
  int most = 0;
  bool released = false;
  void enter() {
    ++entered;
    // entered - left is the number of flushes in progress; the highest value is kept and never
    // falls.
    most = std::max(most, entered - left);
    changed.notify_all();
  }
  void leave() {
    ++left;
    changed.notify_all();
  }
};

// Eight segments, each file flushed through the injected hook.
class HlsFlushes : public HlsRefusals {
 protected:
  void SetUp() override {
    // The base setup adds the route for cdn.example, without which the segments could not be
    // reached.
    HlsRefusals::SetUp();
    std::string media = "#EXTM3U\n";
    for (int i = 0; i < 8; ++i) {
      media += "#EXTINF:1,\nseg.ts?n=" + std::to_string(i) + "\n";
      fixture.serve("cdn.example/seg.ts?n=" + std::to_string(i),
                    {.body = std::string(5'000, 'G'), .content_type = "video/mp2t"});
    }
    playlist("/eight.m3u8", media + "#EXT-X-ENDLIST\n");
  }
};

TEST_F(HlsFlushes, AFailedFlushFailsTheDownloadBeforeAnyPlaylist) {
  for (const int failing : {0, 3, 7}) {  // the first, one in the middle, the last
    Download download;
    // Shared: a flush still running when the download gives up ends on the flusher's thread.
    auto calls = std::make_shared<std::atomic<int>>(0);
    // The post-increment yields the old value, so failing = 3 hits the fourth call. That file is
    // not synced at all, since && stops at the first false.
    download.env->flush_file = [calls, failing](MediaFile& file) { return (*calls)++ != failing && file.sync(); };
    const auto result = download.fetch("http://cdn.example/eight.m3u8", "hls");
    ASSERT_FALSE(result) << failing;
    EXPECT_EQ(result.error(), "Mediendatei nicht speicherbar.") << failing;
    EXPECT_FALSE(std::filesystem::exists(download.folder / "index.m3u8")) << failing;
  }
}

TEST_F(HlsFlushes, EveryFileIsFlushedBeforeThePlaylist) {
  Download download;
  std::atomic<int> calls = 0;
  bool playlist_before_flushes = false;
  download.env->flush_file = [&](MediaFile& file) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // slower than the loopback fetch
    if (std::filesystem::exists(download.folder / "index.m3u8")) playlist_before_flushes = true;
    ++calls;
    return file.sync();
  };
  const auto result = download.fetch("http://cdn.example/eight.m3u8", "hls");
  ASSERT_TRUE(result) << result.error();
  // Eight calls for eight segments: the playlist itself does not pass through this hook.
  EXPECT_EQ(calls, 8);
  EXPECT_FALSE(playlist_before_flushes);
}

TEST_F(HlsFlushes, SeveralFlushesRunAtOnce) {
  Download download;
  auto gate = std::make_shared<FlushGate>();
  // Each flush waits for a second one to start (once at most 10 s, so a serial flusher fails rather than hangs).
  download.env->flush_file = [gate](MediaFile& file) {
    std::unique_lock lock(gate->mutex);
    gate->enter();
    // Waiting gives up the mutex, which lets a second flush enter and raise most to 2. As most
    // never falls, the remaining flushes then pass at once. With a serial flusher the first wait
    // times out and sets released, so the test loses 10 seconds once instead of for each of the
    // eight files.
    if (!gate->changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate->most >= 2 || gate->released; }))
      gate->released = true;
    gate->leave();
    // The mutex is released before the real sync so that the flushes do not queue behind each
    // other.
    lock.unlock();
    return file.sync();
  };
  const auto result = download.fetch("http://cdn.example/eight.m3u8", "hls");
  ASSERT_TRUE(result) << result.error();
  std::lock_guard lock(gate->mutex);
  EXPECT_GE(gate->most, 2);
}

TEST_F(HlsFlushes, ACancelEndsTheDownloadWhileFlushesHang) {
  Download download;
  auto hang = std::make_shared<FlushGate>();
  // A device that does not answer until the test lets it (at most 10 s, so a fault cannot hang the suite).
  download.env->flush_file = [hang](MediaFile&) {
    std::unique_lock lock(hang->mutex);
    hang->enter();
    hang->changed.wait_for(lock, std::chrono::seconds(10), [&] { return hang->released; });
    hang->leave();
    return true;
  };
  std::optional<Result<void>> result;
  bool hung_at_return = false;
  std::thread transfer([&] {
    result = download.fetch("http://cdn.example/eight.m3u8", "hls");
    // Checked the moment fetch returns. Had it waited for a flush, that flush would have timed out
    // and raised left, making this false.
    std::lock_guard lock(hang->mutex);
    hung_at_return = !hang->released && hang->left == 0;
  });
  {
    std::unique_lock lock(hang->mutex);
    // The cancel must come after a flush has begun; otherwise the download could end before
    // anything hangs.
    hang->changed.wait(lock, [&] { return hang->entered > 0; });
  }
  download.ctx.cancel->store(true);
  // After the join, result and hung_at_return can be read here without a lock.
  transfer.join();
  {
    std::unique_lock lock(hang->mutex);
    hang->released = true;
    hang->changed.notify_all();
    hang->changed.wait(lock, [&] { return hang->left == hang->entered; });  // the flusher lets go of the hook
  }
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(), "Download abgebrochen.");
  EXPECT_TRUE(hung_at_return);  // it did not wait for the device
  EXPECT_FALSE(std::filesystem::exists(download.folder / "index.m3u8"));
}

}  // namespace
}  // namespace tovel::downloads

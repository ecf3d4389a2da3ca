// Playlist rules as tables: splitting, attributes, the common checks, the
// variant choice and the reading of media playlists into offline copies.
#include <gtest/gtest.h>

#include "downloads/hls_playlist.hpp"
#include "net/text.hpp"

namespace tovel::downloads {
namespace {

// References resolve to themselves as the path; "bad" cannot be resolved and
// "blocked" is refused by the guard.
HlsAddressing fake_addressing() {
  // The two steps fail differently, and the tables below tell them apart: an unresolvable
  // reference shows up as "HLS-Adresse ungültig." (or "HLS-Audioadresse ungültig."), while a
  // refusal comes back with the guard's own text unchanged.
  return {
      [](std::string_view reference) -> std::optional<net::Url> {
        // This is a substring match, so a new test name that merely contains "bad" stops
        // resolving; the same holds for "blocked" in the guard.
        if (reference.find("bad") != std::string_view::npos) return std::nullopt;
        net::Url url;
        url.scheme = "https";
        url.host = "cdn.example";
        url.path = std::string(reference);
        return url;
      },
      [](const net::Url& url) -> Result<net::Url> {
        if (url.path.find("blocked") != std::string::npos) return fail("Medienadresse nicht freigegeben.");
        return url;
      },
  };
}

std::vector<std::string> lines_of(std::string_view text) { return split_playlist_lines(text); }

TEST(HlsLines, SplitAtLineFeedTrimmingUnicodeSpace) {
  // The blank line in the middle is kept as "", but the final line feed adds no empty line after
  // "b".
  EXPECT_EQ(lines_of("  #EXTM3U \r\na\n\nb\n"), (std::vector<std::string>{"#EXTM3U", "a", "", "b"}));
  // U+00A0 and U+3000 around a line are trimmed; a CR alone does not split.
  EXPECT_EQ(lines_of("\xC2\xA0x\xE3\x80\x80\ny\rz"), (std::vector<std::string>{"x", "y\rz"}));
  // Empty text gives no lines at all, not one empty line.
  EXPECT_TRUE(lines_of("").empty());
}

TEST(HlsAttribute, FirstTextualMatch) {
  struct Case {
    const char* line;
    const char* name;
    std::optional<std::string> value;
  };
  // The search looks for NAME= after a colon or comma and ignores quoting. In the second row it
  // therefore stops inside CODECS, and the value runs to the next comma, giving 9x9 with a stray
  // quote. Quotes are removed only as a pair, names are case-sensitive, and an empty value ("") is
  // distinct from a missing attribute (nullopt).
  const Case cases[] = {
      {"#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"avc1,mp4a\",RESOLUTION=1280x720", "RESOLUTION", "1280x720"},
      {"#EXT-X-STREAM-INF:CODECS=\"a,RESOLUTION=9x9\",RESOLUTION=1x1", "RESOLUTION", "9x9\""},
      {"#EXT-X-MEDIA:URI=,X=1", "URI", ""},
      {"#EXT-X-MEDIA:URI=\"a.m3u8\"", "URI", "a.m3u8"},
      {"#EXT-X-MEDIA:URI=\"open,X=1", "URI", "\"open"},
      {"#EXT-X-MEDIA:XURI=a", "URI", std::nullopt},
      {"#EXT-X-MEDIA:uri=a", "URI", std::nullopt},
      {"#EXT-X-MEDIA:A=1,A=2", "A", "1"},
      {"#EXT-X-ENDLIST", "URI", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hls_attribute(c.line, c.name), c.value) << c.line;
}

TEST(HlsChecks, FirstLineEncryptionAndUnsupportedTags) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
  };
  // The first line must equal #EXTM3U once trimmed, so neither a blank line before it nor the
  // longer #EXTM3U8 passes. A key tag is harmless only with METHOD=NONE: a missing METHOD counts
  // as encrypted, and a session key is refused even with NONE. Tags are matched by case, which is
  // why the lower-case byte range tag passes as an unknown one.
  const Case cases[] = {
      {" #EXTM3U \n#EXT-X-ENDLIST", nullptr},
      {"\n#EXTM3U\n", "HLS-Liste ungültig."},
      {"#EXTM3U8\n", "HLS-Liste ungültig."},
      {"#EXTM3U\n#EXT-X-KEY:METHOD=NONE,URI=\"k\"", nullptr},
      {"#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"", "Verschlüsseltes HLS wird nicht unterstützt."},
      {"#EXTM3U\n#EXT-X-KEY:URI=\"k\"", "Verschlüsseltes HLS wird nicht unterstützt."},
      {"#EXTM3U\n#EXT-X-SESSION-KEY:METHOD=NONE", "Verschlüsseltes HLS wird nicht unterstützt."},
      // Encryption is judged over all lines before the unsupported tags.
      {"#EXTM3U\n#EXT-X-BYTERANGE:10@0\n#EXT-X-KEY:METHOD=SAMPLE-AES", "Verschlüsseltes HLS wird nicht unterstützt."},
      {"#EXTM3U\n#EXT-X-BYTERANGE:10@0", "Diese HLS-Variante wird nicht unterstützt."},
      {"#EXTM3U\n#EXT-X-PART-INF:PART-TARGET=1", "Diese HLS-Variante wird nicht unterstützt."},
      {"#EXTM3U\n#EXT-X-PRELOAD-HINT:TYPE=PART", "Diese HLS-Variante wird nicht unterstützt."},
      {"#EXTM3U\n#EXT-X-I-FRAMES-ONLY", "Diese HLS-Variante wird nicht unterstützt."},
      {"#EXTM3U\n#EXT-X-I-FRAME-STREAM-INF:URI=\"i\"", "Diese HLS-Variante wird nicht unterstützt."},
      {"#EXTM3U\n#EXT-X-DEFINE:NAME=\"a\"", "Diese HLS-Variante wird nicht unterstützt."},
      {"#EXTM3U\n#ext-x-byterange:10", nullptr},
  };
  for (const auto& c : cases) {
    const auto result = check_playlist(lines_of(c.text));
    if (c.error) {
      // The assertion ends the test here because error() may only be read from a failed result.
      ASSERT_FALSE(result) << c.text;
      EXPECT_EQ(result.error(), c.error) << c.text;
    } else {
      EXPECT_TRUE(result) << c.text << ": " << (result ? "" : result.error());
    }
  }
}

TEST(HlsMaster, VariantChoiceAndAudio) {
  struct Case {
    const char* text;
    // A failure row that wrongly succeeds is still caught, because no path in the table equals one
    // of the German messages.
    std::string chosen;  // path of the chosen variant, or the failure text
    std::optional<std::string> audio = std::nullopt;
  };
  // Resolution counts before bandwidth: 1080p at 5000000 beats 720p at 9000000. At the same
  // resolution the higher bandwidth wins, and on a full tie the later variant does. The width may
  // be missing and the bandwidth unreadable, but a variant needs a height from 1 to 1080 after a
  // lower-case x. Each usable variant's address is vetted as it is read, so the blocked 360p
  // source fails the list although a usable 480p variant follows.
  const Case cases[] = {
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080\nhi.m3u8\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=9000000,RESOLUTION=1280x720\nmid.m3u8",
       "hi.m3u8"},
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080\na.m3u8\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=3000000,RESOLUTION=1920x1080\nb.m3u8",
       "a.m3u8"},
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=3000000,RESOLUTION=1920x1080\na.m3u8\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=3000000,RESOLUTION=1920x1080\nb.m3u8",
       "b.m3u8"},
      {"#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=\"1280x720\"\nq.m3u8\n#EXT-X-STREAM-INF:RESOLUTION=x480\nw.m3u8",
       "q.m3u8"},
      {"#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=x720,BANDWIDTH=abc\nw.m3u8", "w.m3u8"},
      {"#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=+1280x+720\nplus.m3u8", "plus.m3u8"},
      {"#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=2560x1440\nbig.m3u8", "Keine HLS-Variante bis1080p verfügbar."},
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nnores.m3u8", "Keine HLS-Variante bis1080p verfügbar."},
      {"#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=1280X720\ncap.m3u8", "Keine HLS-Variante bis1080p verfügbar."},
      {"#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=1280x0\nzero.m3u8", "Keine HLS-Variante bis1080p verfügbar."},
      // A usable variant followed by a tag fails even if a better one follows.
      {"#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=640x360\n#EXT-X-FOO\n"
       "#EXT-X-STREAM-INF:RESOLUTION=1920x1080\nhi.m3u8",
       "HLS-Variante ohne Quelle."},
      {"#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=640x360", "HLS-Variante ohne Quelle."},
      // An unusable variant's source is never looked at.
      {"#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=3840x2160\n#EXT-X-FOO\n#EXT-X-STREAM-INF:RESOLUTION=1x2\nok.m3u8",
       "ok.m3u8"},
      {"#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=640x360\nbad.m3u8", "HLS-Adresse ungültig."},
      {"#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=640x360\nblocked.m3u8\n#EXT-X-STREAM-INF:RESOLUTION=640x480\nx",
       "Medienadresse nicht freigegeben."},
      {"#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"de\",URI=\"audio/de.m3u8\"\n"
       "#EXT-X-STREAM-INF:RESOLUTION=1280x720,AUDIO=\"aud\"\nv.m3u8",
       "v.m3u8", "audio/de.m3u8"},
      // A rendition without URI: video only. Another group's renditions do not count.
      {"#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"main\"\n"
       "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"other\",URI=\"o.m3u8\"\n"
       "#EXT-X-STREAM-INF:RESOLUTION=1280x720,AUDIO=\"aud\"\nv.m3u8",
       "v.m3u8"},
      {"#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",URI=\"a.m3u8\"\n"
       "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",URI=\"b.m3u8\"\n"
       "#EXT-X-STREAM-INF:RESOLUTION=1280x720,AUDIO=\"aud\"\nv.m3u8",
       "Mehrere HLS-Audiospuren werden nicht unterstützt."},
      {"#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",URI=\"bad.m3u8\"\n"
       "#EXT-X-STREAM-INF:RESOLUTION=1280x720,AUDIO=\"aud\"\nv.m3u8",
       "HLS-Audioadresse ungültig."},
      // The audio address is not vetted yet: that waits until the video is stored.
      {"#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",URI=\"blocked.m3u8\"\n"
       "#EXT-X-STREAM-INF:RESOLUTION=1280x720,AUDIO=\"aud\"\nv.m3u8",
       "v.m3u8", "blocked.m3u8"},
      {"#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=1280x720,AUDIO=\"none\"\nv.m3u8", "HLS-Audiospur fehlt."},
  };
  for (const auto& c : cases) {
    // There are three outcomes: a failure, a success holding a choice, and a success holding
    // nothing, which the next test covers.
    const auto result = read_master_playlist(lines_of(c.text), fake_addressing());
    if (!result) {
      EXPECT_EQ(result.error(), c.chosen) << c.text;
      continue;
    }
    ASSERT_TRUE(result->has_value()) << c.text;
    EXPECT_EQ((*result)->variant.address.path, c.chosen) << c.text;
    // Rows that leave audio at its default also assert that no audio address was chosen.
    EXPECT_EQ((*result)->audio ? std::optional((*result)->audio->path) : std::nullopt, c.audio) << c.text;
  }
}

TEST(HlsMaster, WithoutStreamInfIsAMediaPlaylist) {
  const auto result = read_master_playlist(lines_of("#EXTM3U\n#EXTINF:4,\na.ts\n#EXT-X-ENDLIST"), fake_addressing());
  ASSERT_TRUE(result);
  // An empty optional is not an error; it tells the caller to read the same lines as a media
  // playlist.
  EXPECT_FALSE(result->has_value());
}

TEST(HlsMedia, ReadingFailures) {
  struct Case {
    const char* body;  // after "#EXTM3U\n", with "#EXT-X-ENDLIST" appended
    const char* error;
  };
  // A duration must be a finite number above 0 and at most 86400, starting directly after the
  // colon: 86400.5 fails here while 86400 is accepted in the next test. Each duration needs
  // exactly one address after it, so two #EXTINF in a row, or one before the end tag, report a
  // missing segment. A URI on a tag the reader does not handle is refused, even when the segments
  // themselves are fine.
  const Case cases[] = {
      {"#EXTINF:0,\na.ts", "HLS-Segmentdauer ungültig."},
      {"#EXTINF:-1,\na.ts", "HLS-Segmentdauer ungültig."},
      {"#EXTINF: 10,\na.ts", "HLS-Segmentdauer ungültig."},
      {"#EXTINF:86400.5,\na.ts", "HLS-Segmentdauer ungültig."},
      {"#EXTINF:inf,\na.ts", "HLS-Segmentdauer ungültig."},
      {"#EXTINF:1e999,\na.ts", "HLS-Segmentdauer ungültig."},
      {"#EXTINF:,\na.ts", "HLS-Segmentdauer ungültig."},
      {"#EXTINF:4,\n#EXTINF:4,\na.ts", "HLS-Segment fehlt."},
      {"a.ts", "HLS-Segmentdauer fehlt."},
      {"#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"100@0\"\n#EXTINF:4,\na.ts", "HLS-Byteranges werden nicht unterstützt."},
      {"#EXT-X-MAP:X=1\n#EXTINF:4,\na.ts", "HLS-Initialisierung fehlt."},
      {"#EXT-X-MAP:URI=\"bad.mp4\"\n#EXTINF:4,\na.ts", "HLS-Adresse ungültig."},
      {"#EXTINF:4,\nblocked.ts", "Medienadresse nicht freigegeben."},
      {"#EXT-X-MEDIA:TYPE=AUDIO,URI=\"a.m3u8\"\n#EXTINF:4,\na.ts", "Nicht unterstützte HLS-Referenz."},
      {"#EXT-X-SESSION-DATA:DATA-ID=\"x\",URI=\"d.json\"\n#EXTINF:4,\na.ts", "Nicht unterstützte HLS-Referenz."},
      {"#EXT-X-TARGETDURATION:4", "HLS enthält keine Mediensegmente."},
      {"#EXTINF:4,\na.ts\n#EXTINF:4,", "HLS-Segment fehlt."},
  };
  for (const auto& c : cases) {
    // The end tag is always added so that a row fails for its own reason and not as a live stream.
    const std::string text = std::string("#EXTM3U\n") + c.body + "\n#EXT-X-ENDLIST\n";
    const auto result = read_media_playlist(lines_of(text), fake_addressing());
    ASSERT_FALSE(result) << c.body;
    EXPECT_EQ(result.error(), c.error) << c.body;
  }
  // The segment is valid here; the missing #EXT-X-ENDLIST alone makes the playlist live.
  const auto live = read_media_playlist(lines_of("#EXTM3U\n#EXTINF:4,\na.ts\n"), fake_addressing());
  ASSERT_FALSE(live);
  EXPECT_EQ(live.error(), "Live-HLS kann nicht offline gespeichert werden.");
}

TEST(HlsMedia, AcceptedDurations) {
  // The title and even the comma are optional, and a sign, a bare decimal point at either end or
  // an exponent is allowed; 2e1 reads as 20 seconds.
  for (const char* duration : {"10.0,Title", "10", "86400,", "+4.5,", ".5,", "4.,", "2e1,"}) {
    const std::string text = std::string("#EXTM3U\n#EXTINF:") + duration + "\na.ts\n#EXT-X-ENDLIST";
    EXPECT_TRUE(read_media_playlist(lines_of(text), fake_addressing())) << duration;
  }
}

TEST(HlsMedia, OfflinePlaylistNamesEveryFileInItsPlace) {
  const char* text =
      "#EXTM3U\r\n#EXT-X-VERSION:7\n#EXT-X-KEY:METHOD=NONE,URI=\"k\"\n#EXT-X-MAP:URI=\"init.mp4\",X=1\n\n"
      "#EXTINF:4.0,\nseg0.m4s\n#EXTINF:4.0,\n  seg1.m4s  \n#EXTINF:2,\nhttps://other.example/seg2.m4s\n"
      "#EXT-X-ENDLIST\n";
  const auto playlist = read_media_playlist(lines_of(text), fake_addressing());
  ASSERT_TRUE(playlist) << playlist.error();
  // The initialisation file takes a number too: init.mp4 is entry 0 and seg0 to seg2 are entries 1
  // to 3.
  ASSERT_EQ(playlist->entries.size(), 4u);
  EXPECT_EQ(playlist->entries[0].placeholder, "part-0.bin");
  EXPECT_EQ(playlist->entries[0].address.path, "init.mp4");
  EXPECT_EQ(playlist->entries[2].address.path, "seg1.m4s");
  EXPECT_EQ(playlist->entries[3].placeholder, "part-3.bin");
  // The base name goes in front of each placeholder, so part-0.bin becomes index-video-part-0.bin.
  // The key's URI and the extra X=1 on the map tag are dropped, while the version, the durations
  // and the blank line stay.
  const std::string stored = offline_media_playlist(*playlist, "index-video");
  EXPECT_EQ(stored,
            "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-KEY:METHOD=NONE\n#EXT-X-MAP:URI=\"index-video-part-0.bin\"\n\n"
            "#EXTINF:4.0,\nindex-video-part-1.bin\n#EXTINF:4.0,\nindex-video-part-2.bin\n#EXTINF:2,\n"
            "index-video-part-3.bin\n#EXT-X-ENDLIST\n");

  // The same text as replacing one placeholder after the other, as each file is stored.
  std::vector<std::string> lines = playlist->lines;
  // Each placeholder is tried on every line. This does not disturb lines already rewritten,
  // because index-video-part-0.bin contains none of the later placeholders.
  for (const auto& entry : playlist->entries)
    for (auto& line : lines) line = rewrite_playlist_line(line, entry.placeholder, "index-video-" + entry.placeholder);
  std::string sequential;
  for (const auto& line : lines) sequential += line + "\n";
  EXPECT_EQ(sequential, stored);
}

TEST(HlsMedia, FileLimitPerPlaylist) {
  // There is no map tag, so the number of files equals the number of segments.
  const auto playlist_with = [](int files) {
    std::string text = "#EXTM3U\n";
    for (int i = 0; i < files; ++i) text += "#EXTINF:1,\ns" + std::to_string(i) + ".ts\n";
    return text + "#EXT-X-ENDLIST\n";
  };
  // 10,000 files is the highest accepted count; one more fails the whole playlist.
  EXPECT_TRUE(read_media_playlist(lines_of(playlist_with(10'000)), fake_addressing()));
  const auto over = read_media_playlist(lines_of(playlist_with(10'001)), fake_addressing());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Zu viele HLS-Segmente.");
}

TEST(HlsMaster, OfflineMasterTexts) {
  // The stored master has a single variant, so its bandwidth decides nothing. With audio, the
  // AUDIO attribute has to repeat the GROUP-ID, or the video would not be tied to its sound.
  EXPECT_EQ(offline_master_playlist("index", false), "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nindex-video.m3u8\n");
  EXPECT_EQ(offline_master_playlist("index", true),
            "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio\",NAME=\"Audio\",DEFAULT=YES,AUTOSELECT=YES,"
            "URI=\"index-audio.m3u8\"\n#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"audio\"\nindex-video.m3u8\n");
}

TEST(HlsText, Utf8AndLeadingSpace) {
  // The refused inputs are an overlong encoding, a surrogate half and a sequence cut off after two
  // of its three bytes.
  EXPECT_TRUE(net::valid_utf8("#EXTM3U \xE2\x80\xA8"));
  EXPECT_FALSE(net::valid_utf8("\xC0\xAF"));
  EXPECT_FALSE(net::valid_utf8("\xED\xA0\x80"));
  EXPECT_FALSE(net::valid_utf8("\xE2\x80"));
  // Line feeds are skipped as well, unlike in check_playlist, which refuses a blank first line. A
  // text can thus be recognised as a playlist here and still be rejected there.
  EXPECT_EQ(skip_leading_space("\n\t \xE2\x80\xA9#EXTM3U"), "#EXTM3U");
  EXPECT_EQ(skip_leading_space("\xEF\xBB\xBF#EXTM3U"), "\xEF\xBB\xBF#EXTM3U");  // a byte-order mark is no space
}

}  // namespace
}  // namespace tovel::downloads

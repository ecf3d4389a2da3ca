// Download records, folders and metadata.json.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "downloads/folders.hpp"
#include "downloads/item.hpp"
#include "downloads/metadata.hpp"
#include "temp_home.hpp"

namespace tovel::downloads {
namespace {

namespace fs = std::filesystem;
using Records = tovel::testing::TempHome;

Item sample_item() {
  Item item;
  item.id = "0123456789abcdef0123456789abcdef";
  item.anime = Json{{"title", "Ä"}, {"id", "aniworld:x"}, {"refs", Json::object()}};
  item.season = 1;
  item.episode = 2;
  item.audio = "de";
  item.status = "ready";
  item.progress = 100;
  item.downloadedBytes = 10;
  item.totalBytes = 10;
  item.createdAt = 1700000000000;
  return item;
}

TEST_F(Records, ProfileFolderRules) {
  auto root = downloads_root();
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, data() / "downloads");
  // The limit is 512: a name of 512 'p' passes and one of 513 fails. Empty names and control
  // characters are refused, including U+0085, which UTF-8 stores as two bytes above 0x7f.
  struct Case {
    std::string profile;
    bool ok;
  } cases[] = {{std::string(512, 'p'), true}, {std::string(513, 'p'), false}, {"", false},
               {"a\tb", false},               {"a\nb", false},              {"a\u0085b", false},
               {"https://x|user/../..", true}};
  for (const auto& c : cases) {
    auto folder = profile_download_dir(*root, c.profile);
    EXPECT_EQ(folder.has_value(), c.ok) << c.profile;
    if (!c.ok) {
      EXPECT_EQ(folder.error(), "Ungültiges Profil.");
    } else {
      // The accepted name with slashes and ".." must still give a direct child of the root, so
      // profile text can't act as path segments.
      EXPECT_EQ(folder->parent_path(), *root);
    }
  }
  auto guest = profile_download_dir(*root, "guest");
  ASSERT_TRUE(guest);
  // The name depends on the profile text alone. If this value changed, downloads already stored
  // for the profile would no longer be found.
  EXPECT_EQ(guest->filename().string(), "84983c60f7daadc1cb8698621f802c0d9f9a3c3c295c810748fb048115c186ec");
  EXPECT_EQ(*profile_download_dir(*root, "guest"), *guest);
  EXPECT_NE(*profile_download_dir(*root, "guest2"), *guest);
}

TEST_F(Records, DownloadIdsAndLinks) {
  auto root = downloads_root();
  auto profile = profile_download_dir(*root, "guest");
  ASSERT_TRUE(profile);
  // An id is exactly 32 lowercase hex digits: these are one short, one long, one with an uppercase
  // letter and one past f.
  for (std::string id : {std::string(31, 'a'), std::string(33, 'a'), "A" + std::string(31, 'a'), std::string(32, 'g')})
    EXPECT_EQ(download_dir(*profile, id).error(), "Ungültiger Download.") << id;
  std::string id(32, 'a');
  EXPECT_EQ(*download_dir(*profile, id), *profile / id);
  fs::create_directories(base_ / "elsewhere");
  // The link needs an existing parent and a free name, so profile_download_dir must have made the
  // profile folder, and download_dir must not have made the id folder.
  fs::create_directory_symlink(base_ / "elsewhere", *profile / id);
  EXPECT_EQ(download_dir(*profile, id).error(), "Unsicherer Download.");
  EXPECT_EQ(ensure_download_dir(*profile / id / "x").error(), "Unsicheres Download-Verzeichnis.");

  // A link among the application's own folders refuses them all.
  fs::remove_all(data() / "downloads");
  // root still holds the path computed before the swap, so the link has to be noticed in
  // profile_download_dir itself, not just in downloads_root.
  fs::create_directory_symlink(base_ / "elsewhere", data() / "downloads");
  EXPECT_EQ(profile_download_dir(*root, "guest").error(), "Unsicheres Download-Verzeichnis.");

  // A regular file where a folder belongs.
  write_file(base_ / "file", "x");
  EXPECT_EQ(ensure_download_dir(base_ / "file").error(), "Download-Verzeichnis nicht verfügbar.");
}

TEST_F(Records, SymlinkedHomeStillWorks) {
  // The user's own folders above the data folder may be links.
  fs::create_directories(base_ / "real");
  fs::create_directory_symlink(base_ / "real", base_ / "home");
  // Replaces the value from SetUp, so it must come before downloads_root. data() still names the
  // old folder, which is why the expected path is spelled out below.
  setenv("XDG_DATA_HOME", (base_ / "home").c_str(), 1);
  auto root = downloads_root();
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, base_ / "real" / "dev.tovel.player" / "downloads");
  EXPECT_TRUE(profile_download_dir(*root, "guest"));
}

TEST_F(Records, ItemFileForm) {
  Item item = sample_item();
  // Top-level fields keep a fixed order, while the anime keys come out sorted although sample_item
  // lists title first. An empty error is written, an unset episodeTitle is not.
  EXPECT_EQ(*encode_item(item),
            R"({"id":"0123456789abcdef0123456789abcdef","anime":{"id":"aniworld:x","refs":{},"title":"Ä"},)"
            R"("season":1,"episode":2,"audio":"de","status":"ready","progress":100,"downloadedBytes":10,)"
            R"("totalBytes":10,"error":"","createdAt":1700000000000})");
  item.episodeTitle = "";
  EXPECT_TRUE(encode_item(item)->ends_with(R"(,"episodeTitle":""})"));
  item.error = "a\"\\\n\x7f";
  // Quote, backslash and newline are escaped, but 0x7f stays a raw byte. It needs an ordinary
  // literal because a raw string would keep "\x7f" as four characters.
  EXPECT_NE(encode_item(item)->find(R"("error":"a\"\\\n)" "\x7f" R"(")"), std::string::npos);
  item.error = "\xff";
  EXPECT_FALSE(encode_item(item));
}

TEST_F(Records, StrictReading) {
  std::string good = *encode_item(sample_item());
  ASSERT_TRUE(decode_item(good));
  // Swaps the first match only. If the pattern is missing, find returns npos and replace throws,
  // so a stale case can't pass unnoticed.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Numbers must be whole, non-negative and fit 32 bits: 4294967296 is 2^32, one too many.
  // Repeated keys fail at the top and inside anime, and a null episodeTitle isn't treated as
  // absent. Unknown keys and audio values are accepted.
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {replaced("\"season\":1", "\"season\":-1"), false},
      {replaced("\"season\":1", "\"season\":1.5"), false},
      {replaced("\"season\":1", "\"season\":4294967296"), false},
      {replaced(",\"createdAt\":1700000000000", ""), false},
      {replaced("\"season\":1", "\"season\":1,\"season\":1"), false},
      {replaced("\"refs\":{}", "\"refs\":{},\"refs\":{}"), false},
      {replaced("\"audio\":\"de\"", "\"audio\":1"), false},
      {replaced("\"audio\":\"de\"", "\"audio\":\"xx\",\"extra\":[1]"), true},
      {good + " x", false},
      {good + " \n", true},
      {replaced("{\"id\"", "{\"episodeTitle\":null,\"id\""), false},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_item(c.text).has_value(), c.ok) << c.text;
}

TEST_F(Records, MetadataFile) {
  fs::path folder = base_ / "dl";
  fs::create_directories(folder);
  EXPECT_EQ(read_metadata(folder).error(), "Download fehlt.");
  Item item = sample_item();
  ASSERT_TRUE(write_metadata(folder, item));
  item.status = "error";
  ASSERT_TRUE(write_metadata(folder, item));
  EXPECT_EQ(read_metadata(folder)->status, "error");
  for (const auto& entry : fs::directory_iterator(folder)) EXPECT_EQ(entry.path().filename(), "metadata.json");

  // Exactly 64 KiB is read; one byte more is refused before reading.
  std::string text = *encode_item(item);
  // Trailing spaces keep the JSON valid, so size alone decides between the two reads.
  std::string padded = text + std::string(kMaxMetadataBytes - text.size(), ' ');
  write_file(folder / "metadata.json", padded);
  EXPECT_TRUE(read_metadata(folder));
  write_file(folder / "metadata.json", padded + " ");
  EXPECT_EQ(read_metadata(folder).error(), "Download-Metadaten ungültig.");

  write_file(base_ / "other.json", text);
  // create_symlink throws if the name is taken, so the old file goes first. The link target holds
  // valid metadata, so only the link can cause the refusal.
  fs::remove(folder / "metadata.json");
  fs::create_symlink(base_ / "other.json", folder / "metadata.json");
  EXPECT_EQ(read_metadata(folder).error(), "Download-Metadaten ungültig.");

  // A failed write leaves the previous file alone.
  fs::remove(folder / "metadata.json");
  ASSERT_TRUE(write_metadata(folder, item));
  item.error = "\xff";
  EXPECT_EQ(write_metadata(folder, item).error(), "Metadaten ungültig.");
  EXPECT_EQ(read_metadata(folder)->status, "error");
  // write_metadata doesn't create its folder. A fresh item is needed because the one above would
  // already fail on its error text.
  EXPECT_EQ(write_metadata(base_ / "missing", sample_item()).error(), "Metadaten nicht speicherbar.");
}

TEST_F(Records, RandomHexAndMediaFiles) {
  auto id = random_hex(16);
  ASSERT_TRUE(id);
  EXPECT_TRUE(is_download_id(*id));
  EXPECT_NE(*id, *random_hex(16));
  EXPECT_EQ(random_hex(32)->size(), 64u);
  fs::create_directories(base_ / "m");
  EXPECT_TRUE(create_media_file(base_ / "m" / "media.mp4"));
  // Creation is exclusive: a second call fails instead of reusing or emptying the file.
  EXPECT_EQ(create_media_file(base_ / "m" / "media.mp4").error(), "Mediendatei nicht speicherbar.");
}

}  // namespace
}  // namespace tovel::downloads

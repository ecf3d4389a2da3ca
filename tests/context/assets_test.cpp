// The stored web interface equals web/dist byte for byte.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "context/context.hpp"

namespace tovel::context {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they lie on disk. A file that cannot be opened gives an empty
// string and no error, so it shows up as a mismatch against stored bytes that are not empty.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

TEST(AssetTable, EveryEntryDecompressesToItsFileInDist) {
  const fs::path dist = TOVEL_WEB_DIST;
  std::set<std::string> on_disk;
  // Keys are built in the table's own form, with a leading slash and forward slashes: dist/a/b.js
  // becomes /a/b.js. Folders are left out.
  for (const auto& entry : fs::recursive_directory_iterator(dist))
    if (entry.is_regular_file()) on_disk.insert("/" + fs::relative(entry.path(), dist).generic_string());
  std::set<std::string> stored;
  for (const auto& entry : asset_entries()) {
    stored.insert(entry.path);
    auto bytes = decompress(entry);
    ASSERT_TRUE(bytes) << entry.path;
    // substr(1) drops the leading slash, because joining an absolute path would replace dist and
    // not extend it.
    EXPECT_EQ(*bytes, read(dist / std::string(entry.path).substr(1))) << entry.path;
    // A file that does not shrink may still grow a little when stored, by 16 bytes at most.
    EXPECT_LE(entry.stored_size, entry.file_size + 16) << entry.path;
  }
  // Comparing whole sets catches both a file missing from the table and an entry without a file.
  EXPECT_EQ(stored, on_disk);
  EXPECT_TRUE(stored.contains("/index.html"));
}

TEST(AssetTable, MimeTypesAndLookupFallbacks) {
  const auto context = build_generated_context();
  const auto& assets = *context.assets;
  ASSERT_NE(assets.find("/index.html"), nullptr);
  EXPECT_STREQ(assets.find("/index.html")->mime, "text/html");
  for (const auto& entry : assets.entries()) {
    const std::string path = entry.path;
    if (path.ends_with(".js")) {
      EXPECT_STREQ(entry.mime, "text/javascript") << path;
    }
    if (path.ends_with(".css")) {
      EXPECT_STREQ(entry.mime, "text/css") << path;
    }
  }
  EXPECT_EQ(assets.find("/INDEX.HTML"), nullptr);  // exact, case-sensitive
  // Unlike find, resolve answers an unknown path with the index page.
  EXPECT_STREQ(assets.resolve("/index")->path, "/index.html");
  EXPECT_STREQ(assets.resolve("/")->path, "/index.html");
  EXPECT_STREQ(assets.resolve("/no/such/page")->path, "/index.html");
}

TEST(Context, IdentityAndUpdaterSettingsAreBuildConstants) {
  const auto context = build_generated_context();
  EXPECT_EQ(context.identity.identifier, "dev.tovel.player");
  EXPECT_EQ(context.identity.product_name, "Tovel");
  EXPECT_EQ(context.identity.version, "0.4.19");
  ASSERT_EQ(context.updater.endpoints.size(), 1u);
  EXPECT_TRUE(context.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(context.updater.endpoints[0].ends_with("/updates/latest.json"));
  EXPECT_EQ(context.updater.pubkey.size(), 152u);
  EXPECT_TRUE(context.updater.require_signed_version);
  size_t scripts = 0;
  // Adds each comparison as 0 or 1, which counts the scripts; one hash per script must follow.
  for (const auto& entry : context.assets->entries()) scripts += std::string(entry.path).ends_with(".js");
  EXPECT_EQ(context.script_hashes.size(), scripts);
  for (const auto& hash : context.script_hashes) EXPECT_EQ(hash.size(), 53u) << hash;
}

}  // namespace
}  // namespace tovel::context

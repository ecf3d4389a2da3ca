// transfer-store SOURCE_FOLDER DOWNLOAD_FOLDER: serves SOURCE_FOLDER from the
// loopback media fixture as http://cdn.example/ and stores its master.m3u8
// into DOWNLOAD_FOLDER with the real transfer, as a download job would.
#include <iostream>

#include "downloads/fetch_media.hpp"
#include "media_fixture.hpp"

int main(int argc, char** argv) {
  using namespace tovel;
  if (argc != 3) {
    std::cerr << "usage: transfer-store SOURCE_FOLDER DOWNLOAD_FOLDER\n";
    return 2;
  }
  downloads::testing::MediaFixture fixture;
  fixture.route("cdn.example");
  fixture.serve_folder(argv[1], "cdn.example/");
  const std::filesystem::path folder = argv[2];
  std::filesystem::create_directories(folder);
  downloads::TransferContext ctx;
  ctx.folder = folder.parent_path();
  ctx.cancel = std::make_shared<std::atomic<bool>>(false);
  ctx.storage_lock = std::make_shared<downloads::StorageLock>();
  const auto result =
      downloads::fetch_media(*net::parse_url("http://cdn.example/master.m3u8"), std::nullopt, "auto", folder, ctx);
  if (!result) {
    std::cerr << result.error() << "\n";
    return 1;
  }
  std::cout << ctx.written << "\n";
  return 0;
}

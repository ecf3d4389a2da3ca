// Runs one transfer the way a download job does and prints its figures:
//   transfer_bench URL KIND DOWNLOAD_FOLDER
// Built as a test binary: hosts reach the loopback server only through the
// fixture seam (TOVEL_FIXTURE_ROUTES), as in the tests.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "downloads/fetch_media.hpp"
#include "downloads/media_environment.hpp"

int main(int argc, char** argv) {
  using namespace tovel;
  if (argc != 4) {
    std::fprintf(stderr, "usage: transfer_bench URL KIND DOWNLOAD_FOLDER\n");
    return 2;
  }
  auto source = net::parse_url(argv[1]);
  if (!source) {
    std::fprintf(stderr, "bad url\n");
    return 2;
  }
  const std::filesystem::path folder = argv[3];
  std::filesystem::create_directories(folder);
  downloads::TransferContext ctx;
  ctx.folder = folder.parent_path();
  ctx.cancel = std::make_shared<std::atomic<bool>>(false);
  ctx.storage_lock = std::make_shared<downloads::StorageLock>();
  const auto start = std::chrono::steady_clock::now();
  const auto result = downloads::fetch_media(*source, std::nullopt, argv[2], folder, ctx);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!result) {
    std::fprintf(stderr, "transfer failed: %s\n", result.error().c_str());
    return 1;
  }
  std::printf("%llu %.6f\n", static_cast<unsigned long long>(ctx.written), seconds);
  return 0;
}

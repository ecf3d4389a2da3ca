// Runs one transfer the way a download job does and prints its figures:
//   transfer_bench URL KIND DOWNLOAD_FOLDER
// or measures the device's own time to store the same files durably, the plain
// way (each file created, written and flushed in turn, then the folder flushed):
//   transfer_bench --write-flush SOURCE_FOLDER NEW_FOLDER
// Both print "BYTES SECONDS". Built as a test binary: hosts reach the loopback
// server only through the fixture seam (TOVEL_FIXTURE_ROUTES), as in the tests.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "downloads/fetch_media.hpp"
#include "downloads/media_environment.hpp"

namespace {

// The files are read before the clock starts: only creating, writing and flushing is timed.
int write_flush(const std::filesystem::path& source, const std::filesystem::path& target) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : std::filesystem::directory_iterator(source)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files.emplace_back(entry.path().filename(), std::string(std::istreambuf_iterator<char>(in), {}));
  }
  std::filesystem::create_directories(target);
  unsigned long long bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& [name, data] : files) {
    const int fd = ::open((target / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    for (std::size_t done = 0; done < data.size();) {
      const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n <= 0) return 1;
      done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) return 1;
    bytes += data.size();
  }
  const int dir = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) return 1;
  ::close(dir);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%llu %.6f\n", bytes, seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tovel;
  if (argc == 4 && std::string_view(argv[1]) == "--write-flush") return write_flush(argv[2], argv[3]);
  if (argc != 4) {
    std::fprintf(stderr, "usage: transfer_bench URL KIND DOWNLOAD_FOLDER | --write-flush SOURCE_FOLDER NEW_FOLDER\n");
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

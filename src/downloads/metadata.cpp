/*
 * Stores an item's record as metadata.json and reads it back. Writing fills a randomly named
 * temporary file in the same folder, flushes it and renames it over the old record, so a failure
 * midway leaves the previous one in place. Reading refuses links and oversized files before it
 * decodes anything.
 */
#include "downloads/metadata.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "downloads/folders.hpp"
#include "downloads/media_file.hpp"

namespace tovel::downloads {
namespace {

// Removes the temporary file unless it was put in place.
struct TempFile {
  std::filesystem::path path;
  bool placed = false;
  ~TempFile() {
    if (!placed) ::unlink(path.c_str());
  }
};

}  // namespace

Result<void> write_metadata(const std::filesystem::path& folder, const Item& item) {
  auto suffix = random_hex(8);
  if (!suffix) return fail(suffix.error());
  auto encoded = encode_item(item);
  if (!encoded) return fail("Metadaten ungültig.");
  TempFile temp{folder / (".metadata-" + *suffix + ".tmp")};
  {
    // The inner scope closes the file before the rename and before temp's destructor can unlink
    // it.
    auto file = new_media_file(temp.path);
    if (!file) {
      temp.placed = true;  // nothing of ours to remove
      return fail("Metadaten nicht speicherbar.");
    }
    // Flushed before the rename, or the new name could reach the disk ahead of its content.
    if (!file->write_all(*encoded) || !file->sync()) return fail("Metadaten nicht speicherbar.");
  }
  if (::rename(temp.path.c_str(), (folder / "metadata.json").c_str()) != 0) return fail("Metadaten nicht speicherbar.");
  temp.placed = true;
  // The rename itself reaches the disk with the folder.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The record is already in place, so a failed folder flush is not reported.
  if (dir) ::fsync(dir.get());
  return {};
}

Result<Item> read_metadata(const std::filesystem::path& folder) {
  auto path = folder / "metadata.json";
  if (is_link(path)) return fail("Download-Metadaten ungültig.");
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail("Download fehlt.");
  if (info.st_size > static_cast<off_t>(kMaxMetadataBytes)) return fail("Download-Metadaten ungültig.");
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail("Download fehlt.");
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail("Download fehlt.");
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    // Checked again because the file may have grown since the stat call.
    if (text.size() > kMaxMetadataBytes) return fail("Download-Metadaten ungültig.");
  }
  auto item = decode_item(text);
  if (!item) return fail("Download-Metadaten ungültig.");
  return std::move(*item);
}

}  // namespace tovel::downloads

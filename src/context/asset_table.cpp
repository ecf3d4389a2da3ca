/*
 * Finds stored files by path and unpacks them with Brotli. The table keeps pointers into the given
 * vector, which must therefore outlive it and must not move its elements.
 */
#include "context/asset_table.hpp"

#include <brotli/decode.h>

namespace tovel::context {

AssetTable::AssetTable(const std::vector<AssetEntry>& entries) : entries_(&entries) {
  by_path_.reserve(entries.size());
  for (const auto& entry : entries) by_path_.emplace(entry.path, &entry);
}

const AssetEntry* AssetTable::find(std::string_view path) const {
  auto it = by_path_.find(path);
  return it == by_path_.end() ? nullptr : it->second;
}

// Tries the path itself, then as a page, then as a folder: "/help" leads to "/help.html",
// "/help/index.html" and last "/index.html". Null means that even the last is missing.
const AssetEntry* AssetTable::resolve(std::string_view path) const {
  if (const auto* entry = find(path)) return entry;
  std::string candidate(path);
  candidate += ".html";
  if (const auto* entry = find(candidate)) return entry;
  std::string folder(path);
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  folder += "/index.html";
  if (const auto* entry = find(folder)) return entry;
  return find("/index.html");
}

std::optional<std::string> decompress(const AssetEntry& entry) {
  std::string out(entry.file_size, '\0');
  // Goes in as the buffer's capacity and comes back as the decoded length, so a shorter result is
  // noticed.
  size_t size = entry.file_size;
  if (BrotliDecoderDecompress(entry.stored_size, entry.data, &size, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != entry.file_size) {
    return std::nullopt;
  }
  return out;
}

}  // namespace tovel::context

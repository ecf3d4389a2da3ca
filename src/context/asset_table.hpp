#pragma once
// The stored web interface: every file of the built front end, Brotli-compressed
// and compiled into the binary. Nothing of it is read from disk at run time.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tovel::context {

struct AssetEntry {
  const char* path;  // "/index.html"
  const char* mime;
  const unsigned char* data;  // compressed bytes
  std::size_t stored_size;
  std::size_t file_size;
};

// Generated at build time.
const std::vector<AssetEntry>& asset_entries();
const std::vector<std::string>& script_hashes();

class AssetTable {
 public:
  explicit AssetTable(const std::vector<AssetEntry>& entries);

  // Exact, case-sensitive lookup of a request path.
  const AssetEntry* find(std::string_view path) const;
  // The window shell's rule: the path, then path + ".html", then path + "/index.html",
  // finally "/index.html".
  const AssetEntry* resolve(std::string_view path) const;

  const std::vector<AssetEntry>& entries() const { return *entries_; }

 private:
  const std::vector<AssetEntry>* entries_;
  std::unordered_map<std::string_view, const AssetEntry*> by_path_;
};

// The file's bytes; nothing when the stored data is damaged.
std::optional<std::string> decompress(const AssetEntry& entry);

}  // namespace tovel::context

#pragma once
// metadata.json of a download folder. Writers hold the state lock; readers may
// rely on the atomic rename alone. Any thread.
#include <filesystem>

#include "app/result.hpp"
#include "downloads/item.hpp"

namespace tovel::downloads {

inline constexpr std::size_t kMaxMetadataBytes = 65536;

// Replaces metadata.json through a flushed temporary file and an atomic rename;
// on failure the previous file is unchanged.
Result<void> write_metadata(const std::filesystem::path& folder, const Item& item);
Result<Item> read_metadata(const std::filesystem::path& folder);

}  // namespace tovel::downloads

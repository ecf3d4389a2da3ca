#pragma once
// The storage budget of a download and the writes it guards. Every check and
// the write after it happen under the process-wide storage lock, against the
// running byte total of the profile folder kept in the lock's ledger (measured
// once, then moved by every write, truncation and removal). Blocking-pool
// thread; holds the lock only for one check and one write.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/result.hpp"
#include "downloads/media_environment.hpp"
#include "downloads/media_file.hpp"
#include "downloads/transfer_context.hpp"

namespace tovel::downloads {

struct BudgetFigures {
  bool cancelled = false;
  std::uint64_t written = 0;       // by this download
  std::uint64_t folder_bytes = 0;  // in the whole profile folder
  std::optional<std::uint64_t> free_bytes;  // none: the query failed
};

// The verdict on writing n more bytes; the checks in their fixed order.
Result<void> budget_verdict(const BudgetFigures& figures, std::uint64_t n, const MediaLimits& limits);

// Bytes under a folder; links count nothing and are not followed; unreadable entries are skipped.
std::uint64_t folder_size(const std::filesystem::path& folder);

Result<void> check_storage_budget(TransferContext& ctx, std::uint64_t n);
Result<void> write_media_chunk(TransferContext& ctx, MediaFile& file, std::string_view bytes);
Result<void> write_media_file(TransferContext& ctx, const std::filesystem::path& path, std::string_view bytes);

// Sets `written` back (a restarted or continued file) under the storage lock, so
// a job that reads it after giving up on its transfer sees a whole value.
void set_written(TransferContext& ctx, std::uint64_t written);

// Empties a file and takes its bytes off the folder total. False when it fails.
bool truncate_media_file(TransferContext& ctx, MediaFile& file);
// Deletes a file (a missing one is fine) and takes its bytes off the folder total.
bool remove_media_file(TransferContext& ctx, const std::filesystem::path& path);

}  // namespace tovel::downloads

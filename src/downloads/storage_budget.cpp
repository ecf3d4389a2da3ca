/*
 * Decides whether more bytes may be stored and keeps the folder total in step with the files.
 * check_locked gathers the figures and budget_verdict judges them; write_media_chunk checks,
 * writes and books under one hold of the storage lock, so no other holder of the lock can spend
 * the same room in between. Truncation and removal book the bytes back. The helpers that take a
 * StorageLedger expect the lock to be held already.
 */
#include "downloads/storage_budget.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tovel::downloads {
namespace {

// Clamps at the maximum rather than wrapping, so a huge n cannot turn into a small sum that passes
// a limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Measures the folder only when the ledger has no entry; the caller must hold the lock while using
// the reference.
std::uint64_t& folder_total(StorageLedger& ledger, const std::filesystem::path& folder) {
  auto found = ledger.folder_bytes.find(folder);
  if (found == ledger.folder_bytes.end()) found = ledger.folder_bytes.emplace(folder, folder_size(folder)).first;
  return found->second;
}

void take_off(StorageLedger& ledger, const std::filesystem::path& folder, std::uint64_t bytes) {
  auto found = ledger.folder_bytes.find(folder);
  // Stops at zero: taking 50 off a total of 30 leaves 0 instead of wrapping. A folder without an
  // entry needs nothing, as its next measurement sees the smaller files.
  if (found != ledger.folder_bytes.end()) found->second -= std::min(found->second, bytes);
}

Result<void> check_locked(TransferContext& ctx, StorageLedger& ledger, std::uint64_t n) {
  const auto& env = media_environment(ctx);
  BudgetFigures figures;
  figures.cancelled = ctx.cancel && ctx.cancel->load();
  figures.written = ctx.written;
  // The costlier figures are gathered only while the cheaper checks pass. Those left at their
  // defaults are not judged, because budget_verdict fails on the same earlier check first.
  if (!figures.cancelled && saturating_add(ctx.written, n) <= env.limits.download_bytes) {
    figures.folder_bytes = folder_total(ledger, ctx.folder);
    if (saturating_add(figures.folder_bytes, n) <= env.limits.folder_bytes)
      figures.free_bytes = volume_free_space(env, ctx.folder);
  }
  return budget_verdict(figures, n, env.limits);
}

}  // namespace

Result<void> budget_verdict(const BudgetFigures& figures, std::uint64_t n, const MediaLimits& limits) {
  if (figures.cancelled) return fail("Download abgebrochen.");
  if (saturating_add(figures.written, n) > limits.download_bytes) return fail("Download-Speichergrenze erreicht.");
  if (saturating_add(figures.folder_bytes, n) > limits.folder_bytes) return fail("Download-Speichergrenze erreicht.");
  if (!figures.free_bytes) return fail("Freier Speicher nicht prüfbar.");
  // With a reserve of 100 and n = 10, 110 free bytes pass and 109 fail.
  if (*figures.free_bytes < saturating_add(n, limits.free_reserve)) return fail("Zu wenig freier Speicher.");
  return {};
}

std::uint64_t folder_size(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return 0;
  std::uint64_t total = 0;
  for (const auto end = std::filesystem::directory_iterator(); it != end; it.increment(error)) {
    if (error) break;
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    if (S_ISLNK(info.st_mode)) continue;
    // st_size is the file's length, the same measure that the writes book.
    total = saturating_add(total, S_ISDIR(info.st_mode) ? folder_size(it->path())
                                                        : static_cast<std::uint64_t>(info.st_size));
  }
  return total;
}

std::optional<std::uint64_t> volume_free_space(const MediaEnvironment& env, const std::filesystem::path& folder) {
  if (env.free_space) return env.free_space(folder);
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

Result<void> check_storage_budget(TransferContext& ctx, std::uint64_t n) {
  auto ledger = ctx.storage_lock->lock();
  if (!ledger) return fail("Speicher gesperrt.");
  return check_locked(ctx, **ledger, n);
}

Result<void> write_media_chunk(TransferContext& ctx, MediaFile& file, std::string_view bytes) {
  {
    auto ledger = ctx.storage_lock->lock();
    if (!ledger) return fail("Speicher gesperrt.");
    if (auto checked = check_locked(ctx, **ledger, bytes.size()); !checked) return checked;
    if (!file.write_all(bytes)) {
      // Part of the bytes may have landed: measure the folder again next time.
      (*ledger)->folder_bytes.erase(ctx.folder);
      return fail("Mediendatei nicht speicherbar.");
    }
    // check_locked has already entered the folder, so this adds to the old total; a measurement
    // now would count the new bytes twice.
    folder_total(**ledger, ctx.folder) += bytes.size();
    ctx.written += bytes.size();
  }
  file.write_behind();  // may wait for the device: outside the lock
  if (ctx.on_progress) ctx.on_progress(ctx.written, ctx.expected_total);
  return {};
}

Result<void> write_media_file(TransferContext& ctx, const std::filesystem::path& path, std::string_view bytes) {
  auto file = new_media_file(path);
  if (!file) return fail(file.error());
  if (auto written = write_media_chunk(ctx, *file, bytes); !written) return written;
  if (!file->sync()) return fail("Mediendatei nicht speicherbar.");
  return {};
}

void set_written(TransferContext& ctx, std::uint64_t written) {
  auto ledger = ctx.storage_lock->lock();  // a broken lock guards nothing any more
  ctx.written = written;
}

bool truncate_media_file(TransferContext& ctx, MediaFile& file) {
  auto ledger = ctx.storage_lock->lock();
  if (!ledger) return false;
  // Read before truncating, since afterwards it would be 0. Without a length the entry is dropped
  // and measured again.
  const auto length = file.length();
  if (!file.truncate_to_zero()) return false;
  if (length) take_off(**ledger, ctx.folder, *length);
  else (*ledger)->folder_bytes.erase(ctx.folder);
  return true;
}

bool remove_media_file(TransferContext& ctx, const std::filesystem::path& path) {
  auto ledger = ctx.storage_lock->lock();
  if (!ledger) return false;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  if (::unlink(path.c_str()) != 0) return false;
  // A link takes nothing off, just as folder_size counts nothing for it.
  take_off(**ledger, ctx.folder, S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0);
  return true;
}

}  // namespace tovel::downloads

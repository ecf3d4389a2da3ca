#pragma once
// A download job: runs the transfer on the blocking pool under a time limit,
// keeps the download's Item current through the transfer's callbacks, sends
// "tovel-download-progress" to the main web view and writes the final record.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/application.hpp"
#include "downloads/item.hpp"
#include "downloads/state.hpp"
#include "downloads/transfer_context.hpp"
#include "net/url.hpp"

namespace tovel::downloads {

inline constexpr std::string_view kProgressEvent = "tovel-download-progress";

// What download_start hands over; the job owns it.
struct DownloadJob {
  Application* app = nullptr;
  DownloadState* state = nullptr;
  std::string profile;
  Item item;
  std::filesystem::path profile_folder;
  std::filesystem::path folder;
  std::string key;
  net::Url source;
  std::optional<net::Url> referer;
  std::string kind;
  CancelFlag cancel;
  std::shared_ptr<StorageLock> storage_lock;
};

struct JobLimits {
  std::chrono::milliseconds time_limit = std::chrono::hours(6);
  std::chrono::milliseconds progress_interval{400};
};

// The transfer a job runs; blocking. Tests put a fixture in place of fetch_media.
using Transfer = std::function<Result<void>(const DownloadJob& job, TransferContext& ctx)>;
Result<void> fetch_media_transfer(const DownloadJob& job, TransferContext& ctx);

// Percent for a progress report: 0 without a total, else at most 99.
std::uint32_t progress_percent(std::uint64_t done, std::uint64_t total);

// Any thread; starts the transfer and returns at once. The job ends on the task pool.
void run_download_job(DownloadJob job, JobLimits limits = {}, Transfer transfer = fetch_media_transfer);

}  // namespace tovel::downloads

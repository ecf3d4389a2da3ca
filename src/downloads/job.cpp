#include "downloads/job.hpp"

#include <atomic>
#include <limits>
#include <future>
#include <mutex>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "downloads/fetch_media.hpp"
#include "downloads/metadata.hpp"

namespace tovel::downloads {
namespace {

using Clock = std::chrono::steady_clock;

// The job's Item, shared with its two callbacks.
struct ItemSlot {
  Item item;
  bool ended = false;  // callbacks of a transfer that outlives its job do nothing
};
using SharedItem = std::shared_ptr<PoisonMutex<ItemSlot>>;

Json progress_payload(const std::string& profile, const Item& item) {
  return Json{{"profile", profile}, {"item", item_to_json(item)}};
}

struct RunningJob : std::enable_shared_from_this<RunningJob> {
  RunningJob(DownloadJob job_in, JobLimits limits_in)
      : job(std::move(job_in)),
        limits(limits_in),
        slot(std::make_shared<PoisonMutex<ItemSlot>>(ItemSlot{std::move(job.item), false})),
        ctx(std::make_shared<TransferContext>()),
        strand(asio::make_strand(job.app->runtime().task_executor())),
        timer(strand) {}

  void start(Transfer transfer) {
    build_context();
    timer.expires_after(limits.time_limit);
    timer.async_wait([self = shared_from_this()](const std::error_code& error) {
      if (!error) self->end(fail("Download-Zeitlimit erreicht."), true);
    });
    job.app->runtime().spawn_blocking([self = shared_from_this(), transfer = std::move(transfer)] {
      self->forget_folder_total();
      Result<void> result = fail("Download abgebrochen.");
      try {
        result = transfer(self->job, *self->ctx);
      } catch (...) {
        result = fail("Download abgebrochen.");
      }
      // Wait for the job's end so the blocking work counts until the record is final.
      std::promise<void> finished;
      asio::post(self->strand, [&] {
        self->timer.cancel();
        self->end(std::move(result), false);
        finished.set_value();
      });
      finished.get_future().wait();
    });
  }

  // The running total of the profile folder counts media writes only; this
  // download's first metadata.json came after it was measured. Measuring it
  // again once per download keeps the folder cap exact.
  void forget_folder_total() {
    if (auto ledger = job.storage_lock->lock()) (*ledger)->folder_bytes.erase(job.profile_folder);
  }

  void build_context() {
    Application* app = job.app;
    ctx->folder = job.profile_folder;
    ctx->cancel = job.cancel;
    ctx->storage_lock = job.storage_lock;
    ctx->on_status = [app, profile = job.profile, slot = slot](std::string_view status) {
      auto held = slot->lock();
      if (!held || (*held)->ended) return;
      (*held)->item.error = std::string(status);
      app->emit_main(kProgressEvent, progress_payload(profile, (*held)->item));
    };
    auto last = Clock::now() - std::chrono::seconds(2);
    ctx->on_progress = [app, profile = job.profile, slot = slot, last, interval = limits.progress_interval](
                           std::uint64_t done, std::uint64_t total) mutable {
      auto now = Clock::now();
      if (now - last < interval) return;
      last = now;
      auto held = slot->lock();
      if (!held || (*held)->ended) return;
      (*held)->item.downloadedBytes = done;
      (*held)->item.totalBytes = total;
      (*held)->item.progress = progress_percent(done, total);
      app->emit_main(kProgressEvent, progress_payload(profile, (*held)->item));
    };
  }

  // On the strand, once: the first of the transfer's end and the time limit.
  void end(Result<void> result, bool timed_out) {
    if (ended) return;
    ended = true;
    auto table = job.state->manager.lock();
    if (!table) {
      if (timed_out) job.cancel->store(true);  // the abandoned transfer still stops writing
      return;
    }
    auto entry = (*table)->active.find(job.key);
    bool own = entry != (*table)->active.end() && entry->second == job.cancel && !job.cancel->load();
    std::uint64_t written = 0;
    if (timed_out) {
      // Stop the abandoned transfer; once the storage lock is ours no write of it
      // is under way, and the transfer changes `written` only under that lock.
      job.cancel->store(true);
      auto storage = job.storage_lock->lock();
      written = ctx->written;
    } else {
      written = ctx->written;
    }
    if (auto held = slot->lock()) {
      (*held)->ended = true;
      if (own) {
        Item& item = (*held)->item;
        item.downloadedBytes = written;
        item.totalBytes = written;
        if (result) {
          item.status = kStatusReady;
          item.progress = 100;
          item.error.clear();
        } else {
          item.status = kStatusError;
          item.error = result.error();
        }
        if (write_metadata(job.folder, item)) job.app->emit_main(kProgressEvent, progress_payload(job.profile, item));
      }
    }
    (*table)->active.erase(job.key);
  }

  DownloadJob job;
  JobLimits limits;
  SharedItem slot;
  std::shared_ptr<TransferContext> ctx;
  asio::strand<asio::thread_pool::executor_type> strand;
  asio::steady_timer timer;
  bool ended = false;  // touched on the strand only
};

}  // namespace

std::uint32_t progress_percent(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t scaled = done > kMax / 100 ? kMax : done * 100;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(scaled / total, 99));
}

Result<void> fetch_media_transfer(const DownloadJob& job, TransferContext& ctx) {
  return fetch_media(job.source, job.referer, job.kind, job.folder, ctx);
}

void run_download_job(DownloadJob job, JobLimits limits, Transfer transfer) {
  auto running = std::make_shared<RunningJob>(std::move(job), limits);
  running->start(std::move(transfer));
}

}  // namespace tovel::downloads

/*
 * Flushes finished media files on background threads so that the transfer can keep fetching. A
 * file passes from hand_over through the queue to run, which flushes and closes it outside the
 * lock and then signals `settled`, where hand_over and wait_all wait. The state lives in a block
 * that each thread co-owns, so a thread may outlive the flusher. A failed flush is remembered, and
 * later waits return it.
 */
#include "downloads/segment_flusher.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace tovel::downloads {

namespace {
constexpr auto kCancelSlice = std::chrono::milliseconds(100);
}

SegmentFlusher::SegmentFlusher(const MediaEnvironment& env, std::shared_ptr<std::atomic<bool>> cancel,
                               std::size_t capacity)
    : shared_(std::make_shared<Shared>()), cancel_(std::move(cancel)), capacity_(capacity == 0 ? 1 : capacity) {
  shared_->flush = env.flush_file ? env.flush_file : [](MediaFile& file) { return file.sync(); };
  // A capacity of 3 starts 3 threads; 16 starts 8, which leaves room for 8 queued files.
  const std::size_t threads = std::min(capacity_, kFlushesInFlight);
  try {
    while (workers_.size() < threads) workers_.emplace_back([shared = shared_] { run(shared); });
  } catch (const std::system_error&) {
    // Fewer threads to be had: those running share the work; none, and hand_over flushes in place.
  }
}

SegmentFlusher::~SegmentFlusher() {
  std::deque<MediaFile> abandoned;
  bool idle = false;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    abandoned.swap(shared_->queue);
    // With the queue emptied under this same lock no new flush can start, so zero busy means the
    // joins below do not wait for the device.
    idle = shared_->busy == 0;
  }
  shared_->work.notify_all();
  // Idle threads end at once; a busy one holds its own share of the state and
  // owns the file it flushes, so it may finish after us.
  for (auto& worker : workers_) {
    if (idle) worker.join();
    else worker.detach();
  }
}

void SegmentFlusher::run(const std::shared_ptr<Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    shared->work.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
    if (shared->queue.empty()) return;  // stopping
    MediaFile file = std::move(shared->queue.front());
    shared->queue.pop_front();
    ++shared->busy;
    lock.unlock();
    const bool flushed = shared->flush(file);
    file = MediaFile();  // closed before it counts as done
    lock.lock();
    --shared->busy;
    if (!flushed) shared->failed = true;
    lock.unlock();
    shared->settled.notify_all();
    lock.lock();
  }
}

Result<void> SegmentFlusher::verdict() const {
  if (shared_->failed) return fail("Mediendatei nicht speicherbar.");
  return {};
}

template <class Done>
Result<void> SegmentFlusher::wait_until(std::unique_lock<std::mutex>& lock, Done done) {
  // The cancel flag does not signal `settled`, so it is polled after each slice; a condition that
  // already holds wins over a set flag.
  while (!shared_->settled.wait_for(lock, kCancelSlice, done))
    if (cancel_ && cancel_->load()) return fail("Download abgebrochen.");
  return verdict();
}

Result<void> SegmentFlusher::hand_over(MediaFile file) {
  if (workers_.empty()) {
    if (!shared_->flush(file)) return fail("Mediendatei nicht speicherbar.");
    return {};
  }
  std::unique_lock lock(shared_->mutex);
  // Files being flushed count too: at capacity 16, 8 busy and 7 queued let one more in.
  auto room = wait_until(lock, [&] { return shared_->failed || shared_->queue.size() + shared_->busy < capacity_; });
  if (!room) return room;
  shared_->queue.push_back(std::move(file));
  lock.unlock();
  shared_->work.notify_one();
  return {};
}

Result<void> SegmentFlusher::wait_all() {
  std::unique_lock lock(shared_->mutex);
  return wait_until(lock, [&] { return shared_->failed || (shared_->queue.empty() && shared_->busy == 0); });
}

}  // namespace tovel::downloads

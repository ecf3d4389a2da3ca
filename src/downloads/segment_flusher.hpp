#pragma once
// Flush-behind for the files of one media playlist: a stored segment is handed
// over open and flushed to the device on a background thread while the next
// ones are fetched. Several flushes run at once (kFlushesInFlight threads), so
// the device sees a queue of them rather than one at a time. At most `capacity`
// files wait at once; the transfer waits for all of them before it writes a
// playlist or reports success. Owned by one transfer; its member functions run
// on the transfer's thread.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/result.hpp"
#include "downloads/media_environment.hpp"
#include "downloads/media_file.hpp"

namespace tovel::downloads {

class SegmentFlusher {
 public:
  static constexpr std::size_t kDefaultCapacity = 16;
  static constexpr std::size_t kFlushesInFlight = 8;
  // Waits for the device give up with "Download abgebrochen." within 100 ms of `cancel`.
  SegmentFlusher(const MediaEnvironment& env, std::shared_ptr<std::atomic<bool>> cancel,
                 std::size_t capacity = kDefaultCapacity);
  // Abandons what has not started (those files are closed unflushed: the
  // download has failed or been cancelled). Idle threads are joined; while one
  // is still flushing, all are left to close their files and end, so nothing
  // waits on the device.
  ~SegmentFlusher();
  SegmentFlusher(const SegmentFlusher&) = delete;
  SegmentFlusher& operator=(const SegmentFlusher&) = delete;

  // Takes the file; waits first while `capacity` files are pending. Fails with
  // "Mediendatei nicht speicherbar." once any earlier flush has failed.
  Result<void> hand_over(MediaFile file);
  // Waits until every handed-over file is flushed and closed.
  Result<void> wait_all();

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable work;     // a file queued, or stopping: for the flush threads
    std::condition_variable settled;  // a flush ended: for the transfer
    std::deque<MediaFile> queue;
    std::size_t busy = 0;  // files taken off the queue, still being flushed
    bool failed = false;
    bool stopping = false;
    std::function<bool(MediaFile&)> flush;
  };
  static void run(const std::shared_ptr<Shared>& shared);
  Result<void> verdict() const;  // with the lock held
  template <class Done>
  Result<void> wait_until(std::unique_lock<std::mutex>& lock, Done done);

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  std::size_t capacity_;
  std::vector<std::thread> workers_;
};

}  // namespace tovel::downloads

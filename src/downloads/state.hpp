#pragma once
// Managed state of the download manager.
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/poison_mutex.hpp"
#include "downloads/offline_server.hpp"
#include "downloads/storage.hpp"

namespace tovel::downloads {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// What the state lock guards.
struct DownloadTable {
  // The one running loopback media server; replacing or clearing it stops it.
  std::optional<OfflineServer> server;
  // Download key -> the cancel flag of the job downloading into that folder.
  std::map<std::string, CancelFlag> active;
};

class DownloadState {
 public:
  DownloadState() : storage(std::make_shared<StorageLock>()) {}
  DownloadState(const DownloadState&) = delete;
  DownloadState& operator=(const DownloadState&) = delete;

  // Lock order: the state lock (`manager`) before the storage lock, before an item's own lock.
  PoisonMutex<DownloadTable> manager;
  std::shared_ptr<StorageLock> storage;
};

}  // namespace tovel::downloads

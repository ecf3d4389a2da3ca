#pragma once
// Managed state of the download manager.
#include <memory>
#include <mutex>

#include "downloads/storage.hpp"

namespace tovel::downloads {

class DownloadState {
 public:
  DownloadState() : storage(std::make_shared<StorageLock>()) {}
  DownloadState(const DownloadState&) = delete;
  DownloadState& operator=(const DownloadState&) = delete;

  // Lock order: the manager lock before the storage lock, before an item's own lock.
  std::mutex manager;  // the table of active downloads and the media-server slot
  std::shared_ptr<StorageLock> storage;
};

}  // namespace tovel::downloads

#pragma once
// Managed state of the download manager.
#include <mutex>

namespace tovel::downloads {

class DownloadState {
 public:
  DownloadState() = default;
  DownloadState(const DownloadState&) = delete;
  DownloadState& operator=(const DownloadState&) = delete;

 private:
  std::mutex manager_;  // the table of active downloads and the media-server slot
  std::mutex storage_;  // media-file writes against folder deletion
};

}  // namespace tovel::downloads

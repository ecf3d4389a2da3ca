#pragma once
// The storage lock: serialises media-file writes with the deletion of download
// folders, and keeps one running byte total per profile folder so that every
// write is checked against the folder cap without measuring the folder again.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>

#include "app/poison_mutex.hpp"

namespace tovel::downloads {

struct StorageLedger {
  // Profile folder -> bytes it holds; measured on first use, then kept up to date
  // by every write and removal; dropped when a download starts or a folder is
  // deleted, and then measured again.
  std::map<std::filesystem::path, std::uint64_t> folder_bytes;
};

using StorageLock = PoisonMutex<StorageLedger>;

}  // namespace tovel::downloads

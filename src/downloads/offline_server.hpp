#pragma once
// The loopback media server: HTTP/1.1 on 127.0.0.1, an ephemeral port and a
// random path token, serving player.html, hls.js and one download's media
// files. A fixed set of plain threads, started with the server, each accepting
// and serving one connection at a time; they share ownership of what they use,
// so a stopped server frees nothing they still read.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app/result.hpp"

namespace tovel::downloads {

struct OfflineServerLimits {
  std::chrono::milliseconds head_deadline{5000};
  std::chrono::milliseconds receive_timeout{3000};
  std::chrono::milliseconds send_timeout{5000};
  int max_connections = 8;
};

struct OfflineServerShared;

// The handle of a running server; dropping it (or stop()) stops the server.
class OfflineServer {
 public:
  explicit OfflineServer(std::shared_ptr<OfflineServerShared> shared);
  OfflineServer(OfflineServer&&) noexcept = default;
  OfflineServer& operator=(OfflineServer&& other) noexcept;
  OfflineServer(const OfflineServer&) = delete;
  OfflineServer& operator=(const OfflineServer&) = delete;
  ~OfflineServer();

  const std::filesystem::path& folder() const;
  const std::string& url() const;
  void stop();
  // Connections being served now.
  int connections() const;

 private:
  std::shared_ptr<OfflineServerShared> shared_;
};

// Any thread; starts the serving threads and returns at once.
Result<OfflineServer> start_offline_server(const std::filesystem::path& folder, OfflineServerLimits limits = {});

}  // namespace tovel::downloads

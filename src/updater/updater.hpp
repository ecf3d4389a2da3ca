#pragma once
// The updater component: fetches the release manifest, compares versions and
// checks minisign signatures against the configured key; installs verified
// setup files. Built anew by each update command from the application's
// updater settings.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "context/context.hpp"
#include "net/http_client.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"

namespace tovel::updater {

inline constexpr const char* kUserAgent = "Tovel-Updater";
inline constexpr std::size_t kMaxManifestSize = 1 << 20;

class Updater {
 public:
  // Fails on a missing or non-https endpoint, an unreadable key or a client
  // that cannot be built. Each request is limited to `request_timeout`.
  static Result<Updater> create(const context::UpdaterSettings& settings, std::chrono::milliseconds request_timeout);

  // Blocking pool. No newer release than `current_version`, a release whose
  // signature (when it has one) names this key and, as required, its version,
  // or a failure (network, status, manifest, version, signature).
  Result<std::optional<Release>> check(std::string_view current_version) const;

  // The bytes are the release's file under the configured key.
  Result<void> verify(const Release& release, std::string_view bytes) const;

  // Blocking pool. Verifies the bytes, writes exactly them to a fresh file in
  // `folder` that only the user can read and run, and starts it as the
  // installer in a session of its own. Ending the application is the caller's.
  Result<void> install(const Release& release, std::string_view bytes, const std::filesystem::path& folder) const;

  // The host of the endpoint: the only host setup files come from.
  const std::string& update_host() const { return host_; }
  // Blocking pool. A request on this updater's own client (never the shared one).
  std::expected<net::HttpResponse, net::HttpError> perform(const net::HttpRequest& request) const {
    return client_.perform(request);
  }

 private:
  Updater(net::HttpClient client, std::string endpoint, std::string host, PublicKey key, bool require_signed_version,
          std::string install_mode)
      : client_(std::move(client)), endpoint_(std::move(endpoint)), host_(std::move(host)), key_(key),
        require_signed_version_(require_signed_version), install_mode_(std::move(install_mode)) {}

  net::HttpClient client_;
  std::string endpoint_;
  std::string host_;
  PublicKey key_;
  bool require_signed_version_;
  std::string install_mode_;
};

}  // namespace tovel::updater

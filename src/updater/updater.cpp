/*
 * Runs an update from settings to started installer. Creation validates the endpoint and key and
 * builds a private HTTP client; a check downloads and judges the manifest; verification and
 * installation later work on the release it returned and the downloaded bytes. The members are set
 * at creation and the operations are const, so what passes between the steps is carried by the
 * release.
 */
#include "updater/updater.hpp"

#include "updater/installer.hpp"
#include "updater/test_seam.hpp"
#include "updater/version.hpp"

namespace tovel::updater {

Result<Updater> Updater::create(const context::UpdaterSettings& settings, std::chrono::milliseconds request_timeout) {
  if (settings.endpoints.size() != 1) return fail("one endpoint expected");
  auto endpoint = net::parse_url(settings.endpoints.front());
  if (!endpoint) return fail("endpoint: " + endpoint.error());
  if (endpoint->scheme != "https") return fail("endpoint is not https");
  // A key from the seam takes precedence over the configured one. Parsing it here makes a bad key
  // fail before any request is sent.
  auto key = parse_public_key(seam::release_pubkey().value_or(settings.pubkey));
  if (!key) return fail(key.error());
  auto client = net::HttpClient::create({.user_agent = kUserAgent, .timeout = request_timeout});
  if (!client) return fail(client.error());
  return Updater(std::move(*client), endpoint->href(), endpoint->host, *key, settings.require_signed_version,
                 settings.install_mode);
}

Result<std::optional<Release>> Updater::check(std::string_view current_version) const {
  net::HttpRequest request;
  request.url = endpoint_;
  request.headers = {{"Accept", "application/json"}};
  std::string body;
  request.on_body = [&body](std::string_view chunk) {
    // Tested before appending, so the body cannot grow past 1,048,576 bytes; exactly that many are
    // still accepted.
    if (body.size() + chunk.size() > kMaxManifestSize) return false;
    body.append(chunk);
    return true;
  };
  auto response = client_.perform(request);
  if (!response) return fail("manifest request failed: " + response.error().text);
  if (response->head.status != 200) return fail("manifest status " + std::to_string(response->head.status));

  // With exceptions turned off, a syntax error gives a discarded value, which must be tested
  // before the manifest is used.
  Json manifest = Json::parse(body, nullptr, false);
  if (manifest.is_discarded()) return fail("manifest is not JSON");
  auto entry = read_manifest(manifest, kPlatformKey);
  if (!entry) return fail(entry.error());
  auto offered = parse_version(entry->version);
  auto current = parse_version(current_version);
  if (!offered || !current) return fail("version is not a semantic version");
  // An equal or older version is a success with an empty optional, not an error. The address and
  // signature of such an entry are not looked at.
  if (compare_versions(*offered, *current) != std::strong_ordering::greater) return std::optional<Release>();

  auto url = net::parse_url(entry->url);
  if (!url) return fail("download address: " + url.error());
  if (!entry->signature.empty()) {
    // The trusted comment can be checked before the file exists; the file itself
    // is checked after the download and again before it is started.
    auto signature = parse_signature(entry->signature);
    if (!signature) return fail(signature.error());
    // The signed version is compared with the manifest's text, not its parsed form, so "1.2.3+a"
    // needs "version:1.2.3+a".
    auto comment = check_trusted_comment(
        key_, *signature, require_signed_version_ ? std::optional<std::string_view>(entry->version) : std::nullopt);
    if (!comment) return fail(comment.error());
  }
  return std::optional<Release>(Release{entry->version, entry->notes, std::move(*url), entry->signature, std::move(manifest)});
}

// Parses the signature text afresh and repeats the comment check, so the result does not depend on
// an earlier check having run.
Result<void> Updater::verify(const Release& release, std::string_view bytes) const {
  auto signature = parse_signature(release.signature);
  if (!signature) return fail(signature.error());
  return verify_file(key_, *signature, bytes,
                     require_signed_version_ ? std::optional<std::string_view>(release.version) : std::nullopt);
}

Result<void> Updater::install(const Release& release, std::string_view bytes, const std::filesystem::path& folder) const {
  // The same view is verified and then handed on, so the installer is written from the bytes that
  // were checked and not from a second read.
  if (auto verified = verify(release, bytes); !verified) return verified;
  return start_installer(bytes, folder, install_mode_);
}

}  // namespace tovel::updater

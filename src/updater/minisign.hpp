#pragma once
// minisign public keys and signatures, checked with libsodium. The update
// server publishes each signature file in base64; keys come the same way.
// Pure (no I/O); any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace tovel::updater {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
  KeyId id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED" (BLAKE2b-512 of the file) or legacy "Ed" (the file itself)
  KeyId key_id{};
  std::array<unsigned char, 64> file_signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// Errors are short English reasons for tests and logs, never shown to users.
Result<PublicKey> parse_public_key(std::string_view base64_file);
Result<Signature> parse_signature(std::string_view base64_file);

// The key id matches and the global signature over the trusted comment holds;
// with a required version the trusted comment names exactly that version as
// "version:" + text (every such field, and at least one).
Result<void> check_trusted_comment(const PublicKey& key, const Signature& signature,
                                   std::optional<std::string_view> required_version);

// check_trusted_comment and the signature over the file's bytes.
Result<void> verify_file(const PublicKey& key, const Signature& signature, std::string_view bytes,
                         std::optional<std::string_view> required_version);

}  // namespace tovel::updater

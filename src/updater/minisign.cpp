/*
 * Decodes minisign key and signature files and checks Ed25519 signatures with them. Both parsers
 * undo an outer base64 layer, split the result into lines and decode the base64 lines inside, with
 * exact sizes required before any bytes are copied. Checking then runs in two stages: the trusted
 * comment with its key id and optional version first, the file's bytes second. The full check
 * starts with the comment check, which also initialises libsodium.
 */
#include "updater/minisign.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <sodium.h>

namespace tovel::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init gives 0 on first success and 1 when it was already done, so only a negative value is
// a failure. The static runs it once, even with several threads.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The output buffer is as long as the text, which is enough because base64 decodes to fewer bytes
// than it has characters. No characters are skipped, and the end pointer must reach the end of the
// text, so trailing characters make it fail.
std::optional<std::string> from_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// Lines of a decoded file; a final line break is optional, "\r\n" counts as one.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto at = text.find('\n');
    auto line = text.substr(0, at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return lines;
}

bool verify(const std::array<unsigned char, 64>& signature, std::string_view message,
            const std::array<unsigned char, 32>& key) {
  return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.data()) == 0;
}

// Splits at spaces and tabs and compares whole tokens, so for version "1.2.3" the comment
// "timestamp:5 version:1.2.3" passes and "version:1.2.30" fails. One differing field refuses the
// comment even after a matching one.
bool names_version(std::string_view comment, std::string_view version) {
  constexpr std::string_view kField = "version:";
  bool found = false;
  std::size_t start = 0;
  while (start <= comment.size()) {
    auto end = comment.find_first_of(" \t", start);
    auto token = comment.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (token.starts_with(kField)) {
      if (token.substr(kField.size()) != version) return false;
      found = true;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return found;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view base64_file) {
  auto file = from_base64(base64_file);
  if (!file) return fail("public key is not base64");
  auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return fail("public key file malformed");
  auto raw = from_base64(lines[1]);
  // 42 bytes are the 2-byte algorithm, the 8-byte key id and the 32-byte key, which gives the
  // offsets 2 and 10 below.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return fail("public key malformed");
  PublicKey key;
  std::memcpy(key.id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view base64_file) {
  auto file = from_base64(base64_file);
  if (!file) return fail("signature is not base64");
  auto lines = lines_of(*file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail("signature file malformed");
  auto raw = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  // 74 bytes are algorithm 2, key id 8 and signature 64. The size test must precede substr and the
  // copies, which read at fixed offsets.
  if (!raw || raw->size() != 74 || !global || global->size() != 64) return fail("signature malformed");
  Signature signature;
  const auto algorithm = raw->substr(0, 2);
  if (algorithm == "ED") {
    signature.prehashed = true;
  } else if (algorithm == "Ed") {
    signature.prehashed = false;
  } else {
    return fail("unknown signature algorithm");
  }
  std::memcpy(signature.key_id.data(), raw->data() + 2, 8);
  std::memcpy(signature.file_signature.data(), raw->data() + 10, 64);
  // Kept without its prefix, since the text is signed that way: the global signature is checked
  // over these exact bytes.
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(signature.global_signature.data(), global->data(), 64);
  return signature;
}

Result<void> check_trusted_comment(const PublicKey& key, const Signature& signature,
                                   std::optional<std::string_view> required_version) {
  if (!sodium_ready()) return fail("libsodium unavailable");
  // The id only tells which key was meant; the proof is the signature check that follows.
  if (key.id != signature.key_id) return fail("key id mismatch");
  // The global signature covers the file signature followed by the trusted comment.
  std::string covered(reinterpret_cast<const char*>(signature.file_signature.data()), 64);
  covered += signature.trusted_comment;
  if (!verify(signature.global_signature, covered, key.key)) return fail("trusted comment signature invalid");
  // Read only after the global signature holds, so the version comes from signed text.
  if (required_version && !names_version(signature.trusted_comment, *required_version))
    return fail("signed version differs");
  return {};
}

Result<void> verify_file(const PublicKey& key, const Signature& signature, std::string_view bytes,
                         std::optional<std::string_view> required_version) {
  if (auto comment = check_trusted_comment(key, signature, required_version); !comment) return comment;
  if (!signature.prehashed) {
    if (!verify(signature.file_signature, bytes, key.key)) return fail("file signature invalid");
    return {};
  }
  // The signed message is the 64-byte digest here, not the file. The digest length is part of the
  // BLAKE2b computation, so a shorter one would not match.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                     nullptr, 0);
  if (!verify(signature.file_signature, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
              key.key))
    return fail("file signature invalid");
  return {};
}

}  // namespace tovel::updater

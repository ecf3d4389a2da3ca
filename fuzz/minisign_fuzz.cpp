// The minisign public-key and signature readers and the trusted-comment check.
// The input is a signature file as minisign writes it (the target encodes it
// in base64 as the update server serves it) or, raw, the served base64 text.
// A fixed key pair signs the trusted comment that was read, so the version
// fields behind the global signature are reached too.
#include <sodium.h>

#include <cstring>

#include "fuzz_input.hpp"
#include "updater/minisign.hpp"

namespace {

struct FixedKey {
  tovel::updater::PublicKey key;
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};

  FixedKey() {
    if (sodium_init() < 0) tovel::fuzz::property_failed("sodium", "init");
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(7);
    crypto_sign_seed_keypair(key.key.data(), secret.data(), seed.data());
    std::memcpy(key.id.data(), "fuzzkey1", key.id.size());
  }
};

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tovel::updater;
  static const FixedKey fixed;
  const std::string_view text = tovel::fuzz::as_text(data, size);
  (void)parse_public_key(text);
  (void)parse_signature(text);
  const std::string encoded = base64(text);
  (void)parse_public_key(encoded);
  auto signature = parse_signature(encoded);
  if (!signature) return 0;
  (void)check_trusted_comment(fixed.key, *signature, "1.2.3");
  // The same signature made by the fixed key: the trusted comment's fields decide.
  signature->key_id = fixed.key.id;
  std::string signed_part(reinterpret_cast<const char*>(signature->file_signature.data()),
                          signature->file_signature.size());
  signed_part += signature->trusted_comment;
  crypto_sign_detached(signature->global_signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                       fixed.secret.data());
  (void)check_trusted_comment(fixed.key, *signature, "1.2.3");
  (void)check_trusted_comment(fixed.key, *signature, std::nullopt);
  (void)verify_file(fixed.key, *signature, "release bytes", "1.2.3");
  return 0;
}

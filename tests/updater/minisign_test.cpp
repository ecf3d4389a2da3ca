// minisign signatures made at test time with Debian's minisign and fresh keys,
// checked by our libsodium verifier in both signature forms.
#include <gtest/gtest.h>

#include "signing.hpp"
#include "updater/minisign.hpp"

namespace tovel::updater {
namespace {

using tovel::testing::base64;
using tovel::testing::MinisignKey;
using tovel::testing::read_file;
using tovel::testing::TempDir;
using tovel::testing::write_file;

// Decoded data is shorter than its base64 text, so a buffer of the text's length suffices, and the
// result is then cut to the length that sodium reports. The decoded minisign file is plain text
// that a test can edit and encode again.
std::string decode(const std::string& b64) {
  std::string out(b64.size(), '\0');
  size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(), b64.size(), nullptr, &length,
                    nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(length);
  return out;
}

// The parameter is true for the legacy form, which signs the file itself, and false for the
// prehashed form, which signs its hash.
class Minisign : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    payload = std::string(300000, '\0');
    // The factor 31 is odd, so the bytes run through all 256 values before they repeat: 7, 38 and
    // so on up to 255 at index 8, then 30. The payload therefore contains zero bytes and line
    // breaks too.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 31 + 7);
    write_file(dir.path / "payload.bin", payload);
    write_file(dir.path / "other.bin", payload + "x");
  }
  // Runs the same three steps for each case and returns the first failure, so a refusal may come
  // from parsing or from verifying. An empty optional as version switches off the rule about the
  // trusted comment.
  Result<void> check(const std::string& signature_b64, const std::string& bytes, const MinisignKey& key,
                     std::optional<std::string_view> version = "0.5.0") {
    auto parsed_key = parse_public_key(key.pubkey());
    if (!parsed_key) return fail(parsed_key.error());
    auto parsed = parse_signature(signature_b64);
    if (!parsed) return fail(parsed.error());
    return verify_file(*parsed_key, *parsed, bytes, version);
  }
  bool legacy() const { return GetParam(); }

  TempDir dir;
  MinisignKey key{dir.path, "release"};
  MinisignKey other_key{dir.path, "stranger"};
  std::string payload;
};

TEST_P(Minisign, GoodSignatureVerifiesAndEveryForgeryFails) {
  const auto signature = key.sign(dir.path / "payload.bin", "timestamp:1\tfile:Tovel-0.5.0-Setup.run\tversion:0.5.0", legacy());
  // The form has to be recognised from the signature alone, since the caller does not tell the
  // parser which one to expect.
  EXPECT_EQ(parse_signature(signature)->prehashed, !legacy());
  auto good = check(signature, payload, key);
  EXPECT_TRUE(good) << good.error();

  std::string flipped = payload;
  flipped[1000] ^= 0x01;
  EXPECT_FALSE(check(signature, flipped, key)) << "flipped byte";
  EXPECT_FALSE(check(signature, payload + "\n", key)) << "appended byte";
  EXPECT_FALSE(check(signature, payload, other_key)) << "wrong key";
  // Key and version are right here, so only the binding to the file's content can make it fail.
  const auto other_file = key.sign(dir.path / "other.bin", "version:0.5.0", legacy());
  EXPECT_FALSE(check(other_file, payload, key)) << "signature of another file";
}

TEST_P(Minisign, TrustedCommentMustNameExactlyTheVersion) {
  const auto signature = key.sign(dir.path / "payload.bin", "timestamp:1 version:0.5.0", legacy());
  EXPECT_TRUE(check(signature, payload, key, "0.5.0"));
  // The list holds a prefix of the signed version, longer texts that begin with it, and the empty
  // text, so neither a prefix nor a substring comparison would pass.
  for (const char* version : {"0.6.0", "0.5", "0.5.0.1", "0.5.00", ""})
    EXPECT_FALSE(check(signature, payload, key, version)) << version;
  EXPECT_TRUE(check(signature, payload, key, std::nullopt));  // without the rule the comment is free

  // The file name contains 0.5.0, but only a version entry counts.
  const auto unnamed = key.sign(dir.path / "payload.bin", "timestamp:1 file:Tovel-0.5.0-Setup.run", legacy());
  EXPECT_FALSE(check(unnamed, payload, key, "0.5.0"));
  const auto longer = key.sign(dir.path / "payload.bin", "version:0.5.0-rc.1", legacy());
  EXPECT_FALSE(check(longer, payload, key, "0.5.0"));
  // Two version entries are ambiguous and refused, although the first one matches.
  const auto two = key.sign(dir.path / "payload.bin", "version:0.5.0 version:0.9.0", legacy());
  EXPECT_FALSE(check(two, payload, key, "0.5.0"));

  // A trusted comment edited after signing breaks the global signature.
  std::string file = decode(signature);
  // The replacement has the same length, and the check asks for 9.9.9, so the version rule is met
  // and the global signature is what has to fail.
  const auto at = file.find("0.5.0");
  ASSERT_NE(at, std::string::npos);
  file.replace(at, 5, "9.9.9");
  EXPECT_FALSE(check(base64(file), payload, key, "9.9.9"));
}

INSTANTIATE_TEST_SUITE_P(BothForms, Minisign, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LegacyEd" : "PrehashedED"; });

TEST(MinisignFiles, MalformedKeysAndSignaturesAreRefused) {
  EXPECT_FALSE(parse_public_key("not base64!"));
  EXPECT_FALSE(parse_public_key(base64("untrusted comment: x\n")));
  // A minisign public key holds 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the
  // key. This one is a single byte short.
  EXPECT_FALSE(parse_public_key(base64("untrusted comment: x\n" + base64(std::string(41, 'a')) + "\n")));
  EXPECT_FALSE(parse_signature(""));
  EXPECT_FALSE(parse_signature(base64("untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n")));
  // 74 bytes are the right length for algorithm, key id and signature, and the global signature
  // below has its proper 64 bytes, so only the unknown algorithm letters are left as the reason.
  const std::string sig74 = "EX" + std::string(72, 'a');
  EXPECT_FALSE(parse_signature(base64("untrusted comment: x\n" + base64(sig74) + "\ntrusted comment: y\n" +
                                      base64(std::string(64, 'b')) + "\n")))
      << "unknown algorithm";
}

}  // namespace
}  // namespace tovel::updater

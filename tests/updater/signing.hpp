#pragma once
// Test helpers: temporary folders, files, and minisign keys made at test time
// with Debian's minisign tool.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <sodium.h>

namespace tovel::testing {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovel-updater-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes, unsigned mode = 0644) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  ::chmod(path.c_str(), mode);
}

inline std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

inline void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// A fresh minisign key pair without a password.
struct MinisignKey {
  std::filesystem::path public_file, secret_file;

  MinisignKey(const std::filesystem::path& folder, const std::string& name)
      : public_file(folder / (name + ".pub")), secret_file(folder / (name + ".key")) {
    run("minisign -G -W -p '" + public_file.string() + "' -s '" + secret_file.string() + "' >/dev/null 2>&1");
  }
  // Base64 of the public-key file, as the build setting holds it.
  std::string pubkey() const { return base64(read_file(public_file)); }
  // Base64 of the signature file for `file`: prehashed, or the legacy form.
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment, bool legacy = false) const {
    const auto out = file.string() + ".minisig";
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + secret_file.string() + "' -m '" + file.string() +
        "' -x '" + out + "' -t '" + trusted_comment + "' >/dev/null 2>&1");
    return base64(read_file(out));
  }
};

}  // namespace tovel::testing

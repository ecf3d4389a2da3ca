#include "downloads/folders.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include <sodium.h>

#include "app/folders.hpp"
#include "net/text.hpp"

namespace tovel::downloads {
namespace {

constexpr std::size_t kMaxProfileBytes = 512;

std::string to_hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xf];
  }
  return out;
}

std::optional<fs::path> canonical_data_folder() {
  auto folder = data_folder();
  if (!folder) return std::nullopt;
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(*folder, error);
  if (error) return std::nullopt;
  return resolved;
}

}  // namespace

bool is_link(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  return S_ISLNK(info.st_mode);
}

Result<fs::path> downloads_root() {
  auto folder = canonical_data_folder();
  if (!folder) return fail("App-Verzeichnis fehlt.");
  return *folder / "downloads";
}

Result<void> ensure_download_dir(const fs::path& path) {
  // Folders above the data folder belong to the user and were resolved already.
  auto base = canonical_data_folder();
  for (fs::path at = path;; at = at.parent_path()) {
    if (is_link(at)) return fail("Unsicheres Download-Verzeichnis.");
    if ((base && at == *base) || at == at.parent_path() || at.empty()) break;
  }
  std::error_code error;
  fs::create_directories(path, error);
  if (error || !fs::is_directory(path, error)) return fail("Download-Verzeichnis nicht verfügbar.");
  return {};
}

Result<fs::path> profile_download_dir(const fs::path& root, std::string_view profile) {
  if (profile.empty() || profile.size() > kMaxProfileBytes || net::has_control_chars(profile))
    return fail("Ungültiges Profil.");
  if (auto made = ensure_download_dir(root); !made) return fail(made.error());
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(profile.data()), profile.size());
  fs::path folder = root / to_hex(digest, sizeof digest);
  if (auto made = ensure_download_dir(folder); !made) return fail(made.error());
  return folder;
}

bool is_download_id(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Result<fs::path> download_dir(const fs::path& profile_folder, std::string_view id) {
  if (!is_download_id(id)) return fail("Ungültiger Download.");
  fs::path folder = profile_folder / std::string(id);
  if (is_link(folder)) return fail("Unsicherer Download.");
  return folder;
}

std::string download_key(const fs::path& download_folder) { return download_folder.string(); }

Result<std::string> random_hex(std::size_t n) {
  std::string bytes(n, '\0');
  std::size_t filled = 0;
  while (filled < n) {
    ssize_t got = ::getrandom(bytes.data() + filled, n - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail("Zufallsquelle nicht verfügbar.");
    }
    filled += static_cast<std::size_t>(got);
  }
  return to_hex(reinterpret_cast<const unsigned char*>(bytes.data()), n);
}

std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

Result<UniqueFd> create_media_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd) return fail("Mediendatei nicht speicherbar.");
  return fd;
}

}  // namespace tovel::downloads

#include "profile/bank_store.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/fd_io.hpp"
#include "app/folders.hpp"
#include "app/poison_mutex.hpp"
#include "app/private_folders.hpp"
#include "app/unique_fd.hpp"
#include "profile/fault_point.hpp"
#include "profile/revision.hpp"
#include "profile/strict_json.hpp"

namespace tovel::profile {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUnsafePath = "Unsicherer Sicherungspfad.";
constexpr const char* kLinkedFile = "Sicherung ist kein regulärer privater Pfad.";
constexpr const char* kNotReadable = "Sicherung nicht lesbar.";
constexpr const char* kTooLarge = "Sicherung zu groß.";
constexpr const char* kNotWritable = "Sicherung nicht beschreibbar.";
constexpr const char* kNotStorable = "Sicherung nicht speicherbar.";
constexpr const char* kNotActivated = "Sicherung nicht aktivierbar.";

struct Unit {};

// Serialises every bank read and write of the process, including the folder's
// creation, so a write's revision rule always sees the file the last write left.
PoisonMutex<Unit>& store_lock() {
  static PoisonMutex<Unit> lock;
  return lock;
}

std::optional<fs::path> canonical_path(const fs::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return fs::path(resolved.get());
}

bool is_link(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Writes the bytes in two halves, with the crash tests' point between them.
bool write_halves(int fd, std::string_view bytes) {
  const std::size_t half = bytes.size() - bytes.size() / 2;
  if (!write_all(fd, bytes.substr(0, half))) return false;
  fault_point("temp-partial");
  return write_all(fd, bytes.substr(half));
}

bool flush_folder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd && ::fsync(fd.get()) == 0;
}

fs::path temp_path(const fs::path& folder) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return folder / (".bank-" + std::to_string(::getpid()) + "-" + std::to_string(nanos < 0 ? 0 : nanos) + ".tmp");
}

constexpr const char* kDamaged = "Sicherung beschädigt; vorhandene Datei bleibt erhalten.";

// Whether the stored bank (its bytes; nothing when the file has gone) keeps
// `fresh` out: read as a bank read would, and refused the same way. The stored
// bank is only judged and compared, so its collections are judged element by
// element while it is read and are never held whole; only equal revisions,
// whose contents are compared, need the whole stored value.
Message stored_bank_refusal(const std::optional<std::string>& bytes, std::string_view profile_key, const Json& fresh) {
  constexpr const char* kNewerKept = "Eine neuere Profilsicherung bleibt erhalten.";
  const auto allowed_over = [&](const Json& stored) { return revision_allows(stored, fresh) ? Message() : kNewerKept; };
  if (!bytes) return allowed_over(Json(nullptr));
  BankJudge judge;
  const auto take = [&](std::string_view collection, const Json& element) { judge.element(collection, element); };
  const auto outline = read_strict_json(*bytes, kBankCollections, take, Elements::dropped);
  if (!outline) return kDamaged;
  if (auto invalid = judge.verdict(*outline, profile_key)) return invalid;
  if (local_revision_of(*outline) != local_revision_of(fresh)) return allowed_over(*outline);
  const auto whole = parse_strict_json(*bytes);
  if (!whole) return kDamaged;
  return allowed_over(*whole);
}

template <class Work>
CommandResult under_store_lock(Work&& work) {
  auto guard = store_lock().lock();
  if (!guard) return fail("Sicherung gesperrt.");
  auto folder = bank_dir();
  if (!folder) return fail(folder.error());
  return work(*folder);
}

}  // namespace

std::string bank_file_name(std::string_view profile_key) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(profile_key.data()), profile_key.size());
  constexpr char hex[] = "0123456789abcdef";
  std::string name;
  name.reserve(sizeof digest * 2 + 5);
  for (unsigned char byte : digest) {
    name += hex[byte >> 4];
    name += hex[byte & 15];
  }
  return name + ".json";
}

Result<fs::path> bank_dir() {
  const auto data = data_folder();
  if (!data) return fail("App-Verzeichnis fehlt.");
  if (!make_private_folders(*data)) return fail("App-Verzeichnis nicht beschreibbar.");
  const auto canonical = canonical_path(*data);
  if (!canonical) return fail("App-Verzeichnis ungültig.");
  const fs::path folder = *canonical / "profile-banks";
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(kNotWritable);
  if (auto refused = check_private_path(folder, true)) return fail(*refused);
  return folder;
}

Result<fs::path> bank_path(const fs::path& folder, std::string_view profile_key) {
  if (!check_profile_key(profile_key)) return fail("Profil ungültig.");
  return folder / bank_file_name(profile_key);
}

Message check_private_path(const fs::path& path, bool want_folder) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "Private Sicherung nicht lesbar.";
  // A FIFO or device in place of the file would block or never end a read.
  const bool right_kind = want_folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode);
  if (S_ISLNK(info.st_mode) || !right_kind) return kUnsafePath;
  return std::nullopt;
}

Result<std::optional<std::string>> read_stored_bank(const fs::path& folder, std::string_view profile_key) {
  auto path = bank_path(folder, profile_key);
  if (!path) return fail(path.error());
  if (is_link(*path)) return fail(kLinkedFile);
  struct stat followed {};
  if (::stat(path->c_str(), &followed) != 0) return std::optional<std::string>();
  if (auto refused = check_private_path(*path, false)) return fail(*refused);

  // O_NOFOLLOW and O_NONBLOCK keep a link or FIFO swapped in since the check from
  // being followed or blocking the store.
  UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return fail(kNotReadable);
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return fail(kNotReadable);
  if (!S_ISREG(opened.st_mode)) return fail(kUnsafePath);
  if (static_cast<std::uint64_t>(opened.st_size) > kMaxBankBytes) return fail(kTooLarge);

  auto bytes = read_at_most(fd.get(), kMaxBankBytes + 1, static_cast<std::size_t>(opened.st_size));
  if (!bytes) return fail("Sicherung unvollständig.");
  if (bytes->size() > kMaxBankBytes) return fail(kTooLarge);
  return bytes;
}

Result<Json> read_bank_file(const fs::path& folder, std::string_view profile_key) {
  auto bytes = read_stored_bank(folder, profile_key);
  if (!bytes) return fail(bytes.error());
  if (!*bytes) return Json(nullptr);
  BankJudge judge;
  const auto take = [&](std::string_view collection, const Json& element) { judge.element(collection, element); };
  auto value = read_strict_json(**bytes, kBankCollections, take, Elements::kept);
  if (!value) return fail(kDamaged);
  if (auto invalid = judge.verdict(*value, profile_key)) return fail(*invalid);
  return std::move(*value);
}

Message write_bank_file(const fs::path& folder, std::string_view profile_key, const Json& bank) {
  if (auto invalid = validate_bank(bank, profile_key)) return invalid;
  std::string bytes;
  try {
    bytes = bank.dump();  // compact, members in ascending byte order
  } catch (const std::exception&) {
    return "Sicherung ungültig.";
  }
  if (bytes.size() > kMaxBankBytes) return "Sicherung überschreitet 32 MiB.";

  auto path = bank_path(folder, profile_key);
  if (!path) return path.error();
  struct stat info {};
  if (::lstat(path->c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode)) return kLinkedFile;
    if (auto refused = check_private_path(*path, false)) return refused;
    auto stored = read_stored_bank(folder, profile_key);
    if (!stored) return stored.error();
    if (auto refused = stored_bank_refusal(*stored, profile_key, bank)) return refused;
  } else if (errno != ENOENT) {
    // Only a missing file counts as the first write: an entry we cannot even
    // look at is not replaced.
    return "Private Sicherung nicht lesbar.";
  }

  const auto temp = temp_path(folder);
  auto failed = replace_with_temp(temp, bytes, *path);
  ::unlink(temp.c_str());  // gone after a rename; a partial file after a failure
  return failed;
}

Message replace_with_temp(const fs::path& temp, std::string_view bytes, const fs::path& target) {
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return kNotWritable;
  fault_point("temp-created");
  if (!write_halves(fd.get(), bytes)) return kNotStorable;
  fault_point("temp-written");
  if (::fsync(fd.get()) != 0) return kNotStorable;
  fault_point("temp-flushed");
  if (!fd.close()) return kNotStorable;
  if (::rename(temp.c_str(), target.c_str()) != 0) return kNotActivated;
  fault_point("renamed");
  // Without this the rename itself may not survive a power loss.
  if (!flush_folder(target.parent_path())) return kNotActivated;
  fault_point("folder-flushed");
  return std::nullopt;
}

CommandResult read_bank_blocking(std::string_view profile_key) {
  return under_store_lock([&](const fs::path& folder) { return read_bank_file(folder, profile_key); });
}

CommandResult write_bank_blocking(std::string_view profile_key, const Json& bank) {
  return under_store_lock([&](const fs::path& folder) -> CommandResult {
    if (auto failed = write_bank_file(folder, profile_key, bank)) return fail(*failed);
    return Json(nullptr);
  });
}

}  // namespace tovel::profile

/*
 * Writes the installer bytes to a private file, reads them back for comparison and starts the file
 * as a process of its own. start_installer prepares sodium and the folder, lets write_installer
 * store the bytes, then sets up descriptors, signals and arguments for posix_spawn. The file is
 * unlinked when writing or starting fails. Success means that the process was started, not that it
 * has finished.
 */
#include "updater/installer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include <sodium.h>

#include "app/fd_io.hpp"
#include "app/private_folders.hpp"
#include "updater/update_file.hpp"

extern char** environ;

namespace tovel::updater {
namespace {

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  // sodium_bin2hex also writes a closing NUL, hence the extra byte that pop_back removes: 8 bytes
  // give 16 digits.
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
  hex.pop_back();
  return hex;
}

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};
struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

Result<void> write_installer(const std::filesystem::path& path, std::string_view bytes) {
  auto file = create_new_file(path, 0700);
  if (!file) return fail(file.error());
  // The umask may have taken bits away; the owner must be able to run it.
  if (::fchmod(file->get(), 0700) != 0 || !write_all(file->get(), bytes) || ::fsync(file->get()) != 0)
    return fail("installer not written");
  // Closed before it is started: a file still open for writing cannot be run.
  if (!file->close()) return fail("installer not written");
  auto back = read_update_file(path);
  if (!back || *back != bytes) return fail("installer differs from the verified bytes");
  return {};
}

}  // namespace

Result<void> start_installer(std::string_view bytes, const std::filesystem::path& folder, std::string_view install_mode) {
  // Must precede random_hex; a return of 1 only means it was already initialised.
  if (sodium_init() < 0) return fail("libsodium unavailable");
  if (!make_private_folders(folder)) return fail("installer folder missing");
  const auto path = folder / ("tovel-update-" + std::to_string(::getpid()) + "-installer-" + random_hex(8));
  if (auto written = write_installer(path, bytes); !written) {
    ::unlink(path.c_str());
    return written;
  }

  SpawnActions files;
  posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files.actions, 1, "/dev/null", O_WRONLY, 0);
  // Descriptor 2 is left alone, so error output still goes where the application's does.
  posix_spawn_file_actions_addclosefrom_np(&files.actions, 3);
  SpawnAttributes attributes;
  // The new session detaches the child from the application's; without the two signal flags the
  // sets below would be ignored.
  posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes.attributes, &none);
  posix_spawnattr_setsigdefault(&attributes.attributes, &all);

  // argv points into these strings, so they have to live until posix_spawn returns.
  std::string program = path.string();
  std::string mode = "--mode=" + std::string(install_mode);
  std::string wait = "--wait-pid=" + std::to_string(::getpid());
  std::array<char*, 4> argv{program.data(), mode.data(), wait.data(), nullptr};
  pid_t child = 0;
  // posix_spawn returns the error number itself, so anything but 0 is a failure.
  if (posix_spawn(&child, program.c_str(), &files.actions, &attributes.attributes, argv.data(), environ) != 0) {
    ::unlink(path.c_str());
    return fail("installer not started");
  }
  return {};
}

}  // namespace tovel::updater

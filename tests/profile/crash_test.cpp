// A writer killed (SIGKILL) at each step of a bank write, and at random times,
// leaves the old or the new bank: never a torn, foreign or missing one.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crash_bank.hpp"
#include "profile/bank_store.hpp"
#include "store_fixture.hpp"

extern char** environ;

namespace tovel::profile {
namespace {

namespace fs = std::filesystem;
using test::crash_bank;

const std::string kWriter = std::string(TOVEL_BINARY_DIR) + "/tests/profile/profile-crash-writer";

struct Writer {
  pid_t pid = -1;
  int out = -1;  // the writer's standard output
};

Writer start_writer(std::uint64_t first, std::uint64_t count, int entries, const std::string& fault = "") {
  int pipe_fds[2];
  EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("TOVEL_PROFILE_FAULT=", 0) != 0) env_text.emplace_back(*e);
  if (!fault.empty()) env_text.push_back("TOVEL_PROFILE_FAULT=" + fault);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string a1 = std::to_string(first), a2 = std::to_string(count), a3 = std::to_string(entries);
  char* argv[] = {const_cast<char*>(kWriter.c_str()), a1.data(), a2.data(), a3.data(), nullptr};
  Writer writer;
  EXPECT_EQ(::posix_spawn(&writer.pid, kWriter.c_str(), &actions, nullptr, argv, env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  writer.out = pipe_fds[0];
  return writer;
}

// Waits for the writer; answers its wait status and the last revision it reported done.
std::pair<int, std::uint64_t> finish(Writer writer) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(writer.out, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  ::close(writer.out);
  int status = 0;
  ::waitpid(writer.pid, &status, 0);
  std::uint64_t last = 0;
  for (std::size_t at = out.find("done "); at != std::string::npos; at = out.find("done ", at + 1))
    last = std::stoull(out.substr(at + 5));
  return {status, last};
}

class CrashSafety : public test::DataFolder {
 protected:
  // The stored guest bank's revision; fails the test unless it is one of the writer's intact banks.
  std::uint64_t stored_revision(int entries) {
    auto folder = bank_dir();
    EXPECT_TRUE(folder);
    auto stored = read_bank_file(*folder, "guest");
    EXPECT_TRUE(stored) << stored.error();
    if (!stored || stored->is_null()) return 0;
    const auto revision = (*stored)["local_revision"].get<std::uint64_t>();
    EXPECT_EQ(*stored, crash_bank(revision, entries));
    return revision;
  }
};

TEST_F(CrashSafety, KilledAtEachStepOfAWrite) {
  constexpr int kEntries = 50;  // about 1 MB
  struct Point {
    const char* name;
    bool new_bank_expected;
  } points[] = {{"temp-created", false}, {"temp-partial", false}, {"temp-written", false},
                {"temp-flushed", false}, {"renamed", true},       {"folder-flushed", true}};
  for (const auto& point : points) {
    SCOPED_TRACE(point.name);
    fs::remove_all(app_folder());
    // First write killed: no bank yet, or the new one.
    auto [first_status, first_done] = finish(start_writer(1, 1, kEntries, point.name));
    ASSERT_TRUE(WIFSIGNALED(first_status) && WTERMSIG(first_status) == SIGKILL);
    EXPECT_EQ(first_done, 0u);
    EXPECT_EQ(stored_revision(kEntries), point.new_bank_expected ? 1u : 0u);

    // Replacing revision 1 with 2.
    fs::remove_all(app_folder());
    ASSERT_EQ(finish(start_writer(1, 1, kEntries)).first, 0);
    const std::string old_bytes = test::read_bytes(banks() / test::kGuestFile);
    auto [status, done] = finish(start_writer(2, 1, kEntries, point.name));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(stored_revision(kEntries), point.new_bank_expected ? 2u : 1u);
    if (!point.new_bank_expected) {
      EXPECT_EQ(test::read_bytes(banks() / test::kGuestFile), old_bytes);
    }

    // A later write goes through although a temporary file may be left behind.
    ASSERT_EQ(finish(start_writer(3, 1, kEntries)).first, 0);
    EXPECT_EQ(stored_revision(kEntries), 3u);
  }
}

TEST_F(CrashSafety, KilledAtRandomTimes) {
  constexpr int kEntries = 50;
  ASSERT_EQ(finish(start_writer(1, 1, kEntries)).first, 0);
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 120000);
  std::uint64_t stored = 1;
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    Writer writer = start_writer(stored + 1, 0, kEntries);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(writer.pid, SIGKILL);
    auto [status, done] = finish(writer);
    const std::uint64_t committed = std::max(stored, done);
    const std::uint64_t found = stored_revision(kEntries);
    // The write in flight may or may not have been renamed in; nothing else.
    EXPECT_TRUE(found == committed || found == committed + 1) << found << " after " << committed;
    stored = found;
  }
}

}  // namespace
}  // namespace tovel::profile

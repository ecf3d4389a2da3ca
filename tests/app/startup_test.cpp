// The "--version" rule, checked on the real binary with no display at all.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <pthread.h>

#include <gtest/gtest.h>

#include "app/large_stack.hpp"

namespace {

struct ProcessRun {
  int code;
  std::string out;
};

// The arguments are pasted into a shell command, so quoting in them is resolved by the shell. A
// hanging program is ended after 10 seconds, and timeout then exits with 124, which matches
// neither expected code.
ProcessRun run_tovel(const std::string& args) {
  // No display, no session bus: "--version" must not touch the toolkit.
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS=disabled: timeout 10 " +
                              std::string(TOVEL_BINARY_DIR) + "/tovel " + args + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  std::array<char, 256> buf{};
  while (size_t n = fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(Startup, VersionIsPrintedExactlyWithoutToolkit) {
  const ProcessRun run = run_tovel("--version");
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "0.4.19\n");
}

TEST(Startup, OtherCommandLinesStartTheApplication) {
  // Without a display the desktop start stops with exit code 101 and prints no version.
  for (const std::string args : {"--Version", "--version extra", "-v", "version", "--VERSION", "''"}) {
    // The pair of quotes reaches the program as one empty argument, which differs from no
    // argument. "--version extra" shows that the flag counts only when it stands alone.
    SCOPED_TRACE(args);
    const ProcessRun run = run_tovel(args);
    EXPECT_NE(run.out, "0.4.19\n");
    EXPECT_EQ(run.code, 101);
  }
}

TEST(Startup, ContextThreadHasAnEightMebibyteStackAndIsJoined) {
  size_t stack = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  // The body runs on the new thread and writes to locals of this one. They can be read afterwards
  // without a lock because the call returns only once that thread is joined.
  auto ran = tovel::run_with_stack(tovel::kContextStackBytes, [&] {
    pthread_attr_t attr;
    // A failed assertion leaves only the lambda. The stack size then stays 0 and the comparison at
    // the end fails too.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(pthread_self(), caller);
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(other_thread);
  // That is 8388608 bytes, compared exactly, so changing kContextStackBytes means changing this
  // line.
  EXPECT_EQ(stack, 8u * 1024 * 1024);
}

TEST(Startup, AThreadWithAnImpossibleStackIsRefusedWithoutRunning) {
  bool ran_body = false;
  // One byte is below the smallest stack a thread may have. The call must report that rather than
  // fall back to a default size, and the flag shows that the body never started.
  auto ran = tovel::run_with_stack(1, [&] { ran_body = true; });
  EXPECT_FALSE(ran);
  EXPECT_FALSE(ran_body);
}

}  // namespace

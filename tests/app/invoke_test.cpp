// tovel-invoke's interface, which later tests and outside reviewers rely on.
#include <sys/wait.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Output {
  int code;
  std::string out;
};

// Only standard output goes through the pipe, so each caller decides with shell redirections what
// happens to standard error.
Output run(const std::string& shell_command) {
  FILE* pipe = popen(shell_command.c_str(), "r");
  std::string out;
  std::array<char, 512> buf{};
  while (size_t n = fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
  // The pipe is read to its end first, since closing it early could kill a child that is still
  // writing. pclose() yields a wait status, which has to be unpacked; an end by signal becomes -1.
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

const std::string kInvoke = std::string(TOVEL_BINARY_DIR) + "/tovel-invoke";

TEST(TovelInvoke, OneCommandAnswersOnStdoutOrStderr) {
  auto ok = run(kInvoke + " main bootstrap '{}' 2>/dev/null");
  EXPECT_EQ(ok.code, 0);
  EXPECT_EQ(ok.out, "{\"capabilities\":{\"partyStatus\":true},\"serverUrl\":\"\",\"token\":\"\"}\n");

  // The order of the redirections matters: standard error is first pointed at the pipe, then
  // standard output is dropped. Swapped, both would be lost.
  auto refused = run(kInvoke + " player-1 bootstrap '{}' 2>&1 >/dev/null");
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "Nicht freigegeben.\n");
}

TEST(TovelInvoke, ArgumentsFromAFile) {
  // A writable array, because mkstemp() replaces the X characters in place with the name it
  // created.
  char path[] = "/tmp/tovel-invoke-args-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string args = R"({"profile": 5})";
  ASSERT_EQ(write(fd, args.data(), args.size()), static_cast<ssize_t>(args.size()));
  close(fd);
  // The @ prefix makes the tool read the arguments from that path. The answer says invalid and not
  // missing, which proves the 5 in the file was read.
  auto result = run(kInvoke + " main download_list @" + path + " 2>&1");
  unlink(path);
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.out, "Befehl „download_list“: Argument „profile“ ist ungültig.\n");
}

TEST(TovelInvoke, ScriptRunsLinesInOrder) {
  auto result = run("printf 'main update_info {}\\nsleep 10\\nMain bootstrap {}\\nmain download_list {}\\n' | " +
                    kInvoke + " --script");
  // Refused commands neither stop the script nor change its exit code. Four lines go in and three
  // come out, as sleep prints nothing.
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.out,
            "ok {\"platform\":\"linux\",\"supported\":true,\"version\":\"0.4.19\"}\n"
            "err Nicht freigegeben.\n"
            "err Befehl „download_list“: Argument „profile“ fehlt.\n");
}

}  // namespace

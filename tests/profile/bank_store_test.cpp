// The bank files through the real commands: round trip, refusals that leave the
// stored file as it was, links, and the size limit.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "profile/bank_store.hpp"
#include "store_fixture.hpp"
#include "support/headless_app.hpp"

namespace tovel::profile {
namespace {

namespace fs = std::filesystem;
using test::DataFolder;
using test::read_bytes;
using test::small_bank;
using test::write_bytes;

// Standard output and standard error of one finished process, mixed in out, beside its exit code.
struct InvokeRun {
  int code;
  std::string out;
};

// Runs build/tovel-invoke as a separate process with this test's data folder.
InvokeRun invoke(const std::string& command, const fs::path& args_file) {
  // popen hands the line to a shell, so 2>&1 folds error text into the one pipe; the arguments
  // travel as @file, which keeps JSON quotes away from the shell.
  const std::string line = std::string(TOVEL_BINARY_DIR) + "/tovel-invoke main " + command + " @" +
                           args_file.string() + " 2>&1";
  InvokeRun run{0, ""};
  FILE* pipe = ::popen(line.c_str(), "r");
  // fread answers 0 at end of file, which ends the loop; chunks are appended by length, so a NUL
  // byte in the output would not cut it short.
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.out.append(buffer, n);
  // Only after the pipe is drained: closing it earlier could kill a child that is still writing.
  // pclose waits for the child and returns its wait status.
  run.code = WEXITSTATUS(::pclose(pipe));
  // One final newline goes, so a result compares equal to plain "null"; back() needs the check for
  // empty output first.
  if (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
  return run;
}

// Sends the two profile commands through app_ under a caller label, with the default label "main"
// standing for a caller that is let in.
class BankFiles : public DataFolder {
 protected:
  CommandResult read(const std::string& profile, const std::string& label = "main") {
    return app_.call(label, "profile_read", {{"profile", profile}});
  }
  CommandResult write(const std::string& profile, const Json& bank, const std::string& label = "main") {
    return app_.call(label, "profile_write", {{"profile", profile}, {"data", bank}});
  }
  // Constructed before SetUp sets XDG_DATA_HOME, so these tests rely on the folder being looked up
  // when a command runs.
  testing::HeadlessApp app_;
};

// Every step is a process of its own, so the bank can only come back through the file, not through
// memory.
TEST_F(BankFiles, RoundTripThroughTovelInvoke) {
  const Json bank = small_bank(3);
  // Both argument files lie in root_, outside the bank folder, where they cannot upset the entry
  // count below.
  write_bytes(root_ / "write.json", Json{{"profile", "guest"}, {"data", bank}}.dump());
  write_bytes(root_ / "read.json", Json{{"profile", "guest"}}.dump());

  InvokeRun first_read = invoke("profile_read", root_ / "read.json");
  EXPECT_EQ(first_read.code, 0) << first_read.out;
  EXPECT_EQ(first_read.out, "null");  // the folder did not exist; it is made now
  EXPECT_EQ(test::mode_of(banks()), 0700u);

  InvokeRun written = invoke("profile_write", root_ / "write.json");
  ASSERT_EQ(written.code, 0) << written.out;
  EXPECT_EQ(written.out, "null");
  // ASSERT, because the checks of bytes, mode and folder content mean nothing without the file.
  ASSERT_TRUE(fs::is_regular_file(guest_file()));
  EXPECT_EQ(read_bytes(guest_file()), bank.dump());  // compact, members sorted
  EXPECT_EQ(test::mode_of(guest_file()), 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(banks()), fs::directory_iterator()), 1);  // no temporary left

  InvokeRun read_back = invoke("profile_read", root_ / "read.json");
  ASSERT_EQ(read_back.code, 0) << read_back.out;
  EXPECT_EQ(Json::parse(read_back.out), bank);
}

TEST_F(BankFiles, GateAndProfilesOfTheirOwn) {
  EXPECT_EQ(read("guest", "player-1").error(), "Nicht freigegeben.");
  EXPECT_EQ(write("guest", small_bank(1), "player-1").error(), "Nicht freigegeben.");
  EXPECT_FALSE(fs::exists(app_folder()));  // the gate comes before the disk

  const std::string account = "account:https%3A%2F%2Fx:1";
  ASSERT_TRUE(write("guest", small_bank(1)));
  ASSERT_TRUE(write(account, small_bank(2, account)));
  // The account's bank has a fixed name other than kGuestFile: two profile keys, two files.
  EXPECT_TRUE(fs::exists(banks() / "115439d2d2dc86bf0b266c0ea44d6534aad36d432e15deeb2a1aa75f5f248b49.json"));
  // Revisions 2 and 1 tell the banks apart; had the second write hit the guest's file, the guest
  // would read back 2 as well.
  EXPECT_EQ(read(account).value()["local_revision"], 2);
  EXPECT_EQ(read("guest").value()["local_revision"], 1);
  EXPECT_EQ(read("Guest").error(), "Profil ungültig.");
  // The key inside the bank must match the requested one. Revision 9 is above the stored 1, so the
  // revision rule cannot be what refuses here.
  EXPECT_EQ(write("guest", small_bank(9, account)).error(), "Bank gehört nicht zum angefragten Profil.");
}

// Against a stored revision 7, a 5 is refused, a 7 with other content is refused, the identical 7
// is accepted, and so is 8.
TEST_F(BankFiles, RevisionRuleLeavesTheNewerFile) {
  Json stored = small_bank(7);
  ASSERT_TRUE(write("guest", stored));
  const std::string before = read_bytes(guest_file());
  Json changed = small_bank(7);
  // An equal revision number does not make two banks the same; one differing member is enough for
  // the refusal.
  changed["device_id"] = "d-2";
  EXPECT_EQ(write("guest", small_bank(5)).error(), "Eine neuere Profilsicherung bleibt erhalten.");
  EXPECT_EQ(write("guest", changed).error(), "Eine neuere Profilsicherung bleibt erhalten.");
  EXPECT_EQ(read_bytes(guest_file()), before);
  // Writing the stored bank again succeeds, so a caller may repeat a write without raising the
  // revision.
  EXPECT_TRUE(write("guest", stored));
  EXPECT_TRUE(write("guest", small_bank(8)));
  EXPECT_EQ(read("guest").value()["local_revision"], 8);
}

// Something that is not a readable bank stands where the guest's file belongs:
// reads and writes both fail with its text, and it stays exactly as it was.
TEST_F(BankFiles, UnreadableFileIsNeverReplaced) {
  struct Case {
    const char* name;
    // Puts the obstacle at the guest's path; the bank folder must exist by then.
    std::function<void(const fs::path&)> place;
    std::string expected;
  };
  const Case cases[] = {
      {"not JSON", [](const fs::path& p) { write_bytes(p, "{\"profile_key\":\"guest\","); },
       "Sicherung beschädigt; vorhandene Datei bleibt erhalten."},
      {"repeated key", [](const fs::path& p) {
         std::string text = small_bank(1).dump();
         // Position 1 is just behind the opening brace, so the text starts
         // {"device_id":"x","device_id":"d-1".
         text.insert(1, "\"device_id\":\"x\",");
         write_bytes(p, text); },
       "Sicherung beschädigt; vorhandene Datei bleibt erhalten."},
      {"invalid entry, then broken text", [](const fs::path& p) {
         Json bank = small_bank(1);
         // Two faults in one text: a control byte in a title and, later, a missing last brace. The
         // expected message is the one for damaged JSON, although the bad title comes first.
         bank["library"][0]["title"] = "a\x7Fz";
         std::string text = bank.dump();
         text.pop_back();
         write_bytes(p, text); },
       "Sicherung beschädigt; vorhandene Datei bleibt erhalten."},
      {"repeated key among the progress entries", [](const fs::path& p) {
         Json bank = small_bank(1);
         bank["progress"]["b"] = nullptr;
         std::string text = bank.dump();
         const std::string member = "\"b\":null";
         // Puts the member in front of itself, giving "progress":{"b":null,"b":null}, a repeat
         // below the top level.
         text.insert(text.find(member), member + ",");
         write_bytes(p, text); },
       "Sicherung beschädigt; vorhandene Datei bleibt erhalten."},
      {"invalid progress entry", [](const fs::path& p) {
         Json bank = small_bank(1);
         // Well-formed JSON without repeated keys, so the refusal has to come from the check of
         // the bank's content.
         bank["progress"]["k"] = {{"audio", "de"}};
         write_bytes(p, bank.dump()); },
       "Bank-Fortschrittsdaten ungültig."},
      {"bank of another profile", [](const fs::path& p) { write_bytes(p, small_bank(1, "account:").dump()); },
       "Bank gehört nicht zum angefragten Profil."},
      {"invalid bank", [](const fs::path& p) {
         Json bank = small_bank(1);
         bank["settings"]["accent"] = "pink";
         write_bytes(p, bank.dump()); },
       "Bank-Akzent ungültig."},
      {"one byte above 32 MiB", [](const fs::path& p) { write_bytes(p, std::string(kMaxBankBytes + 1, ' ')); },
       "Sicherung zu groß."},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); write_bytes(p / "inner", "kept"); },
       "Unsicherer Sicherungspfad."},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "Unsicherer Sicherungspfad."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous obstacle may be a folder or a FIFO, so each case starts without a bank folder.
    fs::remove_all(banks());
    ASSERT_TRUE(read("guest"));  // makes the folder
    c.place(guest_file());
    const auto type_before = fs::symlink_status(guest_file()).type();
    // Only a regular file is read here; opening the FIFO would block until a writer turned up.
    const std::string bytes_before = fs::is_regular_file(guest_file()) ? read_bytes(guest_file()) : "";

    EXPECT_EQ(read("guest").error(), c.expected);
    // Revision 1000 is higher than that of the banks placed above, so the revision rule would let
    // it pass and the refusal must come from the obstacle.
    EXPECT_EQ(write("guest", small_bank(1000)).error(), c.expected);

    EXPECT_EQ(fs::symlink_status(guest_file()).type(), type_before);
    if (type_before == fs::file_type::regular) {
      EXPECT_EQ(read_bytes(guest_file()), bytes_before);
    }
    if (type_before == fs::file_type::directory) {
      EXPECT_EQ(read_bytes(guest_file() / "inner"), "kept");
    }
    // The one entry is the obstacle itself, so the refused write left no temporary file; the
    // iterator does not descend, so "inner" is not counted.
    EXPECT_EQ(std::distance(fs::directory_iterator(banks()), fs::directory_iterator()), 1);
  }
}

TEST_F(BankFiles, LinksAreRefused) {
  ASSERT_TRUE(read("guest"));
  const fs::path elsewhere = root_ / "elsewhere.json";
  // The target is a valid guest bank with a lower revision than the write below, which leaves the
  // link as the only ground for refusal.
  write_bytes(elsewhere, small_bank(1).dump());
  fs::create_symlink(elsewhere, guest_file());
  EXPECT_EQ(read("guest").error(), "Sicherung ist kein regulärer privater Pfad.");
  EXPECT_EQ(write("guest", small_bank(2)).error(), "Sicherung ist kein regulärer privater Pfad.");
  EXPECT_EQ(read_bytes(elsewhere), small_bank(1).dump());

  // Removes the link, not its target, and frees the name for the next one.
  fs::remove(guest_file());
  fs::create_symlink(root_ / "missing.json", guest_file());  // dangling
  EXPECT_EQ(write("guest", small_bank(2)).error(), "Sicherung ist kein regulärer privater Pfad.");
  // A create that followed the dangling link would have made this file.
  EXPECT_FALSE(fs::exists(root_ / "missing.json"));

  // The bank folder itself: a link to a folder, and a plain file.
  fs::remove_all(banks());
  fs::create_directory(root_ / "other");
  fs::create_directory_symlink(root_ / "other", banks());
  EXPECT_EQ(read("guest").error(), "Unsicherer Sicherungspfad.");
  EXPECT_EQ(write("guest", small_bank(2)).error(), "Unsicherer Sicherungspfad.");
  // Neither a bank nor a temporary file went through the link.
  EXPECT_TRUE(fs::is_empty(root_ / "other"));
  fs::remove(banks());
  write_bytes(banks(), "");
  EXPECT_EQ(read("guest").error(), "Unsicherer Sicherungspfad.");
  EXPECT_EQ(write("guest", small_bank(2)).error(), "Unsicherer Sicherungspfad.");
}

// Unlike the bank folder and the bank file, the application folder may be a link; the bank lands
// in its target.
TEST_F(BankFiles, DataFolderBehindALinkIsResolved) {
  fs::create_directory(root_ / "real");
  fs::create_directory_symlink(root_ / "real", app_folder());
  ASSERT_TRUE(write("guest", small_bank(1)));
  EXPECT_TRUE(fs::is_regular_file(root_ / "real" / "profile-banks" / test::kGuestFile));
}

// A bank of exactly 32 MiB is written and read back; one byte more is refused.
TEST_F(BankFiles, SizeLimitIsExact) {
  auto folder = bank_dir();
  ASSERT_TRUE(folder) << folder.error();
  Json bank = small_bank(1);
  Json entry = bank["library"][0];
  entry["description"] = std::string(20000, 'd');
  // The extra byte is the comma between two entries.
  const std::size_t entry_bytes = entry.dump().size() + 1;
  // Rounds down, leaving room for one shorter entry. The one-entry bank takes 180 bytes and each
  // full entry 20073 with its comma, so 1671 copies fit and 12269 bytes remain.
  const std::size_t count = (kMaxBankBytes - bank.dump().size()) / entry_bytes;
  for (std::size_t i = 0; i < count; ++i) bank["library"].push_back(entry);
  entry["description"] = "";
  bank["library"].push_back(entry);  // its description fills up to the limit
  // The reference holds only while nothing more is appended to the library, since growth may move
  // the entries.
  auto& last = bank["library"].back();
  // The last entry takes 73 bytes with an empty description and its comma, so 12269 - 73 = 12196
  // are still missing.
  const std::size_t missing = kMaxBankBytes - bank.dump().size();
  // Had the last entry overshot the limit, the unsigned subtraction would have wrapped to a huge
  // number; this stops the test before a string of that length is built.
  ASSERT_LE(missing, 20000u);
  last["description"] = std::string(missing, 'd');
  ASSERT_EQ(bank.dump().size(), kMaxBankBytes);

  // No error compares as the empty string, and a failure shows its text.
  EXPECT_EQ(write_bank_file(*folder, "guest", bank).value_or(""), "");
  EXPECT_EQ(fs::file_size(guest_file()), kMaxBankBytes);
  auto stored = read_bank_file(*folder, "guest");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, bank);

  last["description"] = std::string(missing + 1, 'd');
  // Newer than the stored 1, so the size is what decides, not the revision rule.
  bank["local_revision"] = 2;
  bank["library"].back() = last;
  // The revision is one digit either way, so this bank is one byte longer.
  EXPECT_EQ(write_bank_file(*folder, "guest", bank).value_or(""), "Sicherung überschreitet 32 MiB.");
}

}  // namespace
}  // namespace tovel::profile

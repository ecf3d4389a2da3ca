// The retry policy with a fake clock, and the storage budget against a
// temporary profile folder with injected limits.
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "downloads/media_retry.hpp"
#include "downloads/storage_budget.hpp"
#include "transfer_fakes.hpp"

namespace tovel::downloads {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::TempFolder;

// The whole text is compared: a missing full stop, a trailing blank or a small first letter makes
// an error final. Rewording one of these messages therefore also changes whether it is retried.
TEST(Retry, OnlyTheFivePassingTextsAreRetried) {
  const struct {
    const char* text;
    bool retried;
  } cases[] = {
      {"HLS-Liste unvollständig.", true},
      {"Medienabruf fehlgeschlagen.", true},
      {"Mediendatei unvollständig.", true},
      {"Quellenadresse nicht erreichbar.", true},
      {"Medienquelle ist vorübergehend nicht erreichbar.", true},
      {"Medienabruf fehlgeschlagen", false},
      {"Medienabruf fehlgeschlagen. ", false},
      {"medienabruf fehlgeschlagen.", false},
      {"Namensauflösung abgelaufen.", false},
      {"Namensauflösung ausgelastet.", false},
      {"Medienverbindung nicht verfügbar.", false},
      {"Medienquelle nicht verfügbar.", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_retryable_error(c.text), c.retried) << c.text;
}

// Steps count from 0: steps 0 to 3 wait 1, 2, 4 and 8 s, and step 4 waits 15 s, not 16. The slices
// bound how long a cancel can go unnoticed.
TEST(Retry, BackOffWaitsInSlicesOfAtMost100ms) {
  FakeClock clock;
  MediaEnvironment env;
  env.clock = clock.clock();
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(wait_before_retry(cancel, 4, env));
  EXPECT_EQ(clock.slept(), 15s);
  for (auto slice : clock.sleeps) EXPECT_LE(slice, 100ms);

  // Twelve waits exist, steps 0 to 11, so step 12 is refused.
  const auto refused = wait_before_retry(cancel, 12, env);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Verbindung bleibt unterbrochen. Download bitte erneut versuchen.");
}

TEST(Retry, CancelEndsTheWaitWithin100ms) {
  FakeClock clock;
  MediaEnvironment env;
  env.clock = clock.clock();
  std::atomic<bool> cancel{true};
  auto result = wait_before_retry(cancel, 5, env);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Download abgebrochen.");
  EXPECT_EQ(clock.slept(), 0ms);

  cancel = false;
  // Sets the flag from inside the sleep, 2 s into the wait. One more slice of 100 ms may pass
  // before the flag is read, hence the bound of 2100 ms.
  clock.on_sleep = [&] {
    if (clock.slept() >= 2s) cancel = true;
  };
  result = wait_before_retry(cancel, 5, env);  // 30 s
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Download abgebrochen.");
  EXPECT_LE(clock.slept(), 2100ms);
}

TEST(Retry, LoopWaitsTheSequenceAndEndsWithTheLastOwnText) {
  FakeClock clock;
  MediaEnvironment env;
  env.clock = clock.clock();
  std::atomic<bool> cancel{false};

  int calls = 0;
  // n counts attempts from 0: n = 0 to 3 fail and n = 4 returns 7, so there are five calls with
  // four waits between them.
  auto flaky = with_media_retries<int>(cancel, env, [&](unsigned n) -> Result<int> {
    ++calls;
    if (n < 4) return fail("Medienquelle ist vorübergehend nicht erreichbar.");
    return 7;
  });
  ASSERT_TRUE(flaky);
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(clock.slept(), 1s + 2s + 4s + 8s);

  calls = 0;
  // slept() adds up this list, so without the clear the 15 s of the first run would be counted
  // again.
  clock.sleeps.clear();
  auto always = with_media_retries<int>(cancel, env, [&](unsigned) -> Result<int> {
    ++calls;
    return fail("Medienquelle ist vorübergehend nicht erreichbar.");
  });
  ASSERT_FALSE(always);
  // The caller gets the error of its own last attempt, not the text that wait_before_retry returns
  // when its steps are used up.
  EXPECT_EQ(always.error(), "Medienquelle ist vorübergehend nicht erreichbar.");
  EXPECT_EQ(calls, 13);
  // 13 calls have 12 waits between them: 1 + 2 + 4 + 8 + 15 = 30 s for the first five and 210 s
  // for the other seven.
  EXPECT_EQ(clock.slept(), 240s);

  calls = 0;
  auto final_failure = with_media_retries<int>(cancel, env, [&](unsigned) -> Result<int> {
    ++calls;
    return fail("Medienquelle nicht verfügbar.");
  });
  EXPECT_EQ(final_failure.error(), "Medienquelle nicht verfügbar.");
  EXPECT_EQ(calls, 1);
}

// The figures are the cancel flag, the bytes of this download, the bytes in the folder and the
// free bytes; n is the size of the next write. Cancel is reported ahead of the other reasons.
// Limits are inclusive: kCap - 5 takes 5 more bytes but not 6. The reserve must remain after the
// write: kReserve + 99 less 100 is one short. UINT64_MAX + 1 would wrap to 0, so that row catches
// a sum that overflows.
TEST(Budget, VerdictAtEveryBoundary) {
  const MediaLimits limits;
  constexpr std::uint64_t kGiB2 = 2'147'483'648ULL;
  constexpr std::uint64_t kCap = 10'737'352'704ULL;
  constexpr std::uint64_t kReserve = 268'435'456ULL;
  const struct {
    BudgetFigures figures;
    std::uint64_t n;
    const char* error;
  } cases[] = {
      {{false, kGiB2 - 10, 0, kReserve + 10}, 10, nullptr},
      {{false, kGiB2, 0, kReserve + 1}, 1, "Download-Speichergrenze erreicht."},
      {{false, UINT64_MAX, 0, UINT64_MAX}, 1, "Download-Speichergrenze erreicht."},
      {{false, 0, kCap - 5, kReserve + 5}, 5, nullptr},
      {{false, 0, kCap - 5, kReserve + 6}, 6, "Download-Speichergrenze erreicht."},
      {{false, 0, 0, std::nullopt}, 0, "Freier Speicher nicht prüfbar."},
      {{false, 0, 0, kReserve + 99}, 100, "Zu wenig freier Speicher."},
      {{false, 0, 0, kReserve}, 0, nullptr},
      {{true, 0, 0, kReserve}, 0, "Download abgebrochen."},
      {{true, kGiB2, kCap, std::nullopt}, 1, "Download abgebrochen."},
  };
  for (const auto& c : cases) {
    const auto result = budget_verdict(c.figures, c.n, limits);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    } else {
      EXPECT_TRUE(result) << result.error();
    }
  }
}

std::shared_ptr<MediaEnvironment> small_limits(std::uint64_t download, std::uint64_t folder) {
  auto env = std::make_shared<MediaEnvironment>();
  env->limits.download_bytes = download;
  env->limits.folder_bytes = folder;
  env->limits.free_reserve = 0;
  return env;
}

TEST(Budget, ChunkReachingTheLimitIsWrittenTheNextIsNot) {
  TempFolder profile;
  auto ctx = testing::make_context(profile.path(), small_limits(1000, 1'000'000));
  std::uint64_t progress = 0;
  ctx.on_progress = [&](std::uint64_t written, std::uint64_t) { progress = written; };
  auto file = new_media_file(profile.path() / "media.mp4");
  ASSERT_TRUE(file);
  ASSERT_TRUE(write_media_chunk(ctx, *file, std::string(600, 'a')));
  ASSERT_TRUE(write_media_chunk(ctx, *file, std::string(400, 'b')));
  EXPECT_EQ(ctx.written, 1000u);
  EXPECT_EQ(progress, 1000u);
  // 600 + 400 reach the limit without crossing it; one more byte is refused before anything is
  // written, so the file keeps its 1000 bytes.
  const auto over = write_media_chunk(ctx, *file, "c");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Download-Speichergrenze erreicht.");
  EXPECT_EQ(std::filesystem::file_size(profile.path() / "media.mp4"), 1000u);
}

TEST(Budget, DownloadsOfOneProfileShareOneCap) {
  TempFolder profile;
  std::filesystem::create_directories(profile.path() / "old");
  std::ofstream(profile.path() / "old" / "media.mp4") << std::string(300, 'x');
  // A link to a big file outside counts nothing.
  TempFolder outside;
  std::ofstream(outside.path() / "big") << std::string(5000, 'x');
  std::filesystem::create_symlink(outside.path() / "big", profile.path() / "link");
  std::filesystem::create_directory_symlink(outside.path(), profile.path() / "dirlink");
  // Links are not followed, so only the 300 bytes of the old file count and the 5000 behind both
  // links stay out.
  EXPECT_EQ(folder_size(profile.path()), 300u);

  auto env = small_limits(1'000'000, 1000);
  auto lock = std::make_shared<StorageLock>();
  auto first = testing::make_context(profile.path(), env, lock);
  auto second = testing::make_context(profile.path(), env, lock);
  auto a = new_media_file(profile.path() / "a");
  auto b = new_media_file(profile.path() / "b");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(write_media_chunk(first, *a, std::string(500, 'a')));
  ASSERT_TRUE(write_media_chunk(second, *b, std::string(200, 'b')));  // 300 + 500 + 200 = cap
  const auto over = write_media_chunk(second, *b, "b");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Download-Speichergrenze erreicht.");

  // Removing a file frees its bytes for both.
  ASSERT_TRUE(remove_media_file(first, profile.path() / "a"));
  // After the removal 300 + 200 bytes remain, so 500 more reach the cap again. Truncating b leaves
  // 300, and the 700 bytes for a, written through the handle opened before its removal, fit
  // exactly.
  EXPECT_TRUE(write_media_chunk(second, *b, std::string(500, 'b')));
  EXPECT_TRUE(truncate_media_file(second, *b));
  EXPECT_TRUE(write_media_chunk(first, *a, std::string(700, 'a')));
}

TEST(Budget, FreeSpaceCancelAndBrokenLock) {
  TempFolder profile;
  auto env = std::make_shared<MediaEnvironment>();
  std::optional<std::uint64_t> free_bytes = 268'435'456ULL + 10;
  // The capture by reference lets the test change the answer later. The figure does not shrink
  // after a write: reserve + 10 allows 10 bytes and still refuses 11 for being one too many.
  env->free_space = [&](const std::filesystem::path&) { return free_bytes; };
  auto ctx = testing::make_context(profile.path(), env);
  auto file = new_media_file(profile.path() / "f");
  ASSERT_TRUE(file);
  EXPECT_TRUE(write_media_chunk(ctx, *file, std::string(10, 'x')));
  EXPECT_EQ(write_media_chunk(ctx, *file, std::string(11, 'x')).error(), "Zu wenig freier Speicher.");
  free_bytes.reset();
  EXPECT_EQ(check_storage_budget(ctx, 0).error(), "Freier Speicher nicht prüfbar.");
  ctx.cancel->store(true);
  EXPECT_EQ(write_media_chunk(ctx, *file, "x").error(), "Download abgebrochen.");
  EXPECT_EQ(std::filesystem::file_size(profile.path() / "f"), 10u);

  // An exception thrown while the guard is held leaves the lock broken for later writes. The
  // cancel flag is still set from above, yet the lock error comes back, so the lock is checked
  // before the cancel flag.
  try {
    auto guard = ctx.storage_lock->lock();
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(write_media_chunk(ctx, *file, "x").error(), "Speicher gesperrt.");
}

TEST(Budget, RealFreeSpaceOfTheVolume) {
  TempFolder profile;
  auto ctx = testing::make_context(profile.path(), nullptr);
  EXPECT_TRUE(check_storage_budget(ctx, 0));
  // Free space that cannot be read counts as a failure, not as unlimited space.
  ctx.folder = profile.path() / "missing";
  EXPECT_EQ(check_storage_budget(ctx, 0).error(), "Freier Speicher nicht prüfbar.");
}

TEST(MediaFileCreation, ExistingFileIsRefused) {
  TempFolder folder;
  auto env = std::make_shared<MediaEnvironment>();
  env->limits.free_reserve = 0;
  auto ctx = testing::make_context(folder.path(), env);
  ASSERT_TRUE(write_media_file(ctx, folder.path() / "index.m3u8", "#EXTM3U\n"));
  // The second write fails and adds nothing to the count, which stays at the 8 bytes of the first
  // text.
  EXPECT_EQ(write_media_file(ctx, folder.path() / "index.m3u8", "x").error(), "Mediendatei nicht speicherbar.");
  EXPECT_EQ(ctx.written, 8u);
}

}  // namespace
}  // namespace tovel::downloads

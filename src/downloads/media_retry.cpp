/*
 * Decides from a failure's text whether another attempt is worthwhile, and blocks the calling
 * thread for a growing back-off, sliced so that a cancel is noticed soon.
 */
#include "downloads/media_retry.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "downloads/media_environment.hpp"

namespace tovel::downloads {
namespace {

// These have to match the texts returned elsewhere, such as in fetch_media_response; rewording one
// side alone turns the retry off without an error.
constexpr std::array<std::string_view, 5> kRetryable = {
    "HLS-Liste unvollständig.",
    "Medienabruf fehlgeschlagen.",
    "Mediendatei unvollständig.",
    "Quellenadresse nicht erreichbar.",
    "Medienquelle ist vorübergehend nicht erreichbar.",
};

// Twelve waits between thirteen attempts, 240 seconds in all.
constexpr std::array<unsigned, 12> kBackOff = {1, 2, 4, 8, 15, 30, 30, 30, 30, 30, 30, 30};

constexpr std::chrono::milliseconds kCancelSlice{100};

}  // namespace

bool is_retryable_error(std::string_view text) {
  return std::find(kRetryable.begin(), kRetryable.end(), text) != kRetryable.end();
}

std::optional<unsigned> back_off_seconds(unsigned attempt) {
  if (attempt >= kBackOff.size()) return std::nullopt;
  return kBackOff[attempt];
}

Result<void> wait_before_retry(const std::atomic<bool>& cancel, unsigned attempt, const MediaEnvironment& env) {
  const auto seconds = back_off_seconds(attempt);
  if (!seconds) return fail("Verbindung bleibt unterbrochen. Download bitte erneut versuchen.");
  const auto deadline = clock_now(env) + std::chrono::seconds(*seconds);
  for (;;) {
    if (cancel.load()) return fail("Download abgebrochen.");
    const auto now = clock_now(env);
    if (now >= deadline) return {};
    // Rounded up, so a remainder below one millisecond sleeps 1 ms instead of spinning on 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    clock_sleep(env, std::min(left, kCancelSlice));
  }
}

}  // namespace tovel::downloads

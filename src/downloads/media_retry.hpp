#pragma once
// The retry policy shared by every transfer loop: which failure texts are worth
// another attempt, and the back-off between attempts. Runs on the calling
// (blocking-pool) thread; the waits block it.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/result.hpp"

namespace tovel::downloads {

struct MediaEnvironment;

inline constexpr unsigned kMediaAttempts = 13;  // attempt index 0 to 12

// True for exactly the five texts of a passing failure, compared byte for byte.
bool is_retryable_error(std::string_view text);

// Seconds to wait after attempt n (0 to 11); none from 12 on.
std::optional<unsigned> back_off_seconds(unsigned attempt);

// Waits the back-off of `attempt`, looking at the cancel flag at least every 100 ms.
Result<void> wait_before_retry(const std::atomic<bool>& cancel, unsigned attempt, const MediaEnvironment& env);

// Runs `attempt(n)` for n = 0..12 until it succeeds or fails with a text that is not
// retried; waits between attempts. The last failure's own text ends the loop.
template <class T, class Attempt>
Result<T> with_media_retries(const std::atomic<bool>& cancel, const MediaEnvironment& env, Attempt&& attempt) {
  for (unsigned n = 0;; ++n) {
    Result<T> result = attempt(n);
    if (result || !is_retryable_error(result.error()) || n + 1 >= kMediaAttempts) return result;
    if (auto waited = wait_before_retry(cancel, n, env); !waited) return fail(waited.error());
  }
}

}  // namespace tovel::downloads

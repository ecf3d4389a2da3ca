#pragma once
// A thread of its own with a chosen stack size, joined before the call returns.
// Called on the main thread at start-up; `body` runs on the new thread.
#include <cstddef>
#include <functional>

#include "app/result.hpp"

namespace tovel {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Runs `body` on a new thread whose stack is `stack_bytes` and waits for it to
// end. Fails, without running `body`, when such a thread cannot be created.
Result<void> run_with_stack(std::size_t stack_bytes, std::function<void()> body);

}  // namespace tovel

#pragma once
// The process-wide settings of the C allocator. Main thread, once at start-up,
// before any other thread exists.
namespace tovel {

// Arenas shared by every thread, the count bounded (see allocator.cpp).
inline constexpr int kAllocatorArenas = 4;

void configure_allocator();

}  // namespace tovel

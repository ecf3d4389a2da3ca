#include "app/allocator.hpp"

#include <malloc.h>

namespace tovel {

// glibc gives nearly every thread its own arena (up to eight per core). The
// blocking pool's threads take turns, so a page buffer of several megabytes
// lands in whichever arena is still fresh and faults in every page of it once
// per thread, and each arena then keeps up to twice the largest freed buffer.
// Four arenas: few enough that a freed page buffer is soon reused warm by the
// next job and the memory kept stays bounded, enough that the four fetches and
// the other pools seldom wait on one arena's lock. The mmap and trim
// thresholds stay dynamic: fixing one turns the adaptation of both off, and the
// small default trim threshold would then hand the top of each heap back after
// every large free, to be faulted in again.
void configure_allocator() { mallopt(M_ARENA_MAX, kAllocatorArenas); }

}  // namespace tovel

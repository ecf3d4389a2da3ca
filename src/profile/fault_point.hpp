#pragma once
// Named points inside a bank write where the crash tests kill the process.
// Only the test build of the store defines TOVEL_PROFILE_FAULTS (and provides
// the hook); the shipped program compiles every point to nothing.
namespace tovel::profile {

#ifdef TOVEL_PROFILE_FAULTS
void fault_point(const char* name);
#else
inline void fault_point(const char*) {}
#endif

}  // namespace tovel::profile
